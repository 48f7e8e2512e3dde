// The error model in the legacy scheme. The scheme is process-wide and the
// switch is one-way, so this program switches before any test runs (death
// test children run the same initialiser) and holds legacy tests only.
#include <glib.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "api_handler.h"
#include "json_utils.h"
#include "support/element_lists.h"
#include "support/error_support.h"
#include "varnix_error.h"

namespace {

using varnix_test::assertion_re;
using varnix_test::build;
using varnix_test::document;
using varnix_test::expect_authorization_legacy_record;
using varnix_test::fatal_re;
using varnix_test::HostApi;
using varnix_test::I;
using varnix_test::S;
using varnix_test::silent_abort_re;

// The lambda returns a value only so that the call can serve as an initialiser and run before
// main. SetUp reads the constant to confirm it ran.
const bool switched = [] {
  varnix_use_legacy_error_handling();
  return true;
}();

// The legacy scheme has no host codes: code2msg must never be asked.
const char *refusing_code2msg(int) {
  // EXPECT_DEATH accepts any non-zero exit, so status 42 alone would pass there. It is this text
  // on stderr, which matches no expected message, that gives a stray call away.
  g_printerr("code2msg was called\n");
  _exit(42);
}

// Registers a host whose code2msg ends the process, so a test in which the library asks the host
// for a text cannot pass.
class LegacyScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no legacy code is ever
    // compared under the other scheme.
    ASSERT_TRUE(switched);
    ASSERT_EQ(api_error_format, API_ERROR_FORMAT_LEGACY);
    api_handler_set_api(host.get());
  }
  // Runs before the members are destroyed, so the registration is withdrawn while host still
  // exists.
  void TearDown() override { api_handler_set_api(nullptr); }

  HostApi host{refusing_code2msg};
};

using LegacySchemeDeathTest = LegacyScheme;

// Holds only while nothing in the parent process sets the lock. The next test therefore sets it
// inside a death test child, whose memory is discarded.
TEST_F(LegacyScheme, SwitchedButNotLocked) {
  EXPECT_FALSE(prevent_setting_legacy_error_handling);
  // Any number of calls before the lock keeps the legacy scheme.
  varnix_use_legacy_error_handling();
  EXPECT_EQ(api_error_format, API_ERROR_FORMAT_LEGACY);
}

// The scheme is already legacy here, so the repeated call would change nothing. It is refused all
// the same, because the lock is checked whatever the present scheme is.
TEST_F(LegacySchemeDeathTest, SwitchRefusedOnceLocked) {
  EXPECT_DEATH(
      {
        prevent_setting_legacy_error_handling = true;
        varnix_use_legacy_error_handling();
      },
      assertion_re("varnix_use_legacy_error_handling", "!prevent_setting_legacy_error_handling"));
}

struct KindCode {
  varnix_error_kind kind;
  int code;
  const char *text;
};

// Rows follow the order of the kinds, not of the codes: 4002 stands after 4004. No code occurs
// twice, so here a code identifies its kind.
constexpr KindCode legacy_codes[] = {
    {VARNIX_ERROR_NONE, 0, ""},
    {VARNIX_ERROR_INTERNAL, 1000, "Internal error"},
    {VARNIX_ERROR_UNSUPPORTED_VERSION, 4001, "The specified version is not supported"},
    {VARNIX_ERROR_JSON_SYNTAX, 3000, "Invalid JSON data"},
    {VARNIX_ERROR_NO_SUCH_METHOD, 4000, "Method does not exist"},
    {VARNIX_ERROR_MISSING_PARAMETER, 4003, "Missing parameter(s)"},
    {VARNIX_ERROR_INVALID_PARAMETER, 4004, "Invalid parameter(s)"},
    {VARNIX_ERROR_AUTHORIZATION, 4002, "Authorization failed"},
    {VARNIX_ERROR_INVALID_REQUEST, 2000, "Invalid request"},
    {VARNIX_ERROR_BODY_TOO_LARGE, 2001, "Request body too large"},
};

