// JSON text to trees: jansson parses, and its values are copied into
// tree_element nodes. The document is released in one piece once the tree
// is made: its memory is then one free region that the next allocations
// (the method's result list) reuse whole. Released value by value while
// the tree grows, it would leave holes between the tree's nodes that fit
// little else.
#define VARNIX_SOURCE_UNIT "src/json_utils.cpp"

#include <jansson.h>
#include <stdint.h>
#include <string.h>

#include "internal/fatal.h"
#include "internal/stack.h"
#include "json/jansson_owner.h"
#include "json_utils.h"

namespace {

using varnix::JsonOwned;

double *new_real(double number) {
  auto *real = static_cast<double *>(g_malloc(sizeof(double)));
  *real = number;
  return real;
}

// A copy of length bytes and the NUL after them.
char *copy_text(const char *text, size_t length) {
  auto *copy = static_cast<char *>(g_malloc(length + 1));
  memcpy(copy, text, length + 1);
  return copy;
}

// An element for one jansson value, as tree_element_create(NULL) makes it
// and then filled in: every field is written here, so no zero-filling is
// needed. Containers get their type only; their children are linked in by
// the walk.
tree_element *element_for(const json_t *value, char *name) {
  auto *element = static_cast<tree_element *>(g_malloc(sizeof(tree_element)));
  element->root = element;
  element->name = name;
  element->value = nullptr;
  element->next = nullptr;
  switch (json_typeof(value)) {
    case JSON_OBJECT:
      element->type = JSON_ELEMENT_HASH;
      break;
    case JSON_ARRAY:
      element->type = JSON_ELEMENT_ARRAY;
      break;
    case JSON_STRING:
      element->type = JSON_ELEMENT_STRING;
      element->value = copy_text(json_string_value(value), json_string_length(value));
      break;
    case JSON_INTEGER: {
      json_int_t number = json_integer_value(value);
      if (number >= INT32_MIN && number <= INT32_MAX) {
        element->type = JSON_ELEMENT_INTEGER;
        element->value = GINT_TO_POINTER(static_cast<gint32>(number));
      } else {
        // Kept as a number rather than cut to its low 32 bits, so that a
        // caller asking for an integer is refused instead of misled.
        element->type = JSON_ELEMENT_REAL;
        element->value = new_real(static_cast<double>(number));
      }
      break;
    }
    case JSON_REAL:
      element->type = JSON_ELEMENT_REAL;
      element->value = new_real(json_real_value(value));
      break;
    case JSON_TRUE:
      element->type = JSON_ELEMENT_BOOLEAN;
      element->value = GINT_TO_POINTER(1);
      break;
    case JSON_FALSE:
      element->type = JSON_ELEMENT_BOOLEAN;
      element->value = GINT_TO_POINTER(0);
      break;
    case JSON_NULL:
      element->type = JSON_ELEMENT_STRING;
      break;
  }
  return element;
}

// One open container of the walk: the jansson container, its element, the
// last child linked so far, and where its iteration stands.
struct tree_frame {
  json_t *value;
  tree_element *element;
  tree_element *tail;
  size_t index;
  size_t size;
  void *iter;
};

tree_frame frame_for(json_t *value, tree_element *element) {
  bool object = json_is_object(value);
  return {value, element, nullptr, 0, object ? 0 : json_array_size(value), object ? json_object_iter(value) : nullptr};
}

// Converts value and everything below it, depth first without recursion, so
// neither nesting nor long sibling chains use the call stack.
tree_element *json_utils_json_to_tree_element(json_t *value) {
  tree_element *top = element_for(value, nullptr);
  varnix::stack<tree_frame> open;
  if (json_is_object(value) || json_is_array(value)) open.push(frame_for(value, top));
  while (!open.empty()) {
    tree_frame &frame = open.top();
    json_t *child = nullptr;
    char *name = nullptr;
    if (frame.iter != nullptr) {
      child = json_object_iter_value(frame.iter);
      name = copy_text(json_object_iter_key(frame.iter), json_object_iter_key_len(frame.iter));
      frame.iter = json_object_iter_next(frame.value, frame.iter);
    } else if (frame.index < frame.size) {
      child = json_array_get(frame.value, frame.index++);
    }
    if (child == nullptr) {
      open.pop();
      continue;
    }
    tree_element *element = element_for(child, name);
    if (frame.tail == nullptr) {
      frame.element->value = element;
    } else {
      frame.tail->next = element;
    }
    frame.tail = element;
    // frame is not used after the push, which may move the stack.
    if (json_is_object(child) || json_is_array(child)) open.push(frame_for(child, element));
  }
  return top;
}

}  // namespace

tree_element *json_utils_parse_string(const char *data, GError **error) {
  if (data == nullptr) {
    json_utils_error_make_error(error, JSON_UTILS_ERROR_NULL_DATA);
    return nullptr;
  }
  json_error_t fault;
  JsonOwned document{json_loads(data, 0, &fault)};
  if (document == nullptr) {
    json_utils_error_make_error(error, JSON_UTILS_ERROR_PARSE);
    return nullptr;
  }
  return json_utils_json_to_tree_element(document.get());
}

tree_element *json_utils_parse_string_info(const char *data, char **error_text, int *line, int *column, int *position) {
  VARNIX_ASSERT(data);
  json_error_t fault;
  JsonOwned document{json_loads(data, 0, &fault)};
  if (document == nullptr) {
    *error_text = g_strdup(fault.text);
    *line = fault.line;
    *column = fault.column;
    *position = fault.position;
    return nullptr;
  }
  return json_utils_json_to_tree_element(document.get());
}
