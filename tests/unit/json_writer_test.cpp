// Element lists to JSON text: json_utils_convert_blob and json_utils_convert.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "json_utils.h"
#include "support/element_lists.h"
#include "support/owners.h"

namespace {

using varnix_test::A;
using varnix_test::AE;
using varnix_test::B;
using varnix_test::build;
using varnix_test::H;
using varnix_test::HE;
using varnix_test::I;
using varnix_test::Item;
using varnix_test::List;
using varnix_test::Odd;
using varnix_test::R;
using varnix_test::S;

// One row of the writer table. The text is compared byte for byte, so indentation, member order
// and the absence of a trailing newline all count.
struct WriteCase {
  const char *what;
  std::vector<Item> items;
  const char *text;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its description
// instead of the raw bytes of the struct.
std::ostream &operator<<(std::ostream &os, const WriteCase &c) { return os << c.what; }

// Shared by the rows in which everything except the member a must leave no trace in the output.
const char *const kA5 = "{\n  \"a\": 5\n}";

// Ends are matched by nesting, not by kind. In "unnamed array inside an object is skipped", the
// array end closes "deep" and the object end closes the unnamed array, so y still lands in "o". A
// root counts as fresh only until something is handled in it: in "unnamed scalar clears the fresh
// root", the unnamed 1 writes nothing but uses up the freshness, so the unnamed object that
// follows is skipped together with a, and only b is written.
const WriteCase kWrites[] = {
    {"single member", {I("a", 5)}, kA5},
    {"unnamed object start reopens the root", {H(nullptr), I("a", 5), HE()}, kA5},
    {"members after the reopened root stay in the root",
     {H(nullptr), I("a", 5), HE(), B("b", 1)},
     "{\n  \"a\": 5,\n  \"b\": true\n}"},
    {"unnamed object inside an array is a new object",
     {A("items"), H(nullptr), I("x", 1), HE(), AE()},
     "{\n  \"items\": [\n    {\n      \"x\": 1\n    }\n  ]\n}"},
    {"array end closes an object", {H("o"), I("x", 1), AE(), I("y", 2)}, "{\n  \"o\": {\n    \"x\": 1\n  },\n  \"y\": 2\n}"},
    {"object end closes an array", {A("l"), I(nullptr, 1), HE(), I("y", 2)}, "{\n  \"l\": [\n    1\n  ],\n  \"y\": 2\n}"},
    {"open containers end with the list", {H("data"), I("x", 1)}, "{\n  \"data\": {\n    \"x\": 1\n  }\n}"},
    {"scalars",
     {I("neg", -1), I("min", G_MININT32), B("two", 2), B("no", 0), S("null", nullptr), S("s", "q\"\\\n\xc3\xa9"),
      R("half", 0.5), R("tenth", 0.1), R("int", 2.0)},
     "{\n  \"neg\": -1,\n  \"min\": -2147483648,\n  \"two\": true,\n  \"no\": false,\n  \"null\": null,\n"
     "  \"s\": \"q\\\"\\\\\\n\xc3\xa9\",\n  \"half\": 0.5,\n  \"tenth\": 0.10000000000000001,\n  \"int\": 2.0\n}"},
    {"names of array items are ignored",
     {A("l"), I("ignored", 1), S("also", "x"), AE()},
     "{\n  \"l\": [\n    1,\n    \"x\"\n  ]\n}"},
    {"unnamed scalar at the top level writes nothing", {I(nullptr, 1)}, "{}"},
    {"unnamed scalar clears the fresh root", {I(nullptr, 1), H(nullptr), I("a", 5), HE(), I("b", 2)}, "{\n  \"b\": 2\n}"},
    {"empty containers", {A("a"), AE(), H("h"), HE()}, "{\n  \"a\": [],\n  \"h\": {}\n}"},
    {"a later duplicate name replaces the value", {I("a", 1), S("b", "x"), S("a", "y")}, "{\n  \"a\": \"y\",\n  \"b\": \"x\"\n}"},
    {"type above 8 or negative writes nothing", {Odd("x", 9), I("a", 5), Odd("y", -3)}, kA5},
    {"invalid UTF-8 string is not written", {S("bad", "\xff"), I("a", 5)}, kA5},
    {"invalid UTF-8 member name is not written", {I("\xc3", 1), I("a", 5)}, kA5},
    {"non-finite reals are not written", {R("nan", NAN), R("inf", INFINITY), I("a", 5)}, kA5},
    // A container that cannot become a member is skipped with everything up
    // to its matching end; the conversion goes on after it.
    {"unnamed array inside an object is skipped",
     {H("o"), A(nullptr), I(nullptr, 1), H("deep"), AE(), HE(), I("y", 2), HE(), I("a", 5)},
     "{\n  \"o\": {\n    \"y\": 2\n  },\n  \"a\": 5\n}"},
    {"unnamed object inside an object is skipped",
     {H("o"), H(nullptr), I("x", 1), A("z"), AE(), HE(), I("y", 2), HE()},
     "{\n  \"o\": {\n    \"y\": 2\n  }\n}"},
    {"unnamed array at the top level is skipped", {A(nullptr), I(nullptr, 1), A(nullptr), AE(), AE(), I("a", 5)}, kA5},
    {"second unnamed object at the root is skipped", {H(nullptr), I("a", 5), HE(), H(nullptr), I("b", 6), HE()}, kA5},
    {"container with an invalid UTF-8 name is skipped", {H("\xff"), I("x", 1), A("in"), AE(), HE(), I("a", 5)}, kA5},
    {"skipped container left open hides the rest", {A(nullptr), I(nullptr, 1), I("b", 2)}, "{}"},
    {"reopened root then nested objects",
     {H(nullptr), H("a"), H("b"), S("c", "d"), HE(), HE(), HE()},
     "{\n  \"a\": {\n    \"b\": {\n      \"c\": \"d\"\n    }\n  }\n}"},
};

// Adds nothing to the base class but the row type that GetParam returns.
class ConvertBlob : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ConvertBlob, WritesExactText) {
  List list{build(GetParam().items)};
  // Has to start as NULL, since a buffer that already holds a pointer is refused with
  // JSON_UTILS_ERROR_INVALID_BUFFER.
  char *text = nullptr;
  GError *error = nullptr;
  ASSERT_TRUE(json_utils_convert_blob(list.get(), &text, &error));
  EXPECT_EQ(error, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, GetParam().text);
  // The finished text belongs to the caller and is released with g_free.
  g_free(text);
}

// Cases are numbered by their position in the table, so inserting a row shifts the test names of
// the rows after it.
INSTANTIATE_TEST_SUITE_P(Lists, ConvertBlob, ::testing::ValuesIn(kWrites));

struct FailCase {
  const char *what;
  std::vector<Item> items;
  int code;
};

std::ostream &operator<<(std::ostream &os, const FailCase &c) { return os << c.what; }

// An end needs an open container other than the plain root. In "one end too many", the first two
// ends close "a" and "o", and the third finds nothing left to close. Type 0 fails the whole
// conversion even inside a skipped container, whereas types above 8 and negative ones merely write
// nothing, as the table of writes shows.
const FailCase kFailures[] = {
    {"end without an open container", {I("a", 1), HE()}, JSON_UTILS_ERROR_BAD_TYPE},
    {"end at once", {AE()}, JSON_UTILS_ERROR_BAD_TYPE},
    {"one end too many", {H("o"), A("a"), S("s", "x"), AE(), HE(), HE()}, JSON_UTILS_ERROR_BAD_TYPE},
    {"end closing the reopened root and one more", {H(nullptr), I("a", 1), HE(), HE()}, JSON_UTILS_ERROR_BAD_TYPE},
    {"type 0", {I("a", 1), Odd("x", 0)}, JSON_UTILS_ERROR_BAD_TYPE},
    {"type 0 inside a skipped container", {A(nullptr), Odd("x", 0), AE()}, JSON_UTILS_ERROR_BAD_TYPE},
};

// A separate fixture is needed because a parameterized suite has a single row type, and these rows
// carry an error code instead of a text.
class ConvertBlobFails : public ::testing::TestWithParam<FailCase> {};

// Whatever was built before the failure is released (the leak checker
// watches); no text is produced.
TEST_P(ConvertBlobFails, ReportsCodeAndLeavesBuffer) {
  List list{build(GetParam().items)};
  char *text = nullptr;
  GError *error = nullptr;
  EXPECT_FALSE(json_utils_convert_blob(list.get(), &text, &error));
  EXPECT_EQ(text, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, JSON_UTILS_ERROR, GetParam().code)) << error->message;
  g_error_free(error);
  // The same list is converted again, now with a NULL error: a caller may decline the report and
  // still gets FALSE.
  EXPECT_FALSE(json_utils_convert_blob(list.get(), &text, nullptr));
  // The lists fail behind the envelope as well. For the reopened root row the path differs: the
  // unnamed object is skipped up to its end, and the second end is then the one without a
  // container.
  EXPECT_FALSE(json_utils_convert(&text, 1, 0, "c", "m", list.get(), nullptr));
  EXPECT_EQ(text, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lists, ConvertBlobFails, ::testing::ValuesIn(kFailures));

// Expects the call to fail and returns the code of its error, after checking the domain. If the
// failure left no error, the result is -1, so the caller's comparison reports it instead of a null
// pointer being read here.
int error_code(gboolean (*write)(GList *, char **, GError **), GList *list, char **buffer) {
  GError *error = nullptr;
  EXPECT_FALSE(write(list, buffer, &error));
  if (error == nullptr) {
    return -1;
  }
  EXPECT_EQ(error->domain, JSON_UTILS_ERROR);
  // Copied out first, because the error is gone after the next line.
  int code = error->code;
  g_error_free(error);
  return code;
}

// This wrapper and the next give both converters one signature, although json_utils_convert takes
// its buffer first. Only then can one braced list hold both and error_code call either.
gboolean blob(GList *list, char **buffer, GError **error) { return json_utils_convert_blob(list, buffer, error); }
gboolean envelope(GList *list, char **buffer, GError **error) {
  return json_utils_convert(buffer, 1, 0, "c", "m", list, error);
}

// A NULL list gives JSON_UTILS_ERROR_INTERNAL whatever the buffer is. Only with a list present
// does a NULL buffer, or one that already holds a pointer, give JSON_UTILS_ERROR_INVALID_BUFFER.
TEST(ConvertArguments, ChecksListFirstThenBuffer) {
  List list{build({I("a", 1)})};
  // Kept in a second pointer, so the test can tell whether text was replaced and can release the
  // string in either case.
  char *held = g_strdup("held");
  char *text = held;
  for (auto write : {blob, envelope}) {
    EXPECT_EQ(error_code(write, list.get(), &text), JSON_UTILS_ERROR_INVALID_BUFFER);
    EXPECT_EQ(text, held);
    EXPECT_EQ(error_code(write, list.get(), nullptr), JSON_UTILS_ERROR_INVALID_BUFFER);
    EXPECT_EQ(error_code(write, nullptr, &text), JSON_UTILS_ERROR_INTERNAL);
    // Both arguments are bad here, so the code returned shows which check comes first.
    EXPECT_EQ(error_code(write, nullptr, nullptr), JSON_UTILS_ERROR_INTERNAL);
    char *empty = nullptr;
    EXPECT_EQ(error_code(write, nullptr, &empty), JSON_UTILS_ERROR_INTERNAL);
    EXPECT_EQ(empty, nullptr);
  }
  EXPECT_STREQ(text, "held");
  g_free(held);
}

// An element takes three links: name, value and type. The complete "a" gives three, and the loop
// adds one or two more, so the lists end after 4 or 5 links.
TEST(ConvertArguments, IncompleteLastTriple) {
  for (int links : {1, 2}) {
    List list{build({I("a", 1)})};
    // The list leaves its owner while links are appended and goes back before the conversion, so
    // it has one owner at a time.
    GList *l = list.release();
    l = g_list_append(l, g_strdup("b"));
    if (links == 2) {
      l = g_list_append(l, nullptr);
    }
    list.reset(l);
    char *text = nullptr;
    // The complete element in front does not help: the call fails as a whole and a is not written.
    EXPECT_EQ(error_code(blob, list.get(), &text), JSON_UTILS_ERROR_BAD_TYPE) << links;
    EXPECT_EQ(text, nullptr);
  }
}

// A real without its number is refused rather than read through NULL.
TEST(ConvertArguments, RealWithoutValue) {
  // The object "o" is left open, so the failure comes while a nested container is still being
  // built.
  List list{build({H("o"), I("a", 1)})};
  GList *l = list.release();
  l = g_list_append(l, g_strdup("r"));
  l = g_list_append(l, nullptr);
  // Third link of a triple put together by hand: the name "r", a NULL value, and the type packed
  // into the pointer itself.
  l = g_list_append(l, GINT_TO_POINTER(JSON_ELEMENT_REAL));
  list.reset(l);
  char *text = nullptr;
  EXPECT_EQ(error_code(blob, list.get(), &text), JSON_UTILS_ERROR_BAD_TYPE);
  EXPECT_EQ(error_code(envelope, list.get(), &text), JSON_UTILS_ERROR_BAD_TYPE);
  EXPECT_EQ(text, nullptr);
}

// The NULL list serves only to force a failure, because storing the new error is what trips over
// the one already there. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(ConvertDeathTest, FilledErrorOnFailureEndsTheProcess) {
  EXPECT_DEATH(
      {
        GError *error = g_error_new_literal(JSON_UTILS_ERROR, JSON_UTILS_ERROR_PARSE, "earlier");
        char *text = nullptr;
        json_utils_convert_blob(nullptr, &text, &error);
      },
      "json_utils_error_make_error: assertion failed: \\(\\*error == NULL\\)");
}

