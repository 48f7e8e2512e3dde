// host_process.h - start a CGI host the way a web server does and collect
// what it writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace varnix_run {

struct HostInvocation {
  std::string path;                      // absolute path of the host program
  std::vector<std::string> environment;  // the whole environment, as NAME=VALUE
  std::string body;                      // written to the host's standard input
  std::optional<gid_t> group;            // real and effective group to run as
  int timeout_seconds = 0;               // 0: wait as long as it takes
};

struct HostOutcome {
  std::string out;  // everything the host wrote to standard output
  std::string err;  // everything it wrote to standard error
  int wait_status = 0;
  bool timed_out = false;        // killed by us; wait_status then tells SIGKILL
  std::size_t body_written = 0;  // bytes of the body the pipe took
  bool stdin_closed_early = false;  // the host closed standard input before the body was all written
};

// Runs the host to completion. Returns an empty text when the host ran (its
// outcome is in *outcome, whatever it did), or the reason it could not be
// started or talked to.
std::string run_host(const HostInvocation &invocation, HostOutcome *outcome);

}  // namespace varnix_run
