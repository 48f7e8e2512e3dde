// The error model where the two schemes differ, a column per scheme: the
// scheme a process starts in and its lock, the codes and messages of every
// kind, the codes without a text, what a record keeps of its detail and
// details, chains, legacy records, and their error documents. Compiled into
// scheme_test and scheme_legacy_test (support/scheme.h); what the current
// scheme alone has (host codes through code2msg, the document's layout) is
// in varnix_error_test.cpp.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include "api_handler.h"
#include "json_utils.h"
#include "support/element_lists.h"
#include "support/error_support.h"
#include "support/scheme.h"
#include "varnix_error.h"

namespace {

using varnix_test::assertion_re;
using varnix_test::build;
using varnix_test::document;
using varnix_test::expect_authorization_legacy_record;
using varnix_test::fatal_re;
using varnix_test::HostApi;
using varnix_test::I;
using varnix_test::kLegacyScheme;
using varnix_test::per_scheme;
using varnix_test::S;
using varnix_test::silent_abort_re;

// The host's texts in the current scheme, one per range.
const char *host_text(int code) {
  return code < 2000 ? "Host text of the first range" : "Host text of the second range";
}

// The legacy scheme has no host codes: code2msg must never be asked.
const char *refusing_code2msg(int) {
  g_printerr("code2msg was called\n");
  _exit(42);
}

class Scheme : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(varnix_test::in_chosen_scheme());
    api_handler_set_api(host.get());
  }
  void TearDown() override { api_handler_set_api(nullptr); }

  HostApi host{per_scheme<api_code2msg>(host_text, refusing_code2msg)};
};

using SchemeDeathTest = Scheme;

// --- The scheme switch ------------------------------------------------------

TEST(SchemeSwitch, StartsInTheProgramsSchemeUnlocked) {
  EXPECT_EQ(api_error_format, per_scheme(API_ERROR_FORMAT_CURRENT, API_ERROR_FORMAT_LEGACY));
  EXPECT_FALSE(prevent_setting_legacy_error_handling);
  EXPECT_EQ(sizeof(api_error_format), 4u);
  EXPECT_EQ(sizeof(prevent_setting_legacy_error_handling), 1u);
}

