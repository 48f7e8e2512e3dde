// FCGI_WEB_SERVER_ADDRS: the addresses, IPv4 or IPv6, separated by commas,
// from which the responder accepts a TCP connection.
#pragma once

#include <sys/socket.h>

namespace varnix::fcgi {

// Reads the list from the process's environment; without the variable
// every peer is allowed.
void read_allowed_addresses();

// Lets go of the list, when serving ends.
void forget_allowed_addresses();

// Whether a TCP peer may connect.
bool peer_allowed(const struct sockaddr_storage &peer);

}  // namespace varnix::fcgi
