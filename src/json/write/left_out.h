// The warning for each member that the writer leaves out because JSON
// cannot hold it: the text is jansson's, which drops such members without
// a word, and the warning says what was dropped, where and why.
#pragma once

#include <glib.h>

namespace varnix::writer {

enum class left_out_reason : guint8 {
  real_not_finite,  // a real that is NaN or infinite
  text_not_utf8,    // a string that is not valid UTF-8
  name_not_utf8,    // a member name that is not valid UTF-8
  no_name,          // a member of an object without a name
};

// One member left out, as the list holds it.
struct left_out_member {
  const char *name;  // an object's member: its name; NULL for an array's item
  gsize item;        // an array's item: its place among the items, from 0
  int type;          // its type: a container is left out with all it holds
  gpointer value;    // its value slot
};

// Logs one warning: "Left out of the JSON text: <the member, where it
// stood>, <why>". where is the place of the member's container in the
// document (".data.zones[3]"; empty for the top level).
void warn_left_out(const left_out_member &member, left_out_reason why, const char *where);

// A name as a log line shows it: valid UTF-8 as it is, other bytes and
// control characters as \xNN, a backslash doubled. Released with g_free.
char *printable_name(const char *name);

}  // namespace varnix::writer
