// Error kinds, their codes in both schemes and the messages of codes, and
// the switch to the legacy scheme.
#define VARNIX_SOURCE_UNIT "src/varnix_error.cpp"

#include <stdlib.h>

#include <iterator>

#include "internal/fatal.h"
#include "process/state.h"
#include "varnix_error.h"

using varnix::scheme_in_force;

void varnix_use_legacy_error_handling(void) {
  VARNIX_ASSERT(!prevent_setting_legacy_error_handling);
  api_error_format = API_ERROR_FORMAT_LEGACY;
}

// Row per kind, in kind order; column API_ERROR_FORMAT_LEGACY, then
// API_ERROR_FORMAT_CURRENT.
const gint32 errors[10][2] = {
    {0, 0},        // VARNIX_ERROR_NONE (0 has no text in the current scheme)
    {1000, 1100},  // VARNIX_ERROR_INTERNAL
    {4001, 2100},  // VARNIX_ERROR_UNSUPPORTED_VERSION
    {3000, 2101},  // VARNIX_ERROR_JSON_SYNTAX
    {4000, 2102},  // VARNIX_ERROR_NO_SUCH_METHOD
    {4003, 2103},  // VARNIX_ERROR_MISSING_PARAMETER
    {4004, 2104},  // VARNIX_ERROR_INVALID_PARAMETER
    {4002, 2105},  // VARNIX_ERROR_AUTHORIZATION
    {2000, 1100},  // VARNIX_ERROR_INVALID_REQUEST (shares 1100 with INTERNAL)
    {2001, 2106},  // VARNIX_ERROR_BODY_TOO_LARGE
};

namespace {

struct code_text {
  int code;
  const char *text;
};

struct code_range {
  int first;
  int last;  // inclusive
};

constexpr code_text legacy_texts[] = {
    {0, ""},
    {1000, "Internal error"},
    {2000, "Invalid request"},
    {2001, "Request body too large"},
    {3000, "Invalid JSON data"},
    {4000, "Method does not exist"},
    {4001, "The specified version is not supported"},
    {4002, "Authorization failed"},
    {4003, "Missing parameter(s)"},
    {4004, "Invalid parameter(s)"},
};

constexpr code_text library_texts[] = {
    {1100, "Internal error"},       {2100, "The specified version is not supported"},
    {2101, "Syntax error in JSON"}, {2102, "No such method"},
    {2103, "Missing parameter"},    {2104, "Invalid parameter value"},
    {2105, "Authorization failed"}, {2106, "Body too large"},
};

// The library ranges are tested before the host ranges.
constexpr code_range library_ranges[] = {{1100, 1199}, {2100, 2199}};
constexpr code_range host_ranges[] = {{1200, 1999}, {2200, 2999}};

template <std::size_t N> constexpr const char *find_text(const code_text (&table)[N], int code) {
  for (const code_text &entry : table) {
    if (entry.code == code) {
      return entry.text;
    }
  }
  return nullptr;
}

template <std::size_t N> constexpr bool in_ranges(const code_range (&ranges)[N], int code) {
  for (const code_range &range : ranges) {
    if (code >= range.first && code <= range.last) {
      return true;
    }
  }
  return false;
}

// The column of errors for the scheme in force.
std::size_t scheme_column() {
  gint32 scheme = scheme_in_force();
  switch (scheme) {
    case API_ERROR_FORMAT_LEGACY:
    case API_ERROR_FORMAT_CURRENT:
      return static_cast<std::size_t>(scheme);
  }
  VARNIX_FATAL("switch statement should handle all enum values");
}

const char *legacy_message(int code) {
  const char *text = find_text(legacy_texts, code);
  if (text == nullptr) {
    VARNIX_FATAL("Invalid error code: %d", code);
  }
  return text;
}

// The host's text, handed on as it is: records keep the pointer, so the host
// keeps it alive. Nothing is cached; every lookup calls code2msg again.
const char *host_message(int code) {
  api_code2msg code2msg = api != nullptr ? api->code2msg : nullptr;
  if (code2msg == nullptr) {
    VARNIX_FATAL("API.code2msg must not be NULL");
  }
  const char *text = code2msg(code);
  if (text == nullptr) {
    VARNIX_FATAL("Error in function 'API.code2msg' must not return NULL");
  }
  return text;
}

const char *current_message(int code) {
  if (in_ranges(library_ranges, code)) {
    const char *text = find_text(library_texts, code);
    if (text == nullptr) {
      VARNIX_FATAL("Invalid error code: %d", code);
    }
    return text;
  }
  if (in_ranges(host_ranges, code)) {
    return host_message(code);
  }
  VARNIX_FATAL("Error code %d, outside of valid range: (1100-1999, 2100-2999)", code);
}

}  // namespace

int varnix_error_code(varnix_error_kind kind) {
  // Tested unsigned, so that negative kinds are caught too.
  if (static_cast<unsigned>(kind) >= std::size(errors)) {
    abort();
  }
  return errors[kind][scheme_column()];
}

const char *varnix_get_error_message(int code) {
  switch (scheme_in_force()) {
    case API_ERROR_FORMAT_LEGACY:
      return legacy_message(code);
    case API_ERROR_FORMAT_CURRENT:
      return current_message(code);
  }
  VARNIX_FATAL("switch statement should handle all enum values");
}
