/* stdin_exec.c - runs a program with a file as its standard input, so that
 * hyperfine can start CGI programs without a shell: stdin_exec FILE PROGRAM
 * [ARG...]. Linked statically; its own cost is the same for every program
 * measured. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: stdin_exec FILE PROGRAM [ARG...]\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || dup2(fd, 0) < 0) {
    perror(argv[1]);
    return 2;
  }
  if (fd != 0) close(fd);
  int out = open("/dev/null", O_WRONLY);
  if (out < 0 || dup2(out, 1) < 0) {
    perror("/dev/null");
    return 2;
  }
  if (out != 1) close(out);
  execv(argv[2], argv + 2);
  perror(argv[2]);
  return 127;
}
