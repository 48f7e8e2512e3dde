// The CGI entry point: process set-up, the missing REQUEST_METHOD, the lock
// on the error scheme and SIGPIPE.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "api_handler.h"
#include "cgi_entry.h"
#include "support/request_io.h"
#include "varnix_error.h"

namespace {

api_descriptor<1> empty_api = {.major = 1, .minor = 0, .code2msg = nullptr, .methods = {{}}};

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
