// "major.minor" version texts as sent in a request's "apiVersion".
#define VARNIX_SOURCE_UNIT "src/api_version_handler.cpp"

#include "api_version_handler.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "internal/fatal.h"
#include "internal/gmem.h"

namespace {

// Converts the whole of text as a base-10 number (strtol's rules: leading
// white space, one sign, leading zeros). Out-of-range values are clamped to
// the 32-bit signed range rather than refused; a negative result is left for
// the caller to refuse. FALSE when text has no digits or anything follows
// them.
bool convert_half(const char *text, int *out) {
  char *end = nullptr;
  long number = strtol(text, &end, 10);
  if (end == text || *end != '\0') {
    return false;
  }
  if (number > INT_MAX) {
    number = INT_MAX;
  } else if (number < INT_MIN) {
    number = INT_MIN;
  }
  *out = static_cast<int>(number);
  return true;
}

}  // namespace

gboolean api_version_handler_parse_version(const char *version_string, int *major_buffer, int *minor_buffer) {
  VARNIX_ASSERT(version_string);
  VARNIX_ASSERT(major_buffer);
  VARNIX_ASSERT(minor_buffer);

  if (version_string[0] == '.') {
    return FALSE;
  }

  varnix::GOwned<char> copy{g_strdup(version_string)};
  char *point = strchr(copy.get(), '.');
  if (point == nullptr || point[1] == '\0') {
    return FALSE;
  }
  *point = '\0';

  int major = 0;
  int minor = 0;
  if (!convert_half(copy.get(), &major) || !convert_half(point + 1, &minor)) {
    return FALSE;
  }
  if (major < 0 || minor < 0) {
    return FALSE;
  }
  // The caller's buffers are written only once the whole text has passed.
  *major_buffer = major;
  *minor_buffer = minor;
  return TRUE;
}
