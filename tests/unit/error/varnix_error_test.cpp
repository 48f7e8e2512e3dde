// The error model in the current scheme, the default: the library's
// messages, host codes through code2msg, error chains, legacy records and
// the error document. Where the two schemes differ, the tests are
// scheme_test.cpp's, a column per scheme.
#include <glib.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "api_handler.h"
#include "json_utils.h"
#include "support/element_lists.h"
#include "support/error_support.h"
#include "varnix_error.h"

namespace {

using varnix_test::assertion_re;
using varnix_test::build;
using varnix_test::compact;
using varnix_test::document;
using varnix_test::expect_authorization_legacy_record;
using varnix_test::fatal_re;
using varnix_test::HostApi;
using varnix_test::I;
using varnix_test::S;
using varnix_test::silent_abort_re;

// code2msg of the test host: counts its calls and hands out one text per
// code from a table that outlives every record.
int code2msg_calls = 0;
// The code of the latest call. SetUp clears it together with the counter, so neither carries over
// from one test to the next.
int code2msg_last_code = 0;

// The texts are static arrays, so equal pointers prove that the library passed on the host's own
// text. A test that calls this function itself also raises the counter, so it must check its
// counts first.
const char *host_text(int code) {
  ++code2msg_calls;
  code2msg_last_code = code;
  static const char first_range[] = "Host text of the first range";
  static const char second_range[] = "Host text of the second range";
  return code < 2000 ? first_range : second_range;
}

// A code2msg that breaks the host's side of the contract, for the test of a NULL result.
const char *null_text(int) { return nullptr; }

// Each test starts in the default scheme with cleared counters and with host_text registered as
// the host's code2msg. The scheme and the registered host are process-wide, so a test that
// registers another host relies on TearDown to withdraw it.
class CurrentScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that change the scheme do so in a death test child. If one changed it in this process,
    // the fixture would stop here instead of comparing wrong codes.
    ASSERT_EQ(api_error_format, API_ERROR_FORMAT_CURRENT);
    code2msg_calls = 0;
    code2msg_last_code = 0;
    api_handler_set_api(host.get());
  }
  void TearDown() override { api_handler_set_api(nullptr); }

  HostApi host{host_text};
};

// --- Codes -------------------------------------------------------------------

TEST(ErrorCodeDeathTest, SchemeValueOtherThanTheTwo) {
  // The two schemes index the two columns of the errors table, so they are 0 and 1; these are the
  // nearest values on either side.
  for (int format : {2, -1}) {
    SCOPED_TRACE(format);
    // The overwritten scheme exists in the child only, so the parent goes on in the current
    // scheme.
    EXPECT_DEATH(
        {
          // As a C host would store it: a C++ enumeration cannot hold it.
          memcpy(&api_error_format, &format, sizeof format);
          varnix_error_code(VARNIX_ERROR_INTERNAL);
        },
        fatal_re("switch statement should handle all enum values"));
  }
}

// --- Messages ----------------------------------------------------------------

struct CodeText {
  int code;
  const char *text;
};

// These codes lie in the library's own parts of the two ranges, 1100 to 1199 and 2100 to 2199, and
// must be answered without the host.
TEST_F(CurrentScheme, LibraryCodesHaveTheirTexts) {
  constexpr CodeText texts[] = {
      {1100, "Internal error"},       {2100, "The specified version is not supported"},
      {2101, "Syntax error in JSON"}, {2102, "No such method"},
      {2103, "Missing parameter"},    {2104, "Invalid parameter value"},
      {2105, "Authorization failed"}, {2106, "Body too large"},
  };
  for (const CodeText &entry : texts) {
    SCOPED_TRACE(entry.code);
    EXPECT_STREQ(varnix_get_error_message(entry.code), entry.text);
  }
  EXPECT_EQ(code2msg_calls, 0);
}