// A NULL context or method means that the member is left out, not written as null.
struct EnvelopeCase {
  int major;
  int minor;
  const char *context;
  const char *method;
  const char *text;
};

// The version is two integers joined by a dot, not a real number: -1 and 10 give "-1.10", with the
// final zero kept.
TEST(Convert, WritesEnvelopeThenMembers) {
  const EnvelopeCase cases[] = {
      {1, 2, "c", "m",
       "{\n  \"apiVersion\": \"1.2\",\n  \"context\": \"c\",\n  \"method\": \"m\",\n"
       "  \"data\": {\n    \"x\": 1\n  }\n}"},
      {1, 2, nullptr, "m", "{\n  \"apiVersion\": \"1.2\",\n  \"method\": \"m\",\n  \"data\": {\n    \"x\": 1\n  }\n}"},
      {3, 0, "c", nullptr, "{\n  \"apiVersion\": \"3.0\",\n  \"context\": \"c\",\n  \"data\": {\n    \"x\": 1\n  }\n}"},
      {-1, 10, nullptr, nullptr, "{\n  \"apiVersion\": \"-1.10\",\n  \"data\": {\n    \"x\": 1\n  }\n}"},
  };
  // One list serves all the rows, so a conversion must leave its list intact.
  List list{build({H("data"), I("x", 1), HE()})};
  for (const EnvelopeCase &c : cases) {
    char *text = nullptr;
    GError *error = nullptr;
    ASSERT_TRUE(json_utils_convert(&text, c.major, c.minor, c.context, c.method, list.get(), &error));
    EXPECT_EQ(error, nullptr);
    EXPECT_STREQ(text, c.text);
    g_free(text);
  }
}

