// The entry point of a host: process set-up, then the request core on the
// CGI process's environment, standard input and standard output, or the
// FastCGI responder when the web server started the host with a listening
// socket as standard input.
#include "cgi_entry.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "api_handler.h"
#include "fastcgi/server.h"
#include "internal/gmem.h"
#include "internal/log.h"
#include "process/setup.h"
#include "process/state.h"
#include "request/request_io.h"
#include "request/table_check.h"

namespace {

// The CGI process's side of a request given by api_handler_handle_request_fd:
// the three variables as the caller passed them, the body on a file
// descriptor, and the answer on buffered standard output, which the library
// does not flush (the host's exit does).
struct fd_request {
  const char *request_method;
  const char *content_type;
  const char *content_length;
  int fd;
};

const char *fd_request_param(void *self, varnix::cgi_variable variable) {
  const auto &rq = *static_cast<const fd_request *>(self);
  switch (variable) {
    case varnix::cgi_variable::content_length:
      return rq.content_length;
    case varnix::cgi_variable::request_method:
      return rq.request_method;
    case varnix::cgi_variable::content_type:
      return rq.content_type;
  }
  return nullptr;
}

// One read, repeated while it is interrupted. The count, or 0 at the end of
// input or on any other error.
gsize fd_request_read(void *self, char *buffer, gsize len) {
  int fd = static_cast<const fd_request *>(self)->fd;
  for (;;) {
    ssize_t n = read(fd, buffer, len);
    if (n >= 0) return static_cast<gsize>(n);
    if (errno != EINTR) return 0;
  }
}

void stdout_write(void *, const char *text) { fputs(text, stdout); }

// A host started by hand, from a terminal, rather than by a web server:
// the command that tries it without one, after the missing-variable
// message, with the program's own path. (program_invocation_name would be
// a variable that the dynamic loader binds at the start of every request.)
void suggest_varnix_run() {
  varnix::GOwned<char> program(g_file_read_link("/proc/self/exe", nullptr));
  VARNIX_LOG(varnix::user_log_level(),
             "To try this host without a web server, run it through varnix-run: varnix-run %s "
             "'{\"method\": \"getSupportedVersions\"}'",
             program ? program.get() : "./host");
}

}  // namespace

int init_signals(void) { return varnix::ignore_sigpipe(); }

int api_handler_handle_request_fd(const char *request_method, const char *content_type, const char *content_length,
                                  int fd) {
  fd_request request{request_method, content_type, content_length, fd};
  varnix::request_io io{fd_request_param, fd_request_read, stdout_write, &request};
  return varnix::serve_request(io);
}

int varnix_run(API *descriptor) {
  // The body of the request was read by the first call: a second one
  // would find nothing to serve, or the rest of another request.
  if (!varnix::start_run()) {
    VARNIX_LOG(G_LOG_LEVEL_WARNING,
               "varnix_run was called again: it serves one request per process, so this call serves nothing and "
               "returns 1");
    return 1;
  }
  varnix::set_up_process(descriptor);

  const char *request_method = getenv("REQUEST_METHOD");
  const char *content_type = getenv("CONTENT_TYPE");
  const char *content_length = getenv("CONTENT_LENGTH");
  if (request_method == nullptr) {
    // What a host started without a request is asked for is looked at only
    // here, so that a CGI request pays nothing for it: a check of its table
    // (varnix-run --check-table), or FastCGI, for which a web server starts
    // it with a listening socket as standard input.
    if (getenv("VARNIX_CHECK_TABLE") != nullptr) return varnix::check_table(descriptor);
    if (varnix::is_listening_socket(0)) return varnix::serve_fastcgi(0);
    VARNIX_LOG(varnix::user_log_level(), "Missing environment variable REQUEST_METHOD");
    if (isatty(0)) suggest_varnix_run();
    return 1;
  }

  varnix::prepare_to_serve();
  return api_handler_handle_request_fd(request_method, content_type, content_length, 0);
}
