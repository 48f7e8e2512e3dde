// An owner for jansson values, released with json_decref on every path.
#pragma once

#include <jansson.h>

#include <memory>

namespace varnix {

struct JsonDeleter {
  void operator()(json_t *j) const noexcept { json_decref(j); }
};
using JsonOwned = std::unique_ptr<json_t, JsonDeleter>;

}  // namespace varnix
