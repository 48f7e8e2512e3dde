/* jsonutils_helpers.h - typed lookups of the members of a parameters object. */
#ifndef VARNIX_JSONUTILS_HELPERS_H
#define VARNIX_JSONUTILS_HELPERS_H

#include <glib.h>

#include "tree_element.h"
#include "varnix_error.h"
#include "varnix_export.h"

G_BEGIN_DECLS

/* The value slot of the member name of values when it has type type,
 * borrowed from the tree. Otherwise NULL with one new record in *error: a
 * missing parameter (no such member, JSON null, values NULL or not an
 * object) or an invalid parameter (another type). error must point to NULL
 * and name must not be NULL, or the process ends. Failure shows in *error
 * alone: NULL is also the value of an integer 0, false or an empty
 * container. */
VARNIX_EXPORT void *varnix_get_value(tree_element *values, const char *name, json_element_type type,
                                     varnix_error **error);

/* Typed forms of varnix_get_value, with the same contract; on failure they
 * return NULL, 0, FALSE or 0.0. */
VARNIX_EXPORT const char *varnix_get_string(tree_element *values, const char *name, varnix_error **error);
VARNIX_EXPORT int varnix_get_integer(tree_element *values, const char *name, varnix_error **error);
VARNIX_EXPORT double varnix_get_double(tree_element *values, const char *name, varnix_error **error);
VARNIX_EXPORT gboolean varnix_get_boolean(tree_element *values, const char *name, varnix_error **error);

/* A new NULL-terminated vector of the strings of the array member name,
 * released with g_free alone (the strings stay the tree's). Every element
 * must be a string; anything else is an invalid parameter. An empty array
 * gives NULL without an error. */
VARNIX_EXPORT const char **varnix_get_string_array(tree_element *values, const char *name, varnix_error **error);

/* TRUE when values is an object with a member name that is not JSON null:
 * when the lookups of this header would not report it missing. Appends no
 * error, so that a parameter that may be left out is looked up only when
 * it is given (extension):
 *
 *     int zone = 1;
 *     if (varnix_has_param(params, "zone")) {
 *       zone = varnix_get_integer(params, "zone", error);
 *       if (*error != NULL) return FALSE;
 *     }
 *
 * FALSE for a NULL values or name. */
VARNIX_EXPORT gboolean varnix_has_param(tree_element *values, const char *name);

/* The member element name of values (borrowed), or NULL when there is none.
 * Appends a missing-parameter error when there is none and an
 * invalid-parameter error when its type is not type; the member is returned
 * in that case too. *error may already hold a chain. values, name and error
 * must not be NULL, or the process ends. */
VARNIX_EXPORT tree_element *varnix_find_element(tree_element *values, const char *name, json_element_type type,
                                                varnix_error **error);

G_END_DECLS

#endif
