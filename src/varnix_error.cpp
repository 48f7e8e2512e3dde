// Error kinds and codes, error chains, the error document, the error scheme
// switch, and the json_utils_error GError domain.
#define VARNIX_SOURCE_UNIT "src/varnix_error.cpp"

#include "varnix_error.h"

#include <stdlib.h>

#include <array>
#include <iterator>

#include "internal/element_list.h"
#include "internal/fatal.h"
#include "internal/gmem.h"
#include "internal/owners.h"
#include "internal/process_state.h"
#include "internal/writer.h"

using varnix::ElementListOwned;
using varnix::GOwned;
using varnix::scheme_in_force;

// ---------------------------------------------------------------------------
// The error scheme switch.

void varnix_use_legacy_error_handling(void) {
  VARNIX_ASSERT(!prevent_setting_legacy_error_handling);
  api_error_format = API_ERROR_FORMAT_LEGACY;
}

// ---------------------------------------------------------------------------
// Codes and messages.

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

// ---------------------------------------------------------------------------
// Error chains and legacy records.

namespace {

varnix_error *new_record(int code) {
  // The lookup comes first: a code without a text ends the process before
  // anything is allocated.
  const char *message = varnix_get_error_message(code);
  auto *record = static_cast<varnix_error *>(g_malloc0(sizeof(varnix_error)));
  record->code = code;
  record->message = message;
  return record;
}

}  // namespace

varnix_error *varnix_specific_error(varnix_error *error, int code, const char *detail, GList *details) {
  // The details list is ours from here on, whatever happens to it.
  ElementListOwned owned_details{details};
  varnix_error *record = new_record(code);
  if (scheme_in_force() != API_ERROR_FORMAT_LEGACY) {
    // A second lookup: a host's code2msg sees one call per text it gives.
    const char *message = varnix_get_error_message(code);
    record->detailed_message =
        detail != nullptr ? g_strdup_printf("%s: %s", message, detail) : g_strdup_printf("%s", message);
    record->details = owned_details.release();
  }
  if (error == nullptr) {
    return record;
  }
  varnix_error *last = error;
  while (last->next != nullptr) {
    last = last->next;
  }
  last->next = record;
  return error;
}

varnix_error *varnix_generic_error(varnix_error *error, varnix_error_kind kind, const char *detail, GList *details) {
  ElementListOwned owned_details{details};
  int code = varnix_error_code(kind);
  return varnix_specific_error(error, code, detail, owned_details.release());
}

void varnix_error_free(varnix_error *error) {
  // Along next with a loop: chains may be long.
  while (error != nullptr) {
    varnix_error *next = error->next;
    varnix::list_free(error->details);
    g_free(error->detailed_message);
    g_free(error);
    error = next;
  }
}

int varnix_error_get_code(const varnix_error *error) {
  VARNIX_ASSERT(error != NULL);
  return error->code;
}

const char *varnix_error_get_message(const varnix_error *error) {
  VARNIX_ASSERT(error != NULL);
  return error->message;
}

gboolean varnix_error_is(const varnix_error *error, varnix_error_kind kind) {
  VARNIX_ASSERT(error != NULL);
  return error->code == varnix_error_code(kind) ? TRUE : FALSE;
}

varnix_legacy *varnix_specific_legacy_error(int code, int subcode) {
  if (code == varnix_error_code(VARNIX_ERROR_NONE)) {
    return nullptr;
  }
  varnix_legacy *record = new_record(code);
  record->subcode = subcode;
  return record;
}

varnix_legacy *varnix_legacy_error(varnix_error_kind kind, int subcode) {
  return varnix_specific_legacy_error(varnix_error_code(kind), subcode);
}

int varnix_legacy_get_code(const varnix_legacy *legacy) {
  VARNIX_ASSERT(legacy != NULL);
  return legacy->code;
}

int varnix_legacy_get_subcode(const varnix_legacy *legacy) {
  VARNIX_ASSERT(legacy != NULL);
  return legacy->subcode;
}