// Checks both steps of a lookup, kind to code and code to text: VARNIX_ERROR_JSON_SYNTAX gives
// 3000, and 3000 gives "Invalid JSON data". Kind none must give an empty text, not NULL.
TEST_F(LegacyScheme, CodesAndTextsOfEveryKind) {
  for (const KindCode &row : legacy_codes) {
    SCOPED_TRACE(row.kind);
    EXPECT_EQ(varnix_error_code(row.kind), row.code);
    const char *text = varnix_get_error_message(row.code);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, row.text);
  }
}

// Each lookup ends its process, so every code gets its own child. The number is part of the
// expected message: 2103 must be reported as 2103, not as its legacy counterpart 4003.
TEST_F(LegacySchemeDeathTest, CodesWithoutText) {
  // Current codes and host-range codes included: codes are never translated.
  for (int code : {1, 999, 1001, 1100, 1200, 2002, 2100, 2103, 2200, 2999, 4005, 5000, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(code);
    EXPECT_DEATH(varnix_get_error_message(code), fatal_re("Invalid error code: " + std::to_string(code)));
  }
}

// The table has ten rows, so 10 is the first value behind it and -1 the last before it.
// EXPECT_EXIT is used to check the signal as well as the output.
TEST_F(LegacySchemeDeathTest, KindOutsideTheTableAborts) {
  EXPECT_EXIT(varnix_error_code(static_cast<varnix_error_kind>(10)), ::testing::KilledBySignal(SIGABRT),
              silent_abort_re());
  EXPECT_EXIT(varnix_error_code(static_cast<varnix_error_kind>(-1)), ::testing::KilledBySignal(SIGABRT),
              silent_abort_re());
}

TEST_F(LegacyScheme, ErrorsKeepNoDetailedMessageNorDetails) {
  struct Case {
    const char *detail;
    bool with_details;
  };
  // The four cases are every combination of a detail given or not and a details list given or not.
  for (const Case &c : {Case{"x", true}, Case{nullptr, false}, Case{"y", false}, Case{nullptr, true}}) {
    SCOPED_TRACE(c.detail != nullptr ? c.detail : "(no detail)");
    // A details list is released at once; the sanitizer run shows nothing
    // of it leaks.
    GList *details = c.with_details ? build({I("n", 1), S("s", "text")}) : nullptr;
    // The call takes over the list. The test must not free it afterwards, and the record no longer
    // points to it.
    varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_MISSING_PARAMETER, c.detail, details);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, 4003);
    EXPECT_STREQ(error->message, "Missing parameter(s)");
    EXPECT_EQ(error->subcode, 0);
    EXPECT_EQ(error->detailed_message, nullptr);
    EXPECT_EQ(error->details, nullptr);
    EXPECT_EQ(error->next, nullptr);
    EXPECT_STREQ(varnix_error_get_message(error), "Missing parameter(s)");
    varnix_error_free(error);
  }
}

// Code 0 has a text in this scheme, the empty one, so a record is made instead of the process
// ending. The detail leaves no trace in it.
TEST_F(LegacyScheme, KindNoneMakesARecordWithTheEmptyText) {
  varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_NONE, "ignored", nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 0);
  ASSERT_NE(error->message, nullptr);
  EXPECT_STREQ(error->message, "");
  EXPECT_TRUE(varnix_error_is(error, VARNIX_ERROR_NONE));
  varnix_error_free(error);
}

TEST_F(LegacyScheme, ChainsAppendInOrder) {
  varnix_error *chain = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, nullptr, nullptr);
  varnix_error *first = chain;
  chain = varnix_generic_error(chain, VARNIX_ERROR_INVALID_REQUEST, nullptr, nullptr);
  // 2001 is the legacy code of VARNIX_ERROR_BODY_TOO_LARGE, passed as a number because this
  // constructor takes codes, not kinds.
  chain = varnix_specific_error(chain, 2001, "z", build({I("size", 70000)}));
  EXPECT_EQ(chain, first);
  ASSERT_NE(chain->next, nullptr);
  ASSERT_NE(chain->next->next, nullptr);
  EXPECT_EQ(chain->next->next->next, nullptr);
  EXPECT_EQ(chain->code, 1000);
  EXPECT_EQ(chain->next->code, 2000);
  EXPECT_EQ(chain->next->next->code, 2001);
  // Internal and invalid request are told apart in this scheme.
  EXPECT_TRUE(varnix_error_is(chain, VARNIX_ERROR_INTERNAL));
  EXPECT_FALSE(varnix_error_is(chain, VARNIX_ERROR_INVALID_REQUEST));
  EXPECT_TRUE(varnix_error_is(chain->next, VARNIX_ERROR_INVALID_REQUEST));
  varnix_error_free(chain);
}

