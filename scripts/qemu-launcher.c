/* qemu-launcher.c - the binfmt_misc interpreter that scripts/binfmt-userns.py
 * registers for a CPU whose programs load their libraries from a sysroot:
 * it starts qemu-user with -L SYSROOT.
 *
 * It is linked statically and given the emulator and the sysroot when it is
 * built (-DVARNIX_QEMU="..." -DVARNIX_SYSROOT="..."), so that nothing of the
 * build machine's own comes between the kernel and qemu: no shell, no dynamic
 * loader reading the guest's LD_* variables, no environment that a program
 * starting another one could have cleared.
 *
 * binfmt_misc with flag P calls it as: launcher BINARY ARGV0 [ARG...]. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "qemu-launcher: run by binfmt_misc (flag P) as: launcher BINARY ARGV0 [ARG...]\n");
    return 127;
  }
  char **args = calloc((size_t)argc + 5, sizeof *args);
  if (args == NULL) {
    return 127;
  }
  int n = 0;
  args[n++] = VARNIX_QEMU;
  args[n++] = "-L";
  args[n++] = VARNIX_SYSROOT;
  args[n++] = "-0";
  args[n++] = argv[2];
  args[n++] = argv[1];
  for (int i = 3; i < argc; i++) {
    args[n++] = argv[i];
  }
  execv(VARNIX_QEMU, args);
  perror("qemu-launcher: " VARNIX_QEMU);
  return 127;
}
