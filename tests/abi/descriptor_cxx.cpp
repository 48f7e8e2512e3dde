// descriptor_cxx.cpp - a C++ host's descriptor: api_descriptor<N> holds the
// method table, since C++ cannot brace-initialise the open array of API.
#include "descriptor_checks.h"

namespace {

api_descriptor<4> descriptor = {
    3,
    4,
    host_code2msg,
    {
        {"echo", echo_method, 1, 0, 1, 3, 0, 0, 2, USER_VIEWER, FALSE},
        {"secret", secret_method, 1, 0, 1, 3, 0, 0, 0, USER_ADMIN, FALSE},
        {"echo", echo_method, 3, 0, 3, 4, 0, 0, 0, USER_VIEWER, TRUE},
        {},
    },
};

}  // namespace

int main() { return check_descriptor(descriptor.get()); }