// A replaced member keeps its place. The envelope writes method as "m" in third position, the list
// then sets it to "other" there, and n follows at the end.
TEST(Convert, ListMembersFollowTheEnvelopeAndMayReplaceIt) {
  List list{build({S("method", "other"), I("n", 1)})};
  char *text = nullptr;
  ASSERT_TRUE(json_utils_convert(&text, 1, 0, "c", "m", list.get(), nullptr));
  EXPECT_STREQ(text, "{\n  \"apiVersion\": \"1.0\",\n  \"context\": \"c\",\n  \"method\": \"other\",\n  \"n\": 1\n}");
  g_free(text);
}

// Behind the envelope the root is not fresh: an unnamed object start cannot
// become a member and is skipped with its contents.
TEST(Convert, UnnamedObjectStartIsSkipped) {
  // Given to json_utils_convert_blob, a list of this shape would reopen the root and write both x
  // and y.
  List list{build({H(nullptr), I("x", 1), HE(), I("y", 2)})};
  char *text = nullptr;
  ASSERT_TRUE(json_utils_convert(&text, 1, 0, nullptr, nullptr, list.get(), nullptr));
  EXPECT_STREQ(text, "{\n  \"apiVersion\": \"1.0\",\n  \"y\": 2\n}");
  g_free(text);
}

