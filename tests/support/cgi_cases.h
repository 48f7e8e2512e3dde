// The CGI cases of cases/*.json, shared by the CGI runner and the FastCGI
// runner: loading and expanding the case files, the environment a web
// server gives a case, the test group database of the user-level cases, and
// reading the log lines and checker reports a host wrote.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host_process.h"

namespace cgi_cases {

using varnix_run::HostGroup;

// The groups a user-level case runs with, in the test group database.
std::optional<HostGroup> group_for(const std::string &user, const std::string &group_file);

// A temporary file holding the test group database, removed at exit.
const std::string &group_file_path();

// Why the user-level cases cannot run here, or an empty text when they can:
// they need root and a mount namespace in which the test group database
// really answers getgrgid.
const std::string &group_namespace_problem();

struct LogLine {
  std::string level;
  std::string message;
  bool operator==(const LogLine &) const = default;
};

std::ostream &operator<<(std::ostream &os, const LogLine &line);

// A text made the first time it is asked for, shared by the copies of the
// case that holds it. Every test process loads every case, and the
// expected answers of the deepest cases are megabytes of indented JSON:
// only the case that runs should pay for its own.
class LazyText {
 public:
  LazyText() : state_(std::make_shared<State>()) {}
  void set(std::string text) {
    state_->text = std::move(text);
    state_->make = nullptr;
  }
  void set(std::function<std::string()> make) { state_->make = std::move(make); }
  const std::string &get() const {
    if (state_->make) {
      state_->text = state_->make();
      state_->make = nullptr;
    }
    return state_->text;
  }

 private:
  struct State {
    std::string text;
    std::function<std::string()> make;
  };
  std::shared_ptr<State> state_;
};

struct Case {
  std::string name;
  std::string file;
  std::string host = "current";
  std::string table = "main";
  std::map<std::string, std::optional<std::string>> env;
  std::string body;
  varnix_run::InputPlan input;  // send, chunk, pause_ms; signals: SIGUSR1
  bool close_stdout = false;
  std::optional<std::string> user;

  LazyText expected_answer;
  const std::string &expected_stdout() const { return expected_answer.get(); }
  std::optional<int> expected_exit;
  std::optional<int> expected_signal;
  std::vector<LogLine> expected_log;
  std::vector<std::string> expected_stderr_contains;
};

// gtest prints parameters it cannot name byte by byte; a case prints as its
// name and file.
void PrintTo(const Case &c, std::ostream *os);

// Every case of directory/*.json (cases/, examples/) in file order; a case file that cannot be read,
// or a case that is not well-formed, becomes a case of the host "broken"
// whose file names the problem, so that it fails rather than vanish.
std::vector<Case> load_cases(const char *directory);

// The words of text (NULL: none), as VARNIX_CGI_WRAPPER is split.
std::vector<std::string> split_on_spaces(const char *text);

// The environment a web server gives a CGI program, with the case's
// changes; a null value in the case removes a variable. Sanitizer options
// are passed on so that the hosts behave like the other tests.
std::vector<std::string> environment_of(const Case &c);

// The lines that GLib's default writer printed, such as
//   ** (process:123): WARNING **: 12:00:00.000: Invalid request
//   ** LOG-0x100: 12:00:00.000: Missing environment variable REQUEST_METHOD
// (parsed by hand: std::regex trips -Wmaybe-uninitialized in sanitizer
// builds).
std::optional<LogLine> parse_log_line(std::string_view line);

// Every log line in a host's standard error, in order.
std::vector<LogLine> log_lines_of(const std::string &err);

// The number that follows marker in text, or -1.
long number_after(const std::string &text, const std::string &marker);

// Sanitizer and memcheck reports in the host's standard error.
std::string checker_report(const std::string &err);

// bytes with control characters escaped, one output line per line.
std::string printable(const std::string &bytes);

// Answers of megabytes (deep documents are written with an indentation per
// level) are not printed whole, nor diffed line by line: the first
// difference is shown instead.
constexpr size_t kLargestPrintedAnswer = 16384;

// Where two answers first differ, with the bytes around it.
std::string answer_difference(const std::string &actual, const std::string &expected);

}  // namespace cgi_cases
