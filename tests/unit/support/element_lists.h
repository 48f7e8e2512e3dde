// Reading element lists back in tests: each triple with its value rendered
// by type, after checking the links both ways and that the list is made of
// whole triples.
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

// One triple; the name is borrowed from the list it was read from. Values
// are rendered so that a string "1" and the integer 1 differ: strings are
// quoted, reals carry an "r".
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
