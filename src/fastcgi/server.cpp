// The FastCGI server: the process's accept loop. Connections are taken one
// at a time from the listening socket, TCP peers checked against
// FCGI_WEB_SERVER_ADDRS, each given the stall limit and served to its end;
// a failed accept is retried, waited out or ends the loop, by its errno.
#include "fastcgi/server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "fastcgi.h"
#include "fastcgi/addresses.h"
#include "fastcgi/logs.h"
#include "fastcgi/params.h"
#include "fastcgi/responder.h"
#include "fastcgi/stop.h"
#include "process/memory.h"
#include "process/setup.h"

namespace {

// A peer that stalls this long in the middle of a request loses its
// connection.
constexpr int stall_seconds = 30;

// What a failed accept means, by its errno.
enum class accept_failure { retry, wait, end };

// Out of descriptors or memory for now: try again a little later.
constexpr int errnos_to_wait_out[] = {EMFILE, ENFILE, ENOBUFS, ENOMEM};
// Interrupted, or a connection that failed before it was taken: go on.
constexpr int errnos_to_retry[] = {EINTR,    EAGAIN,      EWOULDBLOCK, ECONNABORTED, EPROTO,       EPERM,
                                   ENETDOWN, ENOPROTOOPT, EHOSTDOWN,   ENONET,       EHOSTUNREACH, ENETUNREACH};

template <gsize N> bool listed(const int (&numbers)[N], int number) {
  for (int listed_number : numbers) {
    if (listed_number == number) return true;
  }
  return false;
}

// Any errno not listed: no socket to accept on any more, the orderly end.
accept_failure meaning_of(int number) {
  if (listed(errnos_to_wait_out, number)) return accept_failure::wait;
  if (listed(errnos_to_retry, number)) return accept_failure::retry;
  return accept_failure::end;
}

bool is_tcp(int fd) {
  struct sockaddr_storage local;
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&local), &length) != 0) return false;
  return local.ss_family == AF_INET || local.ss_family == AF_INET6;
}

void set_stall_limit(int fd) {
  struct timeval limit = {stall_seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

bool varnix::is_listening_socket(int fd) {
  int listening = 0;
  socklen_t length = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
}

int varnix::serve_fastcgi(int listen_fd) {
  settle_process_wide_state();
  fcgi::copy_process_environment();
  fcgi::read_allowed_addresses();
  prepare_to_serve();
  fcgi::redirect_logs();
  fcgi::install_stop_handler();
  const bool tcp = is_tcp(listen_fd);

  while (fcgi::wait_for_input(listen_fd)) {
    struct sockaddr_storage peer;
    socklen_t length = sizeof peer;
    int fd = accept(listen_fd, reinterpret_cast<struct sockaddr *>(&peer), &length);
    if (fd < 0) {
      accept_failure failure = meaning_of(errno);
      if (failure == accept_failure::end) break;
      if (failure == accept_failure::wait) poll(nullptr, 0, 100);
      continue;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (tcp && !fcgi::peer_allowed(peer)) {
      close(fd);
      continue;
    }
    set_stall_limit(fd);
    serve_fastcgi_connection(fd, fd, listen_fd);
    close(fd);
    if (fcgi::stop_asked()) break;
  }

  fcgi::remove_stop_handler();
  fcgi::restore_logs();
  fcgi::forget_allowed_addresses();
  return 0;
}

int varnix_serve(API *descriptor, int listen_fd) {
  varnix::set_up_process(descriptor);
  if (!varnix::is_listening_socket(listen_fd)) return 1;
  return varnix::serve_fastcgi(listen_fd);
}
