// The names of the user levels: the group that gives a level, and how
// access errors name it.
#pragma once

#include <glib.h>

#include "api_handler.h"

namespace varnix {

struct level_names {
  const char *group;    // the real group giving this level; NULL: any other
  const char *allowed;  // the levels an entry of this level admits
  const char *current;  // the caller of this level
};

// Indexed by user_level; any number above USER_VIEWER reads the last row.
constexpr level_names user_levels[] = {
    {"admin", "admin", "admin"},                     // USER_ADMIN
    {"operator", "admin, operator", "operator"},     // USER_OPERATOR
    {nullptr, "admin, operator, viewer", "viewer"},  // USER_VIEWER
};
static_assert(G_N_ELEMENTS(user_levels) == USER_VIEWER + 1);

constexpr const level_names &names_of(guint32 level) {
  return user_levels[level < USER_VIEWER ? level : guint32{USER_VIEWER}];
}

}  // namespace varnix
