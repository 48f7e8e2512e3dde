// host_process.cpp - fork, set up and exec a CGI host; feed its standard
// input and drain its standard output and error without deadlocking.
#include "host_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace varnix_run {
namespace {

// What the child sends back through the close-on-exec pipe when a step
// before exec fails; a successful exec closes the pipe and sends nothing.
struct ChildFailure {
  int step;
  int error;
};

enum ChildStep { STEP_DUP, STEP_SETGID, STEP_SETGROUPS, STEP_CHDIR, STEP_EXEC };

constexpr const char *child_step_text[] = {
    "cannot set up the host's standard streams",
    "cannot switch to the group (running as another group needs root)",
    "cannot drop supplementary groups",
    "cannot change to the host's directory",
    "cannot execute the host",
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd *read_end, Fd *write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  *read_end = Fd(fds[0]);
  *write_end = Fd(fds[1]);
  return true;
}

std::string errno_text(const char *what, int error) {
  std::string text(what);
  text.append(": ").append(std::strerror(error));
  return text;
}

[[noreturn]] void child_fail(int report_fd, ChildStep step) {
  ChildFailure failure{step, errno};
  ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const HostInvocation &invocation, const char *directory, char *const argv[],
                             char *const envp[], int in_fd, int out_fd, int err_fd, int report_fd) {
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
    child_fail(report_fd, STEP_DUP);
  }
  // A web server's CGI starts with default signal handling, whatever the
  // runner itself ignores.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (invocation.group) {
    gid_t gid = *invocation.group;
    if (::geteuid() == 0 && ::setgroups(1, &gid) != 0) {
      child_fail(report_fd, STEP_SETGROUPS);
    }
    if (::setgid(gid) != 0) {
      child_fail(report_fd, STEP_SETGID);
    }
  }
  // Servers start a CGI in its own directory.
  if (::chdir(directory) != 0) {
    child_fail(report_fd, STEP_CHDIR);
  }
  ::execve(argv[0], argv, envp);
  child_fail(report_fd, STEP_EXEC);
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Appends what is readable on fd to *sink; returns false at end of input
// (or on an error, which ends the stream just the same).
bool drain_readable(int fd, std::string *sink) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink->append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    }
    return false;
  }
}

}  // namespace

std::string run_host(const HostInvocation &invocation, HostOutcome *outcome) {
  *outcome = HostOutcome{};

  // Everything the child needs is built before fork: it must not allocate.
  // The path is absolute, so it holds a slash; "/host" lives in "/".
  const std::size_t slash = invocation.path.rfind('/');
  const std::string directory(invocation.path, 0, slash == 0 ? 1 : slash);
  std::vector<char *> argv{const_cast<char *>(invocation.path.c_str()), nullptr};
  std::vector<char *> envp;
  for (const std::string &entry : invocation.environment) {
    envp.push_back(const_cast<char *>(entry.c_str()));
  }
  envp.push_back(nullptr);

  Fd in_read, in_write, out_read, out_write, err_read, err_write, report_read, report_write;
  if (!make_pipe(&in_read, &in_write) || !make_pipe(&out_read, &out_write) || !make_pipe(&err_read, &err_write) ||
      !make_pipe(&report_read, &report_write)) {
    return errno_text("cannot create pipes", errno);
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    return errno_text("cannot fork", errno);
  }
  if (pid == 0) {
    exec_child(invocation, directory.c_str(), argv.data(), envp.data(), in_read.get(), out_write.get(),
               err_write.get(), report_write.get());
  }
  in_read.reset();
  out_write.reset();
  err_write.reset();
  report_write.reset();

  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(report_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return errno_text(child_step_text[failure.step], failure.error);
  }

  if (!set_nonblocking(in_write.get()) || !set_nonblocking(out_read.get()) || !set_nonblocking(err_read.get())) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return errno_text("cannot set up the pipes", errno);
  }

  const std::string &body = invocation.body;
  if (body.empty()) {
    in_write.reset();
  }
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::seconds(invocation.timeout_seconds);

  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    nfds_t count = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (out_open) {
      out_index = static_cast<int>(count);
      fds[count++] = {out_read.get(), POLLIN, 0};
    }
    if (err_open) {
      err_index = static_cast<int>(count);
      fds[count++] = {err_read.get(), POLLIN, 0};
    }
    if (in_write.get() >= 0) {
      in_index = static_cast<int>(count);
      fds[count++] = {in_write.get(), POLLOUT, 0};
    }
    int wait_ms = -1;
    if (invocation.timeout_seconds > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) {
        outcome->timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left);
    }
    int ready = ::poll(fds, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      int error = errno;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return errno_text("cannot wait for the host", error);
    }
    if (in_index >= 0 && fds[in_index].revents != 0) {
      ssize_t n = ::write(in_write.get(), body.data() + outcome->body_written, body.size() - outcome->body_written);
      if (n > 0) {
        outcome->body_written += static_cast<std::size_t>(n);
        if (outcome->body_written == body.size()) {
          in_write.reset();
        }
      } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        // EPIPE: the host is done with its input (it read what the
        // content length announced, or gave up).
        outcome->stdin_closed_early = true;
        in_write.reset();
      }
    }
    if (out_index >= 0 && fds[out_index].revents != 0) {
      out_open = drain_readable(out_read.get(), &outcome->out);
    }
    if (err_index >= 0 && fds[err_index].revents != 0) {
      err_open = drain_readable(err_read.get(), &outcome->err);
    }
  }
  in_write.reset();

  // A host may close its output and still run; the time limit holds until
  // it has exited.
  while (!outcome->timed_out && invocation.timeout_seconds > 0) {
    pid_t done = ::waitpid(pid, &outcome->wait_status, WNOHANG);
    if (done == pid) {
      return {};
    }
    if (done < 0 && errno != EINTR) {
      return errno_text("cannot wait for the host", errno);
    }
    if (clock::now() >= deadline) {
      outcome->timed_out = true;
      break;
    }
    ::usleep(10000);
  }
  if (outcome->timed_out) {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return errno_text("cannot wait for the host", errno);
    }
  }
  outcome->wait_status = status;
  return {};
}

}  // namespace varnix_run
