// JSON text to trees, element lists, and element lists to JSON text.
#include "json_utils.h"

#include <jansson.h>
#include <stdint.h>
#include <string.h>

#include "internal/fatal.h"
#include "internal/gmem.h"

using varnix::JsonOwned;

namespace {

// Flags for every document written: JSON_INDENT(2) | JSON_PRESERVE_ORDER.
constexpr size_t dump_flags = JSON_INDENT(2) | JSON_PRESERVE_ORDER;
static_assert(dump_flags == 258);

bool is_container(int type) { return type == JSON_ELEMENT_ARRAY || type == JSON_ELEMENT_HASH; }

bool is_end(int type) { return type == JSON_ELEMENT_ARRAY_END || type == JSON_ELEMENT_HASH_END; }

bool is_known_type(int type) { return type >= JSON_ELEMENT_INTEGER && type <= JSON_ELEMENT_HASH_END; }

// The type slot as a plain number; hand-built trees may hold any number.
int type_of(const tree_element *element) { return element->type; }

// A small stack of plain records on GLib memory; it grows by doubling, so a
// walk costs time linear in the number of pushes.
template <class T> class Stack {
 public:
  Stack() = default;
  Stack(const Stack &) = delete;
  Stack &operator=(const Stack &) = delete;
  ~Stack() { g_free(items_); }

  bool empty() const { return size_ == 0; }
  T &top() { return items_[size_ - 1]; }
  void push(const T &item) {
    if (size_ == capacity_) {
      capacity_ = capacity_ == 0 ? 16 : capacity_ * 2;
      items_ = static_cast<T *>(g_realloc_n(items_, capacity_, sizeof(T)));
    }
    items_[size_++] = item;
  }
  T pop() { return items_[--size_]; }

 private:
  T *items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// ---------------------------------------------------------------------------
// JSON text to tree.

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
        auto *real = static_cast<double *>(g_malloc0(sizeof(double)));
        *real = static_cast<double>(number);
        element->value = real;
      }
      break;
    }
    case JSON_REAL: {
      element->type = JSON_ELEMENT_REAL;
      auto *real = static_cast<double *>(g_malloc0(sizeof(double)));
      *real = json_real_value(value);
      element->value = real;
      break;
    }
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
struct TreeFrame {
  json_t *value;
  tree_element *element;
  tree_element *tail;
  size_t index;
  void *iter;
};

// Converts value and everything below it, depth first without recursion, so
// neither nesting nor long sibling chains use the call stack.
tree_element *json_utils_json_to_tree_element(json_t *value) {
  tree_element *top = element_for(value);
  Stack<TreeFrame> stack;
  if (json_is_object(value)) {
    stack.push({value, top, nullptr, 0, json_object_iter(value)});
  } else if (json_is_array(value)) {
    stack.push({value, top, nullptr, 0, nullptr});
  }
  while (!stack.empty()) {
    TreeFrame &frame = stack.top();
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
      stack.pop();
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
    if (json_is_object(child)) {
      stack.push({child, element, nullptr, 0, json_object_iter(child)});
    } else if (json_is_array(child)) {
      stack.push({child, element, nullptr, 0, nullptr});
    }
  }
  return top;
}

// ---------------------------------------------------------------------------
// Element lists.

// The three links of one triple, not yet attached to any list.
struct Triple {
  GList *first;
  GList *last;
};

