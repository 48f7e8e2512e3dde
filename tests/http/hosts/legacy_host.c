/* legacy_host.c - a host in the legacy error scheme for the HTTP tests:
 * HTTP-level failures come back as JSON error documents, and a refused
 * caller as "401 Unauthorized". */
#include <varnix.h>

static gboolean ping(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)error;
  int pong = TRUE;
  *result = json_utils_add_element_to_json_elements_list(*result, "pong", &pong, JSON_ELEMENT_BOOLEAN);
  return TRUE;
}

static gboolean restart(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)error;
  int restarting = TRUE;
  *result = json_utils_add_element_to_json_elements_list(*result, "restarting", &restarting, JSON_ELEMENT_BOOLEAN);
  return TRUE;
}

/* clang-format off */
static API legacy_api = {.major = 1, .minor = 2, .code2msg = NULL, .methods = {
    {.name = "ping", .callback = ping, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 2,
     .user_level = USER_VIEWER},
    {.name = "restart", .callback = restart, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 2,
     .user_level = USER_OPERATOR},
    {.name = NULL},
}};
/* clang-format on */

int main(void) {
  varnix_use_legacy_error_handling();
  return varnix_run(&legacy_api);
}