TEST(SchemeSwitch, SwitchesToLegacyAndStaysThere) {
  // The switch is process-wide and one-way: it is made in a child.
  EXPECT_EXIT(
      {
        varnix_use_legacy_error_handling();
        varnix_use_legacy_error_handling();
        bool ok = api_error_format == API_ERROR_FORMAT_LEGACY &&
                  varnix_error_code(VARNIX_ERROR_MISSING_PARAMETER) == 4003 &&
                  g_strcmp0(varnix_get_error_message(4003), "Missing parameter(s)") == 0;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SchemeSwitchDeathTest, RefusedOnceLocked) {
  EXPECT_DEATH(
      {
        prevent_setting_legacy_error_handling = true;
        varnix_use_legacy_error_handling();
      },
      assertion_re("varnix_use_legacy_error_handling", "!prevent_setting_legacy_error_handling"));
}

TEST(SchemeSwitchDeathTest, LockedAfterAnEarlierSwitchToo) {
  EXPECT_DEATH(
      {
        varnix_use_legacy_error_handling();
        prevent_setting_legacy_error_handling = true;
        varnix_use_legacy_error_handling();
      },
      assertion_re("varnix_use_legacy_error_handling", "!prevent_setting_legacy_error_handling"));
}

// --- Codes and messages -------------------------------------------------------

struct KindRow {
  varnix_error_kind kind;
  int legacy;
  const char *legacy_text;
  int current;
  const char *current_text;  // NULL: the code has no text in the current scheme
};

constexpr KindRow kind_rows[] = {
    {VARNIX_ERROR_NONE, 0, "", 0, nullptr},
    {VARNIX_ERROR_INTERNAL, 1000, "Internal error", 1100, "Internal error"},
    {VARNIX_ERROR_UNSUPPORTED_VERSION, 4001, "The specified version is not supported", 2100,
     "The specified version is not supported"},
    {VARNIX_ERROR_JSON_SYNTAX, 3000, "Invalid JSON data", 2101, "Syntax error in JSON"},
    {VARNIX_ERROR_NO_SUCH_METHOD, 4000, "Method does not exist", 2102, "No such method"},
    {VARNIX_ERROR_MISSING_PARAMETER, 4003, "Missing parameter(s)", 2103, "Missing parameter"},
    {VARNIX_ERROR_INVALID_PARAMETER, 4004, "Invalid parameter(s)", 2104, "Invalid parameter value"},
    {VARNIX_ERROR_AUTHORIZATION, 4002, "Authorization failed", 2105, "Authorization failed"},
    // Internal error and invalid request share 1100 in the current scheme.
    {VARNIX_ERROR_INVALID_REQUEST, 2000, "Invalid request", 1100, "Internal error"},
    {VARNIX_ERROR_BODY_TOO_LARGE, 2001, "Request body too large", 2106, "Body too large"},
};

TEST(ErrorsTable, HoldsBothCodeColumnsInKindOrder) {
  ASSERT_EQ(sizeof(errors), sizeof(gint32) * 10 * 2);
  for (const KindRow &row : kind_rows) {
    SCOPED_TRACE(row.kind);
    EXPECT_EQ(errors[row.kind][API_ERROR_FORMAT_LEGACY], row.legacy);
    EXPECT_EQ(errors[row.kind][API_ERROR_FORMAT_CURRENT], row.current);
  }
}

TEST_F(Scheme, CodesAndTextsOfEveryKind) {
  for (const KindRow &row : kind_rows) {
    SCOPED_TRACE(row.kind);
    const int code = per_scheme(row.current, row.legacy);
    EXPECT_EQ(varnix_error_code(row.kind), code);
    const char *text = per_scheme(row.current_text, row.legacy_text);
    if (text != nullptr) {
      EXPECT_STREQ(varnix_get_error_message(code), text);
    }
  }
}

TEST(ErrorCodeDeathTest, KindOutsideTheTableAbortsWithoutAMessage) {
  for (int kind : {10, 11, 16, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(kind);
    EXPECT_EXIT(varnix_error_code(static_cast<varnix_error_kind>(kind)), ::testing::KilledBySignal(SIGABRT),
                silent_abort_re());
  }
}

// A code without a text in a scheme ends the process with that scheme's
// message; std::nullopt: the code has a text there (a host code's comes
// from code2msg).
struct CodeWithoutText {
  int code;
  std::optional<std::string> current;
  std::optional<std::string> legacy;
};

std::string invalid(int code) { return "Invalid error code: " + std::to_string(code); }
std::string outside(int code) {
  return "Error code " + std::to_string(code) + ", outside of valid range: (1100-1999, 2100-2999)";
}

const CodeWithoutText codes_without_text[] = {
    // Holes in the current scheme's library ranges.
    {1101, invalid(1101), invalid(1101)},
    {1150, invalid(1150), invalid(1150)},
    {1199, invalid(1199), invalid(1199)},
    {2107, invalid(2107), invalid(2107)},
    {2150, invalid(2150), invalid(2150)},
    {2199, invalid(2199), invalid(2199)},
    // Outside the current ranges: legacy codes among them.
    {0, outside(0), std::nullopt},
    {1, outside(1), invalid(1)},
    {999, outside(999), invalid(999)},
    {1000, outside(1000), std::nullopt},
    {1001, outside(1001), invalid(1001)},
    {1099, outside(1099), invalid(1099)},
    {2000, outside(2000), std::nullopt},
    {2002, outside(2002), invalid(2002)},
    {2099, outside(2099), invalid(2099)},
    {3000, outside(3000), std::nullopt},
    {4003, outside(4003), std::nullopt},
    {4005, outside(4005), invalid(4005)},
    {5000, outside(5000), invalid(5000)},
    {-1, outside(-1), invalid(-1)},
    {-1100, outside(-1100), invalid(-1100)},
    {INT_MIN, outside(INT_MIN), invalid(INT_MIN)},
    {INT_MAX, outside(INT_MAX), invalid(INT_MAX)},
    // Current codes and host-range codes: never translated into the legacy
    // scheme.
    {1100, std::nullopt, invalid(1100)},
    {1200, std::nullopt, invalid(1200)},
    {2100, std::nullopt, invalid(2100)},
    {2103, std::nullopt, invalid(2103)},
    {2200, std::nullopt, invalid(2200)},
    {2999, std::nullopt, invalid(2999)},
};

TEST_F(SchemeDeathTest, CodesWithoutATextEndTheProcess) {
  for (const CodeWithoutText &row : codes_without_text) {
    SCOPED_TRACE(row.code);
    if (const std::optional<std::string> &message = per_scheme(row.current, row.legacy)) {
      EXPECT_DEATH(varnix_get_error_message(row.code), fatal_re(*message));
    } else {
      EXPECT_NE(varnix_get_error_message(row.code), nullptr);
    }
  }
}

// --- Records and chains ---------------------------------------------------------

// What a record keeps of its detail and details: the current scheme a
// detailed message and the details list as given, the legacy scheme
// neither (a details list is released at once; the sanitizer run shows
// nothing of it leaks).
TEST_F(Scheme, GenericErrorKeepsItsDetailInTheCurrentSchemeOnly) {
  struct Case {
    const char *detail;
    bool with_details;
    const char *detailed_message;  // current scheme
  };
  constexpr Case cases[] = {
      {"x", false, "Missing parameter: x"},
      {nullptr, false, "Missing parameter"},
      {"", false, "Missing parameter: "},
      // The detail is data, never a format.
      {"100% %s %n", false, "Missing parameter: 100% %s %n"},
      {"x", true, "Missing parameter: x"},
      {"y", false, "Missing parameter: y"},
      {nullptr, true, "Missing parameter"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.detailed_message);
    GList *details = c.with_details ? build({I("n", 1), S("s", "text")}) : nullptr;
    varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_MISSING_PARAMETER, c.detail, details);
    ASSERT_NE(error, nullptr);
    const char *message = per_scheme<const char *>("Missing parameter", "Missing parameter(s)");
    EXPECT_EQ(error->code, per_scheme(2103, 4003));
    EXPECT_STREQ(error->message, message);
    EXPECT_EQ(error->subcode, 0);
    if (kLegacyScheme) {
      EXPECT_EQ(error->detailed_message, nullptr);
      EXPECT_EQ(error->details, nullptr);
    } else {
      EXPECT_STREQ(error->detailed_message, c.detailed_message);
      EXPECT_NE(error->detailed_message, error->message);
      EXPECT_EQ(error->details, details);
    }
    EXPECT_EQ(error->next, nullptr);
    EXPECT_EQ(varnix_error_get_code(error), error->code);
    // The short message, although a detailed one may exist.
    EXPECT_STREQ(varnix_error_get_message(error), message);
    varnix_error_free(error);
  }
}

// Kind none has the code 0: a record with the empty text in the legacy
// scheme, a code outside every range in the current one.
TEST_F(SchemeDeathTest, KindNone) {
  if (!kLegacyScheme) {
    EXPECT_DEATH(varnix_generic_error(nullptr, VARNIX_ERROR_NONE, "x", nullptr), fatal_re(outside(0)));
    return;
  }
  varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_NONE, "ignored", nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 0);
  ASSERT_NE(error->message, nullptr);
  EXPECT_STREQ(error->message, "");
  EXPECT_TRUE(varnix_error_is(error, VARNIX_ERROR_NONE));
  EXPECT_EQ(document(error, 1, 0, nullptr, nullptr), R"({"apiVersion":"1.0","error":{"code":0,"message":""}})");
  varnix_error_free(error);
}

TEST_F(Scheme, ChainsAppendInOrder) {
  varnix_error *chain = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, nullptr, nullptr);
  varnix_error *first = chain;
  chain = varnix_generic_error(chain, VARNIX_ERROR_INVALID_REQUEST, nullptr, nullptr);
  chain = varnix_specific_error(chain, varnix_error_code(VARNIX_ERROR_BODY_TOO_LARGE), "z", build({I("size", 70000)}));
  EXPECT_EQ(chain, first);
  ASSERT_NE(chain->next, nullptr);
  ASSERT_NE(chain->next->next, nullptr);
  EXPECT_EQ(chain->next->next->next, nullptr);
  EXPECT_EQ(chain->code, per_scheme(1100, 1000));
  EXPECT_EQ(chain->next->code, per_scheme(1100, 2000));
  EXPECT_EQ(chain->next->next->code, per_scheme(2106, 2001));
  // Internal error and invalid request are told apart in the legacy scheme
  // only.
  EXPECT_TRUE(varnix_error_is(chain, VARNIX_ERROR_INTERNAL));
  EXPECT_EQ(varnix_error_is(chain, VARNIX_ERROR_INVALID_REQUEST) != FALSE, !kLegacyScheme);
  EXPECT_TRUE(varnix_error_is(chain->next, VARNIX_ERROR_INVALID_REQUEST));
  varnix_error_free(chain);
}