// Two kinds map to 1100, so the kind cannot be recovered from the code. An invalid request
// therefore reads "Internal error" in this scheme.
TEST_F(CurrentScheme, BothKindsOf1100GiveInternalError) {
  EXPECT_STREQ(varnix_get_error_message(varnix_error_code(VARNIX_ERROR_INTERNAL)), "Internal error");
  EXPECT_STREQ(varnix_get_error_message(varnix_error_code(VARNIX_ERROR_INVALID_REQUEST)), "Internal error");
}

TEST_F(CurrentScheme, HostCodesGoToCode2msgEveryTime) {
  // The host's codes run from 1200 to 1999 and from 2200 to 2999. The values include both ends of
  // each range.
  for (int code : {1200, 1201, 1999, 2200, 2999}) {
    SCOPED_TRACE(code);
    // The previous round left more than two calls on the counter, as its own comparison with
    // host_text counts too.
    code2msg_calls = 0;
    const char *first = varnix_get_error_message(code);
    EXPECT_EQ(code2msg_last_code, code);
    const char *second = varnix_get_error_message(code);
    // Must come before the direct call of host_text below, which would make the count 3. Two
    // lookups with two calls show that the library does not cache the text.
    EXPECT_EQ(code2msg_calls, 2);
    // The very text of the host, not a copy.
    EXPECT_EQ(first, host_text(code));
    EXPECT_EQ(second, first);
  }
}

using CurrentSchemeDeathTest = CurrentScheme;

// The host is registered but offers no function. A code from each host range is tried, and both
// must end with a message that names the absent callback.
TEST_F(CurrentSchemeDeathTest, HostCodeWithoutCode2msg) {
  HostApi without{nullptr};
  api_handler_set_api(without.get());
  EXPECT_DEATH(varnix_get_error_message(1200), fatal_re("API.code2msg must not be NULL"));
  EXPECT_DEATH(varnix_get_error_message(2999), fatal_re("API.code2msg must not be NULL"));
}

// With no host registered at all, the outcome is the same message as for a host without the
// function.
TEST_F(CurrentSchemeDeathTest, HostCodeWithoutDescriptor) {
  api_handler_set_api(nullptr);
  EXPECT_DEATH(varnix_get_error_message(2200), fatal_re("API.code2msg must not be NULL"));
}

// 1500 is a host code, so the lookup does reach the callback. A NULL result ends the process there
// and is not handed on to the caller.
TEST_F(CurrentSchemeDeathTest, Code2msgReturningNull) {
  HostApi failing{null_text};
  api_handler_set_api(failing.get());
  EXPECT_DEATH(varnix_get_error_message(1500), fatal_re("Error in function 'API.code2msg' must not return NULL"));
}

// The counterpart for the text lookup of the test on varnix_error_code above. 1100 has a text in
// the current scheme, so only the scheme value can cause the end.
TEST(MessageDeathTest, SchemeValueOtherThanTheTwo) {
  for (int format : {2, -1}) {
    SCOPED_TRACE(format);
    EXPECT_DEATH(
        {
          // As a C host would store it: a C++ enumeration cannot hold it.
          memcpy(&api_error_format, &format, sizeof format);
          varnix_get_error_message(1100);
        },
        fatal_re("switch statement should handle all enum values"));
  }
}

// --- Error chains --------------------------------------------------------------

TEST_F(CurrentScheme, DetailTextStaysTheCallers) {
  char detail[] = "name";
  varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_INVALID_PARAMETER, detail, nullptr);
  // Changed after the record was made: the detailed message must still say "name", so it was
  // composed during the call and does not refer to the caller's buffer.
  detail[0] = 'N';
  EXPECT_STREQ(error->detailed_message, "Invalid parameter value: name");
  varnix_error_free(error);
}

TEST_F(CurrentScheme, DetailsListIsKeptAsGiven) {
  GList *details = build({I("line", 3), S("hint", "quote")});
  varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_JSON_SYNTAX, "bad", details);
  EXPECT_EQ(error->details, details);
  // Each element takes three list entries, so the two elements built above give 6.
  EXPECT_EQ(g_list_length(error->details), 6u);
  varnix_error_free(error);
}

