// The writer core: the element list written straight to text, byte for byte
// as jansson writes the document the list describes (json_dumps with
// JSON_INDENT(2) | JSON_PRESERVE_ORDER), without building that document.
//
// Two passes over the list. The first one decides everything that the text
// depends on and that only the rest of the list can tell: whether the list
// is sound at all, which member a repeated name leaves in an object, which
// unnamed object start reopens the root, and how long the text is. The
// second one writes the text into one block of that size. The first pass
// is plan.cpp; this file is the second and the entry point.
//
// The rules are jansson's, as the document would be built from the list:
//  - A member is added to an object only with a name, and with a name and a
//    string that are valid UTF-8 and a real that is finite (jansson refuses
//    the others); array items ignore their names. A container that cannot
//    be added is skipped up to its matching end.
//  - A name repeated in one object replaces the earlier member's value, in
//    the earlier member's place (json_object_set_new).
//  - Either end type closes the innermost open container; an end with
//    nothing open, a triple of type 0, a real without its number and an
//    incomplete last triple make the list unsound.
//  - A fresh root (no envelope) is reopened by an unnamed object start met
//    before any scalar, while the root is the current container.
// The layout is jansson's: "{" or "[", each member on a line of its own
// indented by two spaces per level, ",\n" between members, ": " after a
// name, the closing bracket on a line of its own; "{}" and "[]" when empty.
#define VARNIX_SOURCE_UNIT "src/internal/writer.cpp"

#include "json/write/writer.h"

#include <locale.h>
#include <string.h>

#include <cmath>

#include "internal/fatal.h"
#include "internal/stack.h"
#include "json/write/number.h"
#include "json/write/plan.h"
#include "json/write/text.h"
#include "json/write/triples.h"
#include "tree_element.h"

namespace varnix {

namespace writer {

namespace {

// The triple after a container start's matching end (a NULL link at the end
// of the list), or after a scalar triple. Starts and ends are counted as
// they stand: within a container that was added, and within one that was
// skipped, every start has its end.
position skip_member(position at) {
  gsize depth = 0;
  do {
    triple t = read_triple(at.link);
    if (is_start(t.type)) {
      ++depth;
    } else if (is_end(t.type) && depth > 0) {
      --depth;
    }
    at = next_of(at, t);
  } while (depth > 0 && at.link != nullptr);
  return at;
}

struct write_frame {
  frame_kind kind;
  bool has_members;
  gsize depth;
};

// A repeated name's value being written in the earlier member's place:
// where the walk goes on once it is written, and how many containers were
// open before it.
struct detour {
  position resume;
  gsize frames;
};

class text_writer {
 public:
  text_writer(const plan &p, char *out, char point, bool exact_digits)
      : plan_(p), out_(out), point_(point), exact_digits_(exact_digits) {}
  text_writer(const text_writer &) = delete;
  text_writer &operator=(const text_writer &) = delete;

  // Returns the end of the text, or NULL where jansson would fail.
  char *run(GList *list) {
    frames_.push({frame_kind::object, false, 0});
    current_ = 0;
    *out_++ = '{';
    position at{list, 0};
    for (;;) {
      if (at.link == nullptr) {
        if (detours_.empty()) break;
        // A value whose containers end with the list: they end here.
        while (frames_.size() > detours_.top().frames) close_frame();
        at = end_detour();
        continue;
      }
      triple t = read_triple(at.link);
      if (is_end(t.type)) {
        close_frame();
        at = !detours_.empty() && frames_.size() == detours_.top().frames ? end_detour() : next_of(at, t);
        continue;
      }
      if (is_start(t.type) && at.link == plan_.reopen) {
        frames_.push({frame_kind::reopened_root, false, 0});
        at = next_of(at, t);
        continue;
      }
      if (!is_start(t.type) && !writable_scalar(t)) {
        at = next_of(at, t);
        continue;
      }
      if (frames_[current_].kind == frame_kind::object) {
        if (t.name == nullptr || (plan_.check_text && !valid_text(t.name))) {
          at = skip_member(at);
          continue;
        }
        if (plan_.replaced.written_elsewhere(at.index)) {
          at = skip_member(at);
          continue;
        }
        position moved;
        if (plan_.replaced.moved_to(at, &moved)) {
          member_prefix(t.name);
          at = write_moved_value(moved, skip_member(at));
          continue;
        }
        member_prefix(t.name);
      } else {
        item_prefix();
      }
      at = write_value(at);
    }
    if (failed_) return nullptr;
    while (frames_.size() > 1) close_frame();
    if (frames_[0].has_members) *out_++ = '\n';
    *out_++ = '}';
    return out_;
  }

