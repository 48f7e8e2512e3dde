// The writer's first pass: everything the text depends on that only the
// rest of the list can tell, decided before a byte is written.
#pragma once

#include <glib.h>

#include "json/write/replacements.h"
#include "json/write/writer.h"

namespace varnix::writer {

enum class frame_kind : guint8 { object, array, reopened_root };

// What the first pass found, for the second one.
struct plan {
  guint64 size = 0;               // the text and its NUL; reals counted at their longest
  const GList *reopen = nullptr;  // the unnamed object start that reopens the root
  bool check_text = false;        // some name or string is not valid UTF-8
  replacements replaced;          // repeated names
};

// Walks list (with an envelope in front when fresh_root is false) and fills
// p. real_length is the most bytes a real takes in the current locale.
write_result make_plan(GList *list, bool fresh_root, guint64 real_length, plan &p);

}  // namespace varnix::writer
