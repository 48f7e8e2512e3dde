// Typed lookups of the members of a parameters object, with uniform
// missing-parameter and invalid-parameter errors.
#include "jsonutils_helpers.h"

#include "internal/fatal.h"
#include "internal/gmem.h"
#include "json_utils.h"

namespace {

// What a type mismatch reports, keyed by the type the caller expected: the
// type actually found is never named.
struct type_mismatch {
  json_element_type expected;
  const char *format;
  const char *type_name;
};

constexpr type_mismatch mismatches[] = {
    {JSON_ELEMENT_INTEGER, "'%s' not of type 'integer'", "integer"},
    {JSON_ELEMENT_BOOLEAN, "'%s' not of type 'boolean'", "boolean"},
    {JSON_ELEMENT_STRING, "'%s' not of type 'string'", "string"},
    {JSON_ELEMENT_REAL, "'%s' not of type 'real'", "real"},
    {JSON_ELEMENT_ARRAY, "'%s' not of type 'array'", "array"},
    {JSON_ELEMENT_HASH, "'%s' not of type 'hash'", "hash"},
};

// Any expected type without a row, end markers and 0 included.
constexpr type_mismatch unknown_type = {static_cast<json_element_type>(0),
                                        "Internal error, requesting bad type for parameter %s", "unknown"};

constexpr const type_mismatch &mismatch_for(json_element_type expected) {
  for (const type_mismatch &row : mismatches) {
    if (row.expected == expected) {
      return row;
    }
  }
  return unknown_type;
}

// Types whose empty value slot is a value of its own (0, false, an empty
// container). For every other type an empty slot is JSON null.
constexpr json_element_type empty_slot_types[] = {JSON_ELEMENT_INTEGER, JSON_ELEMENT_BOOLEAN,
                                                  JSON_ELEMENT_ARRAY, JSON_ELEMENT_HASH};

constexpr bool empty_slot_is_value(json_element_type type) {
  for (json_element_type t : empty_slot_types) {
    if (t == type) {
      return true;
    }
  }
  return false;
}

GList *add_string_member(GList *list, const char *name, const char *value) {
  return json_utils_add_element_to_json_elements_list(list, name, value, JSON_ELEMENT_STRING);
}

// Appends one error of kind to *error, its detail text made from format and
// name. The details list is handed over to the new record.
void append_error(varnix_error **error, varnix_error_kind kind, const char *format, const char *name,
                  GList *details) {
  varnix::GOwned<char> detail{g_strdup_printf(format, name)};
  *error = varnix_generic_error(*error, kind, detail.get(), details);
}

void report_missing(varnix_error **error, const char *name) {
  GList *details = add_string_member(nullptr, "missing_parameter", name);
  append_error(error, VARNIX_ERROR_MISSING_PARAMETER, "'%s' was not found", name, details);
}

void report_mismatch(varnix_error **error, const char *name, json_element_type expected) {
  const type_mismatch &row = mismatch_for(expected);
  GList *details = add_string_member(nullptr, "param", name);
  details = add_string_member(details, "expected_type", row.type_name);
  append_error(error, VARNIX_ERROR_INVALID_PARAMETER, row.format, name, details);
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
  GList *details = add_string_member(nullptr, "missing_element", name);
  if (member == nullptr) {
    append_error(error, VARNIX_ERROR_MISSING_PARAMETER, "'%s' not found", name, details);
  } else {
    append_error(error, VARNIX_ERROR_INVALID_PARAMETER, mismatch_for(type).format, name, details);
  }
  return member;
}
