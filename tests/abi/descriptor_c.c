/* descriptor_c.c - a C host's descriptor: static data with a brace
 * initialiser, the method table written inside it. */
#include "descriptor_checks.h"

static API descriptor = {
    3,
    4,
    host_code2msg,
    {
        {"echo", echo_method, 1, 0, 1, 3, 0, 0, 2, USER_VIEWER, FALSE},
        {"secret", secret_method, 1, 0, 1, 3, 0, 0, 0, USER_ADMIN, FALSE},
        {"echo", echo_method, 3, 0, 3, 4, 0, 0, 0, USER_VIEWER, TRUE},
        {0},
    },
};

int main(void) { return check_descriptor(&descriptor); }