TEST_F(CurrentScheme, SpecificErrorWithAHostCodeAsksCode2msgTwice) {
  varnix_error *error = varnix_specific_error(nullptr, 2250, "disk full", nullptr);
  // Checked before the comparison with host_text below, which adds a call of its own.
  EXPECT_EQ(code2msg_calls, 2);
  EXPECT_EQ(error->code, 2250);
  EXPECT_EQ(error->message, host_text(2250));
  // The detailed message is the host's text, a colon and a space, then the detail. The message
  // field above stays the host's own pointer.
  EXPECT_STREQ(error->detailed_message, "Host text of the second range: disk full");
  varnix_error_free(error);
}

TEST_F(CurrentScheme, AppendsAtTheEndAndReturnsTheFirstRecord) {
  varnix_error *first = varnix_generic_error(nullptr, VARNIX_ERROR_INVALID_REQUEST, "one", nullptr);
  varnix_error *chain = varnix_generic_error(first, VARNIX_ERROR_MISSING_PARAMETER, "two", nullptr);
  EXPECT_EQ(chain, first);
  // Kept so that the next append can be shown to leave the link from the first record to the
  // second untouched.
  varnix_error *second = first->next;
  ASSERT_NE(second, nullptr);
  // 1300 is a host code of the first range. Library and host records can stand in the same chain.
  chain = varnix_specific_error(chain, 1300, "three", build({I("n", 1)}));
  EXPECT_EQ(chain, first);
  EXPECT_EQ(first->next, second);
  varnix_error *third = second->next;
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->next, nullptr);

  EXPECT_EQ(first->code, 1100);
  // The record was made as an invalid request, but its text comes from the shared code 1100.
  EXPECT_STREQ(first->detailed_message, "Internal error: one");
  EXPECT_EQ(second->code, 2103);
  EXPECT_STREQ(second->detailed_message, "Missing parameter: two");
  EXPECT_EQ(third->code, 1300);
  EXPECT_STREQ(third->detailed_message, "Host text of the first range: three");
  EXPECT_NE(third->details, nullptr);
  varnix_error_free(chain);
}

// Joined chains keep every record in order, the first chain's first
// record first; NULL on either side is an empty chain. The sanitizer run
// shows that releasing the joined chain once releases both.
TEST_F(CurrentScheme, JoinLinksTheSecondChainBehindTheFirst) {
  EXPECT_EQ(varnix_error_join(nullptr, nullptr), nullptr);
  varnix_error *one = varnix_generic_error(nullptr, VARNIX_ERROR_MISSING_PARAMETER, "one", nullptr);
  EXPECT_EQ(varnix_error_join(one, nullptr), one);
  // Joining with an empty chain returned the same record both times and added nothing, so it can
  // still be extended below as a chain of one.
  EXPECT_EQ(varnix_error_join(nullptr, one), one);

  // Appending returns the head, so first and one are the same record here. That is why the joined
  // chain is compared with one.
  varnix_error *first = varnix_generic_error(one, VARNIX_ERROR_INVALID_PARAMETER, "two", nullptr);
  varnix_error *more = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, "three", nullptr);
  more = varnix_specific_error(more, 2250, "four", build({I("n", 1)}));
  varnix_error *joined = varnix_error_join(first, more);
  EXPECT_EQ(joined, one);
  std::vector<std::string> messages;
  // Collecting the texts checks number and order at once: a lost, repeated or misplaced record
  // makes the vectors differ.
  for (const varnix_error *record = joined; record != nullptr; record = record->next) {
    messages.emplace_back(record->detailed_message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Missing parameter: one", "Invalid parameter value: two",
                                                "Internal error: three", "Host text of the second range: four"}));
  varnix_error_free(joined);
}

