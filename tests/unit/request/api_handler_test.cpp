// The request handler in the current error scheme: version checks, entry
// selection, access check, dispatch and the documents it writes. How far
// the intake reads, and the answers that differ by scheme, are in
// serve_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "api_handler.h"
#include "json_utils.h"
#include "jsonutils_helpers.h"
#include "process/state.h"
#include "request/dispatch.h"
#include "request/versions.h"
#include "support/element_lists.h"
#include "support/method_entry.h"
#include "support/owners.h"
#include "support/request_io.h"
#include "varnix_error.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using varnix_test::build;
using varnix_test::H;
using varnix_test::HE;
using varnix_test::json_answer;
using varnix_test::List;
using varnix_test::method_entry;
using varnix_test::serve_request;
using varnix_test::Served;
using varnix_test::WarningCapture;

namespace {

// Succeeds without touching the result or the error, so whatever a test sees there comes from the
// code around the callback.
gboolean ok_cb(tree_element *, GList **, varnix_error **) { return TRUE; }

// The table of the version examples: A and B serve get, C serves put.
// clang-format off
api_descriptor<4> versions_api = {.major = 2, .minor = 1, .code2msg = nullptr, .methods = {
    method_entry({.name = "get", .callback = ok_cb, .min_major = 1, .version_major = 1, .version_minor = 3,
                  .removed_major = 2, .user_level = USER_VIEWER}),
    method_entry({.name = "get", .callback = ok_cb, .min_major = 2, .version_major = 2, .version_minor = 1,
                  .user_level = USER_VIEWER}),
    method_entry({.name = "put", .callback = ok_cb, .min_major = 1, .min_minor = 2, .version_major = 1,
                  .version_minor = 3, .deprecated_major = 1, .deprecated_minor = 3, .user_level = USER_VIEWER}),
    {},
}};
// clang-format on

// R raises the minor and stands before A.
// clang-format off
api_descriptor<5> raising_api = {.major = 2, .minor = 1, .code2msg = nullptr, .methods = {
    method_entry({.name = "get", .callback = ok_cb, .min_major = 1, .version_major = 1, .version_minor = 5,
                  .user_level = USER_VIEWER, .raise_minor = TRUE}),
    method_entry({.name = "get", .callback = ok_cb, .min_major = 1, .version_major = 1, .version_minor = 3,
                  .removed_major = 2, .user_level = USER_VIEWER}),
    method_entry({.name = "get", .callback = ok_cb, .min_major = 2, .version_major = 2, .version_minor = 1,
                  .user_level = USER_VIEWER}),
    method_entry({.name = "put", .callback = ok_cb, .min_major = 1, .min_minor = 2, .version_major = 1,
                  .version_minor = 3, .deprecated_major = 1, .deprecated_minor = 3, .user_level = USER_VIEWER}),
    {},
}};
// clang-format on

api_descriptor<1> empty_api = {.major = 2, .minor = 1, .code2msg = nullptr, .methods = {{}}};

// Restores the two process-wide variables the tests change. Several tests point api at a
// descriptor that is local to the test body, so it has to be put back before a later test could
// read it.
class HandlerTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the saved values are those from before any change the test
  // makes.
  void SetUp() override {
    saved_api_ = api;
    saved_user_ = session_user;
  }
  void TearDown() override {
    api = saved_api_;
    session_user = saved_user_;
  }

 private:
  API *saved_api_ = nullptr;
  user_level saved_user_ = USER_VIEWER;
};

// Maps both a missing error and an error without detail text to an empty string, so that matchers
// can be applied without a null check.
std::string detail_of(const varnix_error *e) { return e != nullptr && e->detailed_message ? e->detailed_message : ""; }

// A result or details list, taken over, written as the members of the
// object "name" in a document of its own, so that it can be compared as text.
std::string written_under(const char *name, GList *members) {
  // The start element, the members and the end element are joined into one list, and owned holds
  // the whole of it. With a null members list, only the empty object is left between start and
  // end.
  List owned{g_list_concat(g_list_concat(build({H(name)}), members), build({HE()}))};
  char *text = nullptr;
  const gboolean written = json_utils_convert_blob(owned.get(), &text, nullptr);
  // A non-fatal check: the function goes on and returns "<not written>", so the caller's
  // comparison fails as well and text is still released.
  EXPECT_TRUE(written) << "the list could not be written";
  std::string out = written && text != nullptr ? text : "<not written>";
  g_free(text);
  return out;
}