// Builds "d" as arrays nested one inside the other, converts them, and has jansson parse the text
// so that the levels can be counted.
TEST(Convert, DeepListWithoutRecursionInTheCore) {
  // With the root object this is the deepest document jansson reads back.
  constexpr int kDepth = JSON_PARSER_MAX_DEPTH - 1;
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  // The outermost array needs a name, since an unnamed array at the top level is skipped with its
  // contents.
  json_utils_builder_add(&builder, "d", nullptr, JSON_ELEMENT_ARRAY);
  // Starts at 1 because "d" is already the first level; with a depth of 3 the loop would add two
  // arrays.
  for (int i = 1; i < kDepth; ++i) {
    json_utils_builder_add(&builder, nullptr, nullptr, JSON_ELEMENT_ARRAY);
  }
  for (int i = 0; i < kDepth; ++i) {
    json_utils_builder_add(&builder, nullptr, nullptr, JSON_ELEMENT_ARRAY_END);
  }
  List list{json_utils_builder_finish(&builder)};
  char *text = nullptr;
  ASSERT_TRUE(json_utils_convert_blob(list.get(), &text, nullptr));
  json_t *parsed = json_loads(text, 0, nullptr);
  ASSERT_NE(parsed, nullptr);
  json_t *level = json_object_get(parsed, "d");
  int depth = 0;
  while (json_is_array(level)) {
    ++depth;
    // The innermost array is empty. It has been counted by now, and the NULL set here ends the
    // loop. The elements are borrowed from parsed, so only parsed is released.
    level = json_array_size(level) == 1 ? json_array_get(level, 0) : nullptr;
  }
  EXPECT_EQ(depth, kDepth);
  json_decref(parsed);
  g_free(text);
}

