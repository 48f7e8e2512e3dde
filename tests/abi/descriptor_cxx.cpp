// descriptor_cxx.cpp - a C++ host's descriptor: api_descriptor<N> holds the
// method table, since C++ cannot brace-initialise the open array of API.
#include "descriptor_checks.h"

namespace {

// clang-format off
api_descriptor<4> descriptor = {.major = 3, .minor = 4, .code2msg = host_code2msg, .methods = {
    {.name = "echo", .callback = echo_method, .min_major = 1, .min_minor = 0, .version_major = 1, .version_minor = 3,
     .deprecated_major = 0, .deprecated_minor = 0, .removed_major = 2, .user_level = USER_VIEWER, .raise_minor = FALSE},
    {.name = "secret", .callback = secret_method, .min_major = 1, .min_minor = 0, .version_major = 1,
     .version_minor = 3, .deprecated_major = 0, .deprecated_minor = 0, .removed_major = 0, .user_level = USER_ADMIN,
     .raise_minor = FALSE},
    {.name = "echo", .callback = echo_method, .min_major = 3, .min_minor = 0, .version_major = 3, .version_minor = 4,
     .deprecated_major = 0, .deprecated_minor = 0, .removed_major = 0, .user_level = USER_VIEWER, .raise_minor = TRUE},
    {},
}};
// clang-format on

}  // namespace

int main() { return check_descriptor(descriptor.get()); }