 private:
  // Whether a scalar triple adds a value (its name aside).
  bool writable_scalar(const triple &t) const {
    switch (t.type) {
      case JSON_ELEMENT_INTEGER:
      case JSON_ELEMENT_BOOLEAN:
        return true;
      case JSON_ELEMENT_STRING:
        return t.value == nullptr || !plan_.check_text || valid_text(static_cast<const char *>(t.value));
      case JSON_ELEMENT_REAL:
        return std::isfinite(*static_cast<const double *>(t.value));
      case JSON_ELEMENT_INT64:
        return true;
      default:
        return false;
    }
  }

  // Writes the value of the triple at, where it stands, and returns the
  // triple the walk goes on with: the one behind it (for a container, its
  // first member).
  position write_value(position at) {
    triple t = read_triple(at.link);
    if (is_start(t.type)) {
      open_container(t.type);
    } else {
      write_scalar(t);
    }
    return next_of(at, t);
  }

  // Writes the value of the triple at moved in an earlier member's place;
  // the walk goes on at resume once it is written, and for a container
  // first goes through its members.
  position write_moved_value(position moved, position resume) {
    triple t = read_triple(moved.link);
    if (!is_start(t.type)) {
      write_scalar(t);
      return resume;
    }
    open_container(t.type);
    detours_.push({resume, frames_.size() - 1});
    return next_of(moved, t);
  }

  void open_container(int type) {
    *out_++ = type == JSON_ELEMENT_HASH ? '{' : '[';
    gsize depth = frames_[current_].depth + 1;
    frames_.push({type == JSON_ELEMENT_HASH ? frame_kind::object : frame_kind::array, false, depth});
    current_ = frames_.size() - 1;
  }

  void write_scalar(const triple &t) {
    switch (t.type) {
      case JSON_ELEMENT_INTEGER:
        out_ = write_integer(out_, GPOINTER_TO_INT(t.value));
        break;
      case JSON_ELEMENT_BOOLEAN:
        if (GPOINTER_TO_INT(t.value) != 0) {
          memcpy(out_, "true", 4);
          out_ += 4;
        } else {
          memcpy(out_, "false", 5);
          out_ += 5;
        }
        break;
      case JSON_ELEMENT_STRING:
        if (t.value == nullptr) {
          memcpy(out_, "null", 4);
          out_ += 4;
        } else {
          out_ = write_text(out_, static_cast<const char *>(t.value));
        }
        break;
      case JSON_ELEMENT_INT64:
        out_ = write_integer64(out_, *static_cast<const gint64 *>(t.value));
        break;
      default: {
        char buffer[real_buffer_size];
        int length = format_real(buffer, *static_cast<const double *>(t.value), point_, exact_digits_);
        if (length < 0) {
          // Nothing is written; the text is given up at the end.
          failed_ = true;
          break;
        }
        memcpy(out_, buffer, static_cast<gsize>(length));
        out_ += length;
        break;
      }
    }
  }

  position end_detour() {
    position resume = detours_.top().resume;
    detours_.pop();
    return resume;
  }

  void newline_and_indent(gsize depth) {
    *out_++ = '\n';
    memset(out_, ' ', 2 * depth);
    out_ += 2 * depth;
  }