// --- table-wide version check ---------------------------------------------

struct VersionCase {
  // One call of the table-wide check. The text is given apart from the numbers because the refusal
  // quotes it: "01.4" and "1.4" both stand for 1 and 4 but must come back as they were written.
  API *desc;
  guint32 major, minor;
  const char *text;
  bool admitted;
  // What response must hold after the call: the requested version, possibly with a raised minor,
  // on admission, and the descriptor's own version on refusal.
  guint32 response_major, response_minor;
};

class VersionCheckTest : public HandlerTest, public ::testing::WithParamInterface<VersionCase> {};

// Covers the return value, the response version and the error together. A refusal must leave
// exactly one error, with no follower and no details.
TEST_P(VersionCheckTest, AdmitsOrRefusesWithResponseVersion) {
  const VersionCase &c = GetParam();
  api = c.desc;
  // Goes in holding the requested version, because the check changes it in place and an ordinary
  // admission leaves it as it was.
  api_version response{c.major, c.minor};
  varnix_error *error = nullptr;
  gboolean admitted = is_api_version_supported(c.major, c.minor, c.text, "get", &response, &error);
  EXPECT_EQ(admitted != FALSE, c.admitted);
  EXPECT_EQ(response.major, c.response_major);
  EXPECT_EQ(response.minor, c.response_minor);
  if (c.admitted) {
    EXPECT_EQ(error, nullptr);
  } else {
    // Fatal, since the lines below dereference error.
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(varnix_error_is(error, VARNIX_ERROR_UNSUPPORTED_VERSION));
    EXPECT_EQ(error->next, nullptr);
    EXPECT_EQ(error->details, nullptr);
    EXPECT_THAT(detail_of(error),
                ::testing::EndsWith(std::string("'apiVersion' value (") + c.text + ") not supported for method 'get'"));
  }
  varnix_error_free(error);
}

// In versions_api, major 1 reaches minor 3 and major 2 reaches minor 1. So 1.0, 1.1 and 2.0 are
// admitted unchanged, while 1.4 is above every entry of major 1 and is refused with 2.1, the
// version of the descriptor. 0.5 and 3.0 match no entry's major range, and the empty table refuses
// everything.
INSTANTIATE_TEST_SUITE_P(Table, VersionCheckTest,
                         ::testing::Values(VersionCase{versions_api.get(), 1, 0, "1.0", true, 1, 0},
                                           VersionCase{versions_api.get(), 2, 0, "2.0", true, 2, 0},
                                           VersionCase{versions_api.get(), 1, 1, "1.1", true, 1, 1},
                                           VersionCase{versions_api.get(), 1, 4, "1.4", false, 2, 1},
                                           VersionCase{versions_api.get(), 1, 4, "01.4", false, 2, 1},
                                           VersionCase{versions_api.get(), 3, 0, "3.0", false, 2, 1},
                                           VersionCase{versions_api.get(), 0, 5, "0.5", false, 2, 1},
                                           VersionCase{empty_api.get(), 1, 0, "1.0", false, 2, 1},
                                           // R admits 1.0 and raises the minor to 5; A (minor 3) is passed over.
                                           VersionCase{raising_api.get(), 1, 0, "1.0", true, 1, 5},
                                           // Above R's own minor nothing admits.
                                           VersionCase{raising_api.get(), 1, 6, "1.6", false, 2, 1}));

