// The FastCGI responder: the records of one connection served one request
// at a time through the request core.
#pragma once

namespace varnix {

// Serves the records of one connection until it ends: read from in_fd,
// written to out_fd (one socket for both, or two descriptors in tests).
// Neither is closed. With listen_fd (not -1), a connection that is idle
// between requests ends when another connection waits there.
void serve_fastcgi_connection(int in_fd, int out_fd, int listen_fd = -1);

}  // namespace varnix
