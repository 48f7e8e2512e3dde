// The element-list input that the writer targets share (fuzz_writer and
// fuzz_writer_diff): after a target's own header, triples of op, [name],
// integer (4 bytes), real (8 bytes) and string (length byte and bytes). A
// name is a length byte and bytes, or with the top bit set one of a few
// names, so that names repeat. op's low four bits pick the type (0 to 9, -1,
// 1000000, and the common ones twice), 0x10 gives the triple a name, 0x20
// gives strings and containers no value, and 0x60 on a real or a 64-bit
// integer makes one without its number. A 64-bit integer (type 9) takes the
// real's 8 bytes as its bits.
#pragma once

#include <glib.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "tree_element.h"

namespace varnix_fuzz {

// Type numbers by the low four bits of a triple's first byte: all of 0 to 9,
// two far outside, and the common ones twice.
constexpr int list_type_table[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, 1000000, 3, 7, 5, 8};

inline std::string read_list_name(Reader &in) {
  static const char *const pool[] = {"a", "b", "data", "apiVersion", "context", "method", "", "\xff"};
  uint8_t n = in.byte();
  if (n & 0x80) return pool[n & 7];
  return in.bytes(n % 24);
}

// One triple of the input, with the value its type takes from it.
struct input_triple {
  uint8_t op = 0;
  int type = 0;
  bool named = false;
  std::string name;
  int number = 0;
  double real = 0;
  gint64 wide = 0;
  std::string str;

  const char *name_arg() const { return named ? name.c_str() : nullptr; }
  // What the append operation is given: integers and booleans, reals and
  // 64-bit integers, by address; strings, unknown types, and container
  // starts and ends (which must ignore it) a text or NULL.
  const void *value() const {
    switch (type) {
      case JSON_ELEMENT_INTEGER:
      case JSON_ELEMENT_BOOLEAN:
        return &number;
      case JSON_ELEMENT_REAL:
        return &real;
      case JSON_ELEMENT_INT64:
        return &wide;
      default:
        return (op & 0x20) ? nullptr : str.c_str();
    }
  }
  // A real or a 64-bit integer without its number: no list the library
  // makes holds one, but the writer must refuse it rather than read
  // through it.
  bool damaged_real() const { return (type == JSON_ELEMENT_REAL || type == JSON_ELEMENT_INT64) && (op & 0x60) == 0x60; }
};

inline input_triple read_triple(Reader &in) {
  input_triple t;
  t.op = in.byte();
  t.type = list_type_table[t.op & 15];
  t.named = t.op & 0x10;
  if (t.named) t.name = read_list_name(in);
  t.number = static_cast<int>(in.u32());
  t.real = in.real();
  memcpy(&t.wide, &t.real, sizeof t.wide);
  t.str = in.bytes(in.byte() % 32);
  return t;
}

// The three links of a damaged real or 64-bit integer, ready to be joined
// to a list.
inline GList *damaged_real_links(const input_triple &t) {
  GList *links = g_list_append(nullptr, g_strdup(t.name_arg()));
  links = g_list_append(links, nullptr);
  return g_list_append(links, GINT_TO_POINTER(t.type));
}

}  // namespace varnix_fuzz
