// The writer core: an element list as JSON text. The public json_utils
// writers and the error document are built on it; failures come back as a
// small enum, which the public functions turn into GErrors.
#pragma once

#include <glib.h>

namespace varnix {

enum class write_result {
  ok,
  internal,  // the text could not be made
  bad_type,  // an incomplete triple, a type of 0, or an end with nothing open
};

// The members a response document starts with: "apiVersion" from major and
// minor ("%d.%d"), then "context" and "method" when not NULL.
struct envelope {
  int major;
  int minor;
  const char *context;
  const char *method;
};

// Writes list (not NULL) as one JSON object, behind the members of env when
// env is not NULL, into *text: new GLib text on success, untouched on
// failure. The list stays the caller's.
write_result write_list(const envelope *env, GList *list, char **text);

}  // namespace varnix
