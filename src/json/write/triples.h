// Reading an element list as the writer's two passes walk it: its triples
// and their places.
#pragma once

#include <glib.h>

#include "tree_element.h"

namespace varnix::writer {

// No entry, frame or index.
constexpr gsize none = G_MAXSIZE;

inline bool is_start(int type) { return type == JSON_ELEMENT_ARRAY || type == JSON_ELEMENT_HASH; }

inline bool is_end(int type) { return type == JSON_ELEMENT_ARRAY_END || type == JSON_ELEMENT_HASH_END; }

inline bool is_scalar(int type) {
  return (type >= JSON_ELEMENT_INTEGER && type <= JSON_ELEMENT_REAL) || type == JSON_ELEMENT_INT64;
}

// The scalar types whose value slot points to their number: a triple of
// one of them without that pointer is no sound triple.
inline bool holds_number_pointer(int type) { return type == JSON_ELEMENT_REAL || type == JSON_ELEMENT_INT64; }

// One triple, read through its three links. next is the first link of the
// triple after it.
struct triple {
  const char *name;
  gpointer value;
  int type;
  GList *next;
};

// For lists already known to be made of whole triples.
inline triple read_triple(const GList *link) {
  const GList *value = link->next;
  const GList *type = value->next;
  return {static_cast<const char *>(link->data), value->data, GPOINTER_TO_INT(type->data), type->next};
}

// A place in the list: the first link of a triple, and how many triples
// come before it.
struct position {
  GList *link;
  gsize index;
};

inline position next_of(position at, const triple &t) { return {t.next, at.index + 1}; }

}  // namespace varnix::writer
