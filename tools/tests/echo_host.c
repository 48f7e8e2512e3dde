/* echo_host.c - a CGI host without libvarnix, for testing varnix-run
 * itself: it answers with its environment, its real group and the body it
 * read, or misbehaves as ECHO_HOST_MODE asks. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

static char *read_body(size_t *length) {
  size_t capacity = 4096;
  size_t used = 0;
  char *body = malloc(capacity);
  if (body == NULL) {
    abort();
  }
  for (;;) {
    if (used == capacity) {
      capacity *= 2;
      body = realloc(body, capacity);
      if (body == NULL) {
        abort();
      }
    }
    ssize_t n = read(0, body + used, capacity - used);
    if (n <= 0) {
      break;
    }
    used += (size_t)n;
  }
  *length = used;
  return body;
}

static void flood(FILE *to, size_t bytes) {
  for (size_t i = 0; i < bytes; i++) {
    fputc('x', to);
  }
  fputc('\n', to);
  fflush(to);
}

int main(void) {
  const char *mode = getenv("ECHO_HOST_MODE");
  mode = mode != NULL ? mode : "echo";

  if (strcmp(mode, "silent") == 0) {
    return 0;
  }
  /* What a shell prints for a command it cannot find. */
  if (strcmp(mode, "exit127") == 0) {
    fputs("sh: 1: helper: not found\n", stderr);
    return 127;
  }
  if (strcmp(mode, "noheader") == 0) {
    fputs("just text, no header block", stdout);
    return 0;
  }
  if (strcmp(mode, "abort") == 0) {
    fputs("about to abort\n", stderr);
    abort();
  }
  if (strcmp(mode, "sleep") == 0) {
    sleep(60);
    return 0;
  }
  if (strcmp(mode, "detach") == 0) {
    /* Answers, closes its output, and goes on running. */
    fputs("Content-Type: text/plain\r\n\r\ndone", stdout);
    fflush(stdout);
    close(1);
    close(2);
    sleep(60);
    return 0;
  }
  if (strcmp(mode, "binary") == 0) {
    fputs("Content-Type: application/octet-stream\r\nStatus: 200 OK\r\n\r\n", stdout);
    fwrite("a\0b\x01\xff\r\n", 1, 7, stdout);
    return 0;
  }
  if (strcmp(mode, "badjson") == 0) {
    fputs("Content-Type: application/json\r\n\r\n{\"open\": ", stdout);
    return 0;
  }
  if (strcmp(mode, "flood") == 0) {
    /* Fill both output pipes before reading any input: a runner that
     * writes the whole body first, or reads one stream at a time, hangs. */
    fputs("Content-Type: text/plain\r\nStatus: 200 OK\r\n\r\n", stdout);
    flood(stdout, 300000);
    flood(stderr, 100000);
    size_t length;
    free(read_body(&length));
    printf("body length %zu\n", length);
    return 0;
  }

  size_t length;
  char *body = read_body(&length);
  fputs("Content-Type: text/plain\r\nStatus: 201 Created\r\nX-Echo: yes\r\n\r\n", stdout);
  for (char **entry = environ; *entry != NULL; entry++) {
    printf("env %s\n", *entry);
  }
  char directory[4096];
  printf("cwd %s\n", getcwd(directory, sizeof directory) != NULL ? directory : "?");
  printf("gid %u\n", (unsigned)getgid());
  printf("body %zu ", length);
  fwrite(body, 1, length, stdout);
  free(body);
  fputs("log line one\n\nlog line two\n", stderr);
  return 3;
}