// The comparison goes by code, not by the kind the record was made from. The second record's 2103
// is found only when that record is itself passed as the start.
TEST_F(CurrentScheme, ErrorIsComparesTheFirstRecordOnly) {
  varnix_error *chain = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, nullptr, nullptr);
  chain = varnix_generic_error(chain, VARNIX_ERROR_MISSING_PARAMETER, nullptr, nullptr);
  // 1100 is the code of two kinds.
  EXPECT_TRUE(varnix_error_is(chain, VARNIX_ERROR_INTERNAL));
  EXPECT_TRUE(varnix_error_is(chain, VARNIX_ERROR_INVALID_REQUEST));
  EXPECT_FALSE(varnix_error_is(chain, VARNIX_ERROR_MISSING_PARAMETER));
  EXPECT_FALSE(varnix_error_is(chain, VARNIX_ERROR_NONE));
  EXPECT_TRUE(varnix_error_is(chain->next, VARNIX_ERROR_MISSING_PARAMETER));
  varnix_error_free(chain);
}

TEST_F(CurrentScheme, ErrorIsOnAHostRecord) {
  varnix_error *error = varnix_specific_error(nullptr, 1200, nullptr, nullptr);
  // 1200 is not in the table of kinds, so no kind may match. The loop relies on
  // VARNIX_ERROR_BODY_TOO_LARGE being the last kind.
  for (int kind = VARNIX_ERROR_NONE; kind <= VARNIX_ERROR_BODY_TOO_LARGE; ++kind) {
    EXPECT_FALSE(varnix_error_is(error, static_cast<varnix_error_kind>(kind))) << kind;
  }
  varnix_error_free(error);
}

TEST_F(CurrentScheme, FreeReleasesWholeChains) {
  varnix_error_free(nullptr);
  // Three records with details lists and detailed messages; the sanitizer
  // run shows that all of it is released, and no message is freed.
  varnix_error *chain = nullptr;
  // Starting from NULL makes the first call create the head, so a chain can be built with the same
  // statement throughout.
  chain = varnix_generic_error(chain, VARNIX_ERROR_JSON_SYNTAX, "a", build({I("line", 1)}));
  chain = varnix_specific_error(chain, 2200, "b", build({S("s", "text")}));
  // No detail but a details list: the two are independent of each other, and the list must be
  // released here too.
  chain = varnix_generic_error(chain, VARNIX_ERROR_BODY_TOO_LARGE, nullptr, build({I("max", 65536)}));
  varnix_error_free(chain);
  EXPECT_STREQ(host_text(2200), "Host text of the second range");
}

TEST_F(CurrentScheme, FreeWalksAVeryLongChain) {
  // Linked by hand: appending walks the chain, which would make a long one
  // slow to build. A chain this long overflows the stack if released
  // recursively.
  constexpr int length = 1000000;
  // The head comes from the library so that its message pointer can be shared by the records made
  // by hand.
  varnix_error *chain = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, "head", nullptr);
  varnix_error *last = chain;
  for (int i = 1; i < length; ++i) {
    // Zeroed memory leaves subcode, details and next empty, so each record is a valid end of the
    // chain until the next one is linked. It comes from GLib's allocator, as the library is to
    // free it.
    auto *record = static_cast<varnix_error *>(g_malloc0(sizeof(varnix_error)));
    record->code = 1100;
    record->message = chain->message;
    // Each record needs its own copy, because the detailed message is freed with its record. The
    // short message above is borrowed and can be shared by a million records.
    record->detailed_message = g_strdup("Internal error");
    last->next = record;
    last = record;
  }
  varnix_error_free(chain);
}

// --- Legacy records in the current scheme --------------------------------------

TEST_F(CurrentScheme, LegacyRecordOfAHostCodeAsksCode2msgOnce) {
  varnix_legacy *legacy = varnix_specific_legacy_error(2300, -4);
  EXPECT_EQ(code2msg_calls, 1);
  EXPECT_EQ(varnix_legacy_get_code(legacy), 2300);
  EXPECT_EQ(varnix_legacy_get_message(legacy), host_text(2300));
  EXPECT_EQ(varnix_legacy_get_subcode(legacy), -4);
  varnix_error_free(legacy);
}

