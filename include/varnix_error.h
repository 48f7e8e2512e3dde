/* varnix_error.h - error kinds and codes, error chains, the error document,
 * the error scheme switch, and the json_utils_error GError domain. */
#ifndef VARNIX_VARNIX_ERROR_H
#define VARNIX_VARNIX_ERROR_H

#include <glib.h>
#include <stdbool.h>

#include "varnix_export.h"

G_BEGIN_DECLS

/* The error kinds the library reports by itself. */
typedef enum varnix_error_kind VARNIX_ENUM_INT {
  VARNIX_ERROR_NONE = 0,
  VARNIX_ERROR_INTERNAL = 1,
  VARNIX_ERROR_UNSUPPORTED_VERSION = 2,
  VARNIX_ERROR_JSON_SYNTAX = 3,
  VARNIX_ERROR_NO_SUCH_METHOD = 4,
  VARNIX_ERROR_MISSING_PARAMETER = 5,
  VARNIX_ERROR_INVALID_PARAMETER = 6,
  VARNIX_ERROR_AUTHORIZATION = 7,
  VARNIX_ERROR_INVALID_REQUEST = 8,
  VARNIX_ERROR_BODY_TOO_LARGE = 9
} varnix_error_kind;

/* The error scheme: codes, messages, and how HTTP-level failures are
 * answered. */
typedef enum api_error_format_t VARNIX_ENUM_INT {
  API_ERROR_FORMAT_LEGACY = 0,
  API_ERROR_FORMAT_CURRENT = 1
} api_error_format_t;

/* The scheme in force; API_ERROR_FORMAT_CURRENT until
 * varnix_use_legacy_error_handling is called. Must always be 0 or 1. */
VARNIX_EXPORT extern api_error_format_t api_error_format;

/* Set by varnix_run; from then on the scheme cannot be switched. */
VARNIX_EXPORT extern bool prevent_setting_legacy_error_handling;

/* Codes of the error kinds: errors[kind][0] legacy, errors[kind][1] current. */
VARNIX_EXPORT extern const gint32 errors[10][2];

/* Switches the process to the legacy scheme. Must be called before
 * varnix_run; called later, the process ends with a failed assertion. */
VARNIX_EXPORT void varnix_use_legacy_error_handling(void);

/* The code of kind in the scheme in force. A kind outside 0 to 9 aborts. */
VARNIX_EXPORT int varnix_error_code(varnix_error_kind kind);

/* The message of code in the scheme in force: a literal of the library, or in
 * the current scheme for host codes (1200-1999, 2200-2999) the text returned
 * by the installed descriptor's code2msg, not copied. Never NULL and never
 * the caller's. A code without a text ends the process. */
VARNIX_EXPORT const char *varnix_get_error_message(int code);

typedef struct varnix_error varnix_error;

/* One record of an error chain. message is not owned; detailed_message,
 * details (an element list) and the records behind next are. */
struct varnix_error {
  gint32 code;
  const char *message;
  gint32 subcode;
  char *detailed_message;
  GList *details;
  varnix_error *next;
};

/* A record made by the legacy constructors; the same type. */
typedef varnix_error varnix_legacy;

/* Appends a record for code to the chain error (or starts one when error is
 * NULL) and returns the first record of the chain. detail is only read. The
 * details list is handed over: kept in the current scheme, released at once
 * in the legacy scheme. A code without a text ends the process. */
VARNIX_EXPORT varnix_error *varnix_specific_error(varnix_error *error, int code, const char *detail, GList *details);

/* varnix_specific_error with the code of kind in the scheme in force. */
VARNIX_EXPORT varnix_error *varnix_generic_error(varnix_error *error, varnix_error_kind kind, const char *detail,
                                                 GList *details);

/* Links the chain more behind the last record of chain and returns the
 * joined chain: chain, or more when chain is NULL (either may be NULL). The
 * joined chain owns both; release it once, from its first record. This is
 * how a callback collects the errors of several lookups, each made with a
 * chain of its own (a lookup refuses a chain that holds errors), and
 * answers them all at once (extension):
 *
 *     varnix_error *zone_error = NULL, *name_error = NULL;
 *     int zone = varnix_get_integer(params, "zone", &zone_error);
 *     const char *name = varnix_get_string(params, "name", &name_error);
 *     *error = varnix_error_join(*error, varnix_error_join(zone_error, name_error));
 *     if (*error != NULL) return FALSE;
 *
 * Walks chain to its end. */
VARNIX_EXPORT varnix_error *varnix_error_join(varnix_error *chain, varnix_error *more);

/* Releases error and every record behind it. NULL does nothing. */
VARNIX_EXPORT void varnix_error_free(varnix_error *error);

/* The code of this record (not NULL). */
VARNIX_EXPORT int varnix_error_get_code(const varnix_error *error);

/* The short message of this record (not NULL), owned by the library or the
 * host. */
VARNIX_EXPORT const char *varnix_error_get_message(const varnix_error *error);

/* TRUE when this record's code is the code of kind in the scheme in force. */
VARNIX_EXPORT gboolean varnix_error_is(const varnix_error *error, varnix_error_kind kind);

/* A new record with code, its message and subcode, released with
 * varnix_error_free; NULL when code is 0. */
VARNIX_EXPORT varnix_legacy *varnix_specific_legacy_error(int code, int subcode);

/* varnix_specific_legacy_error with the code of kind in the scheme in force. */
VARNIX_EXPORT varnix_legacy *varnix_legacy_error(varnix_error_kind kind, int subcode);

/* Readers and the subcode setter of a record (not NULL). */
VARNIX_EXPORT int varnix_legacy_get_code(const varnix_legacy *legacy);
VARNIX_EXPORT int varnix_legacy_get_subcode(const varnix_legacy *legacy);
VARNIX_EXPORT const char *varnix_legacy_get_message(const varnix_legacy *legacy);
VARNIX_EXPORT void varnix_legacy_set_subcode(varnix_legacy *legacy, int subcode);

/* The error document of the chain error (not NULL) as new text released with
 * g_free, or NULL when no text could be made. The chain stays the caller's,
 * but its details lists are consumed. */
VARNIX_EXPORT char *varnix_error_to_json(varnix_error *error, int major, int minor, const char *context,
                                         const char *method);

/* Codes of the json_utils_error GError domain. */
typedef enum json_utils_error VARNIX_ENUM_INT {
  JSON_UTILS_ERROR_INTERNAL = 1,
  JSON_UTILS_ERROR_NULL_DATA = 2,
  JSON_UTILS_ERROR_BAD_LIST = 3,
  JSON_UTILS_ERROR_BAD_TYPE = 4,
  JSON_UTILS_ERROR_BAD_ROOT = 5,
  JSON_UTILS_ERROR_INVALID_BUFFER = 6,
  JSON_UTILS_ERROR_PARSE = 7,
  JSON_UTILS_ERROR_NOT_FOUND = 8,
  JSON_UTILS_ERROR_TYPE_MISMATCH = 9
} json_utils_error;

#define JSON_UTILS_ERROR (json_utils_error_quark())

/* The domain of the conversion routines' errors: the quark of "". */
VARNIX_EXPORT GQuark json_utils_error_quark(void);

/* Stores a new error of the domain with code and its message in *error.
 * error NULL does nothing; *error must be NULL and code within 1 to 9, or
 * the process ends. */
VARNIX_EXPORT void json_utils_error_make_error(GError **error, int code);

/* Does nothing; kept for hosts that call it. */
VARNIX_EXPORT void json_utils_error_print_error(const GError *error);

G_END_DECLS

#endif
