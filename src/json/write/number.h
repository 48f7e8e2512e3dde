// Numbers as jansson writes them: integers, and reals as printf's "%.17g"
// in the current locale, finished as jansson finishes them, with exact
// digits computed without printf where that gives the same text.
#pragma once

#include <glib.h>

namespace varnix::writer {

guint64 integer_length(int number);

// Writes number in decimal; returns the end.
char *write_integer(char *out, int number);

// jansson's buffer for a real; its text is always shorter.
constexpr gsize real_buffer_size = 100;

// printf's "%.17g" rounds in the current rounding mode; the exact digits
// are those of rounding to nearest, so they stand in for printf only in
// that mode (whatever the host set with fesetround).
bool rounds_to_nearest();

// A real as jansson writes it: printf's "%.17g" in the current locale, the
// first byte of the locale's decimal point turned back into '.', ".0" added
// when the text would read as an integer, and the exponent without '+' or
// leading zeros. Returns the length, or -1 where jansson fails. exact_digits
// allows the computation without printf, which gives the same text where
// the locale's decimal point is one byte that no number's text holds
// otherwise and the rounding is to nearest.
int format_real(char (&buffer)[real_buffer_size], double number, char point, bool exact_digits);

}  // namespace varnix::writer
