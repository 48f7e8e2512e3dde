/* test_host.c - method tables and callbacks of the CGI test hosts.
 *
 * A host is started the way a web server starts a CGI program; argv[1]
 * names the method table to serve ("main", "raise" or "empty"). With
 * VARNIX_TEST_SIGUSR1=1 in the environment the host catches SIGUSR1 without
 * SA_RESTART, so that a signal sent while the library waits in read()
 * interrupts the read with EINTR; the number of signals caught is reported
 * on standard error when the request is done. */
#define _POSIX_C_SOURCE 200809L

#include <limits.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <varnix.h>

#include "test_host.h"

static volatile sig_atomic_t sigusr1_count;

static void on_sigusr1(int signo) {
  (void)signo;
  sigusr1_count++;
}

static GList *add_int(GList *list, const char *name, int value) {
  return json_utils_add_element_to_json_elements_list(list, name, &value, JSON_ELEMENT_INTEGER);
}

static GList *add_bool(GList *list, const char *name, int value) {
  return json_utils_add_element_to_json_elements_list(list, name, &value, JSON_ELEMENT_BOOLEAN);
}

static GList *add_real(GList *list, const char *name, double value) {
  return json_utils_add_element_to_json_elements_list(list, name, &value, JSON_ELEMENT_REAL);
}

static GList *add_string(GList *list, const char *name, const char *value) {
  return json_utils_add_element_to_json_elements_list(list, name, value, JSON_ELEMENT_STRING);
}

static GList *add_mark(GList *list, const char *name, json_element_type type) {
  return json_utils_add_element_to_json_elements_list(list, name, NULL, type);
}

/* Each entry of a version window answers with its own letter, so that a
 * case can tell which entry was selected. */
#define ENTRY_CALLBACK(fn, letter)                                                 \
  static gboolean fn(tree_element *params, GList **result, varnix_error **error) { \
    (void)params;                                                                  \
    (void)error;                                                                   \
    *result = add_string(*result, "entry", letter);                                \
    return TRUE;                                                                   \
  }

ENTRY_CALLBACK(entry_a, "A")
ENTRY_CALLBACK(entry_b, "B")
ENTRY_CALLBACK(entry_c, "C")
ENTRY_CALLBACK(entry_r, "R")
ENTRY_CALLBACK(entry_x, "X")
ENTRY_CALLBACK(entry_plain, "plain")
/* Shadowed by the library's own "getSupportedVersions"; never called. */
ENTRY_CALLBACK(entry_shadowed, "shadowed")

#define LEVEL_CALLBACK(fn, level)                                                  \
  static gboolean fn(tree_element *params, GList **result, varnix_error **error) { \
    (void)params;                                                                  \
    (void)error;                                                                   \
    *result = add_string(*result, "level", level);                                 \
    return TRUE;                                                                   \
  }

LEVEL_CALLBACK(level_viewer, "viewer")
LEVEL_CALLBACK(level_operator, "operator")
LEVEL_CALLBACK(level_admin, "admin")

