// host_process.h - start a CGI host the way a web server does, feed it its
// body and collect what it writes: the driver of varnix-run and of the CGI
// case runner (tests/cgi).
//
// A run has two stages, each a function of its own in host_process.cpp:
// starting the host (pipes for its standard streams, fork, group,
// directory, exec, with every failure before exec reported back), and the
// exchange (the body fed as the input plan says while standard output and
// error are drained, until the host has exited or outlived its time).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace varnix_run {

// The group a host runs as; switching needs root. As root the
// supplementary groups are dropped to the real group, as a server does.
struct HostGroup {
  gid_t real = 0;
  gid_t effective = 0;  // usually the real group
  // Not empty: this file is bind-mounted over /etc/group in a private mount
  // namespace of the host first, so that test groups have names.
  std::string group_file;
};

// How the body reaches the host's standard input. The plain plan writes it
// as fast as the pipe takes it and closes standard input at its end. A paced
// plan (chunk, pause_ms or signal set) writes one chunk at a time and waits
// until the host has read all of it before it pauses and goes on.
struct InputPlan {
  std::optional<std::size_t> send;  // bytes of the body written before standard input is closed (all by default)
  std::size_t chunk = 0;            // bytes per chunk; 0: the whole body is one chunk
  int pause_ms = 0;                 // pause after each chunk was read
  // Sent to the host when it has read a chunk, and again after the pause,
  // so that it arrives while the host waits in read(); 0: none.
  int signal = 0;

  bool paced() const { return chunk != 0 || pause_ms != 0 || signal != 0; }
};

struct HostInvocation {
  // argv[0] is the program: a path, or with search_path a name looked up
  // in the runner's PATH (a wrapper such as valgrind).
  std::vector<std::string> argv;
  bool search_path = false;
  std::vector<std::string> environment;  // the whole environment, as NAME=VALUE
  std::string directory;                 // where the host starts; empty: the runner's own
  std::optional<HostGroup> group;
  std::string body;  // offered on the host's standard input
  InputPlan input;
  // The reader of the answer goes away as soon as the host runs: its writes
  // to standard output fail with EPIPE, and out stays empty.
  bool close_stdout = false;
  int timeout_seconds = 0;  // 0: wait as long as it takes
};

struct HostOutcome {
  std::string out;  // everything the host wrote to standard output
  std::string err;  // everything it wrote to standard error
  int wait_status = 0;
  bool timed_out = false;           // killed by us; wait_status then tells SIGKILL
  std::size_t body_written = 0;     // bytes of the body the pipe took
  bool stdin_closed_early = false;  // the host closed standard input (or ended) before the body was all written
  // When run_host could not start the host because execve failed: its errno
  // (ENOENT, EACCES, ENOEXEC...), so that the caller can explain it; else 0.
  int exec_error = 0;
};

// Runs the host to completion. Returns an empty text when the host ran (its
// outcome is in *outcome, whatever it did), or the reason it could not be
// started or talked to, with exec_error set when exec itself failed. A step
// that fails before exec is reported here and never as an outcome, so an
// exit status of 127 in *outcome is the host's own (or the dynamic
// loader's, when a library is missing). The caller ignores SIGPIPE; the
// host starts with it at its default.
std::string run_host(const HostInvocation &invocation, HostOutcome *outcome);

// Enters group as a host started with it does, in the calling process: for
// a probe that forks on its own to see whether the switch works here. Only
// async-signal-safe calls. Returns nullptr, or the step that failed with
// errno set.
const char *enter_group(const HostGroup &group);

}  // namespace varnix_run
