// The element-list core: triples made and linked directly, tree copies
// without recursion, and the release of a whole list.
#include "internal/element_list.h"

#include "internal/stack.h"

namespace varnix {

namespace {

bool is_container(int type) { return type == JSON_ELEMENT_ARRAY || type == JSON_ELEMENT_HASH; }

// The value slot of a new triple, with the copy the type asks for.
gpointer slot_for(const void *value, int type) {
  switch (type) {
    case JSON_ELEMENT_INTEGER:
    case JSON_ELEMENT_BOOLEAN:
      return GINT_TO_POINTER(*static_cast<const int *>(value));
    case JSON_ELEMENT_REAL: {
      auto *real = static_cast<double *>(g_malloc0(sizeof(double)));
      *real = *static_cast<const double *>(value);
      return real;
    }
    case JSON_ELEMENT_STRING:
      return g_strdup(static_cast<const char *>(value));
    default:
      // Containers' starts and ends carry no value; unknown types get none
      // either, so that the release of the list has nothing to miss.
      return nullptr;
  }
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
  // The three links are made and joined directly (g_list_alloc zero-fills).
  GList *first = g_list_alloc();
  GList *middle = g_list_alloc();
  GList *last = g_list_alloc();
  first->data = g_strdup(name);
  first->next = middle;
  middle->prev = first;
  middle->data = slot_for(value, type);
  middle->next = last;
  last->prev = middle;
  last->data = GINT_TO_POINTER(type);
  attach(builder, first, last);
}

void list_add_list(list_builder &builder, GList *list) {
  if (list != nullptr) attach(builder, list, g_list_last(list));
}

// Only containers are stacked; siblings are followed along next.
void list_add_tree(list_builder &builder, const tree_element *element) {
  stack<const tree_element *> open;
  const tree_element *node = element;
  while (node != nullptr || !open.empty()) {
    if (node == nullptr) {
      const tree_element *closed = open.pop();
      list_add(builder, nullptr, nullptr,
               closed->type == JSON_ELEMENT_HASH ? JSON_ELEMENT_HASH_END : JSON_ELEMENT_ARRAY_END);
      node = open.empty() ? nullptr : closed->next;
      continue;
    }
    int type = node->type;
    if (is_container(type)) {
      list_add(builder, node->name, nullptr, type);
      open.push(node);
      node = static_cast<const tree_element *>(node->value);
      continue;
    }
    switch (type) {
      case JSON_ELEMENT_INTEGER:
      case JSON_ELEMENT_BOOLEAN: {
        int number = GPOINTER_TO_INT(node->value);
        list_add(builder, node->name, &number, type);
        break;
      }
      case JSON_ELEMENT_STRING:
      case JSON_ELEMENT_REAL:
        list_add(builder, node->name, node->value, type);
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

void list_free(GList *list) {
  for (GList *link = list; link != nullptr;) {
    g_free(link->data);
    GList *value = link->next;
    if (value == nullptr || value->next == nullptr) break;
    int type = GPOINTER_TO_INT(value->next->data);
    if (type == JSON_ELEMENT_STRING || type == JSON_ELEMENT_REAL) g_free(value->data);
    link = value->next->next;
  }
  g_list_free(list);
}

}  // namespace varnix
