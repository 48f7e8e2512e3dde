// Error chains and the records of the legacy constructors.
#define VARNIX_SOURCE_UNIT "src/varnix_error.cpp"

#include "internal/fatal.h"
#include "json/owners.h"
#include "process/state.h"
#include "varnix_error.h"

using varnix::ElementListOwned;
using varnix::scheme_in_force;

namespace {

// The record borrows the text from the lookup, so varnix_error_free leaves message alone; a host's
// text must outlive the record.
varnix_error *new_record(int code) {
  // The lookup comes first: a code without a text ends the process before
  // anything is allocated.
  const char *message = varnix_get_error_message(code);
  // Zeroed memory makes the record a complete chain of one: next, details and detailed_message are
  // NULL and subcode is 0.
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
  // The legacy scheme keeps neither detail nor details; the owner then releases the list on
  // return.
  if (scheme_in_force() != API_ERROR_FORMAT_LEGACY) {
    // A second lookup: a host's code2msg sees one call per text it gives.
    const char *message = varnix_get_error_message(code);
    // In the current scheme, code 2104 with detail "id" gives "Invalid parameter value: id";
    // without a detail the text is copied alone, so the record can free it either way.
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
  // Appending at the tail keeps the oldest record as the head, which varnix_error_to_json writes
  // as "error".
  last->next = record;
  return error;
}

varnix_error *varnix_generic_error(varnix_error *error, varnix_error_kind kind, const char *detail, GList *details) {
  ElementListOwned owned_details{details};
  int code = varnix_error_code(kind);
  return varnix_specific_error(error, code, detail, owned_details.release());
}

// Either chain may be NULL. The records of more are linked, not copied, so one varnix_error_free
// on the result releases both; joining a chain to itself would make a loop.
varnix_error *varnix_error_join(varnix_error *chain, varnix_error *more) {
  if (chain == nullptr) {
    return more;
  }
  varnix_error *last = chain;
  while (last->next != nullptr) {
    last = last->next;
  }
  last->next = more;
  return chain;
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

// Kinds are compared by code, so in the current scheme an INTERNAL record also matches
// INVALID_REQUEST: both are 1100.
gboolean varnix_error_is(const varnix_error *error, varnix_error_kind kind) {
  VARNIX_ASSERT(error != NULL);
  return error->code == varnix_error_code(kind) ? TRUE : FALSE;
}

varnix_legacy *varnix_specific_legacy_error(int code, int subcode) {
  // NONE is 0 in both schemes and yields no record, so callers get NULL for success.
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

// A subcode of 0 counts as unset: the error document leaves out "subCode" for it.
void varnix_legacy_set_subcode(varnix_legacy *legacy, int subcode) {
  VARNIX_ASSERT(legacy != NULL);
  legacy->subcode = subcode;
}
