// Nodes of a parsed JSON document: creation, release, member lookup.
#include "tree_element.h"

#include <string.h>

namespace {

bool owns_children(const tree_element *e) { return e->type == JSON_ELEMENT_ARRAY || e->type == JSON_ELEMENT_HASH; }

bool owns_value(const tree_element *e) { return e->type == JSON_ELEMENT_STRING || e->type == JSON_ELEMENT_REAL; }

}  // namespace

tree_element *tree_element_create(tree_element *root) {
  auto *element = static_cast<tree_element *>(g_malloc0(sizeof(tree_element)));
  element->root = root != nullptr ? root : element;
  element->type = JSON_ELEMENT_INTEGER;
  return element;
}

// Releases element, its siblings behind it and everything below them. A
// container's children are spliced in front of the rest of the walk, so no
// depth of nesting needs a stack; each child is passed once when spliced
// and once when released.
void tree_element_free(tree_element *element) {
  while (element != nullptr) {
    if (owns_children(element) && element->value != nullptr) {
      auto *first = static_cast<tree_element *>(element->value);
      tree_element *last = first;
      while (last->next != nullptr) last = last->next;
      last->next = element->next;
      element->next = first;
      element->value = nullptr;
    }
    tree_element *next = element->next;
    if (owns_value(element)) g_free(element->value);
    g_free(element->name);
    g_free(element);
    element = next;
  }
}

tree_element *tree_element_find_element_by_name(tree_element *hash, const char *name) {
  if (hash == nullptr || name == nullptr || hash->type != JSON_ELEMENT_HASH) {
    return nullptr;
  }
  for (auto *child = static_cast<tree_element *>(hash->value); child != nullptr; child = child->next) {
    if (child->name != nullptr && strcmp(child->name, name) == 0) {
      return child;
    }
  }
  return nullptr;
}

void *tree_element_get_value_from_name(tree_element *hash, const char *name, json_element_type *type_out) {
  tree_element *member = tree_element_find_element_by_name(hash, name);
  if (type_out != nullptr) {
    *type_out = member != nullptr ? member->type : JSON_ELEMENT_STRING;
  }
  return member != nullptr ? member->value : nullptr;
}

int tree_element_count_value_list(tree_element *element) {
  if (element == nullptr || !owns_children(element)) {
    return 0;
  }
  int count = 0;
  for (auto *child = static_cast<tree_element *>(element->value); child != nullptr; child = child->next) {
    ++count;
  }
  return count;
}
