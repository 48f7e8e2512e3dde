// refused_tables.cpp - method tables that varnix::describe must refuse at
// compile time, one per VARNIX_TABLE value; each test compiles one and
// looks for its static_assert's message in the compiler's output.
// VARNIX_TABLE=accepted is a table that must compile: entries of one name
// whose windows touch without overlapping, plain C callbacks and C++ ones.
#include <array>

#include "varnix.hpp"

namespace {

varnix::outcome cxx_method(varnix::params, varnix::result &) { return varnix::ok; }
[[maybe_unused]] gboolean c_method(tree_element *, GList **, varnix_error **) { return TRUE; }
constexpr api_method_callback cb = varnix::callback<cxx_method>;

}  // namespace

#if defined(VARNIX_TABLE_accepted)
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb, .own = {1, 3}, .removed_major = 2, .level = USER_VIEWER},
    {.name = "get", .callback = c_method, .min = {2, 0}, .own = {2, 1}, .level = USER_VIEWER},
    {.name = "put", .callback = cb, .min = {1, 2}, .own = {1, 3}, .deprecated = {1, 3}, .level = USER_OPERATOR},
};
#elif defined(VARNIX_TABLE_empty)
constexpr std::array<varnix::method, 0> table{};
#elif defined(VARNIX_TABLE_min_above_own)
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb, .level = USER_VIEWER},
    {.name = "put", .callback = cb, .min = {1, 3}, .own = {1, 2}, .level = USER_VIEWER},
};
#elif defined(VARNIX_TABLE_min_above_own_major)
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb, .min = {2, 0}, .own = {1, 9}, .level = USER_VIEWER},
};
#elif defined(VARNIX_TABLE_removed_at_min)
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb, .min = {2, 0}, .removed_major = 2, .level = USER_VIEWER},
};
#elif defined(VARNIX_TABLE_removed_below_min)
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb, .min = {2, 1}, .own = {2, 1}, .removed_major = 1, .level = USER_VIEWER},
};
#elif defined(VARNIX_TABLE_overlap_unbounded)
// The first entry has no removed_major, so the second is never called.
constexpr varnix::method table[] = {
    {.name = "getNetwork", .callback = cb, .level = USER_VIEWER},
    {.name = "getNetwork", .callback = cb, .min = {2, 0}, .level = USER_VIEWER},
};
#elif defined(VARNIX_TABLE_overlap_partial)
constexpr varnix::method table[] = {
    {.name = "other", .callback = cb, .level = USER_VIEWER},
    {.name = "get", .callback = cb, .removed_major = 3, .level = USER_VIEWER},
    {.name = "get", .callback = cb, .min = {2, 5}, .own = {2, 5}, .level = USER_VIEWER},
};
#elif defined(VARNIX_TABLE_overlap_later_first)
// Overlap is refused whichever of the two entries comes first.
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb, .min = {2, 0}, .level = USER_VIEWER},
    {.name = "get", .callback = cb, .removed_major = 3, .level = USER_VIEWER},
};
#elif defined(VARNIX_TABLE_terminated_by_hand)
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb, .level = USER_VIEWER},
    {},
};
#elif defined(VARNIX_TABLE_no_callback)
constexpr varnix::method table[] = {
    {.name = "get", .level = USER_VIEWER},
};
#elif defined(VARNIX_TABLE_no_level)
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb},
};
#elif defined(VARNIX_TABLE_get_supported_versions)
constexpr varnix::method table[] = {
    {.name = "getSupportedVersions", .callback = cb, .level = USER_VIEWER},
};
#elif defined(VARNIX_TABLE_bad_callback)
static int not_a_method(int x) { return x; }
constexpr varnix::method table[] = {
    {.name = "get", .callback = varnix::callback<not_a_method>, .level = USER_VIEWER},
};
#else
#error "define VARNIX_TABLE_<case>"
#endif

constexpr auto described = varnix::describe<table>({.current = {2, 1}, .code2msg = nullptr});

int main() { return described.c_table().major == 2 ? 0 : 1; }
