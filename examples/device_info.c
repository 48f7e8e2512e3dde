/* device_info.c - a device-information API served over CGI with libvarnix.
 *
 * This is the host program to copy when you start a new API in C
 * (device_info.cpp is the same API in C++). The web server runs it once
 * per request; main() hands the request to varnix_run, which checks it,
 * picks the method from the table below, calls it and writes the answer.
 * A method only reads its parameters and builds its result.
 *
 * Build against an installed libvarnix:
 *
 *     cc -std=c11 -Wall -Wextra -pedantic -o device_info device_info.c \
 *         $(pkg-config --cflags --libs varnix)
 *
 * Try it without a web server:
 *
 *     varnix-run ./device_info '{"apiVersion": "2.1", "method": "getDeviceInfo"}'
 */
#include <string.h>

#include <varnix.h>

/* The API's own error codes. The current error scheme gives hosts the
 * ranges 1200-1999 and 2200-2999; code2msg below gives their texts. */
enum { DEVICE_ERROR_BAD_HOSTNAME = 2200, DEVICE_ERROR_NOT_CONFIRMED = 2201 };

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

/* Results are built with a json_elements_builder and its typed adders:
 * each takes its value as what it is (an integer, a real, a gboolean, a
 * text), the list copies names and texts, and objects and arrays are
 * opened and closed around their members. json_utils_builder_finish hands
 * the list over; left in *result, the library writes it under "data" and
 * frees it. */

/* getDeviceInfo: any user. No parameters. */
static gboolean get_device_info(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)error;
  json_elements_builder data = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add_string(&data, "model", "VX-200");
  json_utils_builder_add_string(&data, "serialNumber", "VX200-0042");
  json_utils_builder_add_string(&data, "firmware", "3.4.1");
  json_utils_builder_add_integer(&data, "uptimeSeconds", 86400);
  json_utils_builder_add_boolean(&data, "hasDisplay", TRUE);
  *result = json_utils_builder_finish(&data);
  return TRUE;
}

/* getNetwork as API 1.x served it: one "address" text with the prefix
 * length in it. Kept for old clients, deprecated: every call logs a
 * warning on standard error, which the web server keeps in its log. */
static gboolean get_network_v1(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)error;
  json_elements_builder data = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add_string(&data, "address", "192.168.1.10/24");
  json_utils_builder_add_string(&data, "gateway", "192.168.1.1");
  *result = json_utils_builder_finish(&data);
  return TRUE;
}

/* getNetwork from API 2.0 on: the address and the prefix length apart, and
 * the name servers as an array. */
static gboolean get_network_v2(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)error;
  json_elements_builder data = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add_string(&data, "address", "192.168.1.10");
  json_utils_builder_add_integer(&data, "prefixLength", 24);
  json_utils_builder_add_string(&data, "gateway", "192.168.1.1");
  json_utils_builder_begin_array(&data, "nameServers");
  json_utils_builder_add_string(&data, NULL, "192.168.1.1");
  json_utils_builder_add_string(&data, NULL, "9.9.9.9");
  json_utils_builder_end_array(&data);
  *result = json_utils_builder_finish(&data);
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
    json_elements_builder details = JSON_ELEMENTS_BUILDER_INIT;
    json_utils_builder_add_string(&details, "hostname", hostname);
    *error =
        varnix_specific_error(*error, DEVICE_ERROR_BAD_HOSTNAME, "letters, digits and '-' only, 1 to 63 characters",
                              json_utils_builder_finish(&details));
    return FALSE;
  }
  /* A real device would store it here. The result may hold strings
   * borrowed from params: the list takes its own copy. */
  json_elements_builder data = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add_string(&data, "hostname", hostname);
  *result = json_utils_builder_finish(&data);
  return TRUE;
}

/* setDisplay (from API 2.1): operators and admins.
 * {"brightness": 0..100, "mode": "day" | "night" | "auto", "autoOff": bool}.
 * Each lookup checks presence and type; the method checks the values. */