// A raising entry can lift the required minor without admitting the request itself. The lift then
// binds the entries after it, so the outcome depends on the order in the table.
TEST_F(HandlerTest, RaisedMinorMustBeReachedByALaterPlainEntry) {
  // R raises to 5, but its lowest minor is above the request; A then only
  // admits if it reaches 5, which it does not: refused.
  // clang-format off
  api_descriptor<3> desc = {.major = 2, .minor = 1, .code2msg = nullptr, .methods = {
    method_entry({.name = "get", .callback = ok_cb, .min_major = 1, .min_minor = 2, .version_major = 1,
                  .version_minor = 5, .user_level = USER_VIEWER, .raise_minor = TRUE}),
    method_entry({.name = "get", .callback = ok_cb, .min_major = 1, .version_major = 1, .version_minor = 3,
                  .user_level = USER_VIEWER}),
    {},
  }};
  // clang-format on
  api = desc.get();
  // The request is 1.0 and the raising entry starts at 1.2. The plain entry covers 1.0 but ends at
  // minor 3, which is below the raised 5.
  api_version response{1, 0};
  varnix_error *error = nullptr;
  EXPECT_FALSE(is_api_version_supported(1, 0, "1.0", "get", &response, &error));
  EXPECT_EQ(response.major, 2u);
  EXPECT_EQ(response.minor, 1u);
  varnix_error_free(error);

  // A plain entry reaching the raised minor admits with the raised minor.
  desc.methods[1].version_minor = 7;
  // The first call left 2.1 in response and a freed pointer in error, so both must be reset before
  // the second call.
  response = {1, 0};
  error = nullptr;
  EXPECT_TRUE(is_api_version_supported(1, 0, "1.0", "get", &response, &error));
  // The answer takes the raised minor 5, not the 7 up to which the plain entry goes.
  EXPECT_EQ(response.minor, 5u);
  EXPECT_EQ(error, nullptr);
}

// --- running a method -------------------------------------------------------

struct RunCase {
  // One direct call of the method runner, without the table-wide version check in front of it.
  const char *method;
  guint32 major, minor;
  varnix_error_kind kind;  // VARNIX_ERROR_NONE: the call succeeds
  // The expected end of the detail text. Comparing only the end also shows whether the text goes
  // on to name the method.
  const char *detail;
  bool deprecation_warning;
};

class RunMethodTest : public HandlerTest, public ::testing::WithParamInterface<RunCase> {};

// Runs one method as a viewer, which every entry of versions_api allows, so that only the
// selection by name and version can refuse.
TEST_P(RunMethodTest, SelectsChecksAndWarns) {
  const RunCase &c = GetParam();
  api = versions_api.get();
  session_user = USER_VIEWER;
  // Created before the call so that warnings logged during it are collected.
  WarningCapture warnings;
  GList *result = nullptr;
  varnix_error *error = nullptr;
  gboolean ok = api_handler_run_method(c.method, c.major, c.minor, nullptr, &result, &error);
  if (c.kind == VARNIX_ERROR_NONE) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, nullptr);
  } else {
    EXPECT_FALSE(ok);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(varnix_error_is(error, c.kind));
    // Being a match on the end, this fails if a row expecting "not supported" gets a text that
    // continues with the method name.
    EXPECT_THAT(detail_of(error), ::testing::EndsWith(c.detail));
  }
  if (c.deprecation_warning) {
    // The list must hold this one line and no other.
    EXPECT_THAT(warnings.lines(),
                ElementsAre(std::string("Using a deprecated version of the method '") + c.method + "'"));
  } else {
    EXPECT_THAT(warnings.lines(), IsEmpty());
  }
  free_json_elements_list(result);
  varnix_error_free(error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunMethodTest,
    ::testing::Values(
        RunCase{"get", 1, 0, VARNIX_ERROR_NONE, "", false}, RunCase{"get", 1, 9, VARNIX_ERROR_NONE, "", false},
        RunCase{"get", 2, 1, VARNIX_ERROR_NONE, "", false}, RunCase{"put", 1, 3, VARNIX_ERROR_NONE, "", true},
        RunCase{"put", 1, 2, VARNIX_ERROR_NONE, "", false},
        RunCase{"put", 1, 1, VARNIX_ERROR_UNSUPPORTED_VERSION,
                "'apiVersion' value (1.1) not supported for method 'put'", false},
        RunCase{"nope", 1, 0, VARNIX_ERROR_NO_SUCH_METHOD, ": 'nope'", false},
        RunCase{"get", 0, 5, VARNIX_ERROR_UNSUPPORTED_VERSION, "'apiVersion' value (0.5) not supported", false},
        RunCase{"get", 2, 2, VARNIX_ERROR_UNSUPPORTED_VERSION, "'apiVersion' value (2.2) not supported", false},
        RunCase{"get", 3, 0, VARNIX_ERROR_UNSUPPORTED_VERSION, "'apiVersion' value (3.0) not supported", false}));

