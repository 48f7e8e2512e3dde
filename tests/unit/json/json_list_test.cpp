// Element lists: appending triples, copying trees into lists, releasing lists.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cstring>
#include <string>
#include <vector>

#include "json_utils.h"
#include "support/element_lists.h"
#include "support/owners.h"

namespace {

using varnix_test::build;
using varnix_test::I;
using varnix_test::List;
using varnix_test::parse;
using varnix_test::S;
using varnix_test::Tree;
using varnix_test::Triple;
using varnix_test::triples;

// One element takes three list nodes: name, value, type. Integers and types are stored in the data
// pointer itself, so they need no allocation and must be read with GPOINTER_TO_INT.
TEST(AppendElement, IntegerIsHeldInTheSlot) {
  int five = 5;
  List list{json_utils_add_element_to_json_elements_list(nullptr, "a", &five, JSON_ELEMENT_INTEGER)};
  ASSERT_EQ(g_list_length(list.get()), 3u);
  EXPECT_STREQ(static_cast<const char *>(list->data), "a");
  EXPECT_EQ(GPOINTER_TO_INT(list->next->data), 5);
  EXPECT_EQ(GPOINTER_TO_INT(list->next->next->data), JSON_ELEMENT_INTEGER);
}

TEST(AppendElement, CopiesNamesStringsRealsAnd64BitIntegers) {
  char name[] = "name";
  char text[] = "text";
  double real = 1.25;
  // This is 2 to the power of 32, one more than 32 bits can hold. Cut down to 32 bits it would
  // become 0, so the expected w4294967296 proves that the full width is kept.
  gint64 wide = G_GINT64_CONSTANT(4294967296);
  List list{json_utils_add_element_to_json_elements_list(nullptr, name, text, JSON_ELEMENT_STRING)};
  // release() gives up the head before the call and reset() takes the returned one. With get()
  // instead, reset() would release the old list, whose head is the very one returned.
  list.reset(json_utils_add_element_to_json_elements_list(list.release(), name, &real, JSON_ELEMENT_REAL));
  list.reset(json_utils_add_element_to_json_elements_list(list.release(), name, &wide, JSON_ELEMENT_INT64));
  EXPECT_NE(list->data, static_cast<void *>(name));
  EXPECT_NE(list->next->data, static_cast<void *>(text));
  // Values sit at index 3 * k + 1, so the second triple's value is node 4 and the third's is node
  // 7. A different address shows that the number was copied into storage of its own.
  EXPECT_NE(g_list_nth_data(list.get(), 4), static_cast<void *>(&real));
  EXPECT_NE(g_list_nth_data(list.get(), 7), static_cast<void *>(&wide));
  // Changing the sources after the appends shows that the contents are independent too, not just
  // the addresses.
  name[0] = 'X';
  text[0] = 'X';
  real = -3.0;
  wide = 0;
  EXPECT_EQ(triples(list.get()), (std::vector<Triple>{{"name", "\"text\"", JSON_ELEMENT_STRING},
                                                      {"name", "r1.250000", JSON_ELEMENT_REAL},
                                                      {"name", "w4294967296", JSON_ELEMENT_INT64}}));
}

TEST(AppendElement, StoresEachTypeAsSpecified) {
  // A boolean keeps the integer it was given: 2 stays 2 and is not reduced to 1.
  int two = 2;
  int minus = -1;
  double half = 0.5;
  // The magnitude is 2 to the power of 53 plus 1, which a double cannot represent. A detour
  // through a real would change the last digit.
  gint64 wide = G_GINT64_CONSTANT(-9007199254740993);
  int junk = 77;
  GList *list = nullptr;
  list = json_utils_add_element_to_json_elements_list(list, "b", &two, JSON_ELEMENT_BOOLEAN);
  list = json_utils_add_element_to_json_elements_list(list, "i", &minus, JSON_ELEMENT_INTEGER);
  // A string is the one value type that accepts NULL; it stands for JSON null.
  list = json_utils_add_element_to_json_elements_list(list, "n", nullptr, JSON_ELEMENT_STRING);
  list = json_utils_add_element_to_json_elements_list(list, "r", &half, JSON_ELEMENT_REAL);
  list = json_utils_add_element_to_json_elements_list(list, "w", &wide, JSON_ELEMENT_INT64);
  // Start and end triples ignore the value they are given.
  list = json_utils_add_element_to_json_elements_list(list, "a", &junk, JSON_ELEMENT_ARRAY);
  list = json_utils_add_element_to_json_elements_list(list, nullptr, "x", JSON_ELEMENT_ARRAY_END);
  list = json_utils_add_element_to_json_elements_list(list, "h", "x", JSON_ELEMENT_HASH);
  list = json_utils_add_element_to_json_elements_list(list, nullptr, &junk, JSON_ELEMENT_HASH_END);
  // Type numbers outside the format keep no value, so nothing can leak.
  list = json_utils_add_element_to_json_elements_list(list, "t0", "x", static_cast<json_element_type>(0));
  list = json_utils_add_element_to_json_elements_list(list, "t10", "x", static_cast<json_element_type>(10));
  list = json_utils_add_element_to_json_elements_list(list, "t-1", "x", static_cast<json_element_type>(-1));
  // From here owned releases the nodes, and list is only a plain pointer for reading.
  List owned{list};
  EXPECT_EQ(triples(list), (std::vector<Triple>{
                               {"b", "2", JSON_ELEMENT_BOOLEAN},
                               {"i", "-1", JSON_ELEMENT_INTEGER},
                               {"n", "NULL", JSON_ELEMENT_STRING},
                               {"r", "r0.500000", JSON_ELEMENT_REAL},
                               {"w", "w-9007199254740993", JSON_ELEMENT_INT64},
                               {"a", "NULL", JSON_ELEMENT_ARRAY},
                               {nullptr, "NULL", JSON_ELEMENT_ARRAY_END},
                               {"h", "NULL", JSON_ELEMENT_HASH},
                               {nullptr, "NULL", JSON_ELEMENT_HASH_END},
                               {"t0", "NULL", 0},
                               {"t10", "NULL", 10},
                               {"t-1", "NULL", -1},
                           }));
}

TEST(AppendElement, ReturnsTheSameHead) {
  int one = 1;
  GList *list = json_utils_add_element_to_json_elements_list(nullptr, nullptr, &one, JSON_ELEMENT_INTEGER);
  GList *again = json_utils_add_element_to_json_elements_list(list, nullptr, &one, JSON_ELEMENT_INTEGER);
  // Appending to a list that has nodes must not change its head, so other pointers to it stay
  // valid. Only the first append, to NULL, yields a new head.
  EXPECT_EQ(again, list);
  EXPECT_EQ(g_list_length(list), 6u);
  // A NULL name is stored as NULL, as array members and end triples need.
  EXPECT_EQ(list->data, nullptr);
  free_json_elements_list(list);
}

TEST(AppendElementDeathTest, NumberWithoutValueEndsTheProcess) {
  // These four types are read through the value pointer, so each must reject NULL.
  // JSON_ELEMENT_STRING is left out because NULL is valid there.
  for (json_element_type type : {JSON_ELEMENT_INTEGER, JSON_ELEMENT_BOOLEAN, JSON_ELEMENT_REAL, JSON_ELEMENT_INT64}) {
    EXPECT_DEATH(json_utils_add_element_to_json_elements_list(nullptr, "x", nullptr, type),
                 "src/json_utils\\.cpp:[0-9]+:.*assertion failed: \\(value != NULL\\)")
        << type;
  }
}

TEST(FreeList, NullDoesNothing) { free_json_elements_list(nullptr); }

// The leak checker shows that everything owned is released, and that a
// value the list does not own is left alone.
TEST(FreeList, IncompleteLastTripleReleasesItsNameOnly) {
  GList *list = build({I("a", 1)});
  // Four nodes: one whole triple and a lone name. The name was allocated with g_strdup and must be
  // released although no value or type follows it.
  list = g_list_append(list, g_strdup("dangling"));
  free_json_elements_list(list);

  // Static storage must not be passed to g_free, so releasing it by mistake would show up as an
  // invalid free.
  static char not_owned[] = "static";
  list = build({S("s", "x")});
  list = g_list_append(list, g_strdup("name"));
  // Now there are five nodes, with a name and a value but no type. Only the type tells whether a
  // value is owned, so without it the value has to be left alone.
  list = g_list_append(list, not_owned);
  free_json_elements_list(list);
}

// 100000 triples make 300000 nodes, each triple with its own copy of name and text. A release that
// recursed per node could exhaust the stack. The builder keeps the tail, so filling the list does
// not need a walk for every add.
TEST(FreeList, LongListIsReleasedWithoutRecursion) {
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  for (int i = 0; i < 100000; ++i) {
    json_utils_builder_add(&builder, "k", "v", JSON_ELEMENT_STRING);
  }
  free_json_elements_list(json_utils_builder_finish(&builder));
}

// Follows one small document all the way: two containers give a start and an end triple each, and
// the two numbers and the null one triple each, 2 * 2 + 3 = 7. The null becomes a string with a
// NULL value, which the writer turns back into null.
TEST(TreeToList, SevenTripleExample) {
  Tree tree = parse("{\"a\":[1,2],\"b\":null}");
  List list{json_utils_tree_element_to_json_element(nullptr, tree.get())};
  EXPECT_EQ(triples(list.get()), (std::vector<Triple>{
                                     {nullptr, "NULL", JSON_ELEMENT_HASH},
                                     {"a", "NULL", JSON_ELEMENT_ARRAY},
                                     {nullptr, "1", JSON_ELEMENT_INTEGER},
                                     {nullptr, "2", JSON_ELEMENT_INTEGER},
                                     {nullptr, "NULL", JSON_ELEMENT_ARRAY_END},
                                     {"b", "NULL", JSON_ELEMENT_STRING},
                                     {nullptr, "NULL", JSON_ELEMENT_HASH_END},
                                 }));
  char *text = nullptr;
  // Here the list starts with an unnamed hash, which becomes the root object itself.
  ASSERT_TRUE(json_utils_convert_blob(list.get(), &text, nullptr));
  EXPECT_STREQ(text,
               "{\n"
               "  \"a\": [\n"
               "    1,\n"
               "    2\n"
               "  ],\n"
               "  \"b\": null\n"
               "}");
  g_free(text);
}

TEST(TreeToList, EveryTypeIsCopied) {
  Tree tree = parse("[true,false,\"s\",2.5,-7,{\"o\":{}},[]]");
  List list{json_utils_tree_element_to_json_element(nullptr, tree.get())};
  // The tree is released before the list is read. A list that borrowed the string "s" or the name
  // "o" would now point to freed memory.
  tree.reset();
  // Booleans appear as 1 and 0, and the empty object and the empty array still give a start and an
  // end triple each, thirteen triples in all.
  EXPECT_EQ(triples(list.get()), (std::vector<Triple>{
                                     {nullptr, "NULL", JSON_ELEMENT_ARRAY},
                                     {nullptr, "1", JSON_ELEMENT_BOOLEAN},
                                     {nullptr, "0", JSON_ELEMENT_BOOLEAN},
                                     {nullptr, "\"s\"", JSON_ELEMENT_STRING},
                                     {nullptr, "r2.500000", JSON_ELEMENT_REAL},
                                     {nullptr, "-7", JSON_ELEMENT_INTEGER},
                                     {nullptr, "NULL", JSON_ELEMENT_HASH},
                                     {"o", "NULL", JSON_ELEMENT_HASH},
                                     {nullptr, "NULL", JSON_ELEMENT_HASH_END},
                                     {nullptr, "NULL", JSON_ELEMENT_HASH_END},
                                     {nullptr, "NULL", JSON_ELEMENT_ARRAY},
                                     {nullptr, "NULL", JSON_ELEMENT_ARRAY_END},
                                     {nullptr, "NULL", JSON_ELEMENT_ARRAY_END},
                                 }));
}

TEST(TreeToList, AppendsAfterTheGivenList) {
  GList *list = build({I("first", 1)});
  Tree tree = parse("{\"x\":\"y\"}");
  tree_element *x = tree_element_find_element_by_name(tree.get(), "x");
  // Passes an inner element instead of the root, so its name "x" has to come along and no
  // enclosing hash may appear.
  GList *head = json_utils_tree_element_to_json_element(list, x);
  // The returned head is the list passed in, so one owner for head covers the old and the new
  // nodes. Releasing list as well would free them twice.
  EXPECT_EQ(head, list);
  List owned{head};
  EXPECT_EQ(triples(head),
            (std::vector<Triple>{{"first", "1", JSON_ELEMENT_INTEGER}, {"x", "\"y\"", JSON_ELEMENT_STRING}}));
}

// The element's own siblings are not part of it.
TEST(TreeToList, SiblingsOfTheElementAreNotCopied) {
  Tree tree = parse("{\"a\":{\"in\":1},\"b\":2,\"c\":[3]}");
  tree_element *a = tree_element_find_element_by_name(tree.get(), "a");
  // Makes sure that "a" really has a sibling; otherwise the check below would pass without proving
  // anything.
  ASSERT_NE(a->next, nullptr);
  List list{json_utils_tree_element_to_json_element(nullptr, a)};
  EXPECT_EQ(triples(list.get()), (std::vector<Triple>{{"a", "NULL", JSON_ELEMENT_HASH},
                                                      {"in", "1", JSON_ELEMENT_INTEGER},
                                                      {nullptr, "NULL", JSON_ELEMENT_HASH_END}}));
  tree_element *b = tree_element_find_element_by_name(tree.get(), "b");
  // reset() releases the list of "a" after the new one has been made. "b" is a plain number
  // followed by "c", so a copy that ran on along next would add the array.
  list.reset(json_utils_tree_element_to_json_element(nullptr, b));
  EXPECT_EQ(triples(list.get()), (std::vector<Triple>{{"b", "2", JSON_ELEMENT_INTEGER}}));
}

// A NULL element hands the caller's list back rather than losing it.
TEST(TreeToList, NullElementKeepsTheList) {
  EXPECT_EQ(json_utils_tree_element_to_json_element(nullptr, nullptr), nullptr);
  GList *list = build({I("a", 1)});
  // Callers assign the result back to their list variable, as AddTreeCopiesLikeTheListConversion
  // does. Returning NULL here would lose the nodes already collected.
  EXPECT_EQ(json_utils_tree_element_to_json_element(list, nullptr), list);
  EXPECT_EQ(g_list_length(list), 3u);
  free_json_elements_list(list);
}

TEST(TreeToList, UnknownTypesAddNothing) {
  tree_element *odd = tree_element_create(nullptr);
  odd->type = static_cast<json_element_type>(42);
  // With no list given and nothing to copy, the result stays NULL.
  EXPECT_EQ(json_utils_tree_element_to_json_element(nullptr, odd), nullptr);
  // Trees hold no 64-bit integers (the parser makes reals of them): a tree
  // element of that type is not copied either.
  odd->type = JSON_ELEMENT_INT64;
  EXPECT_EQ(json_utils_tree_element_to_json_element(nullptr, odd), nullptr);
  odd->type = static_cast<json_element_type>(42);

  // Inside a container such an element is passed over, its siblings are not.
  Tree tree = parse("[1,2]");
  auto *first = static_cast<tree_element *>(tree->value);
  // Links odd between the two numbers, giving 1, odd, 2. Its next is set first, because
  // overwriting first->next would otherwise lose the way to 2. From then on odd is part of the
  // tree and goes with it.
  odd->next = first->next;
  first->next = odd;
  List list{json_utils_tree_element_to_json_element(nullptr, tree.get())};
  // Seeing 2 behind 1 shows that the copy went on past the unknown element, and the array end
  // shows that the container was still closed.
  EXPECT_EQ(triples(list.get()), (std::vector<Triple>{{nullptr, "NULL", JSON_ELEMENT_ARRAY},
                                                      {nullptr, "1", JSON_ELEMENT_INTEGER},
                                                      {nullptr, "2", JSON_ELEMENT_INTEGER},
                                                      {nullptr, "NULL", JSON_ELEMENT_ARRAY_END}}));
  // The tree's release is not under test here and reads the type as an
  // enumerator, so the element gets a valid type before it goes.
  odd->type = JSON_ELEMENT_INTEGER;
}

// Gives the reference text for the round trips, made by jansson without the tree or list code. The
// indent of 2 matches the layout json_utils_convert_blob writes, so the strings can be compared
// directly.
std::string jansson_text(const std::string &json) {
  json_t *value = json_loads(json.c_str(), 0, nullptr);
  EXPECT_NE(value, nullptr);
  char *text = json_dumps(value, JSON_INDENT(2) | JSON_PRESERVE_ORDER);
  // json_dumps returns NULL on failure, and a std::string must not be built from NULL. The
  // placeholder makes the comparison fail with a readable text instead.
  std::string out = text != nullptr ? text : "<no text>";
  // jansson allocates the text with malloc by default, so it goes to free() and not to g_free()
  // like the texts of json_utils_convert_blob.
  free(text);
  json_decref(value);
  return out;
}

// Parsing, copying into a list and writing give back the document jansson
// itself would write.
void expect_round_trip(const std::string &json, size_t expected_triples) {
  Tree tree{json_utils_parse_string(json.c_str(), nullptr)};
  ASSERT_NE(tree, nullptr);
  List list{json_utils_tree_element_to_json_element(nullptr, tree.get())};
  // The caller passes a count worked out from the document, and each triple has three nodes. This
  // catches extra or missing triples before the text is compared.
  EXPECT_EQ(g_list_length(list.get()), 3 * expected_triples);
  char *text = nullptr;
  ASSERT_TRUE(json_utils_convert_blob(list.get(), &text, nullptr));
  EXPECT_EQ(text, jansson_text(json));
  g_free(text);
}

// Mixes an escaped letter and a newline, the smallest 32-bit integer, a real with no exact binary
// form, and empty and nested containers. The 31 triples are 2 for the root, 6 for the plain
// members, 17 for "a" and 6 for "o".
TEST(TreeToList, RoundTripOfMixedDocument) {
  expect_round_trip(
      "{\"s\":\"t\\u00e9xt\\n\",\"i\":-2147483648,\"r\":0.1,\"t\":true,\"f\":false,\"n\":null,"
      "\"a\":[[],{},[1,[2,{\"k\":[3]}]]],\"o\":{\"p\":{\"q\":{}}}}",
      31);
}

TEST(TreeToList, RoundTripOfDeepestNesting) {
  std::string json = "{\"d\":";
  // The object itself is one level of the parser's limit.
  const int arrays = JSON_PARSER_MAX_DEPTH - 1;
  // Opens and closes the same number of arrays; three of them would give {"d":[[[]]]}.
  json += std::string(arrays, '[') + std::string(arrays, ']') + "}";
  // Two triples for the object and two for each array: with three arrays, 2 + 2 * 3 = 8.
  expect_round_trip(json, 2 + 2 * arrays);
}

TEST(TreeToList, RoundTripOfDeepObjects) {
  std::string json;
  const int depth = JSON_PARSER_MAX_DEPTH;
  // Runs depth - 1 times because the innermost {} is the last level. A depth of 3 gives
  // {"k":{"k":{}}}, which is 2 * 3 = 6 triples.
  for (int i = 0; i < depth - 1; ++i) {
    json += "{\"k\":";
  }
  json += "{}" + std::string(depth - 1, '}');
  expect_round_trip(json, 2 * depth);
}

TEST(TreeToList, RoundTripOfWideArray) {
  std::string json = "{\"v\":[";
  for (int i = 0; i < 30000; ++i) {
    // The last number is followed by the closing brackets instead of a comma. The digits repeat
    // from 0 to 9, so a swap of neighbours would alter the text.
    json += std::to_string(i % 10) + (i + 1 < 30000 ? "," : "]}");
  }
  // One triple per number, plus the start and end of the object and of the array: 30004 triples,
  // or 90012 nodes.
  expect_round_trip(json, 30000 + 4);
}

}  // namespace
