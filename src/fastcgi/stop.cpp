// SIGTERM's orderly stop: a flag set by the handler, tested with the
// signal blocked, and unblocked only inside ppoll, so that a stop asked for
// at any moment ends the next wait.
#include "fastcgi/stop.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace varnix::fcgi {

namespace {

// Per process, while serving: the stop request of SIGTERM.
volatile sig_atomic_t stop_requested = 0;
bool stop_handler_installed = false;

void on_stop_signal(int) { stop_requested = 1; }

}  // namespace

// SIGTERM asks for an orderly stop, unless the host handles it itself.
void install_stop_handler() {
  stop_requested = 0;
  struct sigaction current;
  if (sigaction(SIGTERM, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
      current.sa_handler != SIG_DFL) {
    return;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for the next request or connection ends at once.
  action.sa_flags = 0;
  stop_handler_installed = sigaction(SIGTERM, &action, nullptr) == 0;
}

void remove_stop_handler() {
  if (!stop_handler_installed) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  stop_handler_installed = false;
}

bool stop_asked() { return stop_requested != 0; }

// SIGTERM is blocked from the test of the flag until ppoll unblocks it, so
// that a signal cannot slip in between.
bool wait_for_input(int fd, int yield_to) {
  struct pollfd p[2] = {{fd, POLLIN, 0}, {yield_to, POLLIN, 0}};
  const nfds_t count = yield_to >= 0 ? 2 : 1;
  sigset_t term;
  sigset_t before;
  if (stop_handler_installed) {
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &before);
  }
  bool go_on = true;
  for (;;) {
    if (stop_handler_installed && stop_requested != 0) {
      go_on = false;
      break;
    }
    // ppoll by its system call: the kernel's signal set is _NSIG bits.
    long n = stop_handler_installed ? syscall(SYS_ppoll, p, count, nullptr, &before, _NSIG / 8) : poll(p, count, -1);
    if (n < 0 && errno == EINTR) continue;
    // An error is for the read or accept that follows to report.
    if (n < 0 || p[0].revents != 0) break;
    if (count == 2 && p[1].revents != 0) {
      go_on = false;
      break;
    }
  }
  if (stop_handler_installed) sigprocmask(SIG_SETMASK, &before, nullptr);
  return go_on;
}

}  // namespace varnix::fcgi
