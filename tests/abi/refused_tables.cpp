// refused_tables.cpp - method tables that varnix::describe must refuse at
// compile time, and results that must not compile, one per VARNIX_TABLE
// value; each test compiles one and looks for the compiler's message (a
// static_assert's, or the name of the function that stops describe) in its
// output. VARNIX_TABLE=accepted is a table that must compile: entries of
// one name whose windows touch without overlapping, plain C callbacks and
// C++ ones.
#include <array>

#include "varnix.hpp"

namespace {

// The cases of results: a member without a name does not compile.
varnix::outcome cxx_method(varnix::params, [[maybe_unused]] varnix::result &result) {
#if defined(VARNIX_TABLE_null_member_name)
  result.add(nullptr, 5);
#elif defined(VARNIX_TABLE_null_object_name)
  result.object(nullptr);
#endif
  return varnix::ok;
}
[[maybe_unused]] gboolean c_method(tree_element *, GList **, varnix_error **) { return TRUE; }
constexpr api_method_callback cb = varnix::callback<cxx_method>;

}  // namespace

#if defined(VARNIX_TABLE_accepted) || defined(VARNIX_TABLE_null_member_name) || defined(VARNIX_TABLE_null_object_name)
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
#elif defined(VARNIX_TABLE_own_above_current)
// getSupportedVersions would offer 2.5 of a 2.1 API.
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb, .own = {2, 1}, .level = USER_VIEWER},
    {.name = "setZone", .callback = cb, .min = {2, 5}, .level = USER_VIEWER},
};
#elif defined(VARNIX_TABLE_own_above_current_minor_only)
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb, .min = {2, 0}, .own = {2, 2}, .level = USER_VIEWER, .raise_minor = true},
};
#elif defined(VARNIX_TABLE_current_not_offered)
// Every request at 2.1 would be refused: 2.0 is the last version offered.
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb, .own = {1, 3}, .removed_major = 2, .level = USER_VIEWER},
    {.name = "get", .callback = cb, .min = {2, 0}, .level = USER_VIEWER},
};
#elif defined(VARNIX_TABLE_current_major_not_offered)
// Every entry is of major 1.
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb, .own = {1, 9}, .level = USER_VIEWER},
};
#elif defined(VARNIX_TABLE_current_major_zero)
constexpr varnix::method table[] = {
    {.name = "get", .callback = cb, .min = {0, 0}, .own = {0, 1}, .level = USER_VIEWER},
};
#define VARNIX_CURRENT \
  { 0, 1 }
#else
#error "define VARNIX_TABLE_<case>"
#endif

#ifndef VARNIX_CURRENT
#define VARNIX_CURRENT \
  { 2, 1 }
#endif
constexpr auto described = varnix::describe<table>({.current = VARNIX_CURRENT, .code2msg = nullptr});

int main() { return described.c_table().minor == 1 ? 0 : 1; }
