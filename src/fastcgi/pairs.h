// FastCGI name-value pairs: reading them from a PARAMS or GET_VALUES
// content, and writing the short ones of a GET_VALUES_RESULT.
#pragma once

#include <glib.h>

namespace varnix::fcgi {

struct pair {
  const guint8 *name;
  gsize name_length;
  const guint8 *value;
  gsize value_length;
};

// The pair at p, which then points behind it; false when the pair does not
// fit before end.
bool next_pair(const guint8 *&p, const guint8 *end, pair &out);

// Writes a pair whose name and value are shorter than 128 bytes at to,
// which then points behind it.
void append_pair(guint8 *&to, const char *name, const char *value);

}  // namespace varnix::fcgi
