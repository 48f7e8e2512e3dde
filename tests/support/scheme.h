// The error scheme a test program runs in. The scheme is process-wide and
// the switch is one-way, so a table whose cases hold a column per scheme is
// compiled into two programs (tests/CMakeLists.txt): <name>_test in the
// current scheme, and <name>_legacy_test, built with
// VARNIX_TEST_LEGACY_SCHEME=1, which switches to the legacy scheme before
// any test runs (death test children run the same initialiser). A case
// reads its column with per_scheme(current, legacy).
#pragma once

#include "varnix_error.h"

#ifndef VARNIX_TEST_LEGACY_SCHEME
#define VARNIX_TEST_LEGACY_SCHEME 0
#endif

namespace varnix_test {

inline constexpr bool kLegacyScheme = VARNIX_TEST_LEGACY_SCHEME != 0;

// Set before main, in every process of the program.
[[maybe_unused]] static const bool kSchemeChosen = [] {
  if (kLegacyScheme) varnix_use_legacy_error_handling();
  return true;
}();

// The scheme this program runs in, as the library reads it.
inline bool in_chosen_scheme() {
  return kSchemeChosen && api_error_format == (kLegacyScheme ? API_ERROR_FORMAT_LEGACY : API_ERROR_FORMAT_CURRENT);
}

// A copy, so that a column given as a temporary cannot dangle.
template <class T> constexpr T per_scheme(const T &current, const T &legacy) {
  return kLegacyScheme ? legacy : current;
}

}  // namespace varnix_test
