// The element-list core: (name, value, type) triples on a GList, built with
// a kept tail so that every append costs the same, copied from trees, and
// released. The public json_utils list functions and the error document
// are built on it.
#pragma once

#include <glib.h>

#include "tree_element.h"

namespace varnix {

// A list under construction: its first and last links.
struct list_builder {
  GList *head = nullptr;
  GList *tail = nullptr;
};

// Appends one triple with the copies the list format asks for: name and
// strings duplicated, integers and booleans read from *value, reals and
// 64-bit integers copied to a heap double or gint64; containers and unknown
// types store no value. value must not be NULL for JSON_ELEMENT_INTEGER,
// JSON_ELEMENT_BOOLEAN, JSON_ELEMENT_REAL and JSON_ELEMENT_INT64 (the public
// functions check it).
void list_add(list_builder &builder, const char *name, const void *value, int type);

// Appends list, which is handed over; NULL appends nothing.
void list_add_list(list_builder &builder, GList *list);

// Appends the triples describing element and everything below it, depth
// first; the siblings that follow element are not part of it.
void list_add_tree(list_builder &builder, const tree_element *element);

// The list built so far, handed to the caller; the builder is empty again.
GList *list_finish(list_builder &builder);

// Releases list with every name, string, real and 64-bit integer it
// holds. The walk stops at an incomplete last triple, whose name is still
// released.
void list_free(GList *list);

}  // namespace varnix