/* A result holding every value type, nested containers and empty ones. */
static gboolean all_types(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)error;
  GList *l = NULL;
  l = add_int(l, "integer", 42);
  l = add_int(l, "negative", -7);
  l = add_int(l, "zero", 0);
  l = add_int(l, "max", INT_MAX);
  l = add_int(l, "min", INT_MIN);
  l = add_bool(l, "true", 1);
  l = add_bool(l, "false", 0);
  l = add_bool(l, "boolTwo", 2);
  l = add_string(l, "string", "text");
  l = add_string(l, "utf8",
                 "gr\xc3\xbc\xc3\x9f"
                 "e \xe2\x9c\x93");
  l = add_string(l, "escapes", "quote\" backslash\\ tab\t newline\n");
  l = add_string(l, "empty", "");
  l = add_string(l, "null", NULL);
  l = add_real(l, "real", 1.5);
  l = add_real(l, "negativeReal", -0.25);
  l = add_real(l, "wholeReal", 2.0);
  l = add_mark(l, "object", JSON_ELEMENT_HASH);
  l = add_mark(l, "nested", JSON_ELEMENT_HASH);
  l = add_mark(l, "deep", JSON_ELEMENT_ARRAY);
  l = add_int(l, NULL, 1);
  l = add_string(l, NULL, "two");
  l = add_real(l, NULL, 3.25);
  l = add_bool(l, NULL, 0);
  l = add_string(l, NULL, NULL);
  l = add_mark(l, NULL, JSON_ELEMENT_HASH);
  l = add_mark(l, NULL, JSON_ELEMENT_HASH_END);
  l = add_mark(l, NULL, JSON_ELEMENT_ARRAY);
  l = add_mark(l, NULL, JSON_ELEMENT_ARRAY_END);
  l = add_mark(l, NULL, JSON_ELEMENT_ARRAY_END);
  l = add_mark(l, NULL, JSON_ELEMENT_HASH_END);
  l = add_string(l, "after", "nested");
  l = add_mark(l, NULL, JSON_ELEMENT_HASH_END);
  l = add_mark(l, "list", JSON_ELEMENT_ARRAY);
  l = add_mark(l, NULL, JSON_ELEMENT_ARRAY);
  l = add_int(l, NULL, 1);
  l = add_int(l, NULL, 2);
  l = add_mark(l, NULL, JSON_ELEMENT_ARRAY_END);
  l = add_mark(l, NULL, JSON_ELEMENT_HASH);
  l = add_string(l, "k", "v");
  l = add_mark(l, NULL, JSON_ELEMENT_HASH_END);
  l = add_mark(l, NULL, JSON_ELEMENT_ARRAY_END);
  l = add_mark(l, "emptyObject", JSON_ELEMENT_HASH);
  l = add_mark(l, NULL, JSON_ELEMENT_HASH_END);
  l = add_mark(l, "emptyArray", JSON_ELEMENT_ARRAY);
  l = add_mark(l, NULL, JSON_ELEMENT_ARRAY_END);
  *result = l;
  return TRUE;
}

/* Reads one parameter of each type and echoes them; the first bad one is
 * reported as the typed lookup reported it. */
static gboolean typed_params(tree_element *params, GList **result, varnix_error **error) {
  const char *s = varnix_get_string(params, "s", error);
  if (*error != NULL) return FALSE;
  int i = varnix_get_integer(params, "i", error);
  if (*error != NULL) return FALSE;
  double r = varnix_get_double(params, "r", error);
  if (*error != NULL) return FALSE;
  gboolean b = varnix_get_boolean(params, "b", error);
  if (*error != NULL) return FALSE;
  const char **list = varnix_get_string_array(params, "list", error);
  if (*error != NULL) return FALSE;

  GList *l = NULL;
  l = add_string(l, "s", s);
  l = add_int(l, "i", i);
  l = add_real(l, "r", r);
  l = add_bool(l, "b", b);
  l = add_mark(l, "list", JSON_ELEMENT_ARRAY);
  for (const char **p = list; p != NULL && *p != NULL; p++) l = add_string(l, NULL, *p);
  l = add_mark(l, NULL, JSON_ELEMENT_ARRAY_END);
  g_free(list);
  *result = l;
  return TRUE;
}

/* Reports what the library handed over as params. */
static gboolean params_kind(tree_element *params, GList **result, varnix_error **error) {
  (void)error;
  const char *kind = "absent";
  int count = -1;
  if (params != NULL) {
    switch (params->type) {
      case JSON_ELEMENT_HASH:
        kind = "object";
        count = tree_element_count_value_list(params);
        break;
      case JSON_ELEMENT_ARRAY:
        kind = "array";
        count = tree_element_count_value_list(params);
        break;
      case JSON_ELEMENT_STRING:
        kind = params->value == NULL ? "null" : "string";
        break;
      case JSON_ELEMENT_INTEGER:
        kind = "integer";
        break;
      case JSON_ELEMENT_BOOLEAN:
        kind = "boolean";
        break;
      case JSON_ELEMENT_REAL:
        kind = "real";
        break;
      default:
        kind = "unknown";
        break;
    }
  }
  *result = add_string(*result, "kind", kind);
  if (count >= 0) *result = add_int(*result, "count", count);
  return TRUE;
}

