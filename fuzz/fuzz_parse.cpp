// The parser: any text into json_utils_parse_string and
// json_utils_parse_string_info. Both must agree with each other and with
// jansson, and a parsed tree must survive the way back: tree -> element list
// -> JSON text -> tree gives the same tree again.
//
// On every input, one of the two parsers, picked by the input, agrees with
// jansson on whether the text is JSON; a text it refuses gets the error code
// (json_utils_parse_string) or jansson's error text and place
// (json_utils_parse_string_info). A parsed tree has the shape of a parsed
// tree and its element list the right length, and it comes back the same one
// of three ways, again picked by the input: an object's list written by
// json_utils_convert_blob, or any document inside a wrapping array member
// written by json_utils_convert_blob or as the data of a json_utils_convert
// response. Also sampled: the other parser on a text that parses (one input
// in four; both trees must be the same), and writing the tree read back a
// second time (one in four of the first way; the same text).
#include <jansson.h>

#include "fuzz_support.h"
#include "json_utils.h"
#include "tree_element.h"
#include "varnix_error.h"

using varnix_fuzz::fail;
using varnix_fuzz::Picks;
using varnix_fuzz::trees_equal;

namespace {

// The nesting that jansson's parser accepts.
constexpr size_t kParserDepth = 2048;

// Every element of a parsed tree is its own root and only object members
// carry names; returns the number of elements and of containers.
void check_shape(const tree_element *element, bool in_object, size_t *elements, size_t *containers, size_t depth,
                 size_t *max_depth) {
  if (depth > *max_depth) *max_depth = depth;
  for (; element != nullptr; element = element->next) {
    ++*elements;
    FUZZ_CHECK(element->root == element);
    FUZZ_CHECK(in_object ? element->name != nullptr : element->name == nullptr);
    FUZZ_CHECK(element->type >= JSON_ELEMENT_INTEGER && element->type <= JSON_ELEMENT_HASH &&
               element->type != JSON_ELEMENT_ARRAY_END);
    if (element->type == JSON_ELEMENT_REAL) FUZZ_CHECK(element->value != nullptr);
    if (element->type == JSON_ELEMENT_BOOLEAN)
      FUZZ_CHECK(element->value == GINT_TO_POINTER(0) || element->value == GINT_TO_POINTER(1));
    if (element->type == JSON_ELEMENT_ARRAY || element->type == JSON_ELEMENT_HASH) {
      ++*containers;
      check_shape(static_cast<const tree_element *>(element->value), element->type == JSON_ELEMENT_HASH, elements,
                  containers, depth + 1, max_depth);
    }
  }
}

size_t list_length(GList *list) { return g_list_length(list); }

// Writes list with json_utils_convert_blob, which must succeed, and parses
// the text again, which must succeed too.
tree_element *write_and_reparse(GList *list, char **text_out) {
  char *text = nullptr;
  GError *error = nullptr;
  if (!json_utils_convert_blob(list, &text, &error))
    fail("json_utils_convert_blob refused a parsed tree's list", error->message);
  FUZZ_CHECK(error == nullptr);
  FUZZ_CHECK(text != nullptr);
  tree_element *again = json_utils_parse_string(text, nullptr);
  if (again == nullptr) fail("the written text does not parse", text);
  *text_out = text;
  return again;
}

// The single child of the member "data" of a parsed document.
const tree_element *data_item(const tree_element *document) {
  const tree_element *data = tree_element_find_element_by_name(const_cast<tree_element *>(document), "data");
  FUZZ_CHECK(data != nullptr && data->type == JSON_ELEMENT_ARRAY);
  const auto *item = static_cast<const tree_element *>(data->value);
  FUZZ_CHECK(item != nullptr && item->next == nullptr);
  return item;
}

// The way back for an object: its list written as it is, where its unnamed
// start reopens the root object.
void round_trip_top(tree_element *tree, GList *list, size_t depth, Picks &picks) {
  char *text = nullptr;
  tree_element *again = write_and_reparse(list, &text);
  if (!trees_equal(tree, again)) fail("round trip changed the document", text);
  // Writing is stable: the second tree writes the same text. (Sampled, and
  // skipped for deep documents, whose indented text grows with the square of
  // the depth.)
  if (depth <= 256 && picks.one_in(4)) {
    GList *list2 = json_utils_tree_element_to_json_element(nullptr, again);
    char *text2 = nullptr;
    FUZZ_CHECK(json_utils_convert_blob(list2, &text2, nullptr));
    if (strcmp(text, text2) != 0) fail("writing the same tree twice gave two texts", text2);
    g_free(text2);
    free_json_elements_list(list2);
  }
  tree_element_free(again);
  g_free(text);
}

// The way back for any document inside an array member, {"data": [doc]}:
// written by json_utils_convert_blob, or as the data of a response document
// by json_utils_convert.
void round_trip_wrapped(tree_element *tree, GList *wrapped, bool response) {
  char *text = nullptr;
  tree_element *again;
  if (!response) {
    again = write_and_reparse(wrapped, &text);
    if (!trees_equal(tree, data_item(again))) fail("round trip through a wrapping array changed the document", text);
  } else {
    GError *error = nullptr;
    if (!json_utils_convert(&text, 1, 2, "ctx", "m", wrapped, &error))
      fail("json_utils_convert refused a parsed tree's list", error->message);
    again = json_utils_parse_string(text, nullptr);
    if (again == nullptr) fail("the response document does not parse", text);
    const auto *first = static_cast<const tree_element *>(again->value);
    FUZZ_CHECK(first != nullptr && g_strcmp0(first->name, "apiVersion") == 0 &&
               g_strcmp0(static_cast<const char *>(first->value), "1.2") == 0);
    if (!trees_equal(tree, data_item(again))) fail("round trip through json_utils_convert changed the document", text);
  }
  tree_element_free(again);
  g_free(text);
}

void round_trip(tree_element *tree, Picks &picks) {
  size_t elements = 0, containers = 0, depth = 0;
  FUZZ_CHECK(tree->name == nullptr && tree->next == nullptr);
  FUZZ_CHECK(tree->type == JSON_ELEMENT_HASH || tree->type == JSON_ELEMENT_ARRAY);
  // depth counts the containers around the deepest scalar or empty one.
  check_shape(tree, false, &elements, &containers, 0, &depth);

  GList *list = json_utils_tree_element_to_json_element(nullptr, tree);
  // One triple per element and one more per container for its end.
  FUZZ_CHECK(list_length(list) == 3 * (elements + containers));

  // One way back per document, picked by the input. The wrapping adds two
  // levels, which the parser must still accept: deeper objects only go the
  // first way, deeper arrays none.
  bool is_object = tree->type == JSON_ELEMENT_HASH;
  bool can_wrap = depth + 2 <= kParserDepth;
  size_t way = !can_wrap ? 0 : is_object ? picks.below(3) : 1 + picks.below(2);
  if (way == 0) {
    if (is_object) round_trip_top(tree, list, depth, picks);
    free_json_elements_list(list);
    return;
  }
  GList *wrapped = json_utils_add_element_to_json_elements_list(nullptr, "data", nullptr, JSON_ELEMENT_ARRAY);
  wrapped = g_list_concat(wrapped, list);
  wrapped = json_utils_add_element_to_json_elements_list(wrapped, nullptr, nullptr, JSON_ELEMENT_ARRAY_END);
  round_trip_wrapped(tree, wrapped, way == 2);
  free_json_elements_list(wrapped);
}

// One of the two parsers on text; reports its refusal through the checks
// that fit it. Returns the tree, or NULL for a refused text.
tree_element *parse_checked(const char *text, bool with_place, const json_t *reference, const json_error_t &jerror) {
  tree_element *tree;
  if (with_place) {
    char *error_text = nullptr;
    int line = -77, column = -77, position = -77;
    tree = json_utils_parse_string_info(text, &error_text, &line, &column, &position);
    FUZZ_CHECK((tree == nullptr) == (reference == nullptr), text);
    if (tree == nullptr) {
      FUZZ_CHECK(error_text != nullptr && strcmp(error_text, jerror.text) == 0, text);
      FUZZ_CHECK(line == jerror.line && column == jerror.column && position == jerror.position, text);
      g_free(error_text);
    } else {
      FUZZ_CHECK(error_text == nullptr && line == -77 && column == -77 && position == -77, text);
    }
  } else {
    GError *error = nullptr;
    tree = json_utils_parse_string(text, &error);
    FUZZ_CHECK((tree == nullptr) == (reference == nullptr), text);
    if (tree == nullptr) {
      FUZZ_CHECK(error != nullptr && error->domain == JSON_UTILS_ERROR && error->code == JSON_UTILS_ERROR_PARSE);
      g_error_free(error);
    } else {
      FUZZ_CHECK(error == nullptr);
    }
  }
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  varnix_fuzz::setup_glib();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The input up to its first zero byte, as a C text.
  std::string text(reinterpret_cast<const char *>(data), size);
  const char *c_text = text.c_str();
  Picks picks = Picks::of_input(data, size);

  json_error_t jerror;
  json_t *reference = json_loads(c_text, 0, &jerror);

  // One parser per input, picked by the input; the other one as well on one
  // in four of the texts that parse, where both trees must be the same.
  bool with_place = picks.one_in(2);
  tree_element *tree = parse_checked(c_text, with_place, reference, jerror);
  if (tree != nullptr && picks.one_in(4)) {
    tree_element *other = parse_checked(c_text, !with_place, reference, jerror);
    FUZZ_CHECK(trees_equal(tree, other));
    tree_element_free(other);
  }
  json_decref(reference);
  if (tree == nullptr) return 0;

  round_trip(tree, picks);
  tree_element_free(tree);
  return 0;
}