// jansson's allocator, made to fail on request, shows what the writer does
// when jansson runs out of memory.
class JanssonOutOfMemory : public ::testing::Test {
 protected:
  // The counters are static because jansson takes plain function pointers, which cannot carry a
  // fixture object.
  static inline long calls = 0;
  // Calls are numbered from 0, so -1 matches none of them.
  static inline long fail_at = -1;
  // Fails exactly the call numbered fail_at and serves the later ones again, so a run meets one
  // isolated failure.
  static void *counting_malloc(size_t size) {
    if (calls++ == fail_at) {
      return nullptr;
    }
    return std::malloc(size);
  }
  void SetUp() override {
    calls = 0;
    fail_at = -1;
    json_set_alloc_funcs(counting_malloc, std::free);
  }
  // The allocator setting is global to the process, so it has to be put back before other tests
  // use jansson.
  void TearDown() override { json_set_alloc_funcs(std::malloc, std::free); }

  // Runs one conversion with allocation fail (or none, -1) failing; returns
  // the allocations it made.
  long run(long fail, gboolean *ok, char **text, GError **error) {
    calls = 0;
    fail_at = fail;
    *ok = json_utils_convert(text, 1, 0, "ctx", "m", list_.get(), error);
    // Switched off at once, so that jansson calls made after the conversion cannot fail.
    fail_at = -1;
    return calls;
  }

  // Mixes nested containers with string, real, integer and boolean values, so that failures can
  // strike at many different points. The same list is used for each run of a test.
  List list_{build({H("data"), S("s", "text"), R("r", 1.5), A("a"), I(nullptr, 1), H(nullptr), B("b", 1), HE(), AE(),
                    HE(), I("n", 3)})};
};

TEST_F(JanssonOutOfMemory, NoTextFromJanssonIsAnInternalError) {
  gboolean ok = FALSE;
  char *text = nullptr;
  GError *error = nullptr;
  // A run without a failure gives the number of allocations, which the next run uses to aim at the
  // last one.
  long total = run(-1, &ok, &text, &error);
  ASSERT_TRUE(ok);
  g_free(text);
  // Without this reset the second run would be refused for its buffer and never reach the
  // allocation meant to fail.
  text = nullptr;
  // The last allocation is jansson's copy of the finished text.
  run(total - 1, &ok, &text, &error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, JSON_UTILS_ERROR, JSON_UTILS_ERROR_INTERNAL));
  g_error_free(error);
}

// Any single failing allocation ends in either some text or an internal
// error, never a crash, a leak or a reported success without text.
TEST_F(JanssonOutOfMemory, EveryFailingAllocationIsSurvived) {
  gboolean ok = FALSE;
  char *text = nullptr;
  GError *error = nullptr;
  long total = run(-1, &ok, &text, &error);
  g_free(text);
  // Each allocation of the undisturbed run gets its turn, from the first, 0, to the last, total -
  // 1.
  for (long k = 0; k < total; ++k) {
    text = nullptr;
    error = nullptr;
    run(k, &ok, &text, &error);
    // Success requires only that some text came back. Its content is not compared, so a text that
    // lacks members passes too.
    if (ok) {
      EXPECT_NE(text, nullptr) << k;
      EXPECT_EQ(error, nullptr) << k;
      g_free(text);
    } else {
      EXPECT_EQ(text, nullptr) << k;
      ASSERT_NE(error, nullptr) << k;
      EXPECT_EQ(error->code, JSON_UTILS_ERROR_INTERNAL) << k;
      g_error_free(error);
    }
  }
}

}  // namespace