Triple make_triple(const char *name, const void *value, int type) {
  gpointer slot = nullptr;
  switch (type) {
    case JSON_ELEMENT_INTEGER:
    case JSON_ELEMENT_BOOLEAN:
      VARNIX_ASSERT(value != NULL);
      slot = GINT_TO_POINTER(*static_cast<const int *>(value));
      break;
    case JSON_ELEMENT_REAL: {
      VARNIX_ASSERT(value != NULL);
      auto *real = static_cast<double *>(g_malloc0(sizeof(double)));
      *real = *static_cast<const double *>(value);
      slot = real;
      break;
    }
    case JSON_ELEMENT_STRING:
      slot = g_strdup(static_cast<const char *>(value));
      break;
    default:
      // Containers' starts and ends carry no value; unknown types get none
      // either, so that the release of the list has nothing to miss.
      break;
  }
  // The three links are made and joined directly (g_list_alloc zero-fills).
  GList *first = g_list_alloc();
  GList *middle = g_list_alloc();
  GList *last = g_list_alloc();
  first->data = g_strdup(name);
  first->next = middle;
  middle->prev = first;
  middle->data = slot;
  middle->next = last;
  last->prev = middle;
  last->data = GINT_TO_POINTER(type);
  return {first, last};
}

void builder_attach(json_elements_builder *builder, GList *first, GList *last) {
  if (builder->tail == nullptr) {
    builder->head = first;
  } else {
    builder->tail->next = first;
    first->prev = builder->tail;
  }
  builder->tail = last;
}

void builder_add_triple(json_elements_builder *builder, const char *name, const void *value, int type) {
  Triple triple = make_triple(name, value, type);
  builder_attach(builder, triple.first, triple.last);
}

// Appends the triples for element and everything below it, depth first. Only
// containers are stacked; siblings are followed along next. The siblings of
// element itself are not part of it and are not visited.
void append_tree(json_elements_builder *builder, tree_element *element) {
  Stack<tree_element *> open;
  tree_element *node = element;
  for (;;) {
    if (node != nullptr) {
      int type = type_of(node);
      if (is_container(type)) {
        builder_add_triple(builder, node->name, nullptr, type);
        open.push(node);
        node = static_cast<tree_element *>(node->value);
        continue;
      }
      switch (type) {
        case JSON_ELEMENT_INTEGER:
        case JSON_ELEMENT_BOOLEAN: {
          int number = GPOINTER_TO_INT(node->value);
          builder_add_triple(builder, node->name, &number, type);
          break;
        }
        case JSON_ELEMENT_STRING:
        case JSON_ELEMENT_REAL:
          builder_add_triple(builder, node->name, node->value, type);
          break;
        default:
          break;
      }
      if (open.empty()) {
        return;
      }
      node = node->next;
      continue;
    }
    tree_element *closed = open.pop();
    builder_add_triple(builder, nullptr, nullptr,
                       type_of(closed) == JSON_ELEMENT_HASH ? JSON_ELEMENT_HASH_END : JSON_ELEMENT_ARRAY_END);
    if (open.empty()) {
      return;
    }
    node = closed->next;
  }
}

// ---------------------------------------------------------------------------
// Element list to JSON text.

enum class Kind { object, array };

struct Parent {
  json_t *container;
  Kind kind;
};

// Adds value (taken over, may be NULL) to container; false when nothing was
// added, in which case value is already released.
bool add_to_container(json_t *container, Kind kind, const char *name, json_t *value) {
  if (value == nullptr) {
    return false;
  }
  if (kind == Kind::array) {
    return json_array_append_new(container, value) == 0;
  }
  if (name == nullptr) {
    json_decref(value);
    return false;
  }
  return json_object_set_new(container, name, value) == 0;
}

json_t *scalar_for(int type, gpointer value) {
  switch (type) {
    case JSON_ELEMENT_INTEGER:
      return json_integer(static_cast<json_int_t>(GPOINTER_TO_INT(value)));
    case JSON_ELEMENT_BOOLEAN:
      return GPOINTER_TO_INT(value) != 0 ? json_true() : json_false();
    case JSON_ELEMENT_STRING:
      return value != nullptr ? json_string(static_cast<const char *>(value)) : json_null();
    case JSON_ELEMENT_REAL:
      return json_real(*static_cast<const double *>(value));
    default:
      return nullptr;
  }
}

