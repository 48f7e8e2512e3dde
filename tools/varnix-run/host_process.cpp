// host_process.cpp - fork, set up and exec a CGI host; feed its standard
// input as planned and drain its standard output and error without
// deadlocking.
#include "host_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

namespace varnix_run {
namespace {

using Clock = std::chrono::steady_clock;

// What the child sends back through the close-on-exec pipe when a step
// before exec fails; a successful exec closes the pipe and sends nothing.
struct ChildFailure {
  int step;
  int error;
};

enum ChildStep {
  STEP_DUP,
  STEP_NAMESPACE,
  STEP_MOUNTS,
  STEP_GROUP_FILE,
  STEP_SETGROUPS,
  STEP_SETGID,
  STEP_CHDIR,
  STEP_EXEC,
  STEP_NONE
};

constexpr const char *child_step_text[] = {
    "cannot set up the host's standard streams",
    "cannot enter a private mount namespace",
    "cannot make the mounts private",
    "cannot bind-mount the group file over /etc/group",
    "cannot drop supplementary groups",
    "cannot switch to the group (running as another group needs root)",
    "cannot change to the host's directory",
    "cannot execute the host",
};
static_assert(sizeof child_step_text / sizeof child_step_text[0] == STEP_NONE);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

// A started host: its process and the runner's ends of its standard
// streams.
struct HostProcess {
  pid_t pid = -1;
  Fd in, out, err;
  int exec_error = 0;  // what execve gave, when it failed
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

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string errno_text(const char *what, int error) {
  std::string text(what);
  text.append(": ").append(std::strerror(error));
  return text;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

ChildStep switch_group(const HostGroup &group) {
  if (!group.group_file.empty()) {
    if (::unshare(CLONE_NEWNS) != 0) return STEP_NAMESPACE;
    // Without this the bind mount would show through to the runner's own
    // namespace where / is a shared mount.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return STEP_MOUNTS;
    if (::mount(group.group_file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) return STEP_GROUP_FILE;
  }
  if (::geteuid() == 0 && ::setgroups(1, &group.real) != 0) return STEP_SETGROUPS;
  // One group is switched to as a server does it (setgid also sets the saved
  // group); setregid only for a real group that differs from the effective.
  int switched = group.real == group.effective ? ::setgid(group.real) : ::setregid(group.real, group.effective);
  return switched == 0 ? STEP_NONE : STEP_SETGID;
}

[[noreturn]] void child_fail(int report_fd, ChildStep step) {
  ChildFailure failure{step, errno};
  ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const HostInvocation &invocation, char *const argv[], char *const envp[], int in_fd,
                             int out_fd, int err_fd, int report_fd) {
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
    child_fail(report_fd, STEP_DUP);
  }
  // A web server's CGI starts with default signal handling, whatever the
  // runner itself ignores: an ignored SIGPIPE would survive exec and hide
  // whether the host ignores it on its own.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (invocation.group) {
    ChildStep failed = switch_group(*invocation.group);
    if (failed != STEP_NONE) {
      child_fail(report_fd, failed);
    }
  }
  if (!invocation.directory.empty() && ::chdir(invocation.directory.c_str()) != 0) {
    child_fail(report_fd, STEP_CHDIR);
  }
  if (invocation.search_path) {
    ::execvpe(argv[0], argv, envp);
  } else {
    ::execve(argv[0], argv, envp);
  }
  child_fail(report_fd, STEP_EXEC);
}

std::string start_host(const HostInvocation &invocation, HostProcess *host) {
  if (invocation.argv.empty()) {
    return "no program to run";
  }
  // Everything the child needs is built before fork: it must not allocate.
  std::vector<std::string> words = invocation.argv;
  std::vector<std::string> entries = invocation.environment;
  std::vector<char *> argv, envp;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (std::string &entry : entries) envp.push_back(entry.data());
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
    exec_child(invocation, argv.data(), envp.data(), in_read.get(), out_write.get(), err_write.get(),
               report_write.get());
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
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (failure.step == STEP_EXEC) host->exec_error = failure.error;
    return errno_text(child_step_text[failure.step], failure.error);
  }
  if (!set_nonblocking(in_write.get()) || !set_nonblocking(out_read.get()) || !set_nonblocking(err_read.get())) {
    int error = errno;
    kill_and_reap(pid);
    return errno_text("cannot set up the pipes", error);
  }
  host->pid = pid;
  host->in = std::move(in_write);
  host->out = std::move(out_read);
  host->err = std::move(err_read);
  return {};
}

// Writes the body to the host's standard input as the plan says, and
// closes it when the plan is done or the host is.
class Feeder {
 public:
  Feeder(const std::string &body, const InputPlan &plan, Fd fd, HostOutcome *outcome)
      : body_(body),
        plan_(plan),
        fd_(std::move(fd)),
        outcome_(outcome),
        to_send_(std::min(plan.send.value_or(body.size()), body.size())),
        chunk_end_(plan.chunk == 0 ? to_send_ : std::min(plan.chunk, to_send_)) {
    if (to_send_ == 0) {
      close_input();
    }
  }

  int fd() const { return fd_.get(); }
  bool wants_to_write() const { return phase_ == Phase::write; }
  // Waiting for the host to read a chunk, or pausing: time matters.
  bool pacing() const { return phase_ == Phase::drain || phase_ == Phase::pause; }

