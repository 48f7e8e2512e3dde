/* library_host.c - a CGI host that needs a shared library of its own,
 * linked without a run path: it starts only where the dynamic loader is
 * told where that library is (LD_LIBRARY_PATH). */
#include <stdio.h>

int library_host_answer(void);

int main(void) {
  printf("Content-Type: text/plain\r\nStatus: 200 OK\r\n\r\nanswer %d\n", library_host_answer());
  return 0;
}
