/* library_host_lib.c - the shared library of library_host.c. */
int library_host_answer(void);

int library_host_answer(void) { return 42; }