TEST_F(SchemeDeathTest, ChainsEndTheProcessOnCodesWithoutText) {
  const int code = per_scheme(2107, 2103);
  EXPECT_DEATH(varnix_specific_error(nullptr, code, "x", build({I("n", 1)})), fatal_re(invalid(code)));
  EXPECT_EXIT(varnix_generic_error(nullptr, static_cast<varnix_error_kind>(10), nullptr, nullptr),
              ::testing::KilledBySignal(SIGABRT), silent_abort_re());
}

// --- Legacy records -----------------------------------------------------------

TEST_F(Scheme, LegacyRecordsTakeTheSchemesCodes) {
  ASSERT_NO_FATAL_FAILURE(expect_authorization_legacy_record(per_scheme(2105, 4002)));

  const int syntax = varnix_error_code(VARNIX_ERROR_JSON_SYNTAX);
  varnix_legacy *legacy = varnix_specific_legacy_error(syntax, 0);
  EXPECT_EQ(varnix_legacy_get_code(legacy), per_scheme(2101, 3000));
  EXPECT_STREQ(varnix_legacy_get_message(legacy),
               per_scheme<const char *>("Syntax error in JSON", "Invalid JSON data"));
  EXPECT_EQ(varnix_legacy_get_subcode(legacy), 0);
  varnix_error_free(legacy);
}

