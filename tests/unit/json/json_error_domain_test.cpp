// The json_utils_error GError domain: quark, codes and messages.
#include <gtest/gtest.h>

#include <string>

#include "varnix_error.h"

namespace {

TEST(JsonErrorDomain, QuarkIsTheEmptyStringsAndStable) {
  GQuark q = json_utils_error_quark();
  // GLib reserves 0 for "no quark", so a domain of 0 could not be told from a missing one.
  EXPECT_NE(q, 0u);
  EXPECT_EQ(q, json_utils_error_quark());
  EXPECT_EQ(q, g_quark_from_static_string(""));
  EXPECT_EQ(JSON_UTILS_ERROR, q);
}

struct MessageCase {
  int code;
  const char *message;
};

// The order matters: CodesAreNumberedOneToNine expects each entry's code to be its index plus one.
// A new code belongs at the end, with its message.
const MessageCase kMessages[] = {
    {JSON_UTILS_ERROR_INTERNAL, "Internal error"},
    {JSON_UTILS_ERROR_NULL_DATA, "Argument 'data' is NULL"},
    {JSON_UTILS_ERROR_BAD_LIST, "Erroneous list passed for json conversion"},
    {JSON_UTILS_ERROR_BAD_TYPE, "Erroneous type passed for json conversion"},
    {JSON_UTILS_ERROR_BAD_ROOT, "Invalid type for root element in json conversion"},
    {JSON_UTILS_ERROR_INVALID_BUFFER, "Invalid buffer"},
    {JSON_UTILS_ERROR_PARSE, "Parsing error"},
    {JSON_UTILS_ERROR_NOT_FOUND, "Tree element not found"},
    {JSON_UTILS_ERROR_TYPE_MISMATCH, "Tree element does not match expected type"},
};

TEST(JsonErrorDomain, CodesAreNumberedOneToNine) {
  // Index 0 must hold code 1 and index 8 code 9. Renumbering would break callers that compare or
  // store the plain numbers.
  for (size_t i = 0; i < std::size(kMessages); ++i) {
    EXPECT_EQ(kMessages[i].code, static_cast<int>(i) + 1);
  }
}

TEST(JsonErrorDomain, MakeErrorStoresDomainCodeAndMessage) {
  for (const MessageCase &c : kMessages) {
    GError *error = nullptr;
    json_utils_error_make_error(&error, c.code);
    ASSERT_NE(error, nullptr) << c.code;
    EXPECT_EQ(error->domain, json_utils_error_quark());
    EXPECT_EQ(error->code, c.code);
    EXPECT_STREQ(error->message, c.message);
    EXPECT_TRUE(g_error_matches(error, JSON_UTILS_ERROR, c.code));
    g_error_free(error);
  }
}

// Codes such as 0, 10 and -1 end the process when there is an error to fill, as
// CodeOutsideTheTableEndsTheProcess shows. With a NULL error they must pass, so the NULL check has
// to come before the message lookup.
TEST(JsonErrorDomain, NullErrorIgnoresEvenImpossibleCodes) {
  for (int code : {0, 7, 10, -1, 1000}) {
    json_utils_error_make_error(nullptr, code);
  }
}

// The second call finds the pointer already filled. Overwriting it would lose the first GError, so
// the caller must start with NULL or clear the error between calls.
TEST(JsonErrorDomainDeathTest, FilledErrorEndsTheProcess) {
  EXPECT_DEATH(
      {
        GError *error = nullptr;
        json_utils_error_make_error(&error, JSON_UTILS_ERROR_PARSE);
        json_utils_error_make_error(&error, JSON_UTILS_ERROR_PARSE);
      },
      "src/varnix_error\\.cpp:[0-9]+:json_utils_error_make_error: assertion failed: \\(\\*error == NULL\\)");
}

TEST(JsonErrorDomainDeathTest, CodeOutsideTheTableEndsTheProcess) {
  // The values just below and just above the range 1 to 9, and a negative one. The pattern names
  // json_utils_error_get_msg, so it is the message lookup that rejects them.
  for (int code : {0, 10, -1}) {
    EXPECT_DEATH(
        {
          GError *error = nullptr;
          json_utils_error_make_error(&error, code);
        },
        "src/varnix_error\\.cpp:[0-9]+:json_utils_error_get_msg: code should not be reached")
        << code;
  }
}

TEST(JsonErrorDomain, PrintErrorDoesNothing) {
  GError *error = nullptr;
  json_utils_error_make_error(&error, JSON_UTILS_ERROR_BAD_ROOT);
  // Both streams are captured, so output on either one would fail the test. The second call also
  // covers a NULL error.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  json_utils_error_print_error(error);
  json_utils_error_print_error(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The error must survive the call unchanged: the caller still owns it and releases it below.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, JSON_UTILS_ERROR_BAD_ROOT);
  EXPECT_STREQ(error->message, "Invalid type for root element in json conversion");
  g_error_free(error);
}

}  // namespace
