// Typed parameter lookups and element lookup in both error schemes: values
// borrowed from the tree, missing and invalid parameter records (with their
// detail texts and details lists in the current scheme, with the legacy
// codes and messages alone in the legacy one), string arrays, and the
// assertions. Compiled into jsonutils_helpers_test and
// jsonutils_helpers_legacy_test (support/scheme.h).
#include "jsonutils_helpers.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <jansson.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json_utils.h"
#include "support/error_support.h"
#include "support/fuzz_seeds.h"
#include "support/owners.h"
#include "support/scheme.h"
#include "varnix_error.h"

namespace {

using varnix_test::Chain;
using varnix_test::kLegacyScheme;
using varnix_test::parse;
using varnix_test::per_scheme;
using varnix_test::Tree;

using Members = std::vector<std::pair<std::string, std::string>>;

// The (name, string value) members of a details list; every member of a
// lookup's details is a string.
Members members_of(GList *list) {
  Members out;
  for (GList *link = list; link != nullptr; link = link->next->next->next) {
    EXPECT_NE(link->next, nullptr);
    EXPECT_NE(link->next->next, nullptr);
    EXPECT_EQ(GPOINTER_TO_INT(link->next->next->data), JSON_ELEMENT_STRING);
    const char *name = static_cast<const char *>(link->data);
    const char *value = static_cast<const char *>(link->next->data);
    out.emplace_back(name != nullptr ? name : "<null>", value != nullptr ? value : "<null>");
  }
  return out;
}

// What one record of a chain must hold, as the current scheme makes it.
// The legacy scheme makes the record of the same kind with its own code and
// message, and keeps neither the detailed message nor the details, which
// were released when the record was made (the sanitizer run shows no leak).
struct Record {
  int code;
  const char *message;
  std::string detailed;  // the detailed message
  Members details;
};

struct LegacyRecord {
  int code;
  const char *message;
};

// The legacy record of the kind of a current one.
LegacyRecord legacy_of(const Record &want) {
  switch (want.code) {
    case 1100:
      return {1000, "Internal error"};
    case 2103:
      return {4003, "Missing parameter(s)"};
    case 2104:
      return {4004, "Invalid parameter(s)"};
  }
  ADD_FAILURE() << "no legacy record for code " << want.code;
  return {0, ""};
}

Record missing(const std::string &name, const std::string &detail_format = "'%s' was not found",
               const char *details_name = "missing_parameter") {
  std::string detail = detail_format;
  detail.replace(detail.find("%s"), 2, name);
  return {2103, "Missing parameter", "Missing parameter: " + detail, {{details_name, name}}};
}

Record mismatch(const std::string &name, const std::string &format, const std::string &type_name) {
  std::string detail = format;
  detail.replace(detail.find("%s"), 2, name);
  return {2104,
          "Invalid parameter value",
          "Invalid parameter value: " + detail,
          {{"param", name}, {"expected_type", type_name}}};
}

void expect_record(const varnix_error *record, const Record &want) {
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->subcode, 0);
  if (kLegacyScheme) {
    const LegacyRecord legacy = legacy_of(want);
    EXPECT_EQ(record->code, legacy.code);
    EXPECT_STREQ(record->message, legacy.message);
    EXPECT_EQ(record->detailed_message, nullptr);
    EXPECT_EQ(record->details, nullptr);
    return;
  }
  EXPECT_EQ(record->code, want.code);
  EXPECT_STREQ(record->message, want.message);
  ASSERT_NE(record->detailed_message, nullptr);
  EXPECT_EQ(std::string(record->detailed_message), want.detailed);
  EXPECT_EQ(members_of(record->details), want.details);
}

// A chain of exactly one record. In the legacy scheme its error document
// has the code and the message alone.
void expect_single(varnix_error *chain, const Record &want) {
  ASSERT_TRUE(varnix_test::in_chosen_scheme());
  expect_record(chain, want);
  if (chain == nullptr) return;
  EXPECT_EQ(chain->next, nullptr);
  if (kLegacyScheme) {
    const LegacyRecord legacy = legacy_of(want);
    EXPECT_EQ(varnix_test::document(chain, 1, 0, nullptr, nullptr),
              std::string(R"({"apiVersion":"1.0","error":{"code":)") + std::to_string(legacy.code) + R"(,"message":")" +
                  legacy.message + "\"}}");
  }
}

// One object holding a member of every kind, including those whose value
// slot is empty although the value is present (0, false, empty containers).
constexpr const char *kParams =
    R"({"n": 0, "b": false, "s": "x", "z": null, "r": 1.5, "a": [], "h": {},
        "i": -7, "t": true, "e": "", "arr": [1, 2], "obj": {"k": 1}, "big": 2147483647})";