static gboolean set_display(tree_element *params, GList **result, varnix_error **error) {
  /* A lookup needs a chain that is still empty, so each gets its own;
   * varnix_error_join links them in order, and one answer names every bad
   * parameter. */
  varnix_error *brightness_error = NULL;
  varnix_error *mode_error = NULL;
  varnix_error *auto_off_error = NULL;
  int brightness = varnix_get_integer(params, "brightness", &brightness_error);
  const char *mode = varnix_get_string(params, "mode", &mode_error);
  gboolean auto_off = varnix_get_boolean(params, "autoOff", &auto_off_error);
  *error = varnix_error_join(*error, brightness_error);
  *error = varnix_error_join(*error, mode_error);
  *error = varnix_error_join(*error, auto_off_error);
  if (*error != NULL) {
    return FALSE;
  }

  if (brightness < 0 || brightness > 100) {
    json_elements_builder details = JSON_ELEMENTS_BUILDER_INIT;
    json_utils_builder_add_string(&details, "param", "brightness");
    json_utils_builder_add_integer(&details, "min", 0);
    json_utils_builder_add_integer(&details, "max", 100);
    *error = varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, "'brightness' must lie between 0 and 100",
                                  json_utils_builder_finish(&details));
    return FALSE;
  }
  if (strcmp(mode, "day") != 0 && strcmp(mode, "night") != 0 && strcmp(mode, "auto") != 0) {
    json_elements_builder details = JSON_ELEMENTS_BUILDER_INIT;
    json_utils_builder_add_string(&details, "param", "mode");
    json_utils_builder_add_string(&details, "expected", "day, night or auto");
    *error = varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, "'mode' is not a display mode",
                                  json_utils_builder_finish(&details));
    return FALSE;
  }

  json_elements_builder data = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_begin_object(&data, "display");
  json_utils_builder_add_integer(&data, "brightness", brightness);
  json_utils_builder_add_string(&data, "mode", mode);
  json_utils_builder_add_boolean(&data, "autoOff", auto_off);
  json_utils_builder_end_object(&data);
  *result = json_utils_builder_finish(&data);
  return TRUE;
}

/* The traffic counters of the device's interfaces. */
struct interface_counters {
  const char *name;
  gint64 received;
  gint64 sent;
};

static const struct interface_counters device_counters[] = {
    {"eth0", G_GINT64_CONSTANT(3000000000), G_GINT64_CONSTANT(1234567890123)},
    {"wlan0", 52, G_GINT64_CONSTANT(9007199254740993)},
};

/* getCounters (from API 2.1): any user. {"interface": "eth0" | "wlan0"},
 * which may be left out for every interface. Byte counters and an uptime
 * in milliseconds pass 2^31 within days: they are 64-bit integers, written
 * exactly (a real would round 9007199254740993). */
static gboolean get_counters(tree_element *params, GList **result, varnix_error **error) {
  /* A parameter that may be left out: varnix_has_param tells whether it
   * was given (and not as null), without an error; only then is it looked
   * up, so that a value of another type is still refused. */
  const char *wanted = NULL;
  if (varnix_has_param(params, "interface")) {
    wanted = varnix_get_string(params, "interface", error);
    if (*error != NULL) {
      return FALSE;
    }
  }
  gboolean known = wanted == NULL;
  for (size_t i = 0; i < G_N_ELEMENTS(device_counters); i++) {
    known = known || strcmp(wanted, device_counters[i].name) == 0;
  }
  if (!known) {
    json_elements_builder details = JSON_ELEMENTS_BUILDER_INIT;
    json_utils_builder_add_string(&details, "param", "interface");
    json_utils_builder_add_string(&details, "expected", "eth0 or wlan0");
    *error = varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, "'interface' is not an interface",
                                  json_utils_builder_finish(&details));
    return FALSE;
  }

  json_elements_builder data = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add_int64(&data, "uptimeMs", G_GINT64_CONSTANT(7776000000));
  json_utils_builder_begin_array(&data, "interfaces");
  for (size_t i = 0; i < G_N_ELEMENTS(device_counters); i++) {
    if (wanted != NULL && strcmp(wanted, device_counters[i].name) != 0) {
      continue;
    }
    json_utils_builder_begin_object(&data, NULL);
    json_utils_builder_add_string(&data, "name", device_counters[i].name);
    json_utils_builder_add_int64(&data, "bytesReceived", device_counters[i].received);
    json_utils_builder_add_int64(&data, "bytesSent", device_counters[i].sent);
    json_utils_builder_end_object(&data);
  }
  json_utils_builder_end_array(&data);
  *result = json_utils_builder_finish(&data);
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
  json_elements_builder data = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add_boolean(&data, "resetScheduled", TRUE);
  *result = json_utils_builder_finish(&data);
  return TRUE;
}

