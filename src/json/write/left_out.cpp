// Warnings for the members the writer leaves out: one line each, naming the
// member by its place in the document and saying why.
#include "json/write/left_out.h"

#include <cmath>

#include "internal/gmem.h"
#include "internal/log.h"
#include "tree_element.h"

namespace varnix::writer {

namespace {

// Bytes that g_strescape leaves as they are: all from 0x80 up, so that
// valid UTF-8 stays readable.
struct high_bytes {
  char bytes[129];
  constexpr high_bytes() : bytes() {
    for (int i = 0; i < 128; ++i) bytes[i] = static_cast<char>(0x80 + i);
    bytes[128] = '\0';
  }
};
constexpr high_bytes kept_bytes;

const char *why_text(left_out_reason why) {
  switch (why) {
    case left_out_reason::real_not_finite:
      return ", whose real is not finite";
    case left_out_reason::text_not_utf8:
      return ", whose text is not valid UTF-8";
    case left_out_reason::name_not_utf8:
      return ", whose name is not valid UTF-8";
    case left_out_reason::no_name:
      break;
  }
  return "";
}

const char *real_text(gpointer value) {
  double number = *static_cast<const double *>(value);
  if (std::isnan(number)) return " (nan)";
  return number > 0 ? " (inf)" : " (-inf)";
}

const char *container_text(int type) {
  if (type == JSON_ELEMENT_HASH) return " (an object, with everything in it)";
  if (type == JSON_ELEMENT_ARRAY) return " (an array, with everything in it)";
  return "";
}

}  // namespace

char *printable_name(const char *name) {
  GOwned<char> valid(g_utf8_make_valid(name, -1));
  return g_strescape(valid.get(), kept_bytes.bytes);
}

void warn_left_out(const left_out_member &member, left_out_reason why, const char *where) {
  // where is empty at the top level, which has no path of its own.
  const bool top = where[0] == '\0';
  const char *container = container_text(member.type);
  if (why == left_out_reason::no_name) {
    VARNIX_LOG(G_LOG_LEVEL_WARNING, "Left out of the JSON text: a member without a name %s%s%s",
               top ? "at the top level" : "in ", where, container);
    return;
  }
  const char *real = why == left_out_reason::real_not_finite ? real_text(member.value) : "";
  if (member.name == nullptr) {
    VARNIX_LOG(G_LOG_LEVEL_WARNING, "Left out of the JSON text: item %" G_GSIZE_FORMAT " of %s%s%s%s", member.item,
               where, why_text(why), real, container);
    return;
  }
  GOwned<char> name(printable_name(member.name));
  VARNIX_LOG(G_LOG_LEVEL_WARNING, "Left out of the JSON text: the member '%s' %s%s%s%s%s", name.get(),
             top ? "at the top level" : "of ", where, why_text(why), real, container);
}

}  // namespace varnix::writer
