/* current_host.c - CGI test host in the default (current) error scheme. */
#include "test_host.h"

int main(int argc, char **argv) { return test_host_main(argc, argv); }