tree_element *member(tree_element *values, const char *name) {
  tree_element *found = tree_element_find_element_by_name(values, name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// An array whose one child carries a name, as no parser would build it; a
// string child holds a copy of text.
Tree array_with_named_child(const char *name, json_element_type type, const char *text = nullptr) {
  tree_element *array = tree_element_create(nullptr);
  array->type = JSON_ELEMENT_ARRAY;
  tree_element *child = tree_element_create(array);
  child->name = g_strdup(name);
  child->type = type;
  child->value = g_strdup(text);
  array->value = child;
  return Tree(array);
}

// ---------------------------------------------------------------------------
// varnix_get_value

enum class Outcome { kFound, kMissing, kMismatch };

struct ValueCase {
  const char *name;
  int type;
  Outcome outcome;
  const char *format;     // kMismatch: the detail format
  const char *type_name;  // kMismatch: the expected type's name
};

std::ostream &operator<<(std::ostream &os, const ValueCase &c) { return os << c.name << " as " << c.type; }

constexpr const char *kBadType = "Internal error, requesting bad type for parameter %s";

const ValueCase kValueCases[] = {
    // Present values, the empty slots among them.
    {"n", JSON_ELEMENT_INTEGER, Outcome::kFound, nullptr, nullptr},
    {"i", JSON_ELEMENT_INTEGER, Outcome::kFound, nullptr, nullptr},
    {"big", JSON_ELEMENT_INTEGER, Outcome::kFound, nullptr, nullptr},
    {"b", JSON_ELEMENT_BOOLEAN, Outcome::kFound, nullptr, nullptr},
    {"t", JSON_ELEMENT_BOOLEAN, Outcome::kFound, nullptr, nullptr},
    {"s", JSON_ELEMENT_STRING, Outcome::kFound, nullptr, nullptr},
    {"e", JSON_ELEMENT_STRING, Outcome::kFound, nullptr, nullptr},
    {"r", JSON_ELEMENT_REAL, Outcome::kFound, nullptr, nullptr},
    {"a", JSON_ELEMENT_ARRAY, Outcome::kFound, nullptr, nullptr},
    {"arr", JSON_ELEMENT_ARRAY, Outcome::kFound, nullptr, nullptr},
    {"h", JSON_ELEMENT_HASH, Outcome::kFound, nullptr, nullptr},
    {"obj", JSON_ELEMENT_HASH, Outcome::kFound, nullptr, nullptr},
    // JSON null is missing whatever type is asked for; so is an absent name.
    {"z", JSON_ELEMENT_STRING, Outcome::kMissing, nullptr, nullptr},
    {"z", JSON_ELEMENT_INTEGER, Outcome::kMissing, nullptr, nullptr},
    {"z", JSON_ELEMENT_REAL, Outcome::kMissing, nullptr, nullptr},
    {"z", JSON_ELEMENT_HASH, Outcome::kMissing, nullptr, nullptr},
    {"z", 6, Outcome::kMissing, nullptr, nullptr},
    {"nope", JSON_ELEMENT_STRING, Outcome::kMissing, nullptr, nullptr},
    {"nope", JSON_ELEMENT_ARRAY, Outcome::kMissing, nullptr, nullptr},
    {"nope", 0, Outcome::kMissing, nullptr, nullptr},
    {"S", JSON_ELEMENT_STRING, Outcome::kMissing, nullptr, nullptr},
    {"", JSON_ELEMENT_STRING, Outcome::kMissing, nullptr, nullptr},
    // The error names the expected type, never the one found.
    {"n", JSON_ELEMENT_REAL, Outcome::kMismatch, "'%s' not of type 'real'", "real"},
    {"n", JSON_ELEMENT_STRING, Outcome::kMismatch, "'%s' not of type 'string'", "string"},
    {"n", JSON_ELEMENT_BOOLEAN, Outcome::kMismatch, "'%s' not of type 'boolean'", "boolean"},
    {"r", JSON_ELEMENT_INTEGER, Outcome::kMismatch, "'%s' not of type 'integer'", "integer"},
    {"b", JSON_ELEMENT_INTEGER, Outcome::kMismatch, "'%s' not of type 'integer'", "integer"},
    {"t", JSON_ELEMENT_INTEGER, Outcome::kMismatch, "'%s' not of type 'integer'", "integer"},
    {"s", JSON_ELEMENT_ARRAY, Outcome::kMismatch, "'%s' not of type 'array'", "array"},
    {"h", JSON_ELEMENT_ARRAY, Outcome::kMismatch, "'%s' not of type 'array'", "array"},
    {"a", JSON_ELEMENT_HASH, Outcome::kMismatch, "'%s' not of type 'hash'", "hash"},
    {"e", JSON_ELEMENT_REAL, Outcome::kMismatch, "'%s' not of type 'real'", "real"},
    // Types without a row of their own: end markers, 0 and the rest.
    {"s", 0, Outcome::kMismatch, kBadType, "unknown"},
    {"s", JSON_ELEMENT_ARRAY_END, Outcome::kMismatch, kBadType, "unknown"},
    {"s", JSON_ELEMENT_HASH_END, Outcome::kMismatch, kBadType, "unknown"},
    {"s", 9, Outcome::kMismatch, kBadType, "unknown"},
    {"s", -1, Outcome::kMismatch, kBadType, "unknown"},
    {"n", 6, Outcome::kMismatch, kBadType, "unknown"},
    {"a", 8, Outcome::kMismatch, kBadType, "unknown"},
};

class GetValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(GetValue, FindsOrReports) {
  const ValueCase &c = GetParam();
  Tree tree = parse(kParams);
  varnix_error *error = nullptr;

  void *value = varnix_get_value(tree.get(), c.name, static_cast<json_element_type>(c.type), &error);
  Chain owned(error);
  // varnix_has_param says beforehand, without an error, whether a lookup
  // reports the parameter missing.
  EXPECT_EQ(varnix_has_param(tree.get(), c.name), c.outcome == Outcome::kMissing ? FALSE : TRUE);

  switch (c.outcome) {
    case Outcome::kFound:
      // The member's own slot, not a copy.
      EXPECT_EQ(value, member(tree.get(), c.name)->value);
      EXPECT_EQ(error, nullptr);
      break;
    case Outcome::kMissing:
      EXPECT_EQ(value, nullptr);
      expect_single(error, missing(c.name));
      break;
    case Outcome::kMismatch:
      EXPECT_EQ(value, nullptr);
      expect_single(error, mismatch(c.name, c.format, c.type_name));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GetValue, ::testing::ValuesIn(kValueCases));

// values that is no object: every lookup reports the parameter missing.
TEST(GetValueValues, NullOrNoObjectIsMissing) {
  Tree array = parse(R"([{"s": "x"}, "s"])");
  Tree scalar = parse(R"({"s": "x"})");
  tree_element *string_member = member(scalar.get(), "s");
  tree_element *cases[] = {nullptr, array.get(), string_member};
  for (tree_element *values : cases) {
    for (int type : {int{JSON_ELEMENT_STRING}, int{JSON_ELEMENT_INTEGER}, int{JSON_ELEMENT_HASH}, 0}) {
      SCOPED_TRACE(testing::Message() << "values " << values << " type " << type);
      varnix_error *error = nullptr;
      EXPECT_EQ(varnix_get_value(values, "s", static_cast<json_element_type>(type), &error), nullptr);
      Chain owned(error);
      expect_single(error, missing("s"));
    }
    EXPECT_FALSE(varnix_has_param(values, "s"));
  }
  EXPECT_FALSE(varnix_has_param(scalar.get(), nullptr));
}

// The array's children may carry names; a lookup in it still finds nothing.
TEST(GetValueValues, NamedChildrenOfAnArrayAreNotMembers) {
  Tree array = array_with_named_child("s", JSON_ELEMENT_STRING, "x");
  varnix_error *error = nullptr;
  EXPECT_EQ(varnix_get_string(array.get(), "s", &error), nullptr);
  Chain owned(error);
  expect_single(error, missing("s"));
  EXPECT_FALSE(varnix_has_param(array.get(), "s"));
}

// ---------------------------------------------------------------------------
// Typed wrappers

struct WrapperCase {
  const char *label;
  std::function<std::string(tree_element *, const char *, varnix_error **)> call;
  const char *name;
  std::string value;  // the result as rendered by call
  Outcome outcome;
  const char *format;
  const char *type_name;
};

std::ostream &operator<<(std::ostream &os, const WrapperCase &c) { return os << c.label << " " << c.name; }

std::string as_string(tree_element *v, const char *n, varnix_error **e) {
  const char *s = varnix_get_string(v, n, e);
  return s != nullptr ? "\"" + std::string(s) + "\"" : "NULL";
}
std::string as_integer(tree_element *v, const char *n, varnix_error **e) {
  return std::to_string(varnix_get_integer(v, n, e));
}
std::string as_boolean(tree_element *v, const char *n, varnix_error **e) {
  return std::to_string(varnix_get_boolean(v, n, e));
}
std::string as_double(tree_element *v, const char *n, varnix_error **e) {
  return std::to_string(varnix_get_double(v, n, e));
}

const WrapperCase kWrapperCases[] = {
    {"string", as_string, "s", "\"x\"", Outcome::kFound, nullptr, nullptr},
    {"string", as_string, "e", "\"\"", Outcome::kFound, nullptr, nullptr},
    {"string", as_string, "z", "NULL", Outcome::kMissing, nullptr, nullptr},
    {"string", as_string, "absent", "NULL", Outcome::kMissing, nullptr, nullptr},
    // An integer 0 is a present value of another type, not a missing one.
    {"string", as_string, "n", "NULL", Outcome::kMismatch, "'%s' not of type 'string'", "string"},
    {"string", as_string, "h", "NULL", Outcome::kMismatch, "'%s' not of type 'string'", "string"},
    {"integer", as_integer, "n", "0", Outcome::kFound, nullptr, nullptr},
    {"integer", as_integer, "i", "-7", Outcome::kFound, nullptr, nullptr},
    {"integer", as_integer, "big", "2147483647", Outcome::kFound, nullptr, nullptr},
    {"integer", as_integer, "z", "0", Outcome::kMissing, nullptr, nullptr},
    {"integer", as_integer, "absent", "0", Outcome::kMissing, nullptr, nullptr},
    {"integer", as_integer, "r", "0", Outcome::kMismatch, "'%s' not of type 'integer'", "integer"},
    {"integer", as_integer, "t", "0", Outcome::kMismatch, "'%s' not of type 'integer'", "integer"},
    {"boolean", as_boolean, "b", "0", Outcome::kFound, nullptr, nullptr},
    {"boolean", as_boolean, "t", "1", Outcome::kFound, nullptr, nullptr},
    {"boolean", as_boolean, "z", "0", Outcome::kMissing, nullptr, nullptr},
    {"boolean", as_boolean, "i", "0", Outcome::kMismatch, "'%s' not of type 'boolean'", "boolean"},
    {"boolean", as_boolean, "s", "0", Outcome::kMismatch, "'%s' not of type 'boolean'", "boolean"},
    {"double", as_double, "r", std::to_string(1.5), Outcome::kFound, nullptr, nullptr},
    {"double", as_double, "z", std::to_string(0.0), Outcome::kMissing, nullptr, nullptr},
    {"double", as_double, "absent", std::to_string(0.0), Outcome::kMissing, nullptr, nullptr},
    // No conversion between integers and reals.
    {"double", as_double, "n", std::to_string(0.0), Outcome::kMismatch, "'%s' not of type 'real'", "real"},
    {"double", as_double, "i", std::to_string(0.0), Outcome::kMismatch, "'%s' not of type 'real'", "real"},
};

class TypedLookup : public ::testing::TestWithParam<WrapperCase> {};

TEST_P(TypedLookup, ReturnsValueOrReports) {
  const WrapperCase &c = GetParam();
  Tree tree = parse(kParams);
  varnix_error *error = nullptr;

  std::string value = c.call(tree.get(), c.name, &error);
  Chain owned(error);

  EXPECT_EQ(value, c.value);
  switch (c.outcome) {
    case Outcome::kFound:
      EXPECT_EQ(error, nullptr);
      break;
    case Outcome::kMissing:
      expect_single(error, missing(c.name));
      break;
    case Outcome::kMismatch:
      expect_single(error, mismatch(c.name, c.format, c.type_name));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TypedLookup, ::testing::ValuesIn(kWrapperCases));

// The string handed out is the tree's own, the same pointer every time.
TEST(TypedLookupString, BorrowsTheTreesString) {
  Tree tree = parse(kParams);
  varnix_error *error = nullptr;
  const char *first = varnix_get_string(tree.get(), "s", &error);
  const char *second = varnix_get_string(tree.get(), "s", &error);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(first, member(tree.get(), "s")->value);
  EXPECT_EQ(first, second);
}

TEST(TypedLookupDouble, NegativeAndWholeReals) {
  Tree tree = parse(R"({"m": -0.25, "w": 3.0, "tiny": 1e-300})");
  varnix_error *error = nullptr;
  EXPECT_EQ(varnix_get_double(tree.get(), "m", &error), -0.25);
  EXPECT_EQ(varnix_get_double(tree.get(), "w", &error), 3.0);
  EXPECT_EQ(varnix_get_double(tree.get(), "tiny", &error), 1e-300);
  EXPECT_EQ(error, nullptr);
}

// Successful lookups hand out the same values in both schemes.
TEST(TypedLookupValues, SuccessIsTheSameInBothSchemes) {
  Tree tree = parse(R"({"s": "x", "i": 4, "r": 0.5, "a": ["p"]})");
  varnix_error *error = nullptr;
  EXPECT_STREQ(varnix_get_string(tree.get(), "s", &error), "x");
  EXPECT_EQ(varnix_get_integer(tree.get(), "i", &error), 4);
  EXPECT_EQ(varnix_get_double(tree.get(), "r", &error), 0.5);
  const char **vector = varnix_get_string_array(tree.get(), "a", &error);
  ASSERT_NE(vector, nullptr);
  EXPECT_STREQ(vector[0], "p");
  EXPECT_EQ(vector[1], nullptr);
  g_free(vector);
  EXPECT_EQ(error, nullptr);
}

// The details list travels into the error document, in its order; the
// legacy scheme's document has none.
TEST(TypedLookupDocument, DetailsReachTheErrorDocument) {
  Tree tree = parse(kParams);
  varnix_error *error = nullptr;
  varnix_get_double(tree.get(), "n", &error);
  Chain owned(error);
  ASSERT_NE(error, nullptr);

  char *text = varnix_error_to_json(error, 1, 0, nullptr, nullptr);
  ASSERT_NE(text, nullptr);
  std::string document(text);
  g_free(text);
  if (kLegacyScheme) {
    EXPECT_EQ(document,
              "{\n  \"apiVersion\": \"1.0\",\n  \"error\": {\n    \"code\": 4004,\n"
              "    \"message\": \"Invalid parameter(s)\"\n  }\n}");
    return;
  }
  const size_t param = document.find("\"param\": \"n\"");
  const size_t expected = document.find("\"expected_type\": \"real\"");
  EXPECT_NE(param, std::string::npos) << document;
  EXPECT_NE(expected, std::string::npos) << document;
  EXPECT_LT(param, expected) << document;
  EXPECT_NE(document.find("Invalid parameter value: 'n' not of type 'real'"), std::string::npos) << document;
}

// ---------------------------------------------------------------------------
// varnix_get_string_array

struct ArrayCase {
  const char *json;  // the document; the lookup is for "p"
  enum { kVector, kNullNoError, kInvalid, kMissing, kMismatch } outcome;
  std::vector<std::string> strings;
};

std::ostream &operator<<(std::ostream &os, const ArrayCase &c) { return os << c.json; }

const ArrayCase kArrayCases[] = {
    {R"({"p": ["p", "q"]})", ArrayCase::kVector, {"p", "q"}},
    {R"({"p": ["only"]})", ArrayCase::kVector, {"only"}},
    {R"({"p": ["", "x", ""]})", ArrayCase::kVector, {"", "x", ""}},
    {R"({"p": ["a", "b", "c", "d", "e", "f", "g", "h"]})",
     ArrayCase::kVector,
     {"a", "b", "c", "d", "e", "f", "g", "h"}},
    // An empty array has no first child: NULL, and no error.
    {R"({"p": []})", ArrayCase::kNullNoError, {}},
    // Every element must be a string with a value; nothing is dropped.
    {R"({"p": ["p", 5]})", ArrayCase::kInvalid, {}},
    {R"({"p": [5, "p"]})", ArrayCase::kInvalid, {}},
    {R"({"p": ["p", null, 5]})", ArrayCase::kInvalid, {}},
    {R"({"p": ["p", null]})", ArrayCase::kInvalid, {}},
    {R"({"p": [null]})", ArrayCase::kInvalid, {}},
    {R"({"p": [0, "p"]})", ArrayCase::kInvalid, {}},
    {R"({"p": ["p", false]})", ArrayCase::kInvalid, {}},
    {R"({"p": ["p", true]})", ArrayCase::kInvalid, {}},
    {R"({"p": ["p", 1.5]})", ArrayCase::kInvalid, {}},
    {R"({"p": ["p", []]})", ArrayCase::kInvalid, {}},
    {R"({"p": ["p", {}]})", ArrayCase::kInvalid, {}},
    {R"({"p": ["p", ["q"]]})", ArrayCase::kInvalid, {}},
    {R"({"p": ["p", {"q": "r"}]})", ArrayCase::kInvalid, {}},
    // Failures of the array lookup itself.
    {R"({"q": ["p"]})", ArrayCase::kMissing, {}},
    {R"({"p": null})", ArrayCase::kMissing, {}},
    {R"({"p": "p"})", ArrayCase::kMismatch, {}},
    {R"({"p": {"a": "b"}})", ArrayCase::kMismatch, {}},
    {R"({"p": 0})", ArrayCase::kMismatch, {}},
};

class StringArray : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(StringArray, VectorOrReport) {
  const ArrayCase &c = GetParam();
  Tree tree = parse(c.json);
  varnix_error *error = nullptr;

  const char **vector = varnix_get_string_array(tree.get(), "p", &error);
  Chain owned(error);

  switch (c.outcome) {
    case ArrayCase::kVector: {
      ASSERT_NE(vector, nullptr);
      EXPECT_EQ(error, nullptr);
      // The strings are the tree's own, in order, and the vector ends in NULL.
      tree_element *child = static_cast<tree_element *>(member(tree.get(), "p")->value);
      size_t i = 0;
      for (; i < c.strings.size(); ++i, child = child->next) {
        ASSERT_NE(vector[i], nullptr) << i;
        EXPECT_EQ(vector[i], child->value) << i;
        EXPECT_STREQ(vector[i], c.strings[i].c_str()) << i;
      }
      EXPECT_EQ(vector[i], nullptr);
      g_free(vector);
      break;
    }
    case ArrayCase::kNullNoError:
      EXPECT_EQ(vector, nullptr);
      EXPECT_EQ(error, nullptr);
      break;
    case ArrayCase::kInvalid:
      EXPECT_EQ(vector, nullptr);
      // No detail text and no details: the detailed message is the message.
      expect_single(error, {2104, "Invalid parameter value", "Invalid parameter value", {}});
      break;
    case ArrayCase::kMissing:
      EXPECT_EQ(vector, nullptr);
      expect_single(error, missing("p"));
      break;
    case ArrayCase::kMismatch:
      EXPECT_EQ(vector, nullptr);
      expect_single(error, mismatch("p", "'%s' not of type 'array'", "array"));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StringArray, ::testing::ValuesIn(kArrayCases));

TEST(StringArrayValues, NullValuesIsMissing) {
  varnix_error *error = nullptr;
  EXPECT_EQ(varnix_get_string_array(nullptr, "p", &error), nullptr);
  Chain owned(error);
  expect_single(error, missing("p"));
}

// A long array: both walks go along next, and the vector has its exact size.
TEST(StringArrayValues, LongArray) {
  constexpr int kCount = 20000;
  std::string json = R"({"p": [)";
  for (int i = 0; i < kCount; ++i) {
    json += (i == 0 ? "\"" : ", \"") + std::to_string(i) + "\"";
  }
  json += "]}";
  Tree tree = parse(json.c_str());
  varnix_error *error = nullptr;
  const char **vector = varnix_get_string_array(tree.get(), "p", &error);
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_STREQ(vector[0], "0");
  EXPECT_STREQ(vector[kCount - 1], std::to_string(kCount - 1).c_str());
  EXPECT_EQ(vector[kCount], nullptr);
  g_free(vector);
}

// ---------------------------------------------------------------------------
// varnix_find_element

struct FindCase {
  const char *json;
  const char *name;
  int type;
  Outcome outcome;  // kFound: member, no error; kMismatch: member and error
  const char *format;
};

std::ostream &operator<<(std::ostream &os, const FindCase &c) {
  return os << c.json << " " << c.name << " as " << c.type;
}

const FindCase kFindCases[] = {
    {R"({"params": {"a": 1}})", "params", JSON_ELEMENT_HASH, Outcome::kFound, nullptr},
    {R"({"params": {}})", "params", JSON_ELEMENT_HASH, Outcome::kFound, nullptr},
    {R"({"method": "m", "params": {"a": 1}})", "params", JSON_ELEMENT_HASH, Outcome::kFound, nullptr},
    // Only the type is looked at, never the value.
    {R"({"p": null})", "p", JSON_ELEMENT_STRING, Outcome::kFound, nullptr},
    {R"({"p": []})", "p", JSON_ELEMENT_ARRAY, Outcome::kFound, nullptr},
    {R"({"p": 0})", "p", JSON_ELEMENT_INTEGER, Outcome::kFound, nullptr},
    {R"({"p": false})", "p", JSON_ELEMENT_BOOLEAN, Outcome::kFound, nullptr},
    {R"({"p": 2.5})", "p", JSON_ELEMENT_REAL, Outcome::kFound, nullptr},
    {R"({})", "params", JSON_ELEMENT_HASH, Outcome::kMissing, nullptr},
    {R"({"Params": {}})", "params", JSON_ELEMENT_HASH, Outcome::kMissing, nullptr},
    {R"({"p": 1})", "q", 6, Outcome::kMissing, nullptr},
    {R"({"p": 1})", "q", 0, Outcome::kMissing, nullptr},
    {R"({"params": [1]})", "params", JSON_ELEMENT_HASH, Outcome::kMismatch, "'%s' not of type 'hash'"},
    {R"({"p": 1})", "p", JSON_ELEMENT_REAL, Outcome::kMismatch, "'%s' not of type 'real'"},
    {R"({"p": null})", "p", JSON_ELEMENT_INTEGER, Outcome::kMismatch, "'%s' not of type 'integer'"},
    {R"({"p": true})", "p", JSON_ELEMENT_INTEGER, Outcome::kMismatch, "'%s' not of type 'integer'"},
    {R"({"p": {}})", "p", JSON_ELEMENT_ARRAY, Outcome::kMismatch, "'%s' not of type 'array'"},
    {R"({"p": 1})", "p", JSON_ELEMENT_STRING, Outcome::kMismatch, "'%s' not of type 'string'"},
    {R"({"p": 1})", "p", JSON_ELEMENT_BOOLEAN, Outcome::kMismatch, "'%s' not of type 'boolean'"},
    {R"({"p": 1})", "p", 0, Outcome::kMismatch, kBadType},
    {R"({"p": []})", "p", 6, Outcome::kMismatch, kBadType},
    {R"({"p": {}})", "p", 8, Outcome::kMismatch, kBadType},
    {R"({"p": "x"})", "p", 100, Outcome::kMismatch, kBadType},
    {R"({"p": "x"})", "p", -1, Outcome::kMismatch, kBadType},
};

class FindElement : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindElement, MemberAndReport) {
  const FindCase &c = GetParam();
  Tree tree = parse(c.json);
  varnix_error *error = nullptr;

  tree_element *found = varnix_find_element(tree.get(), c.name, static_cast<json_element_type>(c.type), &error);
  Chain owned(error);

  tree_element *expected = tree_element_find_element_by_name(tree.get(), c.name);
  switch (c.outcome) {
    case Outcome::kFound:
      ASSERT_NE(expected, nullptr);
      EXPECT_EQ(found, expected);
      EXPECT_EQ(error, nullptr);
      break;
    case Outcome::kMissing:
      EXPECT_EQ(found, nullptr);
      expect_single(error, missing(c.name, "'%s' not found", "missing_element"));
      break;
    case Outcome::kMismatch: {
      // The member of the other type comes back with its error.
      ASSERT_NE(expected, nullptr);
      EXPECT_EQ(found, expected);
      std::string detail = c.format;
      detail.replace(detail.find("%s"), 2, c.name);
      expect_single(
          error,
          {2104, "Invalid parameter value", "Invalid parameter value: " + detail, {{"missing_element", c.name}}});
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FindElement, ::testing::ValuesIn(kFindCases));

// The documents and names of the lookup tables are seeds of the lookup fuzz
// target: each name in the document that it is looked up in.
TEST(FuzzSeeds, LookupTablesSeedTheLookupTarget) {
  std::vector<std::string> values, arrays, finds;
  for (const ValueCase &c : kValueCases) values.push_back(varnix_test::lookup_input({c.name}, kParams));
  for (const WrapperCase &c : kWrapperCases) values.push_back(varnix_test::lookup_input({c.name}, kParams));
  for (const ArrayCase &c : kArrayCases) arrays.push_back(varnix_test::lookup_input({"p"}, c.json));
  for (const FindCase &c : kFindCases) finds.push_back(varnix_test::lookup_input({c.name}, c.json));
  varnix_test::expect_seeds("fuzz_lookup", "lookup_values", values);
  varnix_test::expect_seeds("fuzz_lookup", "lookup_arrays", arrays);
  varnix_test::expect_seeds("fuzz_lookup", "lookup_finds", finds);
}

TEST(FindElementMember, NullMemberIsAnEmptyStringElement) {
  Tree tree = parse(R"({"p": null})");
  varnix_error *error = nullptr;
  tree_element *found = varnix_find_element(tree.get(), "p", JSON_ELEMENT_STRING, &error);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->type, JSON_ELEMENT_STRING);
  EXPECT_EQ(found->value, nullptr);
  EXPECT_EQ(error, nullptr);
  // Where the typed lookup reports the same member missing.
  EXPECT_EQ(varnix_get_string(tree.get(), "p", &error), nullptr);
  Chain owned(error);
  expect_single(error, missing("p"));
}

// values that is no object, even an array whose children carry names.
TEST(FindElementMember, NoObjectGivesMissing) {
  Tree array = array_with_named_child("params", JSON_ELEMENT_HASH);
  Tree parsed = parse(R"([{"params": {}}])");
  Tree object = parse(R"({"params": "x"})");

  for (tree_element *values : {array.get(), parsed.get(), member(object.get(), "params")}) {
    varnix_error *error = nullptr;
    EXPECT_EQ(varnix_find_element(values, "params", JSON_ELEMENT_HASH, &error), nullptr);
    Chain owned(error);
    expect_single(error, missing("params", "'%s' not found", "missing_element"));
  }
}

// An existing chain keeps its first record; a new error goes to the end.
TEST(FindElementChain, AppendsToAnExistingChain) {
  Tree tree = parse(R"({"params": [1], "ok": {}})");
  varnix_error *first = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, "first", nullptr);
  varnix_error *error = first;
  Chain owned(first);

  EXPECT_NE(varnix_find_element(tree.get(), "ok", JSON_ELEMENT_HASH, &error), nullptr);
  EXPECT_EQ(error, first);
  EXPECT_EQ(first->next, nullptr);

  EXPECT_EQ(varnix_find_element(tree.get(), "absent", JSON_ELEMENT_HASH, &error), nullptr);
  EXPECT_NE(varnix_find_element(tree.get(), "params", JSON_ELEMENT_HASH, &error), nullptr);

  ASSERT_EQ(error, first);
  expect_record(first, {1100, "Internal error", "Internal error: first", {}});
  expect_record(first->next, missing("absent", "'%s' not found", "missing_element"));
  ASSERT_NE(first->next, nullptr);
  expect_record(first->next->next, {2104,
                                    "Invalid parameter value",
                                    "Invalid parameter value: 'params' not of type 'hash'",
                                    {{"missing_element", "params"}}});
  ASSERT_NE(first->next->next, nullptr);
  EXPECT_EQ(first->next->next->next, nullptr);
}

// ---------------------------------------------------------------------------
// Assertions

// A failed assertion of this unit; no expression for an unreachable path.
std::string assertion_re(const char *function, const char *expression) {
  constexpr const char *kSource = "src/jsonutils_helpers.cpp";
  return expression == nullptr ? varnix_test::source_not_reached_re(kSource, function)
                               : varnix_test::source_assertion_re(kSource, function, expression);
}

using Lookup = std::function<void(tree_element *, const char *, varnix_error **)>;

const std::pair<const char *, Lookup> kLookups[] = {
    {"value", [](tree_element *v, const char *n, varnix_error **e) { varnix_get_value(v, n, JSON_ELEMENT_STRING, e); }},
    {"string", [](tree_element *v, const char *n, varnix_error **e) { varnix_get_string(v, n, e); }},
    {"integer", [](tree_element *v, const char *n, varnix_error **e) { varnix_get_integer(v, n, e); }},
    {"boolean", [](tree_element *v, const char *n, varnix_error **e) { varnix_get_boolean(v, n, e); }},
    {"double", [](tree_element *v, const char *n, varnix_error **e) { varnix_get_double(v, n, e); }},
    {"string_array",
     [](tree_element *v, const char *n, varnix_error **e) { g_free(varnix_get_string_array(v, n, e)); }},
};

using LookupDeathTest = ::testing::Test;

// Every lookup refuses a chain that is not empty, and a NULL out-parameter,
// and names varnix_get_value; the error contract is checked before name.
TEST_F(LookupDeathTest, ErrorMustPointToNull) {
  Tree tree = parse(kParams);
  varnix_error *held = varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, nullptr, nullptr);
  Chain owned(held);
  const std::string re = assertion_re("varnix_get_value", "error != NULL && *error == NULL");
  for (const auto &[label, lookup] : kLookups) {
    SCOPED_TRACE(label);
    varnix_error *error = held;
    EXPECT_DEATH(lookup(tree.get(), "s", &error), re);
    EXPECT_DEATH(lookup(tree.get(), "absent", &error), re);
    EXPECT_DEATH(lookup(tree.get(), "s", nullptr), re);
    EXPECT_DEATH(lookup(nullptr, nullptr, nullptr), re);
    EXPECT_DEATH(lookup(tree.get(), nullptr, &error), re);
  }
}

TEST_F(LookupDeathTest, NameMustNotBeNull) {
  Tree tree = parse(kParams);
  const std::string re = assertion_re("varnix_get_value", nullptr);
  for (const auto &[label, lookup] : kLookups) {
    SCOPED_TRACE(label);
    varnix_error *error = nullptr;
    EXPECT_DEATH(lookup(tree.get(), nullptr, &error), re);
    EXPECT_DEATH(lookup(nullptr, nullptr, &error), re);
  }
}

// In the order values, name, error; *error itself is not examined.
TEST_F(LookupDeathTest, FindElementArguments) {
  Tree tree = parse(R"({"p": 1})");
  varnix_error *error = nullptr;
  EXPECT_DEATH(varnix_find_element(nullptr, "p", JSON_ELEMENT_INTEGER, &error),
               assertion_re("varnix_find_element", "values"));
  EXPECT_DEATH(varnix_find_element(nullptr, nullptr, JSON_ELEMENT_INTEGER, nullptr),
               assertion_re("varnix_find_element", "values"));
  EXPECT_DEATH(varnix_find_element(tree.get(), nullptr, JSON_ELEMENT_INTEGER, &error),
               assertion_re("varnix_find_element", "name"));
  EXPECT_DEATH(varnix_find_element(tree.get(), nullptr, JSON_ELEMENT_INTEGER, nullptr),
               assertion_re("varnix_find_element", "name"));
  EXPECT_DEATH(varnix_find_element(tree.get(), "p", JSON_ELEMENT_INTEGER, nullptr),
               assertion_re("varnix_find_element", "error"));
}

}  // namespace