// Builds the members described by list into root, or into a new object when
// root is NULL; the new object is handed to *made. On failure nothing that
// was created here remains.
gboolean json_utils_json_elements_list_to_json(json_t *root, json_t **made, GList *list, GError **error) {
  JsonOwned fresh;
  json_t *current = root;
  Kind kind = Kind::object;
  bool fresh_root = false;
  if (root == nullptr) {
    fresh.reset(json_object());
    if (fresh == nullptr) {
      json_utils_error_make_error(error, JSON_UTILS_ERROR_INTERNAL);
      return FALSE;
    }
    current = fresh.get();
    fresh_root = true;
  } else if (json_is_array(root)) {
    kind = Kind::array;
  } else if (!json_is_object(root)) {
    json_utils_error_make_error(error, JSON_UTILS_ERROR_BAD_ROOT);
    return FALSE;
  }

  Stack<Parent> parents;
  // Nesting depth of a container that could not be added to the document:
  // everything up to its matching end is skipped.
  size_t skipping = 0;
  for (GList *link = list; link != nullptr; link = link->next->next->next) {
    if (link->next == nullptr || link->next->next == nullptr) {
      json_utils_error_make_error(error, JSON_UTILS_ERROR_BAD_TYPE);
      return FALSE;
    }
    const auto *name = static_cast<const char *>(link->data);
    gpointer value = link->next->data;
    int type = GPOINTER_TO_INT(link->next->next->data);
    if (type == 0 || (type == JSON_ELEMENT_REAL && value == nullptr)) {
      json_utils_error_make_error(error, JSON_UTILS_ERROR_BAD_TYPE);
      return FALSE;
    }

    if (skipping > 0) {
      if (is_container(type)) {
        ++skipping;
      } else if (is_end(type)) {
        --skipping;
      }
      continue;
    }

    if (is_end(type)) {
      if (parents.empty()) {
        json_utils_error_make_error(error, JSON_UTILS_ERROR_BAD_TYPE);
        return FALSE;
      }
      Parent parent = parents.pop();
      current = parent.container;
      kind = parent.kind;
      continue;
    }

    if (is_container(type)) {
      if (type == JSON_ELEMENT_HASH && name == nullptr && fresh_root && current == fresh.get()) {
        fresh_root = false;
        parents.push({current, kind});
        continue;
      }
      json_t *container = type == JSON_ELEMENT_HASH ? json_object() : json_array();
      // The container is added first: it stays alive only as part of the
      // document, and one that cannot be added has its contents skipped.
      if (!add_to_container(current, kind, name, container)) {
        skipping = 1;
        continue;
      }
      parents.push({current, kind});
      current = container;
      kind = type == JSON_ELEMENT_HASH ? Kind::object : Kind::array;
      continue;
    }

    fresh_root = false;
    if (is_known_type(type)) {
      add_to_container(current, kind, name, scalar_for(type, value));
    }
  }
  if (made != nullptr) {
    *made = fresh.release();
  }
  return TRUE;
}

gboolean check_arguments(GList *list, char **buffer, GError **error) {
  if (list == nullptr) {
    json_utils_error_make_error(error, JSON_UTILS_ERROR_INTERNAL);
    return FALSE;
  }
  if (buffer == nullptr || *buffer != nullptr) {
    json_utils_error_make_error(error, JSON_UTILS_ERROR_INVALID_BUFFER);
    return FALSE;
  }
  return TRUE;
}

// A growing text on the GLib heap that jansson's writer appends to.
struct TextSink {
  char *data;
  gsize length;
  gsize capacity;
};

int append_to_sink(const char *chunk, size_t size, void *data) {
  auto *sink = static_cast<TextSink *>(data);
  gsize needed = sink->length + size + 1;  // room for the final NUL
  if (needed > sink->capacity) {
    gsize capacity = sink->capacity != 0 ? sink->capacity : 256;
    while (capacity < needed) capacity *= 2;
    sink->data = static_cast<char *>(g_realloc(sink->data, capacity));
    sink->capacity = capacity;
  }
  memcpy(sink->data + sink->length, chunk, size);
  sink->length += size;
  return 0;
}