  void write_some() {
    const std::size_t written = outcome_->body_written;
    ssize_t n = ::write(fd_.get(), body_.data() + written, chunk_end_ - written);
    if (n > 0) {
      outcome_->body_written += static_cast<std::size_t>(n);
      if (outcome_->body_written == chunk_end_) {
        if (plan_.paced()) {
          phase_ = Phase::drain;
        } else {
          close_input();
        }
      }
    } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      // EPIPE: the host is done with its input (it read what the content
      // length announced, or gave up).
      outcome_->stdin_closed_early = true;
      close_input();
    }
  }

  void advance(Clock::time_point now, pid_t pid) {
    if (phase_ == Phase::drain) {
      // FIONREAD on the writing end: what the host has not read yet.
      int pending = 0;
      if (::ioctl(fd_.get(), FIONREAD, &pending) == 0 && pending == 0) {
        phase_ = Phase::pause;
        pause_until_ = now + std::chrono::milliseconds(plan_.pause_ms);
        // The host is past installing its handler once it reads its body.
        signal_host(pid);
      }
    }
    if (phase_ == Phase::pause && now >= pause_until_) {
      signal_host(pid);
      if (outcome_->body_written >= to_send_) {
        close_input();
      } else {
        chunk_end_ = std::min(outcome_->body_written + plan_.chunk, to_send_);
        phase_ = Phase::write;
      }
    }
  }

  // The host has ended: what it did not take is not offered any more.
  void host_gone() {
    if (phase_ != Phase::done && outcome_->body_written < to_send_) {
      outcome_->stdin_closed_early = true;
    }
    close_input();
  }

 private:
  enum class Phase { write, drain, pause, done };

  void signal_host(pid_t pid) const {
    if (plan_.signal != 0) {
      ::kill(pid, plan_.signal);
    }
  }
  void close_input() {
    fd_.reset();
    phase_ = Phase::done;
  }

  const std::string &body_;
  const InputPlan plan_;
  Fd fd_;
  HostOutcome *outcome_;
  const std::size_t to_send_;
  std::size_t chunk_end_;
  Phase phase_ = Phase::write;
  Clock::time_point pause_until_{};
};

// Appends what is readable on *fd to *sink; closes it at end of input (or
// on an error, which ends the stream just the same).
void drain_readable(Fd *fd, std::string *sink) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n > 0) {
      sink->append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    fd->reset();
    return;
  }
}

// Feeds and drains the host until it has exited and closed its output.
// After the time limit it is killed; once it has gone, output that another
// process holds open is not waited for.
std::string exchange(HostProcess *host, const HostInvocation &invocation, HostOutcome *outcome) {
  Feeder feeder(invocation.body, invocation.input, std::move(host->in), outcome);
  if (invocation.close_stdout) {
    host->out.reset();
  }
  const bool limited = invocation.timeout_seconds > 0;
  const auto deadline = Clock::now() + std::chrono::seconds(invocation.timeout_seconds);
  bool reaped = false;
  for (;;) {
    if (!reaped) {
      int status = 0;
      pid_t done = ::waitpid(host->pid, &status, WNOHANG);
      if (done == host->pid) {
        reaped = true;
        outcome->wait_status = status;
        feeder.host_gone();
      } else if (done < 0 && errno != EINTR) {
        return errno_text("cannot wait for the host", errno);
      }
    }
    if (reaped && !host->out.open() && !host->err.open()) {
      break;
    }
    const auto now = Clock::now();
    if (limited && now >= deadline) {
      if (reaped) {
        break;
      }
      if (!outcome->timed_out) {
        ::kill(host->pid, SIGKILL);
        outcome->timed_out = true;
      }
    }
    feeder.advance(now, host->pid);

    // poll passes over the entries of closed streams, whose descriptor is -1.
    pollfd fds[] = {{feeder.wants_to_write() ? feeder.fd() : -1, POLLOUT, 0},
                    {host->out.get(), POLLIN, 0},
                    {host->err.get(), POLLIN, 0}};
    // Small steps while pacing the input or until the host's exit is seen.
    long long wait_ms = feeder.pacing() ? 1 : reaped ? -1 : 10;
    if (limited && !outcome->timed_out) {
      long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      wait_ms = std::min<long long>(wait_ms < 0 ? left : std::min(wait_ms, left), INT_MAX);
    }
    if (::poll(fds, 3, static_cast<int>(wait_ms)) < 0) {
      if (errno == EINTR) {
        continue;
      }
      int error = errno;
      if (!reaped) {
        kill_and_reap(host->pid);
      }
      return errno_text("cannot wait for the host", error);
    }
    if (fds[0].revents != 0) {
      feeder.write_some();
    }
    if (fds[1].revents != 0) {
      drain_readable(&host->out, &outcome->out);
    }
    if (fds[2].revents != 0) {
      drain_readable(&host->err, &outcome->err);
    }
  }
  // What the host wrote before it went is kept.
  if (host->out.open()) {
    drain_readable(&host->out, &outcome->out);
  }
  if (host->err.open()) {
    drain_readable(&host->err, &outcome->err);
  }
  return {};
}

}  // namespace

std::string run_host(const HostInvocation &invocation, HostOutcome *outcome) {
  *outcome = HostOutcome{};
  HostProcess host;
  std::string problem = start_host(invocation, &host);
  if (!problem.empty()) {
    outcome->exec_error = host.exec_error;
    return problem;
  }
  return exchange(&host, invocation, outcome);
}

const char *enter_group(const HostGroup &group) {
  ChildStep failed = switch_group(group);
  return failed == STEP_NONE ? nullptr : child_step_text[failed];
}

}  // namespace varnix_run
