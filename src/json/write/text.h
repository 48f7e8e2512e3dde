// Strings as jansson writes them: its UTF-8 check and its escapes.
#pragma once

#include <glib.h>

namespace varnix::writer {

// The length of the UTF-8 sequence that starts at s, or 0 when it is not
// one that jansson accepts: no overlong forms, no surrogates, nothing above
// U+10FFFF. A NUL ends a truncated sequence, so nothing past it is read.
gsize utf8_sequence(const unsigned char *s);

// The length of text as written between its quotes, or false when text is
// not valid UTF-8 as jansson accepts it.
bool measure_text(const char *text, guint64 *written);

bool valid_text(const char *text);

// Writes text, known to be valid UTF-8, with its quotes; returns the end.
char *write_text(char *out, const char *text);

}  // namespace varnix::writer
