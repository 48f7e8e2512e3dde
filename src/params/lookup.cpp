// Typed lookups of the members of a parameters object, with uniform
// missing-parameter and invalid-parameter errors.
#define VARNIX_SOURCE_UNIT "src/jsonutils_helpers.cpp"

#include "jsonutils_helpers.h"

#include "internal/fatal.h"
#include "internal/gmem.h"
#include "json/element_list.h"

namespace {

// The name a type mismatch reports, keyed by the type the caller expected:
// the type actually found is never named.
struct type_name {
  json_element_type expected;
  const char *name;
};

constexpr type_name type_names[] = {
    {JSON_ELEMENT_INTEGER, "integer"}, {JSON_ELEMENT_BOOLEAN, "boolean"}, {JSON_ELEMENT_STRING, "string"},
    {JSON_ELEMENT_REAL, "real"},       {JSON_ELEMENT_ARRAY, "array"},     {JSON_ELEMENT_HASH, "hash"},
};

// Any expected type without a row: end markers, 0 and the rest.
constexpr const char *unknown_type_name = "unknown";

// The type name for expected, or NULL when it has no row.
constexpr const char *known_type_name(json_element_type expected) {
  for (const type_name &row : type_names) {
    if (row.expected == expected) return row.name;
  }
  return nullptr;
}

// The detail text of a mismatch: "'<name>' not of type '<type name>'", or
// the internal-error text for a type without a row.
varnix::GOwned<char> mismatch_detail(const char *name, json_element_type expected) {
  const char *type = known_type_name(expected);
  if (type == nullptr) {
    return varnix::GOwned<char>{g_strdup_printf("Internal error, requesting bad type for parameter %s", name)};
  }
  return varnix::GOwned<char>{g_strdup_printf("'%s' not of type '%s'", name, type)};
}

// Types whose empty value slot is a value of its own (0, false, an empty
// container). For every other type an empty slot is JSON null.
constexpr json_element_type empty_slot_types[] = {JSON_ELEMENT_INTEGER, JSON_ELEMENT_BOOLEAN, JSON_ELEMENT_ARRAY,
                                                  JSON_ELEMENT_HASH};

constexpr bool empty_slot_is_value(json_element_type type) {
  for (json_element_type t : empty_slot_types) {
    if (t == type) {
      return true;
    }
  }
  return false;
}

// A details list of one string member.
GList *string_details(const char *name, const char *value) {
  varnix::list_builder details;
  varnix::list_add(details, name, value, JSON_ELEMENT_STRING);
  return varnix::list_finish(details);
}

void report_missing(varnix_error **error, const char *name) {
  varnix::GOwned<char> detail{g_strdup_printf("'%s' was not found", name)};
  *error = varnix_generic_error(*error, VARNIX_ERROR_MISSING_PARAMETER, detail.get(),
                                string_details("missing_parameter", name));
}

void report_mismatch(varnix_error **error, const char *name, json_element_type expected) {
  const char *type = known_type_name(expected);
  varnix::list_builder details;
  varnix::list_add(details, "param", name, JSON_ELEMENT_STRING);
  varnix::list_add(details, "expected_type", type != nullptr ? type : unknown_type_name, JSON_ELEMENT_STRING);
  *error = varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, mismatch_detail(name, expected).get(),
                                varnix::list_finish(details));
}

bool is_string_with_value(const tree_element *element) {
  return element->type == JSON_ELEMENT_STRING && element->value != nullptr;
}

}  // namespace

void *varnix_get_value(tree_element *values, const char *name, json_element_type type, varnix_error **error) {
  VARNIX_ASSERT(error != NULL && *error == NULL);
  if (name == nullptr) {
    VARNIX_ASSERT_NOT_REACHED();
  }

  if (values == nullptr) {
    report_missing(error, name);
    return nullptr;
  }

  // A non-object values and an absent member come back as an empty string
  // slot: they are reported missing like JSON null.
  json_element_type found = JSON_ELEMENT_STRING;
  void *value = tree_element_get_value_from_name(values, name, &found);
  if (value == nullptr && !empty_slot_is_value(found)) {
    report_missing(error, name);
    return nullptr;
  }
  if (found != type) {
    report_mismatch(error, name, type);
    return nullptr;
  }
  return value;
}

gboolean varnix_has_param(tree_element *values, const char *name) {
  if (values == nullptr || name == nullptr) return FALSE;
  json_element_type found = JSON_ELEMENT_STRING;
  void *value = tree_element_get_value_from_name(values, name, &found);
  return value != nullptr || empty_slot_is_value(found) ? TRUE : FALSE;
}

const char *varnix_get_string(tree_element *values, const char *name, varnix_error **error) {
  return static_cast<const char *>(varnix_get_value(values, name, JSON_ELEMENT_STRING, error));
}

int varnix_get_integer(tree_element *values, const char *name, varnix_error **error) {
  return GPOINTER_TO_INT(varnix_get_value(values, name, JSON_ELEMENT_INTEGER, error));
}

gboolean varnix_get_boolean(tree_element *values, const char *name, varnix_error **error) {
  return GPOINTER_TO_INT(varnix_get_value(values, name, JSON_ELEMENT_BOOLEAN, error));
}

double varnix_get_double(tree_element *values, const char *name, varnix_error **error) {
  // A real member with an empty slot is reported missing, so on success the
  // pointer is never NULL.
  auto *number = static_cast<const double *>(varnix_get_value(values, name, JSON_ELEMENT_REAL, error));
  if (*error != nullptr) {
    return 0.0;
  }
  return *number;
}

const char **varnix_get_string_array(tree_element *values, const char *name, varnix_error **error) {
  auto *first = static_cast<tree_element *>(varnix_get_value(values, name, JSON_ELEMENT_ARRAY, error));
  if (first == nullptr) {
    return nullptr;
  }

  // Every element must be a string with a value; a JSON null, a number or a
  // container anywhere in the array refuses the whole parameter.
  gsize count = 0;
  for (const tree_element *child = first; child != nullptr; child = child->next) {
    if (!is_string_with_value(child)) {
      *error = varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, nullptr, nullptr);
      return nullptr;
    }
    ++count;
  }

  // The vector is the caller's; the strings in it stay the tree's.
  auto **strings = static_cast<const char **>(g_malloc0((count + 1) * sizeof(const char *)));
  gsize i = 0;
  for (const tree_element *child = first; child != nullptr; child = child->next) {
    strings[i++] = static_cast<const char *>(child->value);
  }
  return strings;
}

tree_element *varnix_find_element(tree_element *values, const char *name, json_element_type type,
                                  varnix_error **error) {
  VARNIX_ASSERT(values);
  VARNIX_ASSERT(name);
  VARNIX_ASSERT(error);

  tree_element *member = tree_element_find_element_by_name(values, name);
  if (member != nullptr && member->type == type) {
    return member;
  }

  // Both failures name the parameter under "missing_element". A member of
  // the wrong type is still handed back with its error.
  GList *details = string_details("missing_element", name);
  if (member == nullptr) {
    varnix::GOwned<char> detail{g_strdup_printf("'%s' not found", name)};
    *error = varnix_generic_error(*error, VARNIX_ERROR_MISSING_PARAMETER, detail.get(), details);
  } else {
    *error = varnix_generic_error(*error, VARNIX_ERROR_INVALID_PARAMETER, mismatch_detail(name, type).get(), details);
  }
  return member;
}
