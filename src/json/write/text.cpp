// Strings as jansson writes them: the UTF-8 sequences it accepts, the width
// of every byte once escaped, and the escapes themselves.
#include "json/write/text.h"

namespace varnix::writer {

gsize utf8_sequence(const unsigned char *s) {
  unsigned int first = s[0];
  gsize count;
  guint32 value;
  if (first >= 0xC2 && first <= 0xDF) {
    count = 2;
    value = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    count = 3;
    value = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    count = 4;
    value = first & 0x07;
  } else {
    return 0;
  }
  for (gsize i = 1; i < count; ++i) {
    unsigned int next = s[i];
    if (next < 0x80 || next > 0xBF) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  if ((count == 3 && value < 0x800) || (count == 4 && value < 0x10000)) return 0;
  return count;
}

namespace {

// How many bytes each ASCII byte takes between the quotes: the control
// characters are written as \uXXXX except the five with a short escape,
// '"' and '\\' are escaped, everything else (the slash too) stands as it is.
struct escape_widths {
  guint8 width[128];
  constexpr escape_widths() : width() {
    for (int c = 0; c < 128; ++c) width[c] = c < 0x20 ? 6 : 1;
    constexpr char short_escapes[] = "\b\f\n\r\t\"\\";
    for (gsize i = 0; i + 1 < sizeof short_escapes; ++i) width[static_cast<unsigned char>(short_escapes[i])] = 2;
  }
};
constexpr escape_widths escapes;

}  // namespace

bool measure_text(const char *text, guint64 *written) {
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  guint64 n = 0;
  for (;;) {
    unsigned int c = *s;
    if (c < 0x80) {
      if (c == 0) break;
      n += escapes.width[c];
      ++s;
      continue;
    }
    gsize count = utf8_sequence(s);
    if (count == 0) return false;
    n += count;
    s += count;
  }
  *written = n;
  return true;
}

bool valid_text(const char *text) {
  guint64 ignored;
  return measure_text(text, &ignored);
}

char *write_text(char *out, const char *text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  *out++ = '"';
  for (;;) {
    unsigned char c = *s++;
    if (c >= 0x20 && c != '"' && c != '\\') {
      *out++ = static_cast<char>(c);
      continue;
    }
    if (c == 0) break;
    *out++ = '\\';
    switch (c) {
      case '"':
      case '\\':
        *out++ = static_cast<char>(c);
        break;
      case '\b':
        *out++ = 'b';
        break;
      case '\f':
        *out++ = 'f';
        break;
      case '\n':
        *out++ = 'n';
        break;
      case '\r':
        *out++ = 'r';
        break;
      case '\t':
        *out++ = 't';
        break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = hex[c >> 4];
        *out++ = hex[c & 0xF];
        break;
    }
  }
  *out++ = '"';
  return out;
}

}  // namespace varnix::writer
