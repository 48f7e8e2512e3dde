/* device_info.c - a device-information API served over CGI with libvarnix.
 *
 * This is the host program to copy when you start a new API. The web server
 * runs it once per request; main() hands the request to varnix_run, which
 * checks it, picks the method from the table below, calls it and writes the
 * answer. A method only reads its parameters and builds its result.
 *
 * Build against an installed libvarnix:
 *
 *     cc -std=c11 -Wall -Wextra -o device_info device_info.c \
 *         $(pkg-config --cflags --libs varnix)
 *
 * Try it without a web server:
 *
 *     echo '{"apiVersion": "2.1", "method": "getDeviceInfo"}' > req.json
 *     REQUEST_METHOD=POST CONTENT_TYPE=application/json \
 *     CONTENT_LENGTH=$(wc -c < req.json) ./device_info < req.json
 */
#include <string.h>

#include <varnix.h>

/* The API's own error codes. The current error scheme gives hosts the
 * ranges 1200-1999 and 2200-2999; code2msg below gives their texts. */
enum {
  DEVICE_ERROR_BAD_HOSTNAME = 2200,
  DEVICE_ERROR_NOT_CONFIRMED = 2201,
};

/* The library keeps the returned pointer in the error record and never
 * frees it, so return literals. Never return NULL: that ends the process. */
static const char *device_code2msg(int code) {
  switch (code) {
  case DEVICE_ERROR_BAD_HOSTNAME:
    return "Host name not valid";
  case DEVICE_ERROR_NOT_CONFIRMED:
    return "Confirmation required";
  default:
    return "Unknown device error";
  }
}

/* A result is a flat list of (name, value, type) triples. The list copies
 * names and strings; integers and booleans are passed by address. Objects
 * and arrays are an opening triple, their members, and a closing triple
 * without a name. */
static GList *add(GList *list, const char *name, const void *value, json_element_type type) {
  return json_utils_add_element_to_json_elements_list(list, name, value, type);
}

/* getDeviceInfo: any user. No parameters. */
static gboolean get_device_info(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)error;
  int uptime = 86400;
  int has_display = TRUE;

  *result = add(*result, "model", "VX-200", JSON_ELEMENT_STRING);
  *result = add(*result, "serialNumber", "VX200-0042", JSON_ELEMENT_STRING);
  *result = add(*result, "firmware", "3.4.1", JSON_ELEMENT_STRING);
  *result = add(*result, "uptimeSeconds", &uptime, JSON_ELEMENT_INTEGER);
  *result = add(*result, "hasDisplay", &has_display, JSON_ELEMENT_BOOLEAN);
  return TRUE;
}

/* getNetwork as API 1.x served it: one "address" text with the prefix
 * length in it. Kept for old clients, deprecated: every call logs a
 * warning on standard error, which the web server keeps in its log. */
static gboolean get_network_v1(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)error;
  *result = add(*result, "address", "192.168.1.10/24", JSON_ELEMENT_STRING);
  *result = add(*result, "gateway", "192.168.1.1", JSON_ELEMENT_STRING);
  return TRUE;
}

/* getNetwork from API 2.0 on: the address and the prefix length apart, and
 * the name servers as an array. */
static gboolean get_network_v2(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)error;
  int prefix_length = 24;

  *result = add(*result, "address", "192.168.1.10", JSON_ELEMENT_STRING);
  *result = add(*result, "prefixLength", &prefix_length, JSON_ELEMENT_INTEGER);
  *result = add(*result, "gateway", "192.168.1.1", JSON_ELEMENT_STRING);
  *result = add(*result, "nameServers", NULL, JSON_ELEMENT_ARRAY);
  *result = add(*result, NULL, "192.168.1.1", JSON_ELEMENT_STRING);
  *result = add(*result, NULL, "9.9.9.9", JSON_ELEMENT_STRING);
  *result = add(*result, NULL, NULL, JSON_ELEMENT_ARRAY_END);
  return TRUE;
}

static gboolean is_valid_hostname(const char *name) {
  size_t length = strlen(name);
  if (length == 0 || length > 63 || name[0] == '-' || name[length - 1] == '-') {
    return FALSE;
  }
  for (const char *c = name; *c != '\0'; c++) {
    if (!g_ascii_isalnum(*c) && *c != '-') {
      return FALSE;
    }
  }
  return TRUE;
}

/* setHostname: operators and admins. {"hostname": "<label>"}. A name that
 * is not a valid label is refused with the API's own error code. */
static gboolean set_hostname(tree_element *params, GList **result, varnix_error **error) {
  /* A missing "hostname", or one that is not a string, is reported by the
   * lookup itself: it appends the error and the method just returns. */
  const char *hostname = varnix_get_string(params, "hostname", error);
  if (*error != NULL) {
    return FALSE;
  }
  if (!is_valid_hostname(hostname)) {
    /* The detail text is added to the code's message; the details list
     * becomes the error's "details" object and is handed over here. */
    GList *details = add(NULL, "hostname", hostname, JSON_ELEMENT_STRING);
    *error = varnix_specific_error(*error, DEVICE_ERROR_BAD_HOSTNAME,
                                   "letters, digits and '-' only, 1 to 63 characters", details);
    return FALSE;
  }
  /* A real device would store it here. The result may hold strings
   * borrowed from params: the list takes its own copy. */
  *result = add(*result, "hostname", hostname, JSON_ELEMENT_STRING);
  return TRUE;
}

