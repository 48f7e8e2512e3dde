// Owners for trees and element lists, each released with the library's
// function on every path.
#pragma once

#include <glib.h>

#include <memory>

#include "json/element_list.h"
#include "tree_element.h"

namespace varnix {

struct TreeDeleter {
  void operator()(tree_element *t) const noexcept { tree_element_free(t); }
};
using TreeOwned = std::unique_ptr<tree_element, TreeDeleter>;

struct ElementListDeleter {
  void operator()(GList *l) const noexcept { list_free(l); }
};
using ElementListOwned = std::unique_ptr<GList, ElementListDeleter>;

}  // namespace varnix
