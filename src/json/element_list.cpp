// The element-list core: triples made and linked directly, tree copies
// without recursion, and the release of a whole list.
#include "json/element_list.h"

#include "internal/stack.h"

namespace varnix {

namespace {

// A copy of a real on the heap. Every byte of it is written, so the block
// needs no zero-filling first (which would also take glibc's slower calloc).
double *copy_real(double number) {
  auto *real = static_cast<double *>(g_malloc(sizeof(double)));
  *real = number;
  return real;
}

// A copy of a 64-bit integer on the heap, which holds it on every CPU.
gint64 *copy_int64(gint64 number) {
  auto *copy = static_cast<gint64 *>(g_malloc(sizeof(gint64)));
  *copy = number;
  return copy;
}

// The value slot of a new triple, with the copy the type asks for.
gpointer slot_for(const void *value, int type) {
  switch (type) {
    case JSON_ELEMENT_INTEGER:
    case JSON_ELEMENT_BOOLEAN:
      return GINT_TO_POINTER(*static_cast<const int *>(value));
    case JSON_ELEMENT_REAL:
      return copy_real(*static_cast<const double *>(value));
    case JSON_ELEMENT_INT64:
      return copy_int64(*static_cast<const gint64 *>(value));
    case JSON_ELEMENT_STRING:
      return g_strdup(static_cast<const char *>(value));
    default:
      // Containers' starts and ends carry no value; unknown types get none
      // either, so that the release of the list has nothing to miss.
      return nullptr;
  }
}

// One link, as g_list_free releases it (a GList slice); every field is set
// by the caller.
GList *new_link(gpointer data) {
  auto *link = static_cast<GList *>(g_slice_alloc(sizeof(GList)));
  link->data = data;
  return link;
}

// Appends the triple (name, value, type), whose name and value are already
// the list's own.
void append_triple(list_builder &builder, char *name, gpointer value, int type) {
  GList *first = new_link(name);
  GList *middle = new_link(value);
  GList *last = new_link(GINT_TO_POINTER(type));
  first->prev = builder.tail;
  first->next = middle;
  middle->prev = first;
  middle->next = last;
  last->prev = middle;
  last->next = nullptr;
  if (builder.tail == nullptr) {
    builder.head = first;
  } else {
    builder.tail->next = first;
  }
  builder.tail = last;
}

void attach(list_builder &builder, GList *first, GList *last) {
  if (builder.tail == nullptr) {
    builder.head = first;
  } else {
    builder.tail->next = first;
    first->prev = builder.tail;
  }
  builder.tail = last;
}

}  // namespace

void list_add(list_builder &builder, const char *name, const void *value, int type) {
  append_triple(builder, g_strdup(name), slot_for(value, type), type);
}

void list_add_list(list_builder &builder, GList *list) {
  if (list != nullptr) attach(builder, list, g_list_last(list));
}

// Only containers are stacked; siblings are followed along next. The
// copies are made here, from what the tree holds, with one triple per
// element and one per container's end.
void list_add_tree(list_builder &builder, const tree_element *element) {
  stack<const tree_element *> open;
  const tree_element *node = element;
  while (node != nullptr || !open.empty()) {
    if (node == nullptr) {
      const tree_element *closed = open.pop();
      append_triple(builder, nullptr, nullptr,
                    closed->type == JSON_ELEMENT_HASH ? JSON_ELEMENT_HASH_END : JSON_ELEMENT_ARRAY_END);
      node = open.empty() ? nullptr : closed->next;
      continue;
    }
    int type = node->type;
    switch (type) {
      case JSON_ELEMENT_ARRAY:
      case JSON_ELEMENT_HASH:
        append_triple(builder, g_strdup(node->name), nullptr, type);
        open.push(node);
        node = static_cast<const tree_element *>(node->value);
        continue;
      case JSON_ELEMENT_INTEGER:
      case JSON_ELEMENT_BOOLEAN:
        append_triple(builder, g_strdup(node->name), GINT_TO_POINTER(GPOINTER_TO_INT(node->value)), type);
        break;
      case JSON_ELEMENT_STRING:
        append_triple(builder, g_strdup(node->name), g_strdup(static_cast<const char *>(node->value)), type);
        break;
      case JSON_ELEMENT_REAL:
        append_triple(builder, g_strdup(node->name), copy_real(*static_cast<const double *>(node->value)), type);
        break;
      default:
        // Hand-built trees may hold any number; such elements add nothing.
        break;
    }
    node = open.empty() ? nullptr : node->next;
  }
}

GList *list_finish(list_builder &builder) {
  GList *list = builder.head;
  builder = {};
  return list;
}

namespace {

// The types whose value slot the list owns, one bit each: tested with one
// shift for every triple a list releases.
constexpr guint32 owned_value_types =
    (1u << JSON_ELEMENT_STRING) | (1u << JSON_ELEMENT_REAL) | (1u << JSON_ELEMENT_INT64);

bool owns_value(int type) {
  return static_cast<guint32>(type) < 32 && ((owned_value_types >> static_cast<guint32>(type)) & 1u) != 0;
}

}  // namespace

void list_free(GList *list) {
  for (GList *link = list; link != nullptr;) {
    g_free(link->data);
    GList *value = link->next;
    if (value == nullptr || value->next == nullptr) break;
    if (owns_value(GPOINTER_TO_INT(value->next->data))) g_free(value->data);
    link = value->next->next;
  }
  g_list_free(list);
}

}  // namespace varnix