// Two entries share a name, and removed_major 2 on the first hands over major 2 and above to the
// second. Counting the calls shows which callback was chosen.
TEST_F(HandlerTest, EntryWithRemovedMajorServesOnlyBelowIt) {
  // Static, because lambdas that become plain function pointers cannot capture locals but may use
  // static ones. The counters outlive the test body, hence the reset on the next line.
  static int calls[2];
  calls[0] = calls[1] = 0;
  // The comma operator counts the call first and then yields TRUE as the return value.
  auto first = [](tree_element *, GList **, varnix_error **) -> gboolean { return ++calls[0], TRUE; };
  auto second = [](tree_element *, GList **, varnix_error **) -> gboolean { return ++calls[1], TRUE; };
  // clang-format off
  api_descriptor<3> desc = {.major = 3, .minor = 0, .code2msg = nullptr, .methods = {
    method_entry({.name = "get", .callback = first, .min_major = 1, .version_major = 1, .version_minor = 9,
                  .removed_major = 2, .user_level = USER_VIEWER}),
    method_entry({.name = "get", .callback = second, .min_major = 2, .version_major = 2, .version_minor = 1,
                  .deprecated_minor = 5, .user_level = USER_VIEWER}),
    {},
  }};
  // clang-format on
  api = desc.get();
  WarningCapture warnings;  // deprecated_major 0 never warns, whatever the minor
  for (auto [major, minor] : {std::pair{1u, 4u}, {1u, 9u}, {2u, 0u}, {2u, 1u}, {3u, 0u}}) {
    GList *result = nullptr;
    varnix_error *error = nullptr;
    EXPECT_TRUE(api_handler_run_method("get", major, minor, nullptr, &result, &error)) << major << "." << minor;
    varnix_error_free(error);
  }
  // 1.4 and 1.9 go to the first callback; 2.0, 2.1 and 3.0 go to the second. 3.0 shows that an
  // entry without removed_major also serves later majors, up to the API's current version.
  EXPECT_EQ(calls[0], 2);
  EXPECT_EQ(calls[1], 3);
  EXPECT_THAT(warnings.lines(), IsEmpty());
}

// The level an entry demands against the level of the session, with the two user texts expected in
// a refusal.
struct AccessCase {
  user_level entry_level;
  user_level session;
  const char *allowed;  // nullptr: the call is allowed
  const char *current;
};

class AccessTest : public HandlerTest, public ::testing::WithParamInterface<AccessCase> {};

// The entry is built for each row from its level, and the request always fits its version, so the
// access check alone decides the outcome.
TEST_P(AccessTest, RefusesLessPrivilegedUsersWithBothTexts) {
  const AccessCase &c = GetParam();
  // clang-format off
  api_descriptor<2> desc = {.major = 1, .minor = 0, .code2msg = nullptr, .methods = {
    method_entry({.name = "m", .callback = ok_cb, .min_major = 1, .version_major = 1, .user_level = c.entry_level}),
    {},
  }};
  // clang-format on
  api = desc.get();
  session_user = c.session;
  GList *result = nullptr;
  varnix_error *error = nullptr;
  gboolean ok = api_handler_run_method("m", 1, 0, nullptr, &result, &error);
  if (c.allowed == nullptr) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, nullptr);
    // An allowed call leaves no error, so there is nothing further to look at or release.
    return;
  }
  EXPECT_FALSE(ok);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(varnix_error_is(error, VARNIX_ERROR_AUTHORIZATION));
  // The detail text and the details list carry the same two values, one for reading and one for
  // programs; both are compared.
  EXPECT_THAT(detail_of(error), ::testing::EndsWith(std::string("allowed user(s) '") + c.allowed + "', current user '" +
                                                    c.current + "'"));
  // The details: "allowed" then "current", both strings.
  GList *details = error->details;
  // written_under takes over the list, so the error must let go of it first. Otherwise the error
  // would still point to elements it no longer owns when it is freed below.
  error->details = nullptr;
  EXPECT_EQ(written_under("x", details), std::string("{\n  \"x\": {\n    \"allowed\": \"") + c.allowed +
                                             "\",\n    \"current\": \"" + c.current + "\"\n  }\n}");
  varnix_error_free(error);
}