// The legacy setter and readers work on a record made by varnix_generic_error just as on one from
// the legacy constructors.
TEST_F(CurrentScheme, SubcodeCanBeSetOnAnyRecord) {
  varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, nullptr, nullptr);
  varnix_legacy_set_subcode(error, 12);
  EXPECT_EQ(varnix_legacy_get_subcode(error), 12);
  EXPECT_EQ(varnix_legacy_get_code(error), 1100);
  EXPECT_STREQ(varnix_legacy_get_message(error), "Internal error");
  varnix_error_free(error);
}

// Each function asserts its argument before reading the record. The expected text names the
// function and its parameter, error or legacy, so an assertion raised elsewhere does not pass.
TEST(ReadersDeathTest, NullRecordsAreRefused) {
  EXPECT_DEATH(varnix_error_get_code(nullptr), assertion_re("varnix_error_get_code", "error != NULL"));
  EXPECT_DEATH(varnix_error_get_message(nullptr), assertion_re("varnix_error_get_message", "error != NULL"));
  EXPECT_DEATH(varnix_error_is(nullptr, VARNIX_ERROR_INTERNAL), assertion_re("varnix_error_is", "error != NULL"));
  EXPECT_DEATH(varnix_legacy_get_code(nullptr), assertion_re("varnix_legacy_get_code", "legacy != NULL"));
  EXPECT_DEATH(varnix_legacy_get_subcode(nullptr), assertion_re("varnix_legacy_get_subcode", "legacy != NULL"));
  EXPECT_DEATH(varnix_legacy_get_message(nullptr), assertion_re("varnix_legacy_get_message", "legacy != NULL"));
  EXPECT_DEATH(varnix_legacy_set_subcode(nullptr, 1), assertion_re("varnix_legacy_set_subcode", "legacy != NULL"));
}

// --- The error document ---------------------------------------------------------

TEST_F(CurrentScheme, SyntaxErrorWithItsPosition) {
  // The elements must appear in the document in the order in which they are given here.
  GList *details = build({I("line", 2), I("column", 5), I("position", 17)});
  varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_JSON_SYNTAX, "unexpected token", details);
  EXPECT_EQ(document(error, 1, 0, nullptr, nullptr),
            R"({"apiVersion":"1.0","error":{"code":2101,"message":"Syntax error in JSON: unexpected token",)"
            R"("details":{"line":2,"column":5,"position":17}}})");
  // The details list went into the document.
  EXPECT_EQ(error->details, nullptr);
  // Writing the document takes only the list. Code and messages stay, and the record still has to
  // be freed by its owner.
  EXPECT_EQ(error->code, 2101);
  EXPECT_STREQ(error->detailed_message, "Syntax error in JSON: unexpected token");
  varnix_error_free(error);
}

// A subcode of 0 counts as none, so with no list either the "details" member is left out
// altogether.
TEST_F(CurrentScheme, RecordWithoutSubcodeOrDetails) {
  varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_NO_SUCH_METHOD, "frob", nullptr);
  EXPECT_EQ(document(error, 1, 0, nullptr, nullptr),
            R"({"apiVersion":"1.0","error":{"code":2102,"message":"No such method: frob"}})");
  varnix_error_free(error);
}

TEST_F(CurrentScheme, SubcodeComesBeforeTheDetailsList) {
  varnix_error *error =
      varnix_generic_error(nullptr, VARNIX_ERROR_INVALID_PARAMETER, "speed", build({S("name", "speed")}));
  // Set after the list was attached, yet written first: the order in the document does not depend
  // on the order of the calls.
  varnix_legacy_set_subcode(error, 3);
  EXPECT_EQ(document(error, 1, 0, nullptr, nullptr),
            R"({"apiVersion":"1.0","error":{"code":2104,"message":"Invalid parameter value: speed",)"
            R"("details":{"subCode":3,"name":"speed"}}})");
  varnix_error_free(error);
}

