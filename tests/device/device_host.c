/* device_host.c - the smallest host of a device: one method for everyone
 * and one for operators, built for the device against a staged sysroot,
 * against the Debian packages and statically (tests/device). */
#include <varnix.h>

/* getStatus: {"state": "running"}, for every caller. */
static gboolean get_status(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)error;
  json_elements_builder data = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add_string(&data, "state", "running");
  *result = json_utils_builder_finish(&data);
  return TRUE;
}

/* setMode: {"mode": TEXT}, answered with the mode; operators and admins. */
static gboolean set_mode(tree_element *params, GList **result, varnix_error **error) {
  const char *mode = varnix_get_string(params, "mode", error);
  if (*error != NULL) {
    return FALSE;
  }
  json_elements_builder data = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add_string(&data, "mode", mode);
  *result = json_utils_builder_finish(&data);
  return TRUE;
}

static const char *device_code2msg(int code) {
  (void)code;
  return "Unknown device error";
}

static VARNIX_API_DESCRIPTOR(3) device_api = {
    .major = 1,
    .minor = 0,
    .code2msg = device_code2msg,
    .methods =
        {
            {.name = "getStatus",
             .callback = get_status,
             .min_major = 1,
             .version_major = 1,
             .user_level = USER_VIEWER},
            {.name = "setMode", .callback = set_mode, .min_major = 1, .version_major = 1, .user_level = USER_OPERATOR},
            {.name = NULL},
        },
};

int main(void) {
  g_set_prgname("device_host");
  return varnix_run(VARNIX_API_OF(device_api));
}
