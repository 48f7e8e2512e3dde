// The writer's first pass: whether the list is sound at all, which member
// a repeated name leaves in an object (and so which bytes a replaced value
// gives back), which unnamed object start reopens the root, and how long
// the text is, with reals counted at their longest.
#include "json/write/plan.h"

#include <string.h>

#include <cmath>

#include "internal/gmem.h"
#include "internal/stack.h"
#include "json/write/left_out.h"
#include "json/write/name_index.h"
#include "json/write/number.h"
#include "json/write/text.h"
#include "json/write/triples.h"

namespace varnix::writer {

namespace {

// One member of an open object. value_start and value_size say which bytes
// of the text its value takes, so that a replaced value can be taken back.
struct member_entry {
  const char *name;
  guint64 hash;
  position place;
  guint64 value_start;
  guint64 value_size;
};

// Objects with more members than this find names through a hash index.
constexpr gsize linear_lookup_limit = 8;

struct plan_frame {
  frame_kind kind;
  bool has_members;
  gsize depth;
  gsize entries_begin;  // objects: their first entry
  gsize index;          // objects: their name index, or none
  gsize member;         // the entry whose value this container is, or none
  gsize items;          // arrays: the items met so far, those left out too
};

// A member left out, and the path of its container, until the list has
// proved sound: a list that cannot be written leaves nothing out.
struct left_out_note {
  left_out_member member;
  left_out_reason why;
  char *where;  // owned
};

class planner {
 public:
  planner(plan &out, guint64 real_length) : out_(out), real_length_(real_length) {}
  planner(const planner &) = delete;
  planner &operator=(const planner &) = delete;
  ~planner() {
    for (gsize i = 0; i < indexes_.size(); ++i) g_free(indexes_[i].slots);
    for (gsize i = 0; i < left_out_.size(); ++i) g_free(left_out_[i].where);
  }

  bool left_out_any() const { return !left_out_.empty(); }

  // The warnings for the members left out, once the list has proved sound.
  void warn() const {
    for (gsize i = 0; i < left_out_.size(); ++i) {
      warn_left_out(left_out_[i].member, left_out_[i].why, left_out_[i].where);
    }
  }

  write_result run(GList *list, bool fresh_root) {
    frames_.push({frame_kind::object, false, 0, 0, none, none, 0});
    gsize current = 0;
    guint64 &size = out_.size;
    size = 1;  // "{"
    gsize skipping = 0;
    gsize index = 0;
    for (GList *link = list; link != nullptr; ++index) {
      // Entries are numbered in 32 bits: a list of more triples (hundreds
      // of gigabytes of links) is refused rather than indexed wrongly.
      if (index == G_MAXUINT32) return write_result::internal;
      GList *value_link = link->next;
      if (value_link == nullptr || value_link->next == nullptr) return write_result::bad_type;
      GList *type_link = value_link->next;
      const auto *name = static_cast<const char *>(link->data);
      gpointer value = value_link->data;
      int type = GPOINTER_TO_INT(type_link->data);
      position here{link, index};
      link = type_link->next;
      if (type == 0 || (value == nullptr && holds_number_pointer(type))) return write_result::bad_type;

      if (skipping > 0) {
        if (is_start(type)) {
          ++skipping;
        } else if (is_end(type)) {
          --skipping;
        }
        continue;
      }

      if (is_end(type)) {
        if (frames_.size() == 1) return write_result::bad_type;
        close_frame();
        current = frames_.top().kind == frame_kind::reopened_root ? 0 : frames_.size() - 1;
        continue;
      }

      if (is_start(type)) {
        if (type == JSON_ELEMENT_HASH && name == nullptr && fresh_root && current == 0) {
          fresh_root = false;
          out_.reopen = here.link;
          frames_.push({frame_kind::reopened_root, false, 0, 0, none, none, 0});
          continue;
        }
        gsize member = none;
        if (frames_[current].kind == frame_kind::object) {
          member = add_member(current, here, name);
          if (member == none) {
            left_out(current, {name, none, type, value});
            skipping = 1;
            continue;
          }
        } else {
          size += item_prefix(frames_[current]);
        }
        size += 1;  // "{" or "["
        gsize depth = frames_[current].depth + 1;
        frame_kind kind = type == JSON_ELEMENT_HASH ? frame_kind::object : frame_kind::array;
        frames_.push({kind, false, depth, entries_.size(), none, member, 0});
        current = frames_.size() - 1;
        continue;
      }

      fresh_root = false;
      if (!is_scalar(type)) continue;
      guint64 length = 0;
      if (!measure_scalar(type, value, &length)) {
        left_out_value(current, name, type, value);
        continue;
      }
      if (frames_[current].kind == frame_kind::object) {
        gsize member = add_member(current, here, name);
        if (member == none) {
          left_out(current, {name, none, type, value});
          continue;
        }
        entries_[member].value_size = length;
      } else {
        size += item_prefix(frames_[current]);
      }
      size += length;
    }
    while (frames_.size() > 1) close_frame();
    size += frames_[0].has_members ? 2u : 1u;  // "\n}" or "}"
    size += 1;                                 // the NUL
    return write_result::ok;
  }

