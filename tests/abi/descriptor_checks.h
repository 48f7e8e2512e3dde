/* descriptor_checks.h - what the C and the C++ descriptor hosts both check.
 *
 * Each host declares the same descriptor in its own language's way and hands
 * it to check_descriptor, which installs it and reads it back twice: through
 * the host's own view of the layout, and through the library, which was
 * compiled separately (by another compiler, perhaps) and must find every
 * field where the host put it.
 *
 * The descriptor both hosts declare (current version 3.4):
 *
 *   "echo"   1.0 up to major 2, own version 1.3, viewers
 *   "secret" 1.0, own version 1.3, admins only
 *   "echo"   3.0 on, own version 3.4, viewers, raise_minor
 *
 * Written in the common subset of C11 and C++20. */
#ifndef VARNIX_TESTS_DESCRIPTOR_CHECKS_H
#define VARNIX_TESTS_DESCRIPTOR_CHECKS_H

/* fileno and dup2 under -std=c11. */
#if !defined(__cplusplus) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "varnix.h"

#define HOST_CODE 2345

static const char host_text[] = "The host's own failure";

static int code2msg_calls;
static int echo_calls;
static int secret_calls;
static int failures;

static const char *host_code2msg(int code) {
  code2msg_calls++;
  return code == HOST_CODE ? host_text : "Some other host failure";
}

/* Answers {"word": <the "word" parameter>}. */
static gboolean echo_method(tree_element *params, GList **result, varnix_error **error) {
  echo_calls++;
  const char *word = varnix_get_string(params, "word", error);
  if (word == NULL) return FALSE;
  *result = json_utils_add_element_to_json_elements_list(*result, "word", word, JSON_ELEMENT_STRING);
  return TRUE;
}

static gboolean secret_method(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)result;
  (void)error;
  secret_calls++;
  return TRUE;
}

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                              \
    }                                                                          \
  } while (0)

/* Serves one request through the library and returns its answer (standard
 * output) in answer, NUL-terminated. Returns the handler's result. */
static int serve(const char *body, char *answer, size_t answer_size) {
  FILE *in = tmpfile();
  FILE *out = tmpfile();
  if (in == NULL || out == NULL) {
    perror("tmpfile");
    _exit(2);
  }
  fputs(body, in);
  fflush(in);
  rewind(in);

  char length[32];
  snprintf(length, sizeof length, "%zu", strlen(body));

  fflush(stdout);
  int saved = dup(1);
  dup2(fileno(out), 1);
  int status = api_handler_handle_request_fd("POST", "application/json", length, fileno(in));
  fflush(stdout);
  dup2(saved, 1);
  close(saved);

  rewind(out);
  size_t n = fread(answer, 1, answer_size - 1, out);
  answer[n] = '\0';
  fclose(out);
  fclose(in);
  return status;
}

static int contains(const char *haystack, const char *needle) {
  if (strstr(haystack, needle) != NULL) return 1;
  fprintf(stderr, "expected to find\n  %s\nin the answer\n%s\n", needle, haystack);
  return 0;
}

static int check_descriptor(API *descriptor) {
  /* The host's own view, through the installed pointer. */
  api_handler_set_api(descriptor);
  CHECK(api == descriptor);
  CHECK(api->major == 3);
  CHECK(api->minor == 4);
  CHECK(api->code2msg == host_code2msg);
  size_t entries = 0;
  while (api->methods[entries].name != NULL) entries++;
  CHECK(entries == 3);
  CHECK(strcmp(api->methods[1].name, "secret") == 0);
  CHECK(api->methods[1].callback == secret_method);
  CHECK(api->methods[1].user_level == USER_ADMIN);
  CHECK(api->methods[0].removed_major == 2);
  CHECK(api->methods[2].min_major == 3 && api->methods[2].min_minor == 0);
  CHECK(api->methods[2].version_major == 3 && api->methods[2].version_minor == 4);
  CHECK(api->methods[2].user_level == USER_VIEWER);
  CHECK(api->methods[2].raise_minor);
  CHECK(!api->methods[0].raise_minor);

  /* code2msg as the library finds it: the host's text, not a copy. */
  CHECK(varnix_get_error_message(HOST_CODE) == host_text);
  CHECK(code2msg_calls == 1);

  char answer[4096];

  /* The library walks the whole table with the host's stride: one version
   * per major, in table order. */
  CHECK(serve("{\"method\": \"getSupportedVersions\"}", answer, sizeof answer) == 0);
  CHECK(contains(answer, "Status: 200 OK"));
  CHECK(contains(answer, "\"apiVersion\": \"3.4\""));
  CHECK(contains(answer, "\"apiVersions\": [\n      \"1.3\",\n      \"3.4\"\n    ]"));

  /* 1.2 is served by the first entry: min version and callback. */
  CHECK(serve("{\"apiVersion\": \"1.2\", \"method\": \"echo\", \"params\": {\"word\": \"one\"}}", answer,
              sizeof answer) == 0);
  CHECK(echo_calls == 1);
  CHECK(contains(answer, "\"apiVersion\": \"1.2\""));
  CHECK(contains(answer, "\"word\": \"one\""));

  /* 3.1 is past the first entry's removed_major; the third one serves it
   * and raises the answer's minor to its own. */
  CHECK(serve("{\"apiVersion\": \"3.1\", \"method\": \"echo\", \"params\": {\"word\": \"three\"}}", answer,
              sizeof answer) == 0);
  CHECK(echo_calls == 2);
  CHECK(contains(answer, "\"apiVersion\": \"3.4\""));
  CHECK(contains(answer, "\"word\": \"three\""));

  /* A viewer may not call an admin's method: user_level is read. */
  CHECK(serve("{\"apiVersion\": \"1.0\", \"method\": \"secret\"}", answer, sizeof answer) == 1);
  CHECK(secret_calls == 0);
  CHECK(contains(answer, "\"code\": 2105"));
  CHECK(contains(answer, "current user 'viewer'"));

  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("descriptor read back as declared\n");
  return 0;
}

#endif
