// Element lists in tests: building them from a short description
// (I("a", 5), S("s", "x"), W("w", 3000000000), H("o"), ..., HE()), and reading them back, each
// triple with its value rendered by type, after checking the links both
// ways and that the list is made of whole triples.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "json_utils.h"
#include "owners.h"

namespace varnix_test {

// One triple to append; the value handed over is the one the type calls
// for. The type is an int so that a test can give one outside the enum.
struct Item {
  const char *name;
  int type;
  int integer = 0;
  double real = 0;
  const char *text = nullptr;
  gint64 wide = 0;

  const void *value() const {
    switch (type) {
      case JSON_ELEMENT_INTEGER:
      case JSON_ELEMENT_BOOLEAN:
        return &integer;
      case JSON_ELEMENT_REAL:
        return &real;
      case JSON_ELEMENT_INT64:
        return &wide;
      default:
        return text;
    }
  }
};

inline Item I(const char *name, int v) { return {name, JSON_ELEMENT_INTEGER, v}; }
inline Item B(const char *name, int v) { return {name, JSON_ELEMENT_BOOLEAN, v}; }
inline Item S(const char *name, const char *s) { return {name, JSON_ELEMENT_STRING, 0, 0, s}; }
inline Item R(const char *name, double d) { return {name, JSON_ELEMENT_REAL, 0, d}; }
inline Item W(const char *name, gint64 v) { return {name, JSON_ELEMENT_INT64, 0, 0, nullptr, v}; }
inline Item A(const char *name) { return {name, JSON_ELEMENT_ARRAY}; }
inline Item H(const char *name) { return {name, JSON_ELEMENT_HASH}; }
inline Item AE() { return {nullptr, JSON_ELEMENT_ARRAY_END}; }
inline Item HE() { return {nullptr, JSON_ELEMENT_HASH_END}; }
inline Item Odd(const char *name, int type) { return {name, type}; }
// The same triple with a text as its value, where its type takes none.
inline Item with_text(Item item, const char *text) {
  item.text = text;
  return item;
}

// The items appended one by one with json_utils_add_element_to_json_elements_list.
inline GList *build(const std::vector<Item> &items) {
  GList *list = nullptr;
  for (const Item &it : items) {
    list = json_utils_add_element_to_json_elements_list(list, it.name, it.value(),
                                                        static_cast<json_element_type>(it.type));
  }
  return list;
}

// One triple; the name is borrowed from the list it was read from. Values
// are rendered so that a string "1" and the integer 1 differ: strings are
// quoted, reals carry an "r", 64-bit integers a "w".
struct Triple {
  const char *name;
  std::string value;
  int type;
  bool operator==(const Triple &o) const {
    return ((name == nullptr) == (o.name == nullptr)) && (name == nullptr || std::strcmp(name, o.name) == 0) &&
           value == o.value && type == o.type;
  }
};

inline std::ostream &operator<<(std::ostream &os, const Triple &t) {
  return os << "(" << (t.name != nullptr ? t.name : "<no name>") << ", " << t.value << ", " << t.type << ")";
}

inline std::string render_value(gpointer value, int type) {
  switch (type) {
    case JSON_ELEMENT_INTEGER:
    case JSON_ELEMENT_BOOLEAN:
      return std::to_string(GPOINTER_TO_INT(value));
    case JSON_ELEMENT_STRING:
      return value != nullptr ? "\"" + std::string(static_cast<const char *>(value)) + "\"" : "NULL";
    case JSON_ELEMENT_REAL:
      return value != nullptr ? "r" + std::to_string(*static_cast<const double *>(value)) : "NULL";
    case JSON_ELEMENT_INT64:
      return value != nullptr ? "w" + std::to_string(*static_cast<const gint64 *>(value)) : "NULL";
    default:
      return value != nullptr ? "non-NULL" : "NULL";
  }
}

inline std::vector<Triple> triples(GList *list) {
  std::vector<Triple> out;
  GList *prev = nullptr;
  size_t links = 0;
  for (GList *l = list; l != nullptr; prev = l, l = l->next) {
    EXPECT_EQ(l->prev, prev);
    ++links;
  }
  EXPECT_EQ(links % 3, 0u) << "list is not made of whole triples";
  for (GList *l = list; l != nullptr && l->next != nullptr && l->next->next != nullptr; l = l->next->next->next) {
    int type = GPOINTER_TO_INT(l->next->next->data);
    out.push_back({static_cast<const char *>(l->data), render_value(l->next->data, type), type});
  }
  return out;
}

// The whole list on one line, "(name,value,type)" per triple, "-" for no
// name.
inline std::string render(GList *list) {
  std::string out;
  for (const Triple &t : triples(list)) {
    out += "(" + std::string(t.name != nullptr ? t.name : "-") + "," + t.value + "," + std::to_string(t.type) + ")";
  }
  return out;
}

}  // namespace varnix_test