TEST_F(CurrentScheme, ChainOfThreeGivesOneFlatErrorsArray) {
  varnix_error *chain = varnix_generic_error(nullptr, VARNIX_ERROR_MISSING_PARAMETER, "a", nullptr);
  chain = varnix_generic_error(chain, VARNIX_ERROR_INVALID_PARAMETER, "b", build({I("max", 10)}));
  // Without a detail the message is the host's text alone, with no colon behind it.
  chain = varnix_specific_error(chain, 2201, nullptr, build({S("why", "busy")}));
  varnix_legacy_set_subcode(chain->next->next, 5);
  // The first record forms the "error" object itself. The second and third become neighbours in
  // its "errors" array, not nested in each other.
  EXPECT_EQ(document(chain, 3, 1, "ctx", "set"),
            R"({"apiVersion":"3.1","context":"ctx","method":"set","error":{"code":2103,)"
            R"("message":"Missing parameter: a","errors":[)"
            R"({"code":2104,"message":"Invalid parameter value: b","details":{"max":10}},)"
            R"({"code":2201,"message":"Host text of the second range","details":{"subCode":5,"why":"busy"}}]}})");

  // The second time the details lists are gone; the subcode stays.
  EXPECT_EQ(document(chain, 3, 1, "ctx", "set"),
            R"({"apiVersion":"3.1","context":"ctx","method":"set","error":{"code":2103,)"
            R"("message":"Missing parameter: a","errors":[)"
            R"({"code":2104,"message":"Invalid parameter value: b"},)"
            R"({"code":2201,"message":"Host text of the second range","details":{"subCode":5}}]}})");
  // Includes the head, which never had a list, and the two records whose lists were used up by the
  // first document.
  for (varnix_error *record = chain; record != nullptr; record = record->next) {
    EXPECT_EQ(record->details, nullptr);
  }
  varnix_error_free(chain);
}

// Fixes the member order for a head with both: its own "details" first, then "errors". The second
// record has neither subcode nor list and so no "details".
TEST_F(CurrentScheme, ErrorsFollowTheFirstRecordsDetails) {
  varnix_error *chain = varnix_generic_error(nullptr, VARNIX_ERROR_JSON_SYNTAX, nullptr, build({I("line", 1)}));
  chain = varnix_generic_error(chain, VARNIX_ERROR_INTERNAL, nullptr, nullptr);
  EXPECT_EQ(document(chain, 1, 0, nullptr, nullptr),
            R"({"apiVersion":"1.0","error":{"code":2101,"message":"Syntax error in JSON",)"
            R"("details":{"line":1},"errors":[{"code":1100,"message":"Internal error"}]}})");
  varnix_error_free(chain);
}

TEST_F(CurrentScheme, EnvelopeMembersAndVersion) {
  struct Case {
    int major;
    int minor;
    const char *context;
    const char *method;
    const char *expected;
  };
  // NULL leaves context or method out, while an empty string is still written. The version is two
  // signed decimal numbers joined by a dot: 2 and 15 give "2.15", and INT_MIN keeps its sign and
  // all ten digits.
  constexpr Case cases[] = {
      {1, 0, nullptr, nullptr, R"({"apiVersion":"1.0","error":{"code":1100,"message":"Internal error"}})"},
      {1, 0, "c", nullptr, R"({"apiVersion":"1.0","context":"c","error":{"code":1100,"message":"Internal error"}})"},
      {1, 0, nullptr, "m", R"({"apiVersion":"1.0","method":"m","error":{"code":1100,"message":"Internal error"}})"},
      {2, 15, "", "",
       R"({"apiVersion":"2.15","context":"","method":"","error":{"code":1100,"message":"Internal error"}})"},
      {-1, -3, nullptr, nullptr, R"({"apiVersion":"-1.-3","error":{"code":1100,"message":"Internal error"}})"},
      {INT_MAX, INT_MIN, nullptr, nullptr,
       R"({"apiVersion":"2147483647.-2147483648","error":{"code":1100,"message":"Internal error"}})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, nullptr, nullptr);
    EXPECT_EQ(document(error, c.major, c.minor, c.context, c.method), c.expected);
    varnix_error_free(error);
  }
}

TEST_F(CurrentScheme, DocumentIsTheWritersIndentedText) {
  varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_BODY_TOO_LARGE, nullptr, nullptr);
  // Called directly, because the other tests compare compact text and would not notice a change of
  // indentation or line breaks. The NULL method adds no line.
  char *text = varnix_error_to_json(error, 1, 2, "c", nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text,
               "{\n"
               "  \"apiVersion\": \"1.2\",\n"
               "  \"context\": \"c\",\n"
               "  \"error\": {\n"
               "    \"code\": 2106,\n"
               "    \"message\": \"Body too large\"\n"
               "  }\n"
               "}");
  // The returned text belongs to the caller and is released separately from the record.
  g_free(text);
  varnix_error_free(error);
}

