// The responder's orderly stop: SIGTERM asks for it, unless the host
// handles the signal itself, and every wait for input ends when it is
// asked for.
#pragma once

namespace varnix::fcgi {

// Installs the SIGTERM handler when the signal's disposition is the
// default, and clears any stop asked for before.
void install_stop_handler();
void remove_stop_handler();

// Whether a stop was asked for.
bool stop_asked();

// Waits until fd has input; false when a stop was asked for first, or when
// a new connection waits on yield_to (not -1) before fd has any input: an
// idle connection then gives way, since one process serves one connection
// at a time.
bool wait_for_input(int fd, int yield_to = -1);

}  // namespace varnix::fcgi
