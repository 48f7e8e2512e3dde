// Where one request meets the outside: its CGI variables, its body and the
// bytes of its answer. The entry point decides where each leads (a CGI
// process's environment, standard input and standard output, or a FastCGI
// request's parameters and streams); the request core reaches the outside
// only through these, and writes the answer itself (answer.h).
#pragma once

#include <glib.h>

namespace varnix {

// The CGI variables the request core reads, in the order it reads them.
enum class cgi_variable { content_length, request_method, content_type };

// Their names.
inline const char *name_of(cgi_variable variable) {
  constexpr const char *names[] = {"CONTENT_LENGTH", "REQUEST_METHOD", "CONTENT_TYPE"};
  return names[static_cast<int>(variable)];
}

struct request_io {
  // The text of a CGI variable, or NULL when the request has none.
  const char *(*param)(void *self, cgi_variable variable);
  // Reads at most len (> 0) bytes of the body into buffer and returns the
  // count; 0 at the end of the body or when it cannot be read. Interrupted
  // reads are repeated inside.
  gsize (*read)(void *self, char *buffer, gsize len);
  // Writes the next piece of the answer, text up to its NUL; the pieces of
  // the one answer come one call each, in order.
  void (*write)(void *self, const char *text);
  void *self;
};

// Serves one request through io: the intake of the CGI variables
// CONTENT_LENGTH, REQUEST_METHOD and CONTENT_TYPE, the body, the JSON
// stage and at most one answer. Returns 0 when a data document was
// written, 1 otherwise. Everything the request allocated is released.
int serve_request(const request_io &io);

}  // namespace varnix
