/* tree_element.h - nodes of a parsed JSON document. */
#ifndef VARNIX_TREE_ELEMENT_H
#define VARNIX_TREE_ELEMENT_H

#include <glib.h>

#include "varnix_export.h"

G_BEGIN_DECLS

/* Element type numbers, shared by trees and element lists. JSON null is a
 * string element whose value is NULL; 0 is not a type.
 *
 * JSON_ELEMENT_INT64 is an extension of element lists only: a 64-bit
 * integer, whose value slot holds an owned pointer to a heap gint64 (as a
 * real's holds a double), so that it has 64 bits on every CPU. The writer
 * writes it as exact integer text; json_utils_builder_add_int64 appends
 * one. Trees never hold it: the parser makes every integer beyond 32 bits
 * a real, and an element of this type in a hand-built tree is neither
 * copied into a list nor released with its value. */
typedef enum json_element_type VARNIX_ENUM_INT {
  JSON_ELEMENT_INTEGER = 1,
  JSON_ELEMENT_BOOLEAN = 2,
  JSON_ELEMENT_STRING = 3,
  JSON_ELEMENT_REAL = 4,
  JSON_ELEMENT_ARRAY = 5,
  JSON_ELEMENT_ARRAY_END = 6,
  JSON_ELEMENT_HASH = 7,
  JSON_ELEMENT_HASH_END = 8,
  JSON_ELEMENT_INT64 = 9
} json_element_type;

typedef struct tree_element tree_element;

/* One node of a parsed document. The value slot holds, by type: the integer
 * itself (INTEGER, BOOLEAN as 1/0), an owned string or NULL for null
 * (STRING), an owned heap double (REAL), the first child or NULL (ARRAY,
 * HASH). Children are chained through next. */
struct tree_element {
  tree_element *root;
  char *name;
  json_element_type type;
  void *value;
  tree_element *next;
};

/* Allocates a zero-filled element of type JSON_ELEMENT_INTEGER whose root is
 * root, or the element itself when root is NULL. Release with
 * tree_element_free. */
VARNIX_EXPORT tree_element *tree_element_create(tree_element *root);

/* Releases element, its name and value, all its children and every sibling
 * that follows it through next. NULL does nothing. */
VARNIX_EXPORT void tree_element_free(tree_element *element);

/* The first direct child of the object hash named name, borrowed; NULL when
 * there is none or when hash is not an object or either argument is NULL. */
VARNIX_EXPORT tree_element *tree_element_find_element_by_name(tree_element *hash, const char *name);

/* The value slot of the member name of hash, borrowed, with its type stored in
 * *type_out; NULL with JSON_ELEMENT_STRING when there is no such member.
 * type_out may be NULL. */
VARNIX_EXPORT void *tree_element_get_value_from_name(tree_element *hash, const char *name, json_element_type *type_out);

/* The number of children of an array or object element; 0 for anything
 * else, for an empty container and for NULL. */
VARNIX_EXPORT int tree_element_count_value_list(tree_element *element);

G_END_DECLS

#endif
