// Owners for GLib memory, so that whatever a function holds is released on
// every path out of its scope.
#pragma once

#include <glib.h>

#include <memory>

namespace varnix {

struct GFreeDeleter {
  void operator()(void *p) const noexcept { g_free(p); }
};
template <class T> using GOwned = std::unique_ptr<T, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError *e) const noexcept { g_error_free(e); }
};
using GErrorOwned = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace varnix