/* Answers with params as the library handed it over, under the name
 * "params": the whole tree goes through the builder and the writer, so that
 * what a request held can be compared with what an answer shows. */
static gboolean echo_params(tree_element *params, GList **result, varnix_error **error) {
  (void)error;
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add_tree(&builder, params);
  *result = json_utils_builder_finish(&builder);
  return TRUE;
}

/* Host error codes: in the current scheme two records whose texts come from
 * code2msg; the legacy scheme has no host codes, so a legacy record with a
 * subcode stands in for them. */
static gboolean host_error(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)result;
  if (api_error_format == API_ERROR_FORMAT_LEGACY) {
    *error = varnix_specific_legacy_error(1000, 42);
    return FALSE;
  }
  GList *details = add_string(NULL, "volume", "/data");
  *error = varnix_specific_error(*error, 2200, "volume /data", details);
  *error = varnix_specific_error(*error, 1250, NULL, NULL);
  return FALSE;
}

/* A chain of three records: the first decides status and log line, the
 * others land flat in "errors". */
static gboolean fail_chain(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)result;
  *error = varnix_generic_error(*error, VARNIX_ERROR_MISSING_PARAMETER, "first problem", NULL);
  *error =
      varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, "second problem", add_string(NULL, "field", "x"));
  *error = varnix_generic_error(*error, VARNIX_ERROR_INTERNAL, NULL, NULL);
  return FALSE;
}

static gboolean deny(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)result;
  *error = varnix_generic_error(*error, VARNIX_ERROR_AUTHORIZATION, "denied by host", NULL);
  return FALSE;
}

/* Breaks the callback contract: failure without an error. */
static gboolean fail_silently(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)result;
  (void)error;
  return FALSE;
}

/* Breaks the callback contract: success with an error left behind. */
static gboolean true_with_error(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  *result = add_int(*result, "x", 1);
  *error = varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, "left behind", NULL);
  return TRUE;
}

/* A result with one end triple too many, which the writer refuses. */
static gboolean bad_list(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)error;
  GList *l = add_int(NULL, "a", 1);
  l = add_mark(l, NULL, JSON_ELEMENT_HASH_END);
  l = add_mark(l, NULL, JSON_ELEMENT_HASH_END);
  *result = l;
  return TRUE;
}

/* The scheme is locked while a request is served: this ends the process. */
static gboolean switch_scheme(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)result;
  (void)error;
  varnix_use_legacy_error_handling();
  return TRUE;
}

static gboolean empty_result(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)result;
  (void)error;
  return TRUE;
}

/* Members JSON cannot hold beside members it can, and a 64-bit integer:
 * the answer leaves the first out, with a warning for each. */
static gboolean left_out(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)error;
  json_elements_builder data = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_begin_array(&data, "readings");
  json_utils_builder_add_real(&data, NULL, 1.5);
  json_utils_builder_add_real(&data, NULL, NAN);
  json_utils_builder_add_real(&data, NULL, 3.5);
  json_utils_builder_end_array(&data);
  json_utils_builder_add_string(&data, "label", "bad \xff");
  json_utils_builder_add_integer(&data, NULL, 7);
  json_utils_builder_add_int64(&data, "bytes", G_GINT64_CONSTANT(3000000000));
  *result = json_utils_builder_finish(&data);
  return TRUE;
}

/* Fails when params holds "fail": true, else answers {"ok": true}. */
/* Answers with the CGI variable params.name as getenv gives it to a
 * callback ("value": null when it is not set). */
