/* echo_host.c - a current-scheme host for the HTTP tests: "echo" answers
 * with the text it was sent, its length and the CONTENT_LENGTH that the web
 * server gave the program, which shows what the server made of the request
 * body (a chunked upload arrives de-chunked, with its length). */
#include <stdlib.h>
#include <string.h>

#include <varnix.h>

static gboolean echo(tree_element *params, GList **result, varnix_error **error) {
  const char *text = varnix_get_string(params, "text", error);
  if (*error != NULL) {
    return FALSE;
  }
  int length = (int)strlen(text);
  const char *content_length = getenv("CONTENT_LENGTH");
  *result = json_utils_add_element_to_json_elements_list(*result, "text", text, JSON_ELEMENT_STRING);
  *result = json_utils_add_element_to_json_elements_list(*result, "length", &length, JSON_ELEMENT_INTEGER);
  *result = json_utils_add_element_to_json_elements_list(
      *result, "contentLength", content_length != NULL ? content_length : "", JSON_ELEMENT_STRING);
  return TRUE;
}

/* clang-format off */
static API echo_api = {.major = 1, .minor = 0, .code2msg = NULL, .methods = {
    {.name = "echo", .callback = echo, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 0,
     .user_level = USER_VIEWER},
    {.name = NULL},
}};
/* clang-format on */

int main(void) { return varnix_run(&echo_api); }
