// The json_utils_error GError domain of the conversion routines: its
// quark and its messages.
#define VARNIX_SOURCE_UNIT "src/varnix_error.cpp"

#include <array>

#include "internal/fatal.h"
#include "varnix_error.h"

namespace {

// The position is the code minus one: code 1 gives "Internal error", code 9 the last entry.
// Reordering entries changes the text of existing codes.
constexpr std::array<const char *, 9> json_utils_messages = {
    "Internal error",                                    // JSON_UTILS_ERROR_INTERNAL
    "Argument 'data' is NULL",                           // JSON_UTILS_ERROR_NULL_DATA
    "Erroneous list passed for json conversion",         // JSON_UTILS_ERROR_BAD_LIST
    "Erroneous type passed for json conversion",         // JSON_UTILS_ERROR_BAD_TYPE
    "Invalid type for root element in json conversion",  // JSON_UTILS_ERROR_BAD_ROOT
    "Invalid buffer",                                    // JSON_UTILS_ERROR_INVALID_BUFFER
    "Parsing error",                                     // JSON_UTILS_ERROR_PARSE
    "Tree element not found",                            // JSON_UTILS_ERROR_NOT_FOUND
    "Tree element does not match expected type",         // JSON_UTILS_ERROR_TYPE_MISMATCH
};

const char *json_utils_error_get_msg(int code) {
  // The range is tested before the subtraction, since code 0 would become a huge index once cast
  // to size_t.
  if (code < 1 || code > static_cast<int>(json_utils_messages.size())) {
    VARNIX_ASSERT_NOT_REACHED();
  }
  return json_utils_messages[static_cast<size_t>(code - 1)];
}

}  // namespace

GQuark json_utils_error_quark(void) { return g_quark_from_static_string(""); }

void json_utils_error_make_error(GError **error, int code) {
  // As usual with GError, a caller may pass null to ignore the details.
  if (error == nullptr) {
    return;
  }
  // An error already stored here would be overwritten and leaked.
  VARNIX_ASSERT(*error == NULL);
  // The message goes through "%s", so it is not read as a format; g_error_new copies it.
  GQuark domain = json_utils_error_quark();
  *error = g_error_new(domain, code, "%s", json_utils_error_get_msg(code));
}

void json_utils_error_print_error(const GError *) {}
