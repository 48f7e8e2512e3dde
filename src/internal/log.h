// The library's log messages about a request.
#pragma once

#include <glib.h>

namespace varnix {

// The first log level GLib leaves to applications. GLogLevelFlags names no
// such value, so C++ cannot write it as a constant of that type; it is made
// from the integer at run time, and GLib reads it back as that integer.
inline GLogLevelFlags user_log_level() {
  int level = 1 << G_LOG_LEVEL_USER_SHIFT;
  return static_cast<GLogLevelFlags>(level);
}

}  // namespace varnix

// Logs with no domain. Every format begins with "%s", filled with the empty
// string: the slot where a prefix could stand. Log handlers that hosts
// install see exactly that format, so it stays even though it prints
// nothing.
#define VARNIX_LOG(level, format, ...) g_log(nullptr, level, "%s" format, "" __VA_OPT__(, ) __VA_ARGS__)