static gboolean env_value(tree_element *params, GList **result, varnix_error **error) {
  const char *name = varnix_get_string(params, "name", error);
  if (*error != NULL) return FALSE;
  *result = add_string(*result, "name", name);
  *result = add_string(*result, "value", getenv(name));
  return TRUE;
}

static gboolean maybe_fail(tree_element *params, GList **result, varnix_error **error) {
  tree_element *fail = tree_element_find_element_by_name(params, "fail");
  if (fail != NULL && fail->type == JSON_ELEMENT_BOOLEAN && fail->value != NULL) {
    *error = varnix_generic_error(*error, VARNIX_ERROR_INTERNAL, "asked to fail", NULL);
    return FALSE;
  }
  *result = add_bool(*result, "ok", 1);
  return TRUE;
}

static const char *code2msg(int code) {
  switch (code) {
    case 2200:
      return "Storage is full";
    case 1250:
      return "Sensor offline";
    default:
      return "Unknown host error";
  }
}

/* Fields: name, callback, min major/minor, own version major/minor,
 * deprecated from major/minor, removed at major, user level, raise_minor. */
#define ENTRY(name, cb, min_ma, min_mi, ma, mi, dep_ma, dep_mi, removed, level, raise) \
  { name, cb, min_ma, min_mi, ma, mi, dep_ma, dep_mi, removed, level, raise }
#define END_OF_TABLE \
  { NULL, NULL, 0, 0, 0, 0, 0, 0, 0, USER_VIEWER, FALSE }

/* Current version 2.1. "get" A serves 1.0 up to 1.x, "get" B 2.0 on, "put"
 * C from 1.2, deprecated from 1.3. All other methods lie inside the window of
 * A, so that the table offers exactly 1.0 to 1.3 and 2.0 to 2.1. */
/* clang-format off */
static API main_api = {.major = 2, .minor = 1, .code2msg = code2msg, .methods = {
    {.name = "get", .callback = entry_a, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .removed_major = 2, .user_level = USER_VIEWER},
    {.name = "get", .callback = entry_b, .min_major = 2, .min_minor = 0, .version_major = 2, .version_minor = 1,
     .user_level = USER_VIEWER},
    {.name = "put", .callback = entry_c, .min_major = 1, .min_minor = 2, .version_major = 1, .version_minor = 3,
     .deprecated_major = 1, .deprecated_minor = 3, .user_level = USER_VIEWER},
    {.name = "getSupportedVersions", .callback = entry_shadowed, .min_major = 1, .min_minor = 0, .version_major = 1,
     .version_minor = 3, .user_level = USER_VIEWER},
    {.name = "neverDeprecated", .callback = entry_plain, .min_major = 1, .min_minor = 0, .version_major = 1,
     .version_minor = 3, .deprecated_major = 0, .deprecated_minor = 5, .user_level = USER_VIEWER},
    {.name = "viewerMethod", .callback = level_viewer, .min_major = 1, .min_minor = 0, .version_major = 1,
     .version_minor = 3, .user_level = USER_VIEWER},
    {.name = "operatorMethod", .callback = level_operator, .min_major = 1, .min_minor = 0, .version_major = 1,
     .version_minor = 3, .user_level = USER_OPERATOR},
    {.name = "adminMethod", .callback = level_admin, .min_major = 1, .min_minor = 0, .version_major = 1,
     .version_minor = 3, .user_level = USER_ADMIN},
    {.name = "types", .callback = all_types, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .user_level = USER_VIEWER},
    {.name = "typed", .callback = typed_params, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .user_level = USER_VIEWER},
    {.name = "params", .callback = params_kind, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .user_level = USER_VIEWER},
    {.name = "echo", .callback = echo_params, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .user_level = USER_VIEWER},
    {.name = "hostError", .callback = host_error, .min_major = 1, .min_minor = 0, .version_major = 1,
     .version_minor = 3, .user_level = USER_VIEWER},
    {.name = "failChain", .callback = fail_chain, .min_major = 1, .min_minor = 0, .version_major = 1,
     .version_minor = 3, .user_level = USER_VIEWER},
    {.name = "deny", .callback = deny, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .user_level = USER_VIEWER},
    {.name = "failSilently", .callback = fail_silently, .min_major = 1, .min_minor = 0, .version_major = 1,
     .version_minor = 3, .user_level = USER_VIEWER},
    {.name = "trueWithError", .callback = true_with_error, .min_major = 1, .min_minor = 0, .version_major = 1,
     .version_minor = 3, .user_level = USER_VIEWER},
    {.name = "badList", .callback = bad_list, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .user_level = USER_VIEWER},
    {.name = "switchScheme", .callback = switch_scheme, .min_major = 1, .min_minor = 0, .version_major = 1,
     .version_minor = 3, .user_level = USER_VIEWER},
    {.name = "env", .callback = env_value, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .user_level = USER_VIEWER},
    {.name = "empty", .callback = empty_result, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .user_level = USER_VIEWER},
    {.name = "leftOut", .callback = left_out, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .user_level = USER_VIEWER},
    {.name = NULL},
}};
/* clang-format on */

