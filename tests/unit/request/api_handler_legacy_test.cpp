// The request handler in the legacy error scheme: HTTP-level failures are
// answered with JSON error documents, authorization failures with 401.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "api_handler.h"
#include "process/state.h"
#include "request/dispatch.h"
#include "request/versions.h"
#include "json_utils.h"
#include "support/method_entry.h"
#include "support/request_io.h"
#include "varnix_error.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using varnix_test::BodyFd;
using varnix_test::json_answer;
using varnix_test::method_entry;
using varnix_test::serve_request;
using varnix_test::Served;

namespace {

// The scheme is process-wide: this whole program runs in the legacy one.
const bool kLegacy = (varnix_use_legacy_error_handling(), true);

// Adds one string member, so a served call shows up as "data": {"b": "x"}; a refused call has no
// data member.
gboolean hello_cb(tree_element *, GList **result, varnix_error **) {
  *result = json_utils_add_element_to_json_elements_list(*result, "b", "x", JSON_ELEMENT_STRING);
  return TRUE;
}

// clang-format off
api_descriptor<3> legacy_api = {.major = 2, .minor = 1, .code2msg = nullptr, .methods = {
    method_entry({.name = "hello", .callback = hello_cb, .min_major = 1, .version_major = 2, .version_minor = 1,
                  .user_level = USER_VIEWER}),
    method_entry({.name = "admin", .callback = hello_cb, .min_major = 1, .version_major = 2, .version_minor = 1,
                  .user_level = USER_ADMIN}),
    {},
}};
// clang-format on

const char kInvalidRequest[] =
    "{\n  \"apiVersion\": \"2.1\",\n  \"error\": {\n    \"code\": 2000,\n    \"message\": \"Invalid request\"\n  }\n}";

// One request and its complete expected outcome. An empty out means that the handler must write
// nothing at all, not even a status line.
struct LegacyCase {
  const char *name;
  const char *method;
  const char *type;
  // Kept as text so that malformed values such as "12abc" can be passed on unchanged; nullptr
  // stands for a request without a length.
  const char *length;
  std::string body;
  std::string out;
  std::vector<std::string> warnings;
};

class LegacyIntakeTest : public ::testing::TestWithParam<LegacyCase> {};

// Naming kLegacy here ties the test to the constant whose initializer switches the scheme. Every
// row expects result 1, including the rows where nothing is written, so the return value alone
// does not tell whether an answer went out.
TEST_P(LegacyIntakeTest, AnswersWithJsonOrNotAtAll) {
  ASSERT_TRUE(kLegacy);
  const LegacyCase &c = GetParam();
  api = legacy_api.get();
  Served s = serve_request(c.method, c.type, c.length, c.body);
  EXPECT_EQ(s.out, c.out);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.warnings, c.warnings);
}

// Unusable lengths and a body shorter than declared (10 announced, 5 sent) end without output or
// warning. A length of 65537 gets its own document with code 2001, also without a warning. The
// other rows share the code 2000 document and log its message once. A declared length of 0 counts
// as no body even though "{}" could be read.
INSTANTIATE_TEST_SUITE_P(
    Table, LegacyIntakeTest,
    ::testing::Values(
        LegacyCase{"invalid_length_writes_nothing", "POST", "application/json", "12abc", "", "", {}},
        LegacyCase{"negative_length_writes_nothing", "POST", "application/json", "-1", "", "", {}},
        LegacyCase{"oversized",
                   "POST",
                   "application/json",
                   "65537",
                   std::string(65537, ' '),
                   json_answer("200 OK",
                               "{\n  \"apiVersion\": \"2.1\",\n  \"error\": {\n    \"code\": 2001,\n"
                               "    \"message\": \"Request body too large\"\n  }\n}"),
                   {}},
        LegacyCase{"short_body_writes_nothing", "POST", "application/json", "10", "12345", "", {}},
        LegacyCase{
            "get", "GET", "application/json", "2", "{}", json_answer("200 OK", kInvalidRequest), {"Invalid request"}},
        LegacyCase{"wrong_content_type",
                   "POST",
                   "text/json",
                   "2",
                   "{}",
                   json_answer("200 OK", kInvalidRequest),
                   {"Invalid request"}},
        LegacyCase{"no_body",
                   "POST",
                   "application/json",
                   nullptr,
                   "",
                   json_answer("200 OK", kInvalidRequest),
                   {"Invalid request"}},
        LegacyCase{"zero_length_is_no_body",
                   "POST",
                   "application/json",
                   "0",
                   "{}",
                   json_answer("200 OK", kInvalidRequest),
                   {"Invalid request"}}),
    [](const ::testing::TestParamInfo<LegacyCase> &param_info) { return std::string(param_info.param.name); });

// Sends the body as a well-formed POST under the given user, with a length that always matches the
// body.
Served serve(const std::string &body, user_level user) {
  api = legacy_api.get();
  session_user = user;
  Served s = serve_request("POST", "application/json", std::to_string(body.size()).c_str(), body);
  // Later tests start from the viewer again; this sets a fixed level and does not bring back an
  // earlier one.
  session_user = USER_VIEWER;
  return s;
}

// An operator calls an entry that needs an admin. The version, context and method are still
// echoed, but the error holds just code and message, without the allowed and current users.
TEST(LegacyHandlerTest, AuthorizationFailureIsAnswered401WithoutDetails) {
  Served s = serve(R"({"apiVersion":"2.0","context":"c","method":"admin"})", USER_OPERATOR);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.out,
            json_answer("401 Unauthorized",
                        "{\n  \"apiVersion\": \"2.0\",\n  \"context\": \"c\",\n  \"method\": \"admin\",\n"
                        "  \"error\": {\n    \"code\": 4002,\n    \"message\": \"Authorization failed\"\n  }\n}"));
}

// The same entry with a sufficient user: result 0 and the callback's list under "data".
TEST(LegacyHandlerTest, AdminIsServed) {
  Served s = serve(R"({"apiVersion":"2.0","method":"admin"})", USER_ADMIN);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.out, json_answer("200 OK",
                               "{\n  \"apiVersion\": \"2.0\",\n  \"method\": \"admin\",\n"
                               "  \"data\": {\n    \"b\": \"x\"\n  }\n}"));
}

// The method is missing, so the answer carries the descriptor's version 2.1, not the requested
// 2.0, and has no method member.
TEST(LegacyHandlerTest, ErrorsCarryOnlyCodeAndLegacyMessage) {
  Served s = serve(R"({"apiVersion":"2.0"})", USER_VIEWER);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.out, json_answer("200 OK",
                               "{\n  \"apiVersion\": \"2.1\",\n  \"error\": {\n    \"code\": 4003,\n"
                               "    \"message\": \"Missing parameter(s)\"\n  }\n}"));
}

// The oversized document takes its version from api, so a null api must stop the process there.
// EXPECT_DEATH runs the call in a child process, which leaves this one alive.
TEST(LegacyHandlerDeathTest, OversizedAnswerNeedsADescriptor) {
  api = nullptr;
  BodyFd in(std::string(65537, ' '));
  EXPECT_DEATH(api_handler_handle_request_fd("POST", "application/json", "65537", in.fd()),
               "assertion failed: \\(api != NULL\\)");
}

}  // namespace
