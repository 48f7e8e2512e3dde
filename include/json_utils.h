/* json_utils.h - JSON text to trees, element lists, and lists to JSON text. */
#ifndef VARNIX_JSON_UTILS_H
#define VARNIX_JSON_UTILS_H

#include <glib.h>

#include "tree_element.h"
#include "varnix_error.h"
#include "varnix_export.h"

G_BEGIN_DECLS

/* Parses the NUL-terminated JSON text data (an object or an array at the top
 * level) into a new tree, released by the caller with tree_element_free.
 * Returns NULL on failure and reports JSON_UTILS_ERROR_NULL_DATA or
 * JSON_UTILS_ERROR_PARSE through error (which may be NULL; *error must be
 * NULL). */
VARNIX_EXPORT tree_element *json_utils_parse_string(const char *data, GError **error);

/* Like json_utils_parse_string, but on failure stores a new copy of the
 * parser's message in *error_text (released with g_free) and the line,
 * column and byte position of the fault. data must not be NULL (the process
 * ends); on success the out-parameters are not touched. */
VARNIX_EXPORT tree_element *json_utils_parse_string_info(const char *data, char **error_text, int *line, int *column,
                                                         int *position);

/* Appends the triple (name, value, type) to list and returns the head of the
 * list. The list takes copies: of name, of a string value, of the double a
 * REAL value points to (and of the gint64 an INT64 value points to, an
 * extension); INTEGER and BOOLEAN values point to an int that is read and
 * held in the slot. For these four types value must not be NULL. Start and
 * end triples store no value. Each append walks to the end of the list. */
VARNIX_EXPORT GList *json_utils_add_element_to_json_elements_list(GList *list, const char *name, const void *value,
                                                                  json_element_type type);

/* A builder for long element lists: it keeps the tail, so every append costs
 * the same whatever the length. Start with a zero-filled builder
 * (JSON_ELEMENTS_BUILDER_INIT); json_utils_builder_finish hands the list
 * over as an ordinary element list. */
typedef struct json_elements_builder {
  GList *head;
  GList *tail;
} json_elements_builder;

/* clang-format off */
#define JSON_ELEMENTS_BUILDER_INIT {NULL, NULL}
/* clang-format on */

/* Appends one triple, with the copies and rules of
 * json_utils_add_element_to_json_elements_list. */
VARNIX_EXPORT void json_utils_builder_add(json_elements_builder *builder, const char *name, const void *value,
                                          json_element_type type);

/* Appends the element list list, which is handed over. */
VARNIX_EXPORT void json_utils_builder_add_list(json_elements_builder *builder, GList *list);

/* Appends the triples describing element and everything below it, as
 * json_utils_tree_element_to_json_element does, without walking what the
 * builder already holds. The tree is only read; NULL appends nothing. */
VARNIX_EXPORT void json_utils_builder_add_tree(json_elements_builder *builder, tree_element *element);

/* Typed appends (extensions): one triple each, with the copies of
 * json_utils_builder_add, the value passed as what it is rather than
 * through a pointer, so that the compiler checks its type. An INTEGER
 * triple holds 32 bits; json_utils_builder_add_int64 takes the wider ones. */
VARNIX_EXPORT void json_utils_builder_add_integer(json_elements_builder *builder, const char *name, gint32 value);
VARNIX_EXPORT void json_utils_builder_add_real(json_elements_builder *builder, const char *name, double value);

/* Appends a JSON_ELEMENT_INT64 triple, written as exact integer text
 * (3000000000, -9007199254740993), for byte counters, uptimes in
 * milliseconds and sizes above 2^31 (extension).
 *
 * Only results carry 64-bit integers: in a request every integer beyond
 * the 32-bit range arrives as a real (JSON_ELEMENT_REAL, exact up to 2^53),
 * and varnix_get_integer refuses it. A client sends larger numbers as
 * strings. */
VARNIX_EXPORT void json_utils_builder_add_int64(json_elements_builder *builder, const char *name, gint64 value);

/* Stores TRUE for any non-zero value and FALSE for 0 (extension). */
VARNIX_EXPORT void json_utils_builder_add_boolean(json_elements_builder *builder, const char *name, gboolean value);

/* Stores a copy of the NUL-terminated value, or JSON null when value is NULL
 * (extension). */
VARNIX_EXPORT void json_utils_builder_add_string(json_elements_builder *builder, const char *name, const char *value);

/* Stores a copy of the length bytes at value, which need not end with a NUL;
 * the copy is NUL-terminated, so the text written ends at the first NUL
 * among them. value NULL stores JSON null, whatever length says
 * (extension). */
VARNIX_EXPORT void json_utils_builder_add_string_len(json_elements_builder *builder, const char *name,
                                                     const char *value, gsize length);

/* Open an object or an array under name (NULL for an item of an array, or
 * the unnamed top-level object of a blob), and close the innermost open one
 * (extensions). */
VARNIX_EXPORT void json_utils_builder_begin_object(json_elements_builder *builder, const char *name);
VARNIX_EXPORT void json_utils_builder_end_object(json_elements_builder *builder);
VARNIX_EXPORT void json_utils_builder_begin_array(json_elements_builder *builder, const char *name);
VARNIX_EXPORT void json_utils_builder_end_array(json_elements_builder *builder);

/* Returns the list built so far (the caller owns it) and empties the
 * builder. */
VARNIX_EXPORT GList *json_utils_builder_finish(json_elements_builder *builder);

/* Appends the triples describing element and everything below it to list and
 * returns the head of the list, in time linear in the size of the tree. The
 * tree is only read. A NULL element returns list unchanged. */
VARNIX_EXPORT GList *json_utils_tree_element_to_json_element(GList *list, tree_element *element);

/* Releases the list with every name, string, real and 64-bit integer it
 * holds. NULL does nothing. */
VARNIX_EXPORT void free_json_elements_list(GList *list);

/* Writes list as a JSON object into *buffer (which must be NULL on entry) as
 * new text, released by the caller with g_free. Returns FALSE and reports a
 * json_utils_error through error (which may be NULL) on failure, leaving
 * *buffer unchanged. The list stays the caller's.
 *
 * A member that JSON cannot hold is left out and the text is written
 * without it, as jansson writes such a document: a real that is not finite
 * (inside an array the items after it move up), a name or a text that is
 * not valid UTF-8, a member of an object without a name; a container is
 * left out with everything in it. Each one left out logs a warning naming
 * it and saying why (extension: these were silent). */
VARNIX_EXPORT gboolean json_utils_convert_blob(GList *list, char **buffer, GError **error);

/* Writes a response document: "apiVersion" ("major.minor"), "context" (when
 * not NULL), "method" (when not NULL), then the members of list. Result,
 * buffer and errors as for json_utils_convert_blob. */
VARNIX_EXPORT gboolean json_utils_convert(char **buffer, int major, int minor, const char *context, const char *method,
                                          GList *list, GError **error);

G_END_DECLS

#endif