const char *varnix_legacy_get_message(const varnix_legacy *legacy) {
  VARNIX_ASSERT(legacy != NULL);
  return legacy->message;
}

void varnix_legacy_set_subcode(varnix_legacy *legacy, int subcode) {
  VARNIX_ASSERT(legacy != NULL);
  legacy->subcode = subcode;
}

// ---------------------------------------------------------------------------
// The error document.

namespace {

// Appends the object of record under name (or unnamed inside "errors") and
// leaves it open, so that "errors" can still follow "details". The record's
// details list moves into the document.
void add_open_error_object(varnix::list_builder &doc, const char *name, varnix_error *record) {
  varnix::list_add(doc, name, nullptr, JSON_ELEMENT_HASH);
  varnix::list_add(doc, "code", &record->code, JSON_ELEMENT_INTEGER);
  const char *message = record->detailed_message != nullptr ? record->detailed_message : record->message;
  varnix::list_add(doc, "message", message, JSON_ELEMENT_STRING);
  if (record->subcode == 0 && record->details == nullptr) return;
  varnix::list_add(doc, "details", nullptr, JSON_ELEMENT_HASH);
  if (record->subcode != 0) varnix::list_add(doc, "subCode", &record->subcode, JSON_ELEMENT_INTEGER);
  varnix::list_add_list(doc, record->details);
  record->details = nullptr;
  varnix::list_add(doc, nullptr, nullptr, JSON_ELEMENT_HASH_END);
}

}  // namespace

char *varnix_error_to_json(varnix_error *error, int major, int minor, const char *context, const char *method) {
  VARNIX_ASSERT(error);
  VARNIX_ASSERT(error->message);

  GOwned<char> version{g_strdup_printf("%d.%d", major, minor)};
  varnix::list_builder doc;
  varnix::list_add(doc, "apiVersion", version.get(), JSON_ELEMENT_STRING);
  if (context != nullptr) varnix::list_add(doc, "context", context, JSON_ELEMENT_STRING);
  if (method != nullptr) varnix::list_add(doc, "method", method, JSON_ELEMENT_STRING);
  add_open_error_object(doc, "error", error);
  if (error->next != nullptr) {
    // One flat array in the first error's object, however long the chain.
    varnix::list_add(doc, "errors", nullptr, JSON_ELEMENT_ARRAY);
    for (varnix_error *record = error->next; record != nullptr; record = record->next) {
      add_open_error_object(doc, nullptr, record);
      varnix::list_add(doc, nullptr, nullptr, JSON_ELEMENT_HASH_END);
    }
    varnix::list_add(doc, nullptr, nullptr, JSON_ELEMENT_ARRAY_END);
  }
  varnix::list_add(doc, nullptr, nullptr, JSON_ELEMENT_HASH_END);

  // The list, with the details lists joined into it, is released here.
  ElementListOwned list{varnix::list_finish(doc)};
  char *text = nullptr;
  // Failures are not reported: with this list there are none, and a text
  // that jansson refuses is just left out. No text at all gives NULL.
  (void)varnix::write_list(nullptr, list.get(), &text);
  return text;
}

// ---------------------------------------------------------------------------
// The json_utils_error domain.

namespace {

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
  if (code < 1 || code > static_cast<int>(json_utils_messages.size())) {
    VARNIX_ASSERT_NOT_REACHED();
  }
  return json_utils_messages[static_cast<size_t>(code - 1)];
}

}  // namespace

GQuark json_utils_error_quark(void) { return g_quark_from_static_string(""); }

void json_utils_error_make_error(GError **error, int code) {
  if (error == nullptr) {
    return;
  }
  VARNIX_ASSERT(*error == NULL);
  GQuark domain = json_utils_error_quark();
  *error = g_error_new(domain, code, "%s", json_utils_error_get_msg(code));
}

void json_utils_error_print_error(const GError *) {}
