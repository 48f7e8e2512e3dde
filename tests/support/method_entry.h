// Method entries for the tables of tests and benchmarks, written with
// designated initialisers that name only what an entry needs:
//
//     method_entry({.name = "get", .callback = get, .min_major = 1, .version_major = 1, .version_minor = 3,
//                   .user_level = USER_VIEWER})
//
// As in a C host's table, a field left out is 0 (a user_level of 0 is
// USER_ADMIN, so every entry names its level). api_method itself has no
// default member initialisers, so C++ compilers warn about every field a
// designated initialiser leaves out of it; this is the one place that
// spells all eleven.
#pragma once

#include "api_handler.h"

namespace varnix_test {

struct entry_fields {
  const char *name = nullptr;
  api_method_callback callback = nullptr;
  guint32 min_major = 0;
  guint32 min_minor = 0;
  guint32 version_major = 0;
  guint32 version_minor = 0;
  guint32 deprecated_major = 0;
  guint32 deprecated_minor = 0;
  guint32 removed_major = 0;
  enum user_level user_level = USER_ADMIN;
  gboolean raise_minor = FALSE;
};

constexpr api_method method_entry(const entry_fields &f) {
  return {.name = f.name,
          .callback = f.callback,
          .min_major = f.min_major,
          .min_minor = f.min_minor,
          .version_major = f.version_major,
          .version_minor = f.version_minor,
          .deprecated_major = f.deprecated_major,
          .deprecated_minor = f.deprecated_minor,
          .removed_major = f.removed_major,
          .user_level = f.user_level,
          .raise_minor = f.raise_minor};
}

// The entry that ends a table.
constexpr api_method table_end() { return method_entry({}); }

}  // namespace varnix_test
