// The CGI entry point: process set-up, the missing REQUEST_METHOD (with the
// hint for a host run from a terminal, and the check of the table that
// VARNIX_CHECK_TABLE asks for), the lock on the error scheme, SIGPIPE, and
// one request per process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api_handler.h"
#include "cgi_entry.h"
#include "support/request_io.h"
#include "varnix_error.h"

namespace {

api_descriptor<1> empty_api = {.major = 1, .minor = 0, .code2msg = nullptr, .methods = {{}}};

// Every message logged without a domain, whatever its level.
class LogCapture {
 public:
  LogCapture() {
    id_ = g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL),
                            &LogCapture::handle, this);
  }
  ~LogCapture() { g_log_remove_handler(nullptr, id_); }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;
  const std::vector<std::string> &lines() const { return lines_; }

 private:
  static void handle(const gchar *, GLogLevelFlags, const gchar *message, gpointer self) {
    static_cast<LogCapture *>(self)->lines_.emplace_back(message);
  }
  std::vector<std::string> lines_;
  guint id_;
};

const char kMissing[] = "Missing environment variable REQUEST_METHOD";
const char kHint[] =
    "To try this host without a web server, run it through varnix-run: varnix-run %s "
    "'{\"method\": \"getSupportedVersions\"}'";

TEST(CgiEntryTest, InitSignalsIgnoresSigpipe) {
  struct sigaction before;
  sigaction(SIGPIPE, nullptr, &before);
  EXPECT_EQ(init_signals(), 0);
  struct sigaction now;
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGPIPE, &before, nullptr);
}

// varnix_run changes process-wide state, so each case runs in a child.
TEST(CgiEntryDeathTest, MissingRequestMethodGivesOneAndWritesNothing) {
  EXPECT_EXIT(
      {
        unsetenv("REQUEST_METHOD");
        varnix_test::StdoutCapture out;
        int result = varnix_run(empty_api.get());
        std::string text = out.finish();
        _exit(result == 1 && text.empty() && api == empty_api.get() && prevent_setting_legacy_error_handling ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "Missing environment variable REQUEST_METHOD");
}

// Started by a server, standard input is no terminal: the one message.
// From a terminal, a second line says how to try the host.
TEST(CgiEntryDeathTest, HintForAHostRunFromATerminalOnly) {
  for (bool terminal : {false, true}) {
    EXPECT_EXIT(
        {
          unsetenv("REQUEST_METHOD");
          unsetenv("VARNIX_CHECK_TABLE");
          int input = open("/dev/null", O_RDONLY);
          int pty_side = -1;
          if (terminal && openpty(&pty_side, &input, nullptr, nullptr, nullptr) != 0) _exit(4);
          dup2(input, 0);
          std::vector<std::string> expected{kMissing};
          if (terminal) {
            char *hint = g_strdup_printf(kHint, program_invocation_name);
            expected.emplace_back(hint);
            g_free(hint);
          }
          LogCapture logs;
          varnix_test::StdoutCapture out;
          int result = varnix_run(empty_api.get());
          _exit(result == 1 && out.finish().empty() && logs.lines() == expected ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << (terminal ? "from a terminal" : "not from a terminal");
  }
}

// A second call serves nothing: it says why and returns 1, reading and
// writing nothing.
TEST(CgiEntryDeathTest, SecondRunLogsWhyAndServesNothing) {
  EXPECT_EXIT(
      {
        setenv("REQUEST_METHOD", "GET", 1);
        unsetenv("CONTENT_LENGTH");
        unsetenv("CONTENT_TYPE");
        {
          varnix_test::StdoutCapture first;
          varnix_run(empty_api.get());
          first.finish();
        }
        LogCapture logs;
        varnix_test::StdoutCapture out;
        int result = varnix_run(empty_api.get());
        std::vector<std::string> expected{
            "varnix_run was called again: it serves one request per process, so this call serves nothing and "
            "returns 1"};
        _exit(result == 1 && out.finish().empty() && logs.lines() == expected ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Without a request, VARNIX_CHECK_TABLE has the table checked instead of
// anything served; the report is on standard output.
TEST(CgiEntryDeathTest, CheckTableReportsInsteadOfServing) {
  EXPECT_EXIT(
      {
        unsetenv("REQUEST_METHOD");
        setenv("VARNIX_CHECK_TABLE", "1", 1);
        LogCapture logs;
        varnix_test::StdoutCapture out;
        int result = varnix_run(empty_api.get());
        std::string text = out.finish();
        _exit(result == 1 && logs.lines().empty() &&
                      text ==
                          "varnix table check: API 1.0, 0 entries\n"
                          "table: the table is empty: every request but getSupportedVersions is refused\n"
                          "varnix table check: 1 mistake\n"
                  ? 0
                  : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CgiEntryDeathTest, SchemeIsLockedOnceRunHasStarted) {
  EXPECT_DEATH(
      {
        unsetenv("REQUEST_METHOD");
        varnix_run(empty_api.get());
        varnix_use_legacy_error_handling();
      },
      "src/varnix_error.cpp:[0-9]+:varnix_use_legacy_error_handling: assertion failed: "
      "\\(!prevent_setting_legacy_error_handling\\)");
}

TEST(CgiEntryDeathTest, ServesTheRequestOnStandardInput) {
  EXPECT_EXIT(
      {
        setenv("REQUEST_METHOD", "GET", 1);
        unsetenv("CONTENT_LENGTH");
        unsetenv("CONTENT_TYPE");
        varnix_test::StdoutCapture out;
        int result = varnix_run(empty_api.get());
        std::string text = out.finish();
        _exit(result == 1 &&
                      text == varnix_test::plain_answer("405 Method Not Allowed\r\nAllow: POST", "405 Use method POST!")
                  ? 0
                  : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
