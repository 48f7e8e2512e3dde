// Typed parameter lookups and element lookup in the legacy error scheme:
// legacy codes and messages, no detail texts and no details lists. The
// scheme is process-wide and one-way, so this program switches before any
// test runs (death test children run the same initialiser).
#include "jsonutils_helpers.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <jansson.h>

#include <functional>
#include <memory>
#include <string>

#include "json_utils.h"
#include "support/error_support.h"
#include "support/owners.h"
#include "varnix_error.h"

namespace {

// What matters is the call inside the lambda. The variable exists to have an initializer at
// namespace scope, which runs before main, and the returned value merely gives it something to
// hold.
const bool switched = [] {
  varnix_use_legacy_error_handling();
  return true;
}();

using varnix_test::Chain;
using varnix_test::document;
using varnix_test::parse;
using varnix_test::Tree;

// The members are picked for the failures below: z is null, a mixes a string with a number, and
// params is an array where a hash is asked for.
constexpr const char *kParams = R"({"n": 0, "s": "x", "z": null, "r": 1.5, "a": ["p", 5], "h": {}, "params": [1]})";

// The call receives the parsed tree and the address of an empty chain. It drops the looked-up
// value, so the record left in the chain is what the test examines.
struct LegacyCase {
  const char *label;
  std::function<void(tree_element *, varnix_error **)> call;
  int code;
  const char *message;
};

std::ostream &operator<<(std::ostream &os, const LegacyCase &c) { return os << c.label; }

// Two outcomes cover the table. An absent name, a null member or NULL values give 4003. A member
// of the wrong type, an unknown requested type, or an array with an element that is no string
// gives 4004: in "a" the "p" would do, but the 5 spoils the whole array.
const LegacyCase kCases[] = {
    {"string null", [](tree_element *v, varnix_error **e) { varnix_get_string(v, "z", e); }, 4003,
     "Missing parameter(s)"},
    {"integer absent", [](tree_element *v, varnix_error **e) { varnix_get_integer(v, "absent", e); }, 4003,
     "Missing parameter(s)"},
    {"value values NULL",
     [](tree_element *, varnix_error **e) { varnix_get_value(nullptr, "s", JSON_ELEMENT_STRING, e); }, 4003,
     "Missing parameter(s)"},
    {"double of integer", [](tree_element *v, varnix_error **e) { varnix_get_double(v, "n", e); }, 4004,
     "Invalid parameter(s)"},
    {"boolean of string", [](tree_element *v, varnix_error **e) { varnix_get_boolean(v, "s", e); }, 4004,
     "Invalid parameter(s)"},
    {"value bad type",
     [](tree_element *v, varnix_error **e) { varnix_get_value(v, "s", static_cast<json_element_type>(6), e); }, 4004,
     "Invalid parameter(s)"},
    {"string array with a number",
     [](tree_element *v, varnix_error **e) { g_free(varnix_get_string_array(v, "a", e)); }, 4004,
     "Invalid parameter(s)"},
    {"string array of a string", [](tree_element *v, varnix_error **e) { g_free(varnix_get_string_array(v, "s", e)); },
     4004, "Invalid parameter(s)"},
    {"find absent",
     [](tree_element *v, varnix_error **e) {
       EXPECT_EQ(varnix_find_element(v, "absent", JSON_ELEMENT_HASH, e), nullptr);
     },
     4003, "Missing parameter(s)"},
    {"find of another type",
     [](tree_element *v, varnix_error **e) {
       // Unlike varnix_get_value, this lookup hands back the member of the wrong type along with
       // the error.
       EXPECT_NE(varnix_find_element(v, "params", JSON_ELEMENT_HASH, e), nullptr);
     },
     4004, "Invalid parameter(s)"},
};

class LegacyLookup : public ::testing::TestWithParam<LegacyCase> {};

// The record keeps neither a detail text nor the details list, which was
// released when the record was made (the sanitizer run shows no leak); the
// document has no "details" for it.
TEST_P(LegacyLookup, LegacyRecordWithoutDetails) {
  const LegacyCase &c = GetParam();
  // Checked first, because under the other scheme the comparisons below would all fail without
  // pointing to the cause.
  ASSERT_EQ(api_error_format, API_ERROR_FORMAT_LEGACY);
  Tree tree = parse(kParams);
  varnix_error *error = nullptr;

  c.call(tree.get(), &error);
  // Takes over the chain before the first assertion that can leave the test, so the record is
  // released on each path.
  Chain owned(error);

  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, c.code);
  EXPECT_STREQ(error->message, c.message);
  EXPECT_EQ(error->subcode, 0);
  EXPECT_EQ(error->detailed_message, nullptr);
  EXPECT_EQ(error->details, nullptr);
  EXPECT_EQ(error->next, nullptr);
  // The whole document is compared, so an extra key would fail the test. For 4004 it reads
  // {"apiVersion":"1.0","error":{"code":4004,"message":"Invalid parameter(s)"}}; the NULL context
  // and method add no members.
  EXPECT_EQ(document(error, 1, 0, nullptr, nullptr), std::string(R"({"apiVersion":"1.0","error":{"code":)") +
                                                         std::to_string(c.code) + R"(,"message":")" + c.message +
                                                         "\"}}");
}

