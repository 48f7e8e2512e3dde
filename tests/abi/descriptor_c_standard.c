/* descriptor_c_standard.c - a C host's descriptor in standard C: the type
 * from VARNIX_API_DESCRIPTOR, whose method table has a fixed size, handed
 * over with VARNIX_API_OF. Built with -pedantic-errors.
 * Fields left out are 0, and a user_level of 0 is USER_ADMIN: every entry
 * names its level. */
#include "descriptor_checks.h"

static VARNIX_API_DESCRIPTOR(4) descriptor = {
    .major = 3,
    .minor = 4,
    .code2msg = host_code2msg,
    .methods =
        {
            {.name = "echo",
             .callback = echo_method,
             .min_major = 1,
             .version_major = 1,
             .version_minor = 3,
             .removed_major = 2,
             .user_level = USER_VIEWER},
            {.name = "secret",
             .callback = secret_method,
             .min_major = 1,
             .version_major = 1,
             .version_minor = 3,
             .user_level = USER_ADMIN},
            {.name = "echo",
             .callback = echo_method,
             .min_major = 3,
             .version_major = 3,
             .version_minor = 4,
             .user_level = USER_VIEWER,
             .raise_minor = TRUE},
            {.name = NULL},
        },
};

int main(void) { return check_descriptor(VARNIX_API_OF(descriptor)); }
