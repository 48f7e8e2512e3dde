/* legacy_host.c - CGI test host in the legacy error scheme. The switch is
 * made twice on purpose: repeating it before the run must be harmless. */
#include <varnix.h>

#include "test_host.h"

int main(int argc, char **argv) {
  varnix_use_legacy_error_handling();
  varnix_use_legacy_error_handling();
  return test_host_main(argc, argv);
}
