// The once-per-process set-up shared by the entry points (varnix_run for a
// CGI request or a FastCGI responder, varnix_serve for a socket the host
// hands over).
#pragma once

#include "api_handler.h"

namespace varnix {

// Logs to standard error only, no core dumps, the error scheme locked,
// SIGPIPE ignored, the descriptor installed; in this order.
void set_up_process(API *descriptor);

// What both transports do once the process is set up and before their first
// request: the caller's group looked up only when a method needs it, and
// jansson's hash function seeded.
void prepare_to_serve();

// Makes the process ignore SIGPIPE; returns sigaction's result.
int ignore_sigpipe();

}  // namespace varnix
