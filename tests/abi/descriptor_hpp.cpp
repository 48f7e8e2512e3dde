// descriptor_hpp.cpp - a C++ host's descriptor from varnix.hpp: a checked
// constexpr table of named entries, counted and ended by describe. The
// callbacks are the C ones, which the table takes as they are.
#include "descriptor_checks.h"
#include "varnix.hpp"

namespace {

constexpr varnix::method methods[] = {
    {.name = "echo", .callback = echo_method, .own = {1, 3}, .removed_major = 2, .level = USER_VIEWER},
    {.name = "secret", .callback = secret_method, .own = {1, 3}, .level = USER_ADMIN},
    {.name = "echo", .callback = echo_method, .min = {3, 0}, .own = {3, 4}, .level = USER_VIEWER, .raise_minor = true},
};

constexpr auto descriptor = varnix::describe<methods>({.current = {3, 4}, .code2msg = host_code2msg});

// The table as the library will read it, checked before it ever runs.
static_assert(descriptor.c_table().methods[3].name == nullptr, "describe ends the table");
static_assert(descriptor.c_table().methods[2].version_minor == 4 && descriptor.c_table().methods[2].raise_minor);

}  // namespace

int main() { return check_descriptor(descriptor.get()); }