/* The API is at version 2.1. Each method entry names its fields; those left
 * out are 0, so every entry names its user_level (0 is USER_ADMIN):
 *
 *   min_major, min_minor          the lowest version the entry serves;
 *   version_major, version_minor  the entry's own version, the last one
 *                                 of its window;
 *   deprecated_major, _minor      from this version on a call logs a
 *                                 warning (major 0: never);
 *   removed_major                 served only below this major (0: no
 *                                 limit);
 *   user_level                    the least privileged level allowed;
 *   raise_minor                   answer with the entry's own minor
 *                                 (rarely wanted).
 *
 * A request's "apiVersion" M.m is accepted when some entry, of any name,
 * has version_major M and min_minor <= m <= version_minor, and M.m is not
 * above the API's version; the first entry of the method's name with a
 * lowest version at most M.m and a removed_major above M (or 0) is
 * called. Here 1.0, 2.0 and 2.1 are offered; "getSupportedVersions" is
 * answered by the library itself (1.0 and 2.1). VARNIX_API_DESCRIPTOR(8)
 * makes room for the seven entries and the one that ends the table.
 * `varnix-run --check-table ./device_info` checks it: for entries that
 * are never called, versions offered but refused, and levels. */
static VARNIX_API_DESCRIPTOR(8) device_api = {
    .major = 2,
    .minor = 1,
    .code2msg = device_code2msg,
    .methods =
        {
            {.name = "getDeviceInfo",
             .callback = get_device_info,
             .min_major = 1,
             .version_major = 1,
             .user_level = USER_VIEWER},
            /* Two windows of one method: 1.x calls the old form (and logs
             * that it is deprecated), 2.0 and later the new one. */
            {.name = "getNetwork",
             .callback = get_network_v1,
             .min_major = 1,
             .version_major = 1,
             .deprecated_major = 1,
             .removed_major = 2,
             .user_level = USER_VIEWER},
            {.name = "getNetwork",
             .callback = get_network_v2,
             .min_major = 2,
             .version_major = 2,
             .user_level = USER_VIEWER},
            {.name = "setHostname",
             .callback = set_hostname,
             .min_major = 1,
             .version_major = 1,
             .user_level = USER_OPERATOR},
            /* New in 2.1: a 2.0 request for it is refused. */
            {.name = "setDisplay",
             .callback = set_display,
             .min_major = 2,
             .min_minor = 1,
             .version_major = 2,
             .version_minor = 1,
             .user_level = USER_OPERATOR},
            {.name = "getCounters",
             .callback = get_counters,
             .min_major = 2,
             .min_minor = 1,
             .version_major = 2,
             .version_minor = 1,
             .user_level = USER_VIEWER},
            {.name = "factoryReset",
             .callback = factory_reset,
             .min_major = 1,
             .version_major = 1,
             .user_level = USER_ADMIN},
            {.name = NULL},
        },
};

int main(void) {
  /* The library logs through GLib: with a program name its lines read
   * "** (device_info:<pid>): WARNING **: ..." in the web server's log. */
  g_set_prgname("device_info");
  /* The exit status is 0 when a data document was sent, 1 otherwise; the
   * normal exit also flushes the answer to the web server. */
  return varnix_run(VARNIX_API_OF(device_api));
}