/* setDisplay (from API 2.1): operators and admins.
 * {"brightness": 0..100, "mode": "day" | "night" | "auto", "autoOff": bool}.
 * Each lookup checks presence and type; the method checks the values. */
static gboolean set_display(tree_element *params, GList **result, varnix_error **error) {
  /* A lookup needs *error to be NULL, so stop at the first failure. */
  int brightness = varnix_get_integer(params, "brightness", error);
  if (*error != NULL) {
    return FALSE;
  }
  const char *mode = varnix_get_string(params, "mode", error);
  if (*error != NULL) {
    return FALSE;
  }
  gboolean auto_off = varnix_get_boolean(params, "autoOff", error);
  if (*error != NULL) {
    return FALSE;
  }

  if (brightness < 0 || brightness > 100) {
    int low = 0;
    int high = 100;
    GList *details = add(NULL, "param", "brightness", JSON_ELEMENT_STRING);
    details = add(details, "min", &low, JSON_ELEMENT_INTEGER);
    details = add(details, "max", &high, JSON_ELEMENT_INTEGER);
    *error = varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER,
                                  "'brightness' must lie between 0 and 100", details);
    return FALSE;
  }
  if (strcmp(mode, "day") != 0 && strcmp(mode, "night") != 0 && strcmp(mode, "auto") != 0) {
    GList *details = add(NULL, "param", "mode", JSON_ELEMENT_STRING);
    details = add(details, "expected", "day, night or auto", JSON_ELEMENT_STRING);
    *error = varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, "'mode' is not a display mode",
                                  details);
    return FALSE;
  }

  int auto_off_value = auto_off;
  *result = add(*result, "display", NULL, JSON_ELEMENT_HASH);
  *result = add(*result, "brightness", &brightness, JSON_ELEMENT_INTEGER);
  *result = add(*result, "mode", mode, JSON_ELEMENT_STRING);
  *result = add(*result, "autoOff", &auto_off_value, JSON_ELEMENT_BOOLEAN);
  *result = add(*result, NULL, NULL, JSON_ELEMENT_HASH_END);
  return TRUE;
}

/* factoryReset: admins only. {"confirm": true}, or nothing happens. */
static gboolean factory_reset(tree_element *params, GList **result, varnix_error **error) {
  gboolean confirm = varnix_get_boolean(params, "confirm", error);
  if (*error != NULL) {
    return FALSE;
  }
  if (!confirm) {
    *error = varnix_specific_error(*error, DEVICE_ERROR_NOT_CONFIRMED, "set 'confirm' to true", NULL);
    return FALSE;
  }
  int scheduled = TRUE;
  *result = add(*result, "resetScheduled", &scheduled, JSON_ELEMENT_BOOLEAN);
  return TRUE;
}

/* The API is at version 2.1. Columns of a method entry:
 *
 *   name, callback,
 *   lowest version served (major, minor),
 *   the entry's own version: the version in which it last changed,
 *   deprecated from (major 0: never),
 *   served only below this major (0: no limit),
 *   the least privileged user level allowed,
 *   raise_minor (answer with the entry's own minor; rarely wanted).
 *
 * Requests name the version they were written for in "apiVersion". A
 * version is accepted when some entry's own version has its major and at
 * least its minor, and the first entry of the method's name that serves it
 * is called. "getSupportedVersions" is answered by the library itself
 * (here with 1.0 and 2.1). */
static API device_api = {
    .major = 2,
    .minor = 1,
    .code2msg = device_code2msg,
    .methods =
        {
            {"getDeviceInfo", get_device_info, 1, 0, 1, 0, 0, 0, 0, USER_VIEWER, FALSE},
            /* Two windows of one method: 1.x calls the old form (and logs
             * that it is deprecated), 2.0 and later the new one. */
            {"getNetwork", get_network_v1, 1, 0, 1, 0, 1, 0, 2, USER_VIEWER, FALSE},
            {"getNetwork", get_network_v2, 2, 0, 2, 0, 0, 0, 0, USER_VIEWER, FALSE},
            {"setHostname", set_hostname, 1, 0, 1, 0, 0, 0, 0, USER_OPERATOR, FALSE},
            /* New in 2.1: a 2.0 request for it is refused. */
            {"setDisplay", set_display, 2, 1, 2, 1, 0, 0, 0, USER_OPERATOR, FALSE},
            {"factoryReset", factory_reset, 1, 0, 1, 0, 0, 0, 0, USER_ADMIN, FALSE},
            {NULL, NULL, 0, 0, 0, 0, 0, 0, 0, USER_VIEWER, FALSE},
        },
};

int main(void) {
  /* The exit status is 0 when a data document was sent, 1 otherwise; the
   * normal exit also flushes the answer to the web server. */
  return varnix_run(&device_api);
}
