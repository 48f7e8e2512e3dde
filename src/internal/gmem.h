// Owners for GLib, jansson and library memory, so that whatever a function
// holds is released on every path out of its scope.
#pragma once

#include <glib.h>
#include <jansson.h>

#include <memory>
#include <utility>

#include "json_utils.h"
#include "tree_element.h"
#include "varnix_error.h"

namespace varnix {

struct GFreeDeleter {
  void operator()(void *p) const noexcept { g_free(p); }
};
template <class T> using GOwned = std::unique_ptr<T, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError *e) const noexcept { g_error_free(e); }
};
using GErrorOwned = std::unique_ptr<GError, GErrorDeleter>;

struct JsonDeleter {
  void operator()(json_t *j) const noexcept { json_decref(j); }
};
using JsonOwned = std::unique_ptr<json_t, JsonDeleter>;

struct TreeDeleter {
  void operator()(tree_element *t) const noexcept { tree_element_free(t); }
};
using TreeOwned = std::unique_ptr<tree_element, TreeDeleter>;

struct ErrorChainDeleter {
  void operator()(varnix_error *e) const noexcept { varnix_error_free(e); }
};
using ErrorChainOwned = std::unique_ptr<varnix_error, ErrorChainDeleter>;

// An element list: GList of (name, value, type) triples.
struct ElementListDeleter {
  void operator()(GList *l) const noexcept { free_json_elements_list(l); }
};
using ElementListOwned = std::unique_ptr<GList, ElementListDeleter>;

// Runs a callable when the scope ends.
template <class F> class ScopeExit {
 public:
  explicit ScopeExit(F f) noexcept : f_(std::move(f)) {}
  ScopeExit(const ScopeExit &) = delete;
  ScopeExit &operator=(const ScopeExit &) = delete;
  ~ScopeExit() { f_(); }

 private:
  F f_;
};

}  // namespace varnix