TEST_F(Scheme, NoLegacyRecordForCodeZero) {
  // Code 0 has no text in the current scheme: a lookup would end the process.
  for (int subcode : {0, 1, -1, 7, -7}) {
    EXPECT_EQ(varnix_legacy_error(VARNIX_ERROR_NONE, subcode), nullptr);
    EXPECT_EQ(varnix_specific_legacy_error(0, subcode), nullptr);
  }
}

TEST_F(SchemeDeathTest, LegacyConstructorsEndTheProcessOnBadCodes) {
  const int code = per_scheme(1101, 2200);
  EXPECT_DEATH(varnix_specific_legacy_error(code, 1), fatal_re(invalid(code)));
  EXPECT_EXIT(varnix_legacy_error(static_cast<varnix_error_kind>(-1), 1), ::testing::KilledBySignal(SIGABRT),
              silent_abort_re());
}

// --- The error document ---------------------------------------------------------

TEST_F(Scheme, DocumentOfALegacyRecordGivesOnlyItsSubcode) {
  varnix_legacy *legacy = varnix_legacy_error(VARNIX_ERROR_AUTHORIZATION, 7);
  const std::string code = std::to_string(per_scheme(2105, 4002));
  EXPECT_EQ(document(legacy, 1, 0, nullptr, nullptr),
            R"({"apiVersion":"1.0","error":{"code":)" + code +
                R"(,"message":"Authorization failed","details":{"subCode":7}}})");
  EXPECT_EQ(document(legacy, 1, 0, "ctx", "get"),
            R"({"apiVersion":"1.0","context":"ctx","method":"get","error":{"code":)" + code +
                R"(,"message":"Authorization failed","details":{"subCode":7}}})");
  varnix_error_free(legacy);
}

TEST_F(Scheme, DocumentOfAChain) {
  varnix_error *chain =
      varnix_generic_error(nullptr, VARNIX_ERROR_MISSING_PARAMETER, "name", build({S("name", "lost")}));
  chain = varnix_generic_error(chain, VARNIX_ERROR_INVALID_PARAMETER, "speed", nullptr);
  varnix_legacy_set_subcode(chain->next, 2);
  // The legacy scheme shows the short messages, and no details list.
  EXPECT_EQ(document(chain, 2, 3, nullptr, nullptr),
            per_scheme<std::string>(
                R"j({"apiVersion":"2.3","error":{"code":2103,"message":"Missing parameter: name",)j"
                R"j("details":{"name":"lost"},"errors":[)j"
                R"j({"code":2104,"message":"Invalid parameter value: speed","details":{"subCode":2}}]}})j",
                R"j({"apiVersion":"2.3","error":{"code":4003,"message":"Missing parameter(s)","errors":[)j"
                R"j({"code":4004,"message":"Invalid parameter(s)","details":{"subCode":2}}]}})j"));
  varnix_error_free(chain);
}

}  // namespace