// Serialises document into *buffer as GLib text. jansson writes straight
// into one growing GLib block: the text is made once, never copied, and
// never lives in jansson's allocator, which the host may have replaced.
gboolean dump_document(const json_t *document, char **buffer, GError **error) {
  TextSink sink{nullptr, 0, 0};
  if (json_dump_callback(document, append_to_sink, &sink, dump_flags) != 0 || sink.data == nullptr) {
    g_free(sink.data);
    json_utils_error_make_error(error, JSON_UTILS_ERROR_INTERNAL);
    return FALSE;
  }
  sink.data[sink.length] = '\0';
  *buffer = sink.data;
  return TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public operations.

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

tree_element *json_utils_parse_string_info(const char *data, char **error_text, int *line, int *column,
                                           int *position) {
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

GList *json_utils_add_element_to_json_elements_list(GList *list, const char *name, const void *value,
                                                    json_element_type type) {
  Triple triple = make_triple(name, value, type);
  return g_list_concat(list, triple.first);
}

void json_utils_builder_add(json_elements_builder *builder, const char *name, const void *value,
                            json_element_type type) {
  VARNIX_ASSERT(builder != NULL);
  builder_add_triple(builder, name, value, type);
}

void json_utils_builder_add_list(json_elements_builder *builder, GList *list) {
  VARNIX_ASSERT(builder != NULL);
  if (list == nullptr) {
    return;
  }
  builder_attach(builder, list, g_list_last(list));
}

void json_utils_builder_add_tree(json_elements_builder *builder, tree_element *element) {
  VARNIX_ASSERT(builder != NULL);
  if (element != nullptr) append_tree(builder, element);
}

GList *json_utils_builder_finish(json_elements_builder *builder) {
  VARNIX_ASSERT(builder != NULL);
  GList *list = builder->head;
  builder->head = nullptr;
  builder->tail = nullptr;
  return list;
}

GList *json_utils_tree_element_to_json_element(GList *list, tree_element *element) {
  if (element == nullptr) {
    return list;
  }
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  append_tree(&builder, element);
  return g_list_concat(list, json_utils_builder_finish(&builder));
}

void free_json_elements_list(GList *list) {
  for (GList *link = list; link != nullptr;) {
    g_free(link->data);
    GList *value = link->next;
    if (value == nullptr || value->next == nullptr) {
      break;
    }
    int type = GPOINTER_TO_INT(value->next->data);
    if (type == JSON_ELEMENT_STRING || type == JSON_ELEMENT_REAL) {
      g_free(value->data);
    }
    link = value->next->next;
  }
  g_list_free(list);
}

gboolean json_utils_convert_blob(GList *list, char **buffer, GError **error) {
  if (!check_arguments(list, buffer, error)) {
    return FALSE;
  }
  json_t *made = nullptr;
  if (!json_utils_json_elements_list_to_json(nullptr, &made, list, error)) {
    return FALSE;
  }
  JsonOwned document{made};
  return dump_document(document.get(), buffer, error);
}

gboolean json_utils_convert(char **buffer, int major, int minor, const char *context, const char *method,
                            GList *list, GError **error) {
  if (!check_arguments(list, buffer, error)) {
    return FALSE;
  }
  JsonOwned envelope{json_object()};
  if (envelope == nullptr) {
    json_utils_error_make_error(error, JSON_UTILS_ERROR_INTERNAL);
    return FALSE;
  }
  varnix::GOwned<char> version{g_strdup_printf("%d.%d", major, minor)};
  json_object_set_new(envelope.get(), "apiVersion", json_string(version.get()));
  if (context != nullptr) {
    json_object_set_new(envelope.get(), "context", json_string(context));
  }
  if (method != nullptr) {
    json_object_set_new(envelope.get(), "method", json_string(method));
  }
  if (!json_utils_json_elements_list_to_json(envelope.get(), nullptr, list, error)) {
    return FALSE;
  }
  return dump_document(envelope.get(), buffer, error);
}