// Admin ranks above operator, and operator above viewer. The allowed text names every sufficient
// level, highest first: an operator entry gives "admin, operator", an admin entry just "admin".
INSTANTIATE_TEST_SUITE_P(Table, AccessTest,
                         ::testing::Values(AccessCase{USER_ADMIN, USER_ADMIN, nullptr, nullptr},
                                           AccessCase{USER_ADMIN, USER_OPERATOR, "admin", "operator"},
                                           AccessCase{USER_ADMIN, USER_VIEWER, "admin", "viewer"},
                                           AccessCase{USER_OPERATOR, USER_ADMIN, nullptr, nullptr},
                                           AccessCase{USER_OPERATOR, USER_OPERATOR, nullptr, nullptr},
                                           AccessCase{USER_OPERATOR, USER_VIEWER, "admin, operator", "viewer"},
                                           AccessCase{USER_VIEWER, USER_VIEWER, nullptr, nullptr}));

// The method has no entry in the table and is called with version 0.0, so it is answered without
// an entry or a version match. The first get and the put entry both stand for 1.3 and yield one
// "1.3"; the second get adds "2.1".
TEST_F(HandlerTest, SupportedVersionsListOnePairPerMajorInFirstOccurrenceOrder) {
  api = versions_api.get();
  GList *result = nullptr;
  varnix_error *error = nullptr;
  ASSERT_TRUE(api_handler_run_method("getSupportedVersions", 0, 0, nullptr, &result, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(written_under("d", result),
            "{\n  \"d\": {\n    \"apiVersions\": [\n      \"1.3\",\n      \"2.1\"\n    ]\n  }\n}");
}

// With no entries, the list must still open and close its array, so that a client finds an empty
// "apiVersions" and not a missing member.
TEST_F(HandlerTest, SupportedVersionsOfAnEmptyTableIsAnEmptyArray) {
  api = empty_api.get();
  EXPECT_EQ(written_under("d", api_handler_get_supported_versions()), "{\n  \"d\": {\n    \"apiVersions\": []\n  }\n}");
}

// A callback that returns FALSE must not lead to a failure without an error. The runner fills the
// gap with an internal error that names the method.
TEST_F(HandlerTest, CallbackFailingWithoutAnErrorGetsAnInternalError) {
  auto silent = [](tree_element *, GList **, varnix_error **) -> gboolean { return FALSE; };
  // clang-format off
  api_descriptor<2> desc = {.major = 1, .minor = 0, .code2msg = nullptr, .methods = {
    method_entry({.name = "quiet", .callback = silent, .min_major = 1, .version_major = 1, .user_level = USER_VIEWER}),
    {},
  }};
  // clang-format on
  api = desc.get();
  GList *result = nullptr;
  varnix_error *error = nullptr;
  EXPECT_FALSE(api_handler_run_method("quiet", 1, 0, nullptr, &result, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(varnix_error_is(error, VARNIX_ERROR_INTERNAL));
  EXPECT_THAT(detail_of(error), ::testing::EndsWith("method 'quiet' failed without reporting an error"));
  varnix_error_free(error);
}

using HandlerDeathTest = HandlerTest;

// The method name must be given, and the result and error slots must be empty on entry. Each
// EXPECT_DEATH runs in a child process, so the variables here stay as they are between the calls.
TEST_F(HandlerDeathTest, RunMethodAssertsItsPreconditions) {
  api = versions_api.get();
  GList *result = nullptr;
  varnix_error *error = nullptr;
  EXPECT_DEATH(api_handler_run_method(nullptr, 1, 0, nullptr, &result, &error),
               "src/api_handler.cpp:[0-9]+:api_handler_run_method: assertion failed: \\(method_name\\)");
  // A blank list node on the stack is enough to make *result non-null; the assertion fires before
  // anything could use it.
  GList one = {nullptr, nullptr, nullptr};
  GList *full = &one;
  EXPECT_DEATH(api_handler_run_method("get", 1, 0, nullptr, &full, &error),
               "api_handler_run_method: assertion failed: \\(result == NULL \\|\\| \\*result == NULL\\)");
  // A real error serves as the occupied slot. The dying call happens in the child, so this process
  // still owns the error and frees it.
  varnix_error *chain = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, nullptr, nullptr);
  EXPECT_DEATH(api_handler_run_method("get", 1, 0, nullptr, &result, &chain),
               "api_handler_run_method: assertion failed: \\(error == NULL \\|\\| \\*error == NULL\\)");
  varnix_error_free(chain);
}

// Each of these steps needs api and must stop when it is null, not read through it. TearDown puts
// the saved descriptor back afterwards.
TEST_F(HandlerDeathTest, VersionStepsAndHandlerNeedADescriptor) {
  api = nullptr;
  api_version response{1, 0};
  varnix_error *error = nullptr;
  EXPECT_DEATH(is_api_version_supported(1, 0, "1.0", "get", &response, &error),
               "is_api_version_supported: assertion failed: \\(api != NULL\\)");
  EXPECT_DEATH(api_handler_get_supported_versions(),
               "api_handler_get_supported_versions: assertion failed: \\(api != NULL\\)");
  // There is no declared length and no open file behind -1, so the assertion has to fire without a
  // body having been read.
  EXPECT_DEATH(api_handler_handle_request_fd("POST", "application/json", nullptr, -1),
               "assertion failed: \\(api != NULL\\)");
}

// --- the handler on whole requests -----------------------------------------

gboolean hello_cb(tree_element *, GList **result, varnix_error **) {
  // Integer elements are passed by address, which needs a variable, whereas the string below is
  // passed directly.
  int one = 1;
  *result = json_utils_add_element_to_json_elements_list(*result, "a", &one, JSON_ELEMENT_INTEGER);
  *result = json_utils_add_element_to_json_elements_list(*result, "b", "x", JSON_ELEMENT_STRING);
  return TRUE;
}

// Reports the type of the params it was given (0 for none) and, for a
// string element, its text or "(none)" for an empty slot.
gboolean params_cb(tree_element *params, GList **result, varnix_error **) {
  // Params left out and params sent as null can be told apart: the first gives 0, the second a
  // string element (type 3) with an empty value. An array gives type 5.
  int type = params ? static_cast<int>(params->type) : 0;
  *result = json_utils_add_element_to_json_elements_list(*result, "type", &type, JSON_ELEMENT_INTEGER);
  // The value is read as text only for string elements, because for other types the pointer does
  // not have to point to characters.
  if (params && params->type == JSON_ELEMENT_STRING) {
    *result = json_utils_add_element_to_json_elements_list(
        *result, "value", params->value ? static_cast<const char *>(params->value) : "(none)", JSON_ELEMENT_STRING);
  }
  return TRUE;
}

gboolean leaky_cb(tree_element *, GList **, varnix_error **error) {
  *error = varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, "left behind", nullptr);
  // Claims success although an error was stored. The "callback_success_with_error" row expects the
  // error to win.
  return TRUE;
}

gboolean bad_list_cb(tree_element *, GList **result, varnix_error **) {
  *result = json_utils_add_element_to_json_elements_list(*result, nullptr, nullptr, JSON_ELEMENT_HASH_END);
  // The list holds an object end without its start. The callback itself succeeds, so the trouble
  // shows only when the list is converted to text.
  return TRUE;
}

gboolean two_errors_cb(tree_element *, GList **result, varnix_error **error) {
  // Leaves a partial result beside the errors; the expected answer has no "data", so a failed
  // call's result must be dropped.
  int one = 1;
  *result = json_utils_add_element_to_json_elements_list(*result, "partial", &one, JSON_ELEMENT_INTEGER);
  *error = varnix_generic_error(*error, VARNIX_ERROR_MISSING_PARAMETER, "'x' was not found", nullptr);
  *error = varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, nullptr, nullptr);
  // Passing *error back in chains the second error behind the first, so the missing parameter
  // stays at the head.
  return FALSE;
}

// clang-format off
api_descriptor<8> request_api = {.major = 2, .minor = 1, .code2msg = nullptr, .methods = {
    method_entry({.name = "hello", .callback = hello_cb, .min_major = 1, .version_major = 2, .version_minor = 1,
                  .user_level = USER_VIEWER}),
    method_entry({.name = "params", .callback = params_cb, .min_major = 1, .version_major = 2, .version_minor = 1,
                  .user_level = USER_VIEWER}),
    method_entry({.name = "leaky", .callback = leaky_cb, .min_major = 1, .version_major = 2, .version_minor = 1,
                  .user_level = USER_VIEWER}),
    method_entry({.name = "badlist", .callback = bad_list_cb, .min_major = 1, .version_major = 2, .version_minor = 1,
                  .user_level = USER_VIEWER}),
    method_entry({.name = "two", .callback = two_errors_cb, .min_major = 1, .version_major = 2, .version_minor = 1,
                  .user_level = USER_VIEWER}),
    method_entry({.name = "admin", .callback = hello_cb, .min_major = 1, .version_major = 2, .version_minor = 1,
                  .user_level = USER_ADMIN}),
    method_entry({.name = "future", .callback = hello_cb, .min_major = 1, .version_major = 3,
                  .user_level = USER_VIEWER}),
    {},
}};
// clang-format on

Served serve(const std::string &body, const char *method = "POST", const char *type = "application/json") {
  api = request_api.get();
  // Held in a variable so that the pointer from c_str() stays valid during the request.
  std::string length = std::to_string(body.size());
  // An empty body is sent without any length, not with "0".
  return serve_request(method, type, body.empty() ? nullptr : length.c_str(), body);
}

// One POST body with the return value and the whole document expected for it; name becomes the
// test's name.
struct DocumentCase {
  const char *name;
  std::string body;
  int result;
  std::string document;
};

class DocumentTest : public HandlerTest, public ::testing::WithParamInterface<DocumentCase> {};

// Compares the full output, so member order, indentation and absent members all count. The status
// line is "200 OK" for error documents too.
TEST_P(DocumentTest, WritesExactlyThisAnswer) {
  const DocumentCase &c = GetParam();
  session_user = USER_VIEWER;
  Served a = serve(c.body);
  EXPECT_EQ(a.result, c.result);
  EXPECT_EQ(a.out, json_answer("200 OK", c.document));
}

// The getSupportedVersions answer carries 2.1 although 2.0 was requested, while "data" echoes 2.0.
// A null context is left out of the answer. With the unreadable version "1.x" the document falls
// back to 2.1 but still echoes context and method.
INSTANTIATE_TEST_SUITE_P(
    Table, DocumentTest,
    ::testing::Values(
        DocumentCase{"data", R"({"apiVersion":"2.0","context":"c","method":"hello"})", 0,
                     "{\n  \"apiVersion\": \"2.0\",\n  \"context\": \"c\",\n  \"method\": \"hello\",\n  \"data\": {\n"
                     "    \"a\": 1,\n    \"b\": \"x\"\n  }\n}"},
        DocumentCase{"supported_versions", R"({"method":"getSupportedVersions","apiVersion":"2.0"})", 0,
                     "{\n  \"apiVersion\": \"2.1\",\n  \"method\": \"getSupportedVersions\",\n  \"data\": {\n"
                     "    \"apiVersions\": [\n      \"2.1\",\n      \"3.0\"\n    ]\n  }\n}"},
        DocumentCase{
            "null_context_is_absent", R"({"apiVersion":"2.1","context":null,"method":"params"})", 0,
            "{\n  \"apiVersion\": \"2.1\",\n  \"method\": \"params\",\n  \"data\": {\n    \"type\": 0\n  }\n}"},
        DocumentCase{
            "array_params", R"({"apiVersion":"2.1","method":"params","params":[1,2]})", 0,
            "{\n  \"apiVersion\": \"2.1\",\n  \"method\": \"params\",\n  \"data\": {\n    \"type\": 5\n  }\n}"},
        DocumentCase{"null_params", R"({"apiVersion":"2.1","method":"params","params":null})", 0,
                     "{\n  \"apiVersion\": \"2.1\",\n  \"method\": \"params\",\n  \"data\": {\n    \"type\": 3,\n"
                     "    \"value\": \"(none)\"\n  }\n}"},
        DocumentCase{"bad_version_text", R"({"apiVersion":"1.x","context":"c","method":"hello"})", 1,
                     "{\n  \"apiVersion\": \"2.1\",\n  \"context\": \"c\",\n  \"method\": \"hello\",\n  \"error\": {\n"
                     "    \"code\": 2104,\n    \"message\": \"Invalid parameter value: 'apiVersion' value incorrect, "
                     "expected <major>.<minor>\"\n  }\n}"},
        DocumentCase{"callback_success_with_error", R"({"apiVersion":"2.0","method":"leaky"})", 1,
                     "{\n  \"apiVersion\": \"2.0\",\n  \"method\": \"leaky\",\n  \"error\": {\n    \"code\": 2104,\n"
                     "    \"message\": \"Invalid parameter value: left behind\"\n  }\n}"}),
    [](const ::testing::TestParamInfo<DocumentCase> &param_info) { return std::string(param_info.param.name); });

// The column and position depend on the JSON parser, so they are read from the message and then
// compared with the details, not written here as fixed numbers.
TEST_F(HandlerTest, SyntaxErrorCarriesWhereTheParserStopped) {
  Served a = serve("{\"a\": }");
  EXPECT_EQ(a.result, 1);
  // The detail text repeats line, column and position, which the details
  // list also carries as integers.
  EXPECT_THAT(a.out, ::testing::HasSubstr("\"code\": 2101"));
  size_t at = a.out.find(", on line 1:");
  ASSERT_NE(at, std::string::npos) << a.out;
  int column = 0, position = 0;
  // Both numbers must be found, otherwise the comparison below would use the initial zeros.
  ASSERT_EQ(sscanf(a.out.c_str() + at, ", on line 1:%d position %d\"", &column, &position), 2);
  EXPECT_THAT(a.out, ::testing::HasSubstr("\"message\": \"Syntax error in JSON: "));
  EXPECT_THAT(a.out, ::testing::HasSubstr(
                         "\",\n    \"details\": {\n      \"line\": 1,\n      \"column\": " + std::to_string(column) +
                         ",\n      \"position\": " + std::to_string(position) + "\n    }"));
  // The body could not be parsed, so no method name is known to echo.
  EXPECT_THAT(a.out, ::testing::Not(::testing::HasSubstr("\"method\"")));
  ASSERT_EQ(a.warnings.size(), 1u);
}

// Two chained errors give one log line, the first error's short message without its detail. In the
// document the first error supplies the main code and message, and the second goes into the
// "errors" array.
TEST_F(HandlerTest, ErrorAnswersLogTheFirstShortMessage) {
  Served a = serve(R"({"apiVersion":"2.0","method":"two"})");
  EXPECT_EQ(a.result, 1);
  EXPECT_THAT(a.warnings, ElementsAre("Missing parameter"));
  EXPECT_EQ(a.out, json_answer("200 OK",
                               "{\n  \"apiVersion\": \"2.0\",\n  \"method\": \"two\",\n  \"error\": {\n"
                               "    \"code\": 2103,\n    \"message\": \"Missing parameter: 'x' was not found\",\n"
                               "    \"errors\": [\n      {\n        \"code\": 2104,\n"
                               "        \"message\": \"Invalid parameter value\"\n      }\n    ]\n  }\n}"));
}

// The callback reported success, but its list cannot be written as JSON. The client must still get
// a complete error document with code 1100 and the method echoed, not a broken or empty answer.
TEST_F(HandlerTest, ConversionFailureBecomesAnInternalError) {
  Served a = serve(R"({"apiVersion":"2.0","method":"badlist"})");
  EXPECT_EQ(a.result, 1);
  EXPECT_THAT(a.out, ::testing::HasSubstr("\"code\": 1100"));
  EXPECT_THAT(a.out, ::testing::HasSubstr("\"method\": \"badlist\""));
}

// The method is a proper string, yet it is not echoed either once the context has the wrong type.
// The searched texts include the colon and space, so a mere mention of the words in the message
// does not count.
TEST_F(HandlerTest, ContextOfAnotherTypeIsNotEchoedNorIsTheMethod) {
  Served a = serve(R"({"apiVersion":"2.0","context":5,"method":"hello"})");
  EXPECT_THAT(a.out, ::testing::Not(::testing::HasSubstr("\"context\": ")));
  EXPECT_THAT(a.out, ::testing::Not(::testing::HasSubstr("\"method\": ")));
  EXPECT_THAT(a.out, ::testing::HasSubstr("\"code\": 2104"));
}

// The entry's version 3.0 is above the descriptor's 2.1, so the refusal comes from the second
// check, whose text does not name the method.
TEST_F(HandlerTest, ErrorDocumentsCarryTheVersionCappedAtTheCurrentOne) {
  // The table offers 3.0, the API only 2.1: the table-wide check admits it,
  // the check against the current version refuses it.
  Served a = serve(R"({"apiVersion":"3.0","method":"future"})");
  // The document shows 2.1 as its version, while the message quotes the 3.0 that was asked for.
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.out, json_answer("200 OK",
                               "{\n  \"apiVersion\": \"2.1\",\n  \"method\": \"future\",\n  \"error\": {\n"
                               "    \"code\": 2100,\n    \"message\": \"The specified version is not supported: "
                               "'apiVersion' value (3.0) not supported\"\n  }\n}"));
}

}  // namespace
