/* echo_host.c - a library host serving one method, echo, which answers its
 * params as its data: every member of a params object is copied into the
 * result, anything else (an array, a scalar) is copied as it is.
 *
 * Built with -DECHO_HOST_JANSSON_SEED, the host has jansson seed its hash
 * function itself (from /dev/urandom) before the library's own seeding
 * runs, which then changes nothing: the benchmark compares the two.
 */
#include <varnix.h>

#ifdef ECHO_HOST_JANSSON_SEED
#include <jansson.h>
#endif

static gboolean echo(tree_element *params, GList **result, varnix_error **error) {
  (void)error;
  if (params == NULL) return TRUE;
  if (params->type != JSON_ELEMENT_HASH) {
    *result = json_utils_tree_element_to_json_element(*result, params);
    return TRUE;
  }
  /* The builder keeps the tail, so the copy costs time linear in the size
   * of params however many members it has. */
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add_list(&builder, *result);
  for (tree_element *member = params->value; member != NULL; member = member->next) {
    json_utils_builder_add_tree(&builder, member);
  }
  *result = json_utils_builder_finish(&builder);
  return TRUE;
}

static API echo_api = {
    .major = 1,
    .minor = 0,
    .code2msg = NULL,
    .methods =
        {
            {.name = "echo", .callback = echo, .min_major = 1, .version_major = 1, .user_level = USER_VIEWER},
            {.name = NULL},
        },
};

int main(void) {
#ifdef ECHO_HOST_JANSSON_SEED
  json_object_seed(0);
#endif
  return varnix_run(&echo_api);
}