  void item_prefix() {
    write_frame &frame = frames_[current_];
    if (frame.has_members) *out_++ = ',';
    frame.has_members = true;
    newline_and_indent(frame.depth + 1);
  }

  void member_prefix(const char *name) {
    item_prefix();
    out_ = write_text(out_, name);
    *out_++ = ':';
    *out_++ = ' ';
  }

  void close_frame() {
    write_frame frame = frames_.top();
    frames_.pop();
    current_ = frames_.top().kind == frame_kind::reopened_root ? 0 : frames_.size() - 1;
    if (frame.kind == frame_kind::reopened_root) return;
    if (frame.has_members) newline_and_indent(frame.depth);
    *out_++ = frame.kind == frame_kind::object ? '}' : ']';
  }

  const plan &plan_;
  char *out_;
  char point_;
  bool exact_digits_;
  bool failed_ = false;
  stack<write_frame> frames_;
  gsize current_ = 0;
  stack<detour> detours_;
};

// The envelope as the first three members of the root, in front of the
// list: they follow the same rules as the list's members (a context that
// is not valid UTF-8 is left out, a later member of the same name takes
// their place's value).
struct envelope_triples {
  char version[32];
  GList links[9];

  GList *link_in_front_of(const envelope &env, GList *list) {
    g_snprintf(version, sizeof version, "%d.%d", env.major, env.minor);
    const char *names[] = {"apiVersion", "context", "method"};
    const char *values[] = {version, env.context, env.method};
    gsize used = 0;
    for (int i = 0; i < 3; ++i) {
      if (values[i] == nullptr) continue;
      links[used] = {const_cast<char *>(names[i]), nullptr, nullptr};
      links[used + 1] = {const_cast<char *>(values[i]), nullptr, nullptr};
      links[used + 2] = {GINT_TO_POINTER(JSON_ELEMENT_STRING), nullptr, nullptr};
      used += 3;
    }
    for (gsize i = 0; i < used; ++i) links[i].next = i + 1 < used ? &links[i + 1] : list;
    return &links[0];
  }
};

}  // namespace

}  // namespace writer

write_result write_list(const envelope *env, GList *list, char **text) {
  writer::envelope_triples front;
  GList *all = env != nullptr ? front.link_in_front_of(*env, list) : list;

  // The locale's decimal point, as jansson reads it for every real. A real
  // takes at most 17 digits, a sign, the point, and an exponent "e-308".
  const char *point = localeconv()->decimal_point;
  gsize point_length = strlen(point);
  guint64 real_length = 23 + (point_length > 1 ? point_length : 1);
  if (real_length > writer::real_buffer_size - 1) real_length = writer::real_buffer_size - 1;

  writer::plan p;
  write_result result = writer::make_plan(all, env == nullptr, real_length, p);
  if (result != write_result::ok) return result;
  if (p.size > G_MAXSIZE) return write_result::internal;

  auto capacity = static_cast<gsize>(p.size);
  auto *buffer = static_cast<char *>(g_malloc(capacity));
  // Reals are written without printf where that gives printf's text.
  bool exact_digits = point_length == 1 && !g_ascii_isdigit(point[0]) && point[0] != '-' && writer::rounds_to_nearest();
  writer::text_writer second(p, buffer, point[0], exact_digits);
  char *end = second.run(all);
  if (end == nullptr) {
    g_free(buffer);
    return write_result::internal;
  }
  auto length = static_cast<gsize>(end - buffer);
  // The first pass counted every byte the second one writes.
  VARNIX_ASSERT(length < capacity);
  *end = '\0';
  // Reals were counted at their longest; give back what they left over
  // when it is worth a call.
  if (capacity - length > 256) buffer = static_cast<char *>(g_realloc(buffer, length + 1));
  *text = buffer;
  return write_result::ok;
}

}  // namespace varnix
