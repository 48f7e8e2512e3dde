// The entry point of a host: process set-up, then the request handler on
// standard input, or the FastCGI responder when the web server started the
// host with a listening socket as standard input.
#include "cgi_entry.h"

#include <stdlib.h>

#include "api_handler.h"
#include "internal/fastcgi_responder.h"
#include "internal/log.h"
#include "internal/process_setup.h"
#include "internal/process_state.h"

int init_signals(void) { return varnix::ignore_sigpipe(); }

int varnix_run(API *descriptor) {
  varnix::set_up_process(descriptor);

  const char *request_method = getenv("REQUEST_METHOD");
  const char *content_type = getenv("CONTENT_TYPE");
  const char *content_length = getenv("CONTENT_LENGTH");
  if (request_method == nullptr) {
    // A web server starts a FastCGI application with a listening socket as
    // standard input and no request in its environment. Asked only here, so
    // that a CGI request pays nothing for it.
    if (varnix::is_listening_socket(0)) return varnix::serve_fastcgi(0);
    VARNIX_LOG(varnix::user_log_level(), "Missing environment variable REQUEST_METHOD");
    return 1;
  }

  varnix::defer_session_user_lookup();
  varnix::seed_json_hashes();
  return api_handler_handle_request_fd(request_method, content_type, content_length, 0);
}
