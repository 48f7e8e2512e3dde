// FastCGI name-value pairs: each length one byte below 128, else four
// with the top bit set; lengths are checked against what is left before a
// byte of the pair is used.
#include "fastcgi/pairs.h"

#include <string.h>

#include "fastcgi/protocol.h"

namespace varnix::fcgi {

namespace {

// A length of a pair: one byte below 128, else four with the top bit clear.
bool pair_length(const guint8 *&p, const guint8 *end, gsize &length) {
  if (p >= end) return false;
  if (*p < 0x80) {
    length = *p++;
    return true;
  }
  if (end - p < 4) return false;
  length = big_endian(p, 4) & 0x7fffffffu;
  p += 4;
  return true;
}

}  // namespace

bool next_pair(const guint8 *&p, const guint8 *end, pair &out) {
  if (!pair_length(p, end, out.name_length) || !pair_length(p, end, out.value_length)) return false;
  auto left = static_cast<gsize>(end - p);
  if (out.name_length > left || out.value_length > left - out.name_length) return false;
  out.name = p;
  out.value = p + out.name_length;
  p += out.name_length + out.value_length;
  return true;
}

void append_pair(guint8 *&to, const char *name, const char *value) {
  gsize name_length = strlen(name);
  gsize value_length = strlen(value);
  *to++ = static_cast<guint8>(name_length);
  *to++ = static_cast<guint8>(value_length);
  memcpy(to, name, name_length);
  to += name_length;
  memcpy(to, value, value_length);
  to += value_length;
}

}  // namespace varnix::fcgi