// 2103 means a missing parameter in the current scheme but has no text here. The list is built
// inside the death test statement, so it exists in the child only.
TEST_F(LegacySchemeDeathTest, ChainsEndTheProcessOnCodesWithoutText) {
  EXPECT_DEATH(varnix_specific_error(nullptr, 2103, "x", build({I("n", 1)})), fatal_re("Invalid error code: 2103"));
}

TEST_F(LegacyScheme, LegacyRecordsWithSubcodes) {
  // A fatal failure inside a helper leaves just the helper. The wrapper makes it end this test
  // too.
  ASSERT_NO_FATAL_FAILURE(expect_authorization_legacy_record(4002));

  varnix_legacy *legacy = varnix_specific_legacy_error(3000, 0);
  EXPECT_EQ(varnix_legacy_get_code(legacy), 3000);
  EXPECT_STREQ(varnix_legacy_get_message(legacy), "Invalid JSON data");
  EXPECT_EQ(varnix_legacy_get_subcode(legacy), 0);
  varnix_error_free(legacy);
}

// Both legacy constructors return NULL for code 0, whatever the subcode, although the code has a
// text here and varnix_generic_error makes a record for the same kind.
TEST_F(LegacyScheme, NoLegacyRecordForCodeZero) {
  for (int subcode : {0, 7, -7}) {
    EXPECT_EQ(varnix_legacy_error(VARNIX_ERROR_NONE, subcode), nullptr);
    EXPECT_EQ(varnix_specific_legacy_error(0, subcode), nullptr);
  }
}

// 2200 is a host code in the current scheme. Here it must fail with the library's own message,
// without the host being asked.
TEST_F(LegacySchemeDeathTest, LegacyRecordForACodeWithoutText) {
  EXPECT_DEATH(varnix_specific_legacy_error(2200, 1), fatal_re("Invalid error code: 2200"));
}

TEST_F(LegacyScheme, DocumentOfALegacyRecord) {
  varnix_legacy *legacy = varnix_legacy_error(VARNIX_ERROR_AUTHORIZATION, 7);
  EXPECT_EQ(document(legacy, 1, 0, "ctx", "get"),
            R"({"apiVersion":"1.0","context":"ctx","method":"get","error":{"code":4002,)"
            R"("message":"Authorization failed","details":{"subCode":7}}})");
  varnix_error_free(legacy);
}

// Neither the details "name" and "speed" nor the list with "lost" may show up. The subcode is set
// on the second record itself, so its entry alone has a "details" member.
TEST_F(LegacyScheme, DocumentOfAChainShowsTheShortMessages) {
  varnix_error *chain =
      varnix_generic_error(nullptr, VARNIX_ERROR_MISSING_PARAMETER, "name", build({S("name", "lost")}));
  chain = varnix_generic_error(chain, VARNIX_ERROR_INVALID_PARAMETER, "speed", nullptr);
  varnix_legacy_set_subcode(chain->next, 2);
  EXPECT_EQ(document(chain, 2, 3, nullptr, nullptr),
            R"j({"apiVersion":"2.3","error":{"code":4003,"message":"Missing parameter(s)","errors":[)j"
            R"j({"code":4004,"message":"Invalid parameter(s)","details":{"subCode":2}}]}})j");
  varnix_error_free(chain);
}

// The message member is written even though its text is empty. Subcode 0 adds no "details" member.
TEST_F(LegacyScheme, DocumentOfKindNoneHasTheEmptyMessage) {
  varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_NONE, nullptr, nullptr);
  EXPECT_EQ(document(error, 1, 0, nullptr, nullptr), R"({"apiVersion":"1.0","error":{"code":0,"message":""}})");
  varnix_error_free(error);
}

}  // namespace
