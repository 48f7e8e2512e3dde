// The writer as it was built on jansson: the list is turned into jansson
// values, which json_dump_callback serialises with JSON_INDENT(2) |
// JSON_PRESERVE_ORDER. The library writes the text itself now; this is the
// oracle its bytes and results are compared with, in the differential fuzz
// target and in the unit tests, which read it from here. It is never part
// of the library.
#pragma once

#include <glib.h>
#include <jansson.h>

#include <memory>

#include "internal/stack.h"
#include "json/jansson_owner.h"
#include "json/write/writer.h"
#include "tree_element.h"

namespace varnix_oracle {

using varnix::envelope;
using varnix::write_result;

namespace detail {

using json_owned = varnix::JsonOwned;

inline constexpr size_t dump_flags = JSON_INDENT(2) | JSON_PRESERVE_ORDER;
static_assert(dump_flags == 258);

inline bool is_container(int type) { return type == JSON_ELEMENT_ARRAY || type == JSON_ELEMENT_HASH; }

inline bool is_end(int type) { return type == JSON_ELEMENT_ARRAY_END || type == JSON_ELEMENT_HASH_END; }

inline bool is_known_type(int type) {
  return (type >= JSON_ELEMENT_INTEGER && type <= JSON_ELEMENT_HASH_END) || type == JSON_ELEMENT_INT64;
}

enum class container_kind { object, array };

struct parent {
  json_t *container;
  container_kind kind;
};

// Adds value (taken over, may be NULL) to container; false when nothing was
// added, in which case value is already released.
inline bool add_to_container(json_t *container, container_kind kind, const char *name, json_t *value) {
  if (value == nullptr) return false;
  if (kind == container_kind::array) return json_array_append_new(container, value) == 0;
  if (name == nullptr) {
    json_decref(value);
    return false;
  }
  return json_object_set_new(container, name, value) == 0;
}

inline json_t *scalar_for(int type, gpointer value) {
  switch (type) {
    case JSON_ELEMENT_INTEGER:
      return json_integer(static_cast<json_int_t>(GPOINTER_TO_INT(value)));
    case JSON_ELEMENT_BOOLEAN:
      return GPOINTER_TO_INT(value) != 0 ? json_true() : json_false();
    case JSON_ELEMENT_STRING:
      return value != nullptr ? json_string(static_cast<const char *>(value)) : json_null();
    case JSON_ELEMENT_REAL:
      return json_real(*static_cast<const double *>(value));
    case JSON_ELEMENT_INT64:
      return json_integer(static_cast<json_int_t>(*static_cast<const gint64 *>(value)));
    default:
      return nullptr;
  }
}

// Builds the members described by list into root (an object or an array),
// or into a new object when root is NULL, handed to *made. On failure
// nothing that was created here remains.
inline write_result list_to_json(json_t *root, json_t **made, GList *list) {
  json_owned fresh;
  json_t *current = root;
  container_kind kind = container_kind::object;
  bool fresh_root = false;
  if (root == nullptr) {
    fresh.reset(json_object());
    if (fresh == nullptr) return write_result::internal;
    current = fresh.get();
    fresh_root = true;
  } else if (json_is_array(root)) {
    kind = container_kind::array;
  }

  varnix::stack<parent> parents;
  gsize skipping = 0;
  for (GList *link = list; link != nullptr; link = link->next->next->next) {
    if (link->next == nullptr || link->next->next == nullptr) return write_result::bad_type;
    const auto *name = static_cast<const char *>(link->data);
    gpointer value = link->next->data;
    int type = GPOINTER_TO_INT(link->next->next->data);
    if (type == 0 || ((type == JSON_ELEMENT_REAL || type == JSON_ELEMENT_INT64) && value == nullptr)) {
      return write_result::bad_type;
    }

    if (skipping > 0) {
      if (is_container(type)) {
        ++skipping;
      } else if (is_end(type)) {
        --skipping;
      }
      continue;
    }

    if (is_end(type)) {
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

inline int append_to_text(const char *chunk, size_t size, void *data) {
  g_string_append_len(static_cast<GString *>(data), chunk, static_cast<gssize>(size));
  return 0;
}

inline write_result dump_document(const json_t *document, char **text) {
  GString *sink = g_string_sized_new(256);
  if (json_dump_callback(document, append_to_text, sink, dump_flags) != 0) {
    g_string_free(sink, TRUE);
    return write_result::internal;
  }
  *text = g_string_free(sink, FALSE);
  return write_result::ok;
}

}  // namespace detail

// What varnix::write_list did when jansson built and wrote the document:
// the same contract, the same results.
inline write_result write_list(const envelope *env, GList *list, char **text) {
  using namespace detail;
  if (env == nullptr) {
    json_t *made = nullptr;
    write_result result = list_to_json(nullptr, &made, list);
    if (result != write_result::ok) return result;
    json_owned document{made};
    return dump_document(document.get(), text);
  }
  json_owned document{json_object()};
  if (document == nullptr) return write_result::internal;
  char *version = g_strdup_printf("%d.%d", env->major, env->minor);
  json_object_set_new(document.get(), "apiVersion", json_string(version));
  g_free(version);
  if (env->context != nullptr) json_object_set_new(document.get(), "context", json_string(env->context));
  if (env->method != nullptr) json_object_set_new(document.get(), "method", json_string(env->method));
  write_result result = list_to_json(document.get(), nullptr, list);
  if (result != write_result::ok) return result;
  return dump_document(document.get(), text);
}

}  // namespace varnix_oracle
