/* chain_host.c - a host for the browser test whose one method fails with a
 * chain of errors, as a host does that checks every field of a form and
 * reports all the bad ones at once: the first error is the document's
 * "error", the others follow in its "errors" array. */
#include <varnix.h>

static GList *add(GList *list, const char *name, const void *value, json_element_type type) {
  return json_utils_add_element_to_json_elements_list(list, name, value, type);
}

/* checkNetwork: {"address": ..., "prefixLength": ..., "gateway": ...},
 * always refused with one error per field. */
static gboolean check_network(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)result;
  int low = 0;
  int high = 32;
  *error = varnix_generic_error(*error, VARNIX_ERROR_MISSING_PARAMETER, "'address' was not found",
                                add(NULL, "missing_parameter", "address", JSON_ELEMENT_STRING));
  GList *range = add(NULL, "param", "prefixLength", JSON_ELEMENT_STRING);
  range = add(range, "min", &low, JSON_ELEMENT_INTEGER);
  range = add(range, "max", &high, JSON_ELEMENT_INTEGER);
  *error =
      varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, "'prefixLength' must lie between 0 and 32", range);
  *error = varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, "'gateway' is not an address", NULL);
  return FALSE;
}

static API chain_api = {
    .major = 1,
    .minor = 0,
    .code2msg = NULL,
    .methods =
        {
            {.name = "checkNetwork",
             .callback = check_network,
             .min_major = 1,
             .min_minor = 0,
             .version_major = 1,
             .version_minor = 0,
             .user_level = USER_VIEWER},
            {.name = NULL},
        },
};

int main(void) { return varnix_run(&chain_api); }
