// The once-per-process set-up shared by the entry points (varnix_run for a
// CGI request or a FastCGI responder, varnix_serve for a socket the host
// hands over).
#pragma once

#include "api_handler.h"

namespace varnix {

// Logs to standard error only, no core dumps, the error scheme locked,
// SIGPIPE ignored, the descriptor installed; in this order.
void set_up_process(API *descriptor);

// Makes the process ignore SIGPIPE; returns sigaction's result.
int ignore_sigpipe();

// Seeds jansson's hash function from getrandom.
void seed_json_hashes();

}  // namespace varnix
