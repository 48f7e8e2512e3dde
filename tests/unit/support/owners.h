// Owners for what the library hands a test: trees, element lists and error
// chains, each released with the library's own function on every path.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>

#include "json_utils.h"
#include "tree_element.h"
#include "varnix_error.h"

namespace varnix_test {

struct TreeFree {
  void operator()(tree_element *t) const { tree_element_free(t); }
};
using Tree = std::unique_ptr<tree_element, TreeFree>;

struct ListFree {
  void operator()(GList *l) const { free_json_elements_list(l); }
};
using List = std::unique_ptr<GList, ListFree>;

struct ChainFree {
  void operator()(varnix_error *e) const { varnix_error_free(e); }
};
using Chain = std::unique_ptr<varnix_error, ChainFree>;

// A document the test expects to parse: a failure is reported, not fatal,
// and gives an empty owner.
inline Tree parse(const char *text) {
  GError *error = nullptr;
  tree_element *tree = json_utils_parse_string(text, &error);
  EXPECT_EQ(error, nullptr) << text;
  if (error != nullptr) {
    g_error_free(error);
  }
  EXPECT_NE(tree, nullptr) << text;
  return Tree(tree);
}

}  // namespace varnix_test
