// The writer: an element list of arbitrary triples (every type number, names
// or none, NULL values, unbalanced starts and ends, a damaged last triple)
// into json_utils_convert_blob and json_utils_convert. Success must give a
// JSON object that jansson reads back; failure must be a json_utils_error
// code, with the text out-parameter left alone.
#include <jansson.h>

#include <string>

#include "fuzz_support.h"
#include "list_input.h"
#include "json_utils.h"
#include "tree_element.h"
#include "varnix_error.h"

using varnix_fuzz::fail;
using varnix_fuzz::Reader;

namespace {

using varnix_fuzz::input_triple;
using varnix_fuzz::read_list_name;
using varnix_fuzz::read_triple;

// One link of each kind, compared by what the type says the value is.
bool same_triple(GList *a, GList *b) {
  if (!varnix_fuzz::same_text(static_cast<const char *>(a->data), static_cast<const char *>(b->data))) return false;
  if (a->next->next->data != b->next->next->data) return false;
  int type = GPOINTER_TO_INT(a->next->next->data);
  void *va = a->next->data, *vb = b->next->data;
  switch (type) {
    case JSON_ELEMENT_STRING:
      return varnix_fuzz::same_text(static_cast<const char *>(va), static_cast<const char *>(vb));
    case JSON_ELEMENT_REAL:
      return memcmp(va, vb, sizeof(double)) == 0;
    case JSON_ELEMENT_INT64:
      return memcmp(va, vb, sizeof(gint64)) == 0;
    case JSON_ELEMENT_INTEGER:
    case JSON_ELEMENT_BOOLEAN:
      return va == vb;
    default:
      // Starts, ends and unknown types carry no value.
      return va == nullptr && vb == nullptr;
  }
}

void check_failure(gboolean ok, GError *error, const char *text_before, const char *text_after) {
  FUZZ_CHECK(!ok);
  FUZZ_CHECK(error != nullptr && error->domain == JSON_UTILS_ERROR);
  FUZZ_CHECK(error->code >= JSON_UTILS_ERROR_INTERNAL && error->code <= JSON_UTILS_ERROR_TYPE_MISMATCH);
  FUZZ_CHECK(error->message != nullptr);
  FUZZ_CHECK(text_before == text_after);
}

// A document written on success: a JSON object, read back by jansson.
json_t *check_document(const char *text) {
  FUZZ_CHECK(text != nullptr);
  json_error_t jerror;
  json_t *doc = json_loads(text, 0, &jerror);
  if (doc == nullptr) fail("the written text is not JSON", text);
  FUZZ_CHECK(json_is_object(doc), text);
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  varnix_fuzz::setup_glib();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in(data, size);
  uint8_t mode = in.byte();
  int major = static_cast<int>(in.u32()) % 100000;
  int minor = static_cast<int>(in.u32()) % 100000;
  std::string context = read_list_name(in), method = read_list_name(in);

  // The list grows at its end: each append is given the last link, so that
  // building a list takes time in proportion to its length (given the head,
  // every append walks the whole list first). The appended links come out
  // the same either way.
  GList *list = nullptr, *last = nullptr;
  auto append = [&](GList *grown) {
    FUZZ_CHECK(grown != nullptr && (last == nullptr || grown == last));
    if (list == nullptr) list = grown;
    last = g_list_last(grown);
  };
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  bool damaged = false;         // a triple that only a hand-made list can hold
  bool names_envelope = false;  // a member that may replace "apiVersion"
  size_t triples = 0;
  while (!in.empty() && triples < 4096) {
    input_triple t = read_triple(in);
    const char *name_arg = t.name_arg();
    // Compared as the library sees the name: up to its first NUL byte.
    if (t.named && strcmp(name_arg, "apiVersion") == 0) names_envelope = true;
    if (t.damaged_real()) {
      append(g_list_concat(last, varnix_fuzz::damaged_real_links(t)));
      damaged = true;
    } else {
      auto type = static_cast<json_element_type>(t.type);
      append(json_utils_add_element_to_json_elements_list(last, name_arg, t.value(), type));
      json_utils_builder_add(&builder, name_arg, t.value(), type);
    }
    ++triples;
  }
  GList *built = json_utils_builder_finish(&builder);

  // The builder makes the same triples as the append operation.
  if (!damaged) {
    FUZZ_CHECK(g_list_length(list) == g_list_length(built));
    for (GList *a = list, *b = built; a != nullptr; a = a->next->next->next, b = b->next->next->next) {
      FUZZ_CHECK(same_triple(a, b));
      FUZZ_CHECK(a->next->prev == a && b->next->prev == b);
    }
  }
  free_json_elements_list(built);

  // A last triple missing its type link, or its value and type links.
  if (mode & 1) {
    append(g_list_append(last, g_strdup("cut")));
    if (mode & 2) append(g_list_append(last, GINT_TO_POINTER(7)));
  }

  char *text = nullptr;
  GError *error = nullptr;
  gboolean ok = json_utils_convert_blob(list, &text, &error);
  if (ok) {
    FUZZ_CHECK(error == nullptr);
    json_decref(check_document(text));
    g_free(text);
  } else {
    check_failure(ok, error, nullptr, text);
    if (list == nullptr)
      FUZZ_CHECK(error->code == JSON_UTILS_ERROR_INTERNAL);
    else
      FUZZ_CHECK(error->code == JSON_UTILS_ERROR_BAD_TYPE);
    g_error_free(error);
  }
  // A damaged last triple always fails.
  if (list != nullptr && (mode & 1)) FUZZ_CHECK(!ok);

  text = nullptr;
  error = nullptr;
  const char *context_arg = (mode & 4) ? context.c_str() : nullptr;
  const char *method_arg = (mode & 8) ? method.c_str() : nullptr;
  gboolean ok2 = json_utils_convert(&text, major, minor, context_arg, method_arg, list, &error);
  if (ok2) {
    FUZZ_CHECK(error == nullptr);
    json_t *doc = check_document(text);
    // The envelope comes first; a member of the list of the same name
    // replaces the value in place.
    void *iter = json_object_iter(doc);
    FUZZ_CHECK(iter != nullptr && strcmp(json_object_iter_key(iter), "apiVersion") == 0, text);
    if (!names_envelope) {
      char *version = g_strdup_printf("%d.%d", major, minor);
      FUZZ_CHECK(g_strcmp0(json_string_value(json_object_iter_value(iter)), version) == 0, text);
      g_free(version);
    }
    if (context_arg != nullptr && g_utf8_validate(context_arg, -1, nullptr)) {
      // A later member of the list may replace it, but it is there.
      FUZZ_CHECK(json_object_get(doc, "context") != nullptr, text);
    }
    json_decref(doc);
    g_free(text);
  } else {
    check_failure(ok2, error, nullptr, text);
    if (list == nullptr)
      FUZZ_CHECK(error->code == JSON_UTILS_ERROR_INTERNAL);
    else
      FUZZ_CHECK(error->code == JSON_UTILS_ERROR_BAD_TYPE);
    g_error_free(error);
  }

  // A text out-parameter that already holds text is refused and kept.
  char kept[] = "kept";
  text = kept;
  error = nullptr;
  check_failure(json_utils_convert_blob(list, &text, &error), error, kept, text);
  FUZZ_CHECK(error->code == (list == nullptr ? JSON_UTILS_ERROR_INTERNAL : JSON_UTILS_ERROR_INVALID_BUFFER));
  g_error_free(error);
  error = nullptr;
  check_failure(json_utils_convert(&text, 1, 0, nullptr, nullptr, list, &error), error, kept, text);
  FUZZ_CHECK(error->code == (list == nullptr ? JSON_UTILS_ERROR_INTERNAL : JSON_UTILS_ERROR_INVALID_BUFFER));
  g_error_free(error);
  // Without a GError the same failures are silent.
  FUZZ_CHECK(!json_utils_convert_blob(list, nullptr, nullptr));

  free_json_elements_list(list);
  return 0;
}