 private:
  // ",\n" (or "\n" for the first member) and the indentation of a member of
  // container, which counts it.
  static guint64 item_prefix(plan_frame &container) {
    guint64 n = (container.has_members ? 2u : 1u) + 2 * static_cast<guint64>(container.depth + 1);
    container.has_members = true;
    ++container.items;
    return n;
  }

  bool measure_scalar(int type, gpointer value, guint64 *length) {
    switch (type) {
      case JSON_ELEMENT_INTEGER:
        *length = integer_length(GPOINTER_TO_INT(value));
        return true;
      case JSON_ELEMENT_BOOLEAN:
        *length = GPOINTER_TO_INT(value) != 0 ? 4u : 5u;
        return true;
      case JSON_ELEMENT_INT64:
        *length = integer64_length(*static_cast<const gint64 *>(value));
        return true;
      case JSON_ELEMENT_STRING:
        if (value == nullptr) {
          *length = 4;
          return true;
        }
        if (!measure_text(static_cast<const char *>(value), length)) {
          out_.check_text = true;
          return false;
        }
        *length += 2;
        return true;
      default:
        if (!std::isfinite(*static_cast<const double *>(value))) return false;
        *length = real_length_;
        return true;
    }
  }

  // Adds the member name (the triple at place) to the object frames_[object]
  // and counts its name; the caller counts its value. A repeated name takes
  // the earlier member's place and takes back its value. none when the
  // object cannot hold the member.
  gsize add_member(gsize object, position place, const char *name) {
    if (name == nullptr) return none;
    guint64 name_length = 0;
    if (!measure_text(name, &name_length)) {
      out_.check_text = true;
      return none;
    }
    plan_frame &frame = frames_[object];
    guint64 hash = 0;
    gsize found = find_member(frame, name, &hash);
    if (found != none) {
      member_entry &entry = entries_[found];
      out_.replaced.move(entry.place, place);
      out_.size -= entry.value_size;
      entry.value_start = out_.size;
      entry.value_size = 0;
      return found;
    }
    out_.size += item_prefix(frame) + name_length + 4;  // the quotes and ": "
    entries_.push({name, hash, place, out_.size, 0});
    gsize entry = entries_.size() - 1;
    gsize members = entries_.size() - frame.entries_begin;
    if (frame.index != none) {
      name_index &index = indexes_[frame.index];
      if (members * 2 > index.capacity) {
        rebuild_index(frame, index.capacity * 2);
      } else {
        index_insert(index, entry, hash);
      }
    } else if (members > linear_lookup_limit) {
      if (!keyed_) {
        key_ = fresh_hash_key(this);
        keyed_ = true;
      }
      for (gsize i = frame.entries_begin; i < entries_.size(); ++i) {
        entries_[i].hash = hash_name(key_, entries_[i].name, strlen(entries_[i].name));
      }
      indexes_.push({nullptr, 0});
      frame.index = indexes_.size() - 1;
      rebuild_index(frame, 64);
    }
    return entry;
  }