/* Current version 2.1, with entries that raise the answer's minor: R (1.0 to
 * 1.5) before A, "raised" (2.0 to 2.5) before B, and "future" at 3.0, above
 * the current version. */
/* clang-format off */
static API raise_api = {.major = 2, .minor = 1, .code2msg = code2msg, .methods = {
    {.name = "get", .callback = entry_r, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 5,
     .user_level = USER_VIEWER, .raise_minor = TRUE},
    {.name = "get", .callback = entry_a, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .removed_major = 2, .user_level = USER_VIEWER},
    {.name = "raised", .callback = maybe_fail, .min_major = 2, .min_minor = 0, .version_major = 2, .version_minor = 5,
     .user_level = USER_VIEWER, .raise_minor = TRUE},
    {.name = "get", .callback = entry_b, .min_major = 2, .min_minor = 0, .version_major = 2, .version_minor = 1,
     .user_level = USER_VIEWER},
    {.name = "put", .callback = entry_c, .min_major = 1, .min_minor = 2, .version_major = 1, .version_minor = 3,
     .deprecated_major = 1, .deprecated_minor = 3, .user_level = USER_VIEWER},
    {.name = "future", .callback = entry_x, .min_major = 3, .min_minor = 0, .version_major = 3, .version_minor = 0,
     .user_level = USER_VIEWER},
    {.name = NULL},
}};
/* clang-format on */

static API empty_api = {.major = 1, .minor = 0, .code2msg = NULL, .methods = {{.name = NULL}}};

int test_host_main(int argc, char **argv) {
  const char *table = argc > 1 ? argv[1] : "main";
  API *descriptor = NULL;
  if (strcmp(table, "main") == 0) {
    descriptor = &main_api;
  } else if (strcmp(table, "raise") == 0) {
    descriptor = &raise_api;
  } else if (strcmp(table, "empty") == 0) {
    descriptor = &empty_api;
  } else {
    fprintf(stderr, "test host: unknown table '%s'\n", table);
    return 2;
  }

  const char *catch_sigusr1 = getenv("VARNIX_TEST_SIGUSR1");
  int counting = catch_sigusr1 != NULL && strcmp(catch_sigusr1, "1") == 0;
  if (counting) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_sigusr1;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; /* no SA_RESTART: a blocked read() fails with EINTR */
    if (sigaction(SIGUSR1, &action, NULL) != 0) {
      perror("test host: sigaction");
      return 2;
    }
  }

  int status = varnix_run(descriptor);
  if (counting) fprintf(stderr, "test host: SIGUSR1 received %d times\n", (int)sigusr1_count);
  return status;
}
