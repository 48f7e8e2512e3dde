// The log lines of a FastCGI request: while it is served, what GLib logs
// and prints goes to its stderr stream, as GLib's default writer would
// print it on a CGI's standard error.
#pragma once

#include "fastcgi/connection.h"

namespace varnix::fcgi {

// Puts the responder's log, print and printerr handlers in place of the
// process's, and back.
void redirect_logs();
void restore_logs();

// The connection whose request is being served (NULL: none), whose stderr
// stream then takes the log lines.
void log_to(connection *c);

}  // namespace varnix::fcgi
