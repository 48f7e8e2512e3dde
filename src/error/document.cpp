// The error document of a chain: "apiVersion", "context" and "method",
// then the first record as "error", with every later record in its
// "errors" array.
#define VARNIX_SOURCE_UNIT "src/varnix_error.cpp"

#include "internal/fatal.h"
#include "internal/gmem.h"
#include "json/element_list.h"
#include "json/owners.h"
#include "json/write/writer.h"
#include "varnix_error.h"

using varnix::ElementListOwned;
using varnix::GOwned;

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
