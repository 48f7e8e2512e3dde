/* descriptor_c.c - a C host's descriptor: static data with a brace
 * initialiser, the method table written inside it. */
#include "descriptor_checks.h"

/* clang-format off */
static API descriptor = {.major = 3, .minor = 4, .code2msg = host_code2msg, .methods = {
    {.name = "echo", .callback = echo_method, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .removed_major = 2, .user_level = USER_VIEWER},
    {.name = "secret", .callback = secret_method, .min_major = 1, .min_minor = 0, .version_major = 1,
     .version_minor = 3, .user_level = USER_ADMIN},
    {.name = "echo", .callback = echo_method, .min_major = 3, .min_minor = 0, .version_major = 3, .version_minor = 4,
     .user_level = USER_VIEWER, .raise_minor = TRUE},
    {.name = NULL},
}};
/* clang-format on */

int main(void) { return check_descriptor(&descriptor); }