TEST_F(CurrentScheme, LongChainStaysFlat) {
  constexpr int length = 10000;
  varnix_error *chain = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, nullptr, nullptr);
  varnix_error *last = chain;
  for (int i = 1; i < length; ++i) {
    // Each record is made as a chain of one and linked at the known end. Appending through the
    // head would walk the chain each time, about 50 million steps for 10000 records.
    last->next = varnix_generic_error(nullptr, VARNIX_ERROR_MISSING_PARAMETER, nullptr, build({I("index", i)}));
    last = last->next;
  }
  char *text = varnix_error_to_json(chain, 1, 0, nullptr, nullptr);
  ASSERT_NE(text, nullptr);
  // Parsed instead of compared as text, so that each entry can be checked on its own. The parsed
  // tree does not need the text any longer.
  json_t *root = json_loads(text, 0, nullptr);
  g_free(text);
  ASSERT_NE(root, nullptr);
  // json_object_get and json_array_get return borrowed references, so only root is released at the
  // end.
  json_t *list = json_object_get(json_object_get(root, "error"), "errors");
  ASSERT_TRUE(json_is_array(list));
  // The head is the "error" object and not an entry, which leaves 9999 entries.
  ASSERT_EQ(json_array_size(list), static_cast<size_t>(length - 1));
  for (size_t i = 0; i < json_array_size(list); ++i) {
    json_t *item = json_array_get(list, i);
    // An "errors" member inside an entry would mean that the rest of the chain had been nested.
    ASSERT_EQ(json_object_get(item, "errors"), nullptr);
    // The head carries no index, so entry 0 must hold index 1, and entry 9998 index 9999.
    ASSERT_EQ(json_integer_value(json_object_get(json_object_get(item, "details"), "index")),
              static_cast<json_int_t>(i + 1));
  }
  json_decref(root);
  varnix_error_free(chain);
}

TEST_F(CurrentScheme, TextJanssonRefusesIsLeftOut) {
  // The bytes 0xff 0xfe are not valid UTF-8. They become part of the detailed message, so the
  // whole "message" member is dropped, not just the detail, while the code is still written.
  varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_INVALID_PARAMETER, "\xff\xfe", nullptr);
  EXPECT_EQ(document(error, 1, 0, nullptr, nullptr), R"({"apiVersion":"1.0","error":{"code":2104}})");
  varnix_error_free(error);
}

TEST(DocumentDeathTest, NeedsARecordWithAMessage) {
  EXPECT_DEATH(varnix_error_to_json(nullptr, 1, 0, nullptr, nullptr), assertion_re("varnix_error_to_json", "error"));
  // The zeroed record has a valid code but a NULL message, so it passes the check for a NULL
  // record and is stopped by the one for the message.
  EXPECT_DEATH(
      {
        varnix_error record{};
        record.code = 1100;
        varnix_error_to_json(&record, 1, 0, nullptr, nullptr);
      },
      assertion_re("varnix_error_to_json", "error->message"));
}

}  // namespace