INSTANTIATE_TEST_SUITE_P(Table, LegacyLookup, ::testing::ValuesIn(kCases));

// Successful lookups do not depend on the scheme.
TEST(LegacyLookupValues, SuccessIsUnchanged) {
  Tree tree = parse(R"({"s": "x", "i": 4, "r": 0.5, "a": ["p"]})");
  // Shared by all four lookups. That works because a successful lookup leaves it NULL, which the
  // next one requires.
  varnix_error *error = nullptr;
  EXPECT_STREQ(varnix_get_string(tree.get(), "s", &error), "x");
  EXPECT_EQ(varnix_get_integer(tree.get(), "i", &error), 4);
  EXPECT_EQ(varnix_get_double(tree.get(), "r", &error), 0.5);
  const char **vector = varnix_get_string_array(tree.get(), "a", &error);
  ASSERT_NE(vector, nullptr);
  EXPECT_STREQ(vector[0], "p");
  EXPECT_EQ(vector[1], nullptr);
  // Only the vector is released. Its strings belong to the tree and must not be freed or used
  // after it.
  g_free(vector);
  EXPECT_EQ(error, nullptr);
}

// Element lookup appends behind an existing legacy-scheme record.
TEST(LegacyLookupValues, FindElementAppends) {
  Tree tree = parse(kParams);
  varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, nullptr, nullptr);
  // Holds the head of the chain. The new record goes behind that head, so the owner needs no
  // update after the lookup.
  Chain owned(error);
  varnix_find_element(tree.get(), "absent", JSON_ELEMENT_HASH, &error);
  ASSERT_EQ(error, owned.get());
  EXPECT_EQ(error->code, 1000);
  ASSERT_NE(error->next, nullptr);
  EXPECT_EQ(error->next->code, 4003);
  EXPECT_EQ(error->next->details, nullptr);
  EXPECT_EQ(error->next->next, nullptr);
}

using LegacyLookupDeathTest = ::testing::Test;

// The typed lookups stop the process where varnix_find_element would append, even though "s"
// itself could be found.
TEST_F(LegacyLookupDeathTest, ChainMustBeEmpty) {
  Tree tree = parse(kParams);
  varnix_error *error = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, nullptr, nullptr);
  Chain owned(error);
  // The message names varnix_get_value because varnix_get_string does its lookup through it. The
  // pattern leaves the line number open, but the path, the function and the expression must match
  // the source.
  EXPECT_DEATH(varnix_get_string(tree.get(), "s", &error),
               "ERROR:src/jsonutils_helpers\\.cpp:[0-9]+:varnix_get_value: assertion failed: "
               "\\(error != NULL && \\*error == NULL\\)");
}

}  // namespace
