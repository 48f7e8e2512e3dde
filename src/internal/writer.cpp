// The writer core: the list is turned into jansson values, which jansson
// serialises with two-space indentation in insertion order.
#include "internal/writer.h"

#include <jansson.h>
#include <string.h>

#include "internal/gmem.h"
#include "internal/jansson_owner.h"
#include "internal/stack.h"
#include "tree_element.h"

namespace varnix {

namespace {

// Flags for every document written: JSON_INDENT(2) | JSON_PRESERVE_ORDER.
constexpr size_t dump_flags = JSON_INDENT(2) | JSON_PRESERVE_ORDER;
static_assert(dump_flags == 258);

bool is_container(int type) { return type == JSON_ELEMENT_ARRAY || type == JSON_ELEMENT_HASH; }

bool is_end(int type) { return type == JSON_ELEMENT_ARRAY_END || type == JSON_ELEMENT_HASH_END; }

bool is_known_type(int type) { return type >= JSON_ELEMENT_INTEGER && type <= JSON_ELEMENT_HASH_END; }

enum class container_kind { object, array };

struct parent {
  json_t *container;
  container_kind kind;
};

// Adds value (taken over, may be NULL) to container; false when nothing was
// added, in which case value is already released.
bool add_to_container(json_t *container, container_kind kind, const char *name, json_t *value) {
  if (value == nullptr) return false;
  if (kind == container_kind::array) return json_array_append_new(container, value) == 0;
  if (name == nullptr) {
    json_decref(value);
    return false;
  }
  return json_object_set_new(container, name, value) == 0;
}

json_t *scalar_for(int type, gpointer value) {
  switch (type) {
    case JSON_ELEMENT_INTEGER:
      return json_integer(static_cast<json_int_t>(GPOINTER_TO_INT(value)));
    case JSON_ELEMENT_BOOLEAN:
      return GPOINTER_TO_INT(value) != 0 ? json_true() : json_false();
    case JSON_ELEMENT_STRING:
      return value != nullptr ? json_string(static_cast<const char *>(value)) : json_null();
    case JSON_ELEMENT_REAL:
      return json_real(*static_cast<const double *>(value));
    default:
      return nullptr;
  }
}

// Builds the members described by list into root (an object or an array),
// or into a new object when root is NULL, handed to *made. On failure
// nothing that was created here remains.
write_result json_utils_json_elements_list_to_json(json_t *root, json_t **made, GList *list) {
  JsonOwned fresh;
  json_t *current = root;
  container_kind kind = container_kind::object;
  // Set while the root was made here and nothing was added to it yet: an
  // unnamed object start then reopens the root instead of nesting a new
  // object, so that the list a parsed tree gives (unnamed object start,
  // members, end) writes its members straight into the root.
  bool fresh_root = false;
  if (root == nullptr) {
    fresh.reset(json_object());
    if (fresh == nullptr) return write_result::internal;
    current = fresh.get();
    fresh_root = true;
  } else if (json_is_array(root)) {
    kind = container_kind::array;
  }

  stack<parent> parents;
  // Nesting depth of a container that could not be added to the document:
  // everything up to its matching end is skipped.
  gsize skipping = 0;
  for (GList *link = list; link != nullptr; link = link->next->next->next) {
    if (link->next == nullptr || link->next->next == nullptr) return write_result::bad_type;
    const auto *name = static_cast<const char *>(link->data);
    gpointer value = link->next->data;
    int type = GPOINTER_TO_INT(link->next->next->data);
    if (type == 0 || (type == JSON_ELEMENT_REAL && value == nullptr)) return write_result::bad_type;

    if (skipping > 0) {
      if (is_container(type)) {
        ++skipping;
      } else if (is_end(type)) {
        --skipping;
      }
      continue;
    }

    if (is_end(type)) {
      // Either end closes the innermost open container.
      if (parents.empty()) return write_result::bad_type;
      parent closed = parents.pop();
      current = closed.container;
      kind = closed.kind;
      continue;
    }

    if (is_container(type)) {
      if (type == JSON_ELEMENT_HASH && name == nullptr && fresh_root && current == fresh.get()) {
        fresh_root = false;
        parents.push({current, kind});
        continue;
      }
      json_t *container = type == JSON_ELEMENT_HASH ? json_object() : json_array();
      // The container is added first: it stays alive only as part of the
      // document, and one that cannot be added has its contents skipped.
      if (!add_to_container(current, kind, name, container)) {
        skipping = 1;
        continue;
      }
      parents.push({current, kind});
      current = container;
      kind = type == JSON_ELEMENT_HASH ? container_kind::object : container_kind::array;
      continue;
    }

    fresh_root = false;
    if (is_known_type(type)) add_to_container(current, kind, name, scalar_for(type, value));
  }
  if (made != nullptr) *made = fresh.release();
  return write_result::ok;
}

// jansson hands over many small pieces; while they fit, they are copied in
// place (the fast path that GLib itself inlines from 2.76 on).
int append_to_text(const char *chunk, size_t size, void *data) {
  auto *text = static_cast<GString *>(data);
  if (text->len + size < text->allocated_len) {
    memcpy(text->str + text->len, chunk, size);
    text->len += size;
    text->str[text->len] = '\0';
  } else {
    g_string_append_len(text, chunk, static_cast<gssize>(size));
  }
  return 0;
}

// Serialises document into *text. jansson writes straight into one growing
// GLib block: the text is made once, never copied, and never lives in
// jansson's allocator, which the host may have replaced.
write_result dump_document(const json_t *document, char **text) {
  GString *sink = g_string_sized_new(256);
  if (json_dump_callback(document, append_to_text, sink, dump_flags) != 0) {
    g_string_free(sink, TRUE);
    return write_result::internal;
  }
  *text = g_string_free(sink, FALSE);
  return write_result::ok;
}

}  // namespace

write_result write_list(const envelope *env, GList *list, char **text) {
  if (env == nullptr) {
    json_t *made = nullptr;
    write_result result = json_utils_json_elements_list_to_json(nullptr, &made, list);
    if (result != write_result::ok) return result;
    JsonOwned document{made};
    return dump_document(document.get(), text);
  }
  JsonOwned document{json_object()};
  if (document == nullptr) return write_result::internal;
  GOwned<char> version{g_strdup_printf("%d.%d", env->major, env->minor)};
  json_object_set_new(document.get(), "apiVersion", json_string(version.get()));
  if (env->context != nullptr) json_object_set_new(document.get(), "context", json_string(env->context));
  if (env->method != nullptr) json_object_set_new(document.get(), "method", json_string(env->method));
  write_result result = json_utils_json_elements_list_to_json(document.get(), nullptr, list);
  if (result != write_result::ok) return result;
  return dump_document(document.get(), text);
}

}  // namespace varnix
