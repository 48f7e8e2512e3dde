/* test_host.h - the method tables shared by the CGI test hosts. */
#ifndef VARNIX_CGI_TEST_HOST_H
#define VARNIX_CGI_TEST_HOST_H

/* Installs the host options that the environment asks for, picks the method
 * table named by argv[1] ("main" when absent) and serves the request with
 * it. Returns the exit status. */
int test_host_main(int argc, char **argv);

#endif