  // Notes a scalar member or item of the container frames_[container] that
  // is left out because of its value: a real that is not finite, a text
  // that is not valid UTF-8. An item left out still counts as one of its
  // array's, so that later ones are named by their place in the list.
  [[gnu::cold, gnu::noinline]] void left_out_value(gsize container, const char *name, int type, gpointer value) {
    left_out_reason why = type == JSON_ELEMENT_REAL ? left_out_reason::real_not_finite : left_out_reason::text_not_utf8;
    plan_frame &frame = frames_[container];
    if (frame.kind == frame_kind::object) {
      left_out(container, {name, none, type, value}, why);
    } else {
      left_out(container, {nullptr, frame.items++, type, value}, why);
    }
  }

  // Notes a member of the container frames_[container] that is left out
  // because of its name: it has none, or one that is not valid UTF-8.
  [[gnu::cold, gnu::noinline]] void left_out(gsize container, const left_out_member &member) {
    left_out(container, member, member.name == nullptr ? left_out_reason::no_name : left_out_reason::name_not_utf8);
  }

  // Notes a member of the container frames_[container] that is left out,
  // with the container's path from the top: ".data.zones[3]".
  [[gnu::cold, gnu::noinline]] void left_out(gsize container, const left_out_member &member, left_out_reason why) {
    char *path = g_strdup("");
    for (gsize i = 1; i <= container; ++i) {
      const plan_frame &frame = frames_[i];
      if (frame.kind == frame_kind::reopened_root) continue;
      GOwned<char> shorter(path);
      if (frame.member != none) {
        GOwned<char> name(printable_name(entries_[frame.member].name));
        path = g_strdup_printf("%s.%s", shorter.get(), name.get());
      } else {
        // An open item of an array is the array's last item so far.
        path = g_strdup_printf("%s[%" G_GSIZE_FORMAT "]", shorter.get(), frames_[i - 1].items - 1);
      }
    }
    left_out_.push({member, why, path});
  }

  // The entry of name in the object, or none; with an index, *hash receives
  // the name's hash.
  gsize find_member(const plan_frame &frame, const char *name, guint64 *hash) {
    if (frame.index == none) {
      for (gsize i = frame.entries_begin; i < entries_.size(); ++i) {
        if (same_name(entries_[i].name, name)) return i;
      }
      return none;
    }
    *hash = hash_name(key_, name, strlen(name));
    return index_find(indexes_[frame.index], *hash, [&](gsize entry) { return same_name(entries_[entry].name, name); });
  }

  void rebuild_index(const plan_frame &frame, gsize capacity) {
    name_index &index = indexes_[frame.index];
    index_reset(index, capacity);
    for (gsize i = frame.entries_begin; i < entries_.size(); ++i) index_insert(index, i, entries_[i].hash);
  }

  void close_frame() {
    plan_frame frame = frames_.top();
    frames_.pop();
    if (frame.kind == frame_kind::reopened_root) return;
    out_.size += frame.has_members ? 2 + 2 * static_cast<guint64>(frame.depth) : 1u;
    if (frame.kind == frame_kind::object) {
      entries_.truncate(frame.entries_begin);
      if (frame.index != none) {
        g_free(indexes_.top().slots);
        indexes_.pop();
      }
    }
    if (frame.member != none) {
      member_entry &entry = entries_[frame.member];
      entry.value_size = out_.size - entry.value_start;
    }
  }

  plan &out_;
  guint64 real_length_;
  stack<plan_frame> frames_;
  stack<member_entry> entries_;
  stack<name_index> indexes_;
  hash_key key_{0, 0};
  bool keyed_ = false;
  stack<left_out_note> left_out_;
};

}  // namespace

write_result make_plan(GList *list, bool fresh_root, guint64 real_length, plan &p) {
  planner first(p, real_length);
  write_result result = first.run(list, fresh_root);
  if (result == write_result::ok && first.left_out_any()) first.warn();
  return result;
}

}  // namespace varnix::writer
