// End-to-end CGI cases: every case of cases/*.json runs one test host the
// way a web server runs a CGI program (a cleared environment holding only
// CGI variables, the body on standard input, the answer read from standard
// output) and compares the exact bytes of the answer, the exit status and
// the GLib log lines on standard error.
//
// Case fields (see cases/README.md): name, host, table, env, body, body_hex,
// body_json, pad_to, send, chunk, pause_ms, signals, close_stdout, user,
// expect; any value may be a generator ("$repeat", "$nest", ...).
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jansson.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cgi_cases.h"
#include "host_process.h"

namespace {

using namespace cgi_cases;

// The program of a case's host: a test host, or one of the example hosts.
const char *program_of(const Case &c) {
  if (c.host == "legacy") return VARNIX_CGI_LEGACY_HOST;
  if (c.host == "device_info_c") return VARNIX_CGI_DEVICE_INFO_C;
  if (c.host == "device_info_cpp") return VARNIX_CGI_DEVICE_INFO_CPP;
  return VARNIX_CGI_CURRENT_HOST;
}

// How the case's host is run: behind the wrapper when one is set, with the
// case's table as its argument, in the runner's own directory.
varnix_run::HostInvocation invocation_of(const Case &c) {
  varnix_run::HostInvocation invocation;
  invocation.argv = split_on_spaces(getenv("VARNIX_CGI_WRAPPER"));
  const bool wrapped = !invocation.argv.empty();
  invocation.search_path = wrapped;
  invocation.argv.push_back(program_of(c));
  invocation.argv.push_back(c.table);
  invocation.environment = environment_of(c);
  if (c.user) invocation.group = group_for(*c.user, group_file_path());
  invocation.body = c.body;
  invocation.input = c.input;
  invocation.close_stdout = c.close_stdout;
  invocation.timeout_seconds = wrapped ? 280 : 60;
  return invocation;
}

// Runs the case's host and checks what it did against the case.
void expect_answer(const Case &c, varnix_run::HostOutcome &run) {
  // A write to a host that has already gone must not end the runner.
  signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(varnix_run::run_host(invocation_of(c), &run), "");
  ASSERT_FALSE(run.timed_out) << "host did not finish; stderr:\n" << run.err;
  EXPECT_EQ(checker_report(run.err), "") << "stderr:\n" << run.err;

  if (!c.close_stdout) {
    if (run.out.size() <= kLargestPrintedAnswer && c.expected_stdout().size() <= kLargestPrintedAnswer) {
      EXPECT_EQ(printable(run.out), printable(c.expected_stdout())) << "stderr:\n" << run.err;
      EXPECT_EQ(run.out, c.expected_stdout());
    } else {
      EXPECT_TRUE(run.out == c.expected_stdout()) << answer_difference(run.out, c.expected_stdout()) << "\nstderr:\n"
                                                  << run.err.substr(0, 4096);
    }
  }
  if (c.expected_exit) {
    ASSERT_TRUE(WIFEXITED(run.wait_status))
        << "ended by signal " << (WIFSIGNALED(run.wait_status) ? WTERMSIG(run.wait_status) : 0) << "; stderr:\n"
        << run.err;
    EXPECT_EQ(WEXITSTATUS(run.wait_status), *c.expected_exit) << "stderr:\n" << run.err;
  } else {
    ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << "exited with " << WEXITSTATUS(run.wait_status) << "; stderr:\n"
                                              << run.err;
    EXPECT_EQ(WTERMSIG(run.wait_status), *c.expected_signal);
  }
  if (!c.expected_signal) {
    EXPECT_EQ(log_lines_of(run.err), c.expected_log) << "stderr:\n" << run.err;
  }
  for (const std::string &text : c.expected_stderr_contains) {
    EXPECT_NE(run.err.find(text), std::string::npos) << "missing in stderr: " << text << "\nstderr:\n" << run.err;
  }
  if (c.input.signal != 0) {
    EXPECT_GT(number_after(run.err, "SIGUSR1 received "), 0) << "no signal reached the host; stderr:\n" << run.err;
  }
}

// Skips a user-level case where groups cannot be switched.
bool user_level_testable(const Case &c) { return !c.user || group_namespace_problem().empty(); }

class CgiCase : public ::testing::TestWithParam<Case> {};

TEST_P(CgiCase, Answers) {
  const Case &c = GetParam();
  ASSERT_NE(c.host, "broken") << c.file;
  if (!user_level_testable(c)) {
    GTEST_SKIP() << "user level '" << *c.user << "' not testable: " << group_namespace_problem();
  }
  SCOPED_TRACE(c.file);
  varnix_run::HostOutcome run;
  expect_answer(c, run);
}

INSTANTIATE_TEST_SUITE_P(Cases, CgiCase, ::testing::ValuesIn(load_cases(VARNIX_CGI_CASES_DIR)),
                         [](const ::testing::TestParamInfo<Case> &param_info) { return param_info.param.name; });

// The example hosts, examples/device_info.c and its C++ twin
// examples/device_info.cpp, on the request table they share
// (examples/*.json, cases in the same form; their host field is not read):
// each must give the answer the case expects, and the two the very same
// bytes and log lines.
class ExampleCase : public ::testing::TestWithParam<Case> {};

TEST_P(ExampleCase, BothHostsAnswerAlike) {
  const Case &shared = GetParam();
  ASSERT_NE(shared.host, "broken") << shared.file;
  if (!user_level_testable(shared)) {
    GTEST_SKIP() << "user level '" << *shared.user << "' not testable: " << group_namespace_problem();
  }
  std::vector<varnix_run::HostOutcome> runs;
  for (const char *host : {"device_info_c", "device_info_cpp"}) {
    SCOPED_TRACE(std::string(host) + ", " + shared.file);
    Case c = shared;
    c.host = host;
    runs.emplace_back();
    expect_answer(c, runs.back());
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(printable(runs[1].out), printable(runs[0].out)) << "device_info_cpp and device_info_c differ";
  EXPECT_EQ(runs[1].wait_status, runs[0].wait_status);
  EXPECT_EQ(log_lines_of(runs[1].err), log_lines_of(runs[0].err));
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleCase, ::testing::ValuesIn(load_cases(VARNIX_CGI_EXAMPLES_DIR)),
                         [](const ::testing::TestParamInfo<Case> &param_info) { return param_info.param.name; });

}  // namespace
