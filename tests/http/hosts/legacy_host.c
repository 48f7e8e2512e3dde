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
  *result = json_utils_add_element_to_json_elements_list(*result, "restarting", &restarting,
                                                         JSON_ELEMENT_BOOLEAN);
  return TRUE;
}

static API legacy_api = {
    .major = 1,
    .minor = 2,
    .code2msg = NULL,
    .methods =
        {
            {"ping", ping, 1, 0, 1, 2, 0, 0, 0, USER_VIEWER, FALSE},
            {"restart", restart, 1, 0, 1, 2, 0, 0, 0, USER_OPERATOR, FALSE},
            {NULL, NULL, 0, 0, 0, 0, 0, 0, 0, USER_VIEWER, FALSE},
        },
};

int main(void) {
  varnix_use_legacy_error_handling();
  return varnix_run(&legacy_api);
}
