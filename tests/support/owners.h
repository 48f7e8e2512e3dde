// Owners for what the library hands a test: trees, element lists and error
// chains, each released with the library's own function on every path.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include "error/chain_owner.h"
#include "json/owners.h"
#include "json_utils.h"

namespace varnix_test {

// The library's own owners.
using Tree = varnix::TreeOwned;
using List = varnix::ElementListOwned;
using Chain = varnix::error_chain;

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
