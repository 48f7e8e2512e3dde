// JSON text to trees: jansson parses, and its values are copied into
// tree_element nodes.
#define VARNIX_SOURCE_UNIT "src/json_utils.cpp"

#include <jansson.h>
#include <stdint.h>

#include "internal/fatal.h"
#include "internal/jansson_owner.h"
#include "internal/stack.h"
#include "json_utils.h"

namespace {

using varnix::JsonOwned;

double *new_real(double number) {
  auto *real = static_cast<double *>(g_malloc0(sizeof(double)));
  *real = number;
  return real;
}

// An element for one jansson value; containers get their type only, their
// children are linked in by the walk.
tree_element *element_for(const json_t *value) {
  tree_element *element = tree_element_create(nullptr);
  switch (json_typeof(value)) {
    case JSON_OBJECT:
      element->type = JSON_ELEMENT_HASH;
      break;
    case JSON_ARRAY:
      element->type = JSON_ELEMENT_ARRAY;
      break;
    case JSON_STRING:
      element->type = JSON_ELEMENT_STRING;
      element->value = g_strdup(json_string_value(value));
      break;
    case JSON_INTEGER: {
      json_int_t number = json_integer_value(value);
      if (number >= INT32_MIN && number <= INT32_MAX) {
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
  void *iter;
};

tree_frame frame_for(json_t *value, tree_element *element) {
  return {value, element, nullptr, 0, json_is_object(value) ? json_object_iter(value) : nullptr};
}

// Converts value and everything below it, depth first without recursion, so
// neither nesting nor long sibling chains use the call stack.
tree_element *json_utils_json_to_tree_element(json_t *value) {
  tree_element *top = element_for(value);
  varnix::stack<tree_frame> open;
  if (json_is_object(value) || json_is_array(value)) open.push(frame_for(value, top));
  while (!open.empty()) {
    tree_frame &frame = open.top();
    json_t *child = nullptr;
    const char *key = nullptr;
    if (json_is_object(frame.value)) {
      if (frame.iter != nullptr) {
        key = json_object_iter_key(frame.iter);
        child = json_object_iter_value(frame.iter);
        frame.iter = json_object_iter_next(frame.value, frame.iter);
      }
    } else if (frame.index < json_array_size(frame.value)) {
      child = json_array_get(frame.value, frame.index++);
    }
    if (child == nullptr) {
      open.pop();
      continue;
    }
    tree_element *element = element_for(child);
    element->name = g_strdup(key);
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
