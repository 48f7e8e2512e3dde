// Repeated names: where a member's place shows a later triple's value, and
// which triples are not written where they stand. Two bits per triple, in
// list order, say which triples are either; only the places have an entry
// of their own, one per name that repeats, so the record stays small and is
// read in order however many repeats there are.
#pragma once

#include <glib.h>

#include "json/write/triples.h"

namespace varnix::writer {

// A growable array of bits, all clear at first.
class bit_set {
 public:
  bit_set() = default;
  bit_set(const bit_set &) = delete;
  bit_set &operator=(const bit_set &) = delete;
  ~bit_set() { g_free(words_); }

  void set(gsize bit);

  bool test(gsize bit) const {
    gsize word = bit / 64;
    return word < size_ && (words_[word] >> (bit % 64) & 1) != 0;
  }

 private:
  guint64 *words_ = nullptr;
  gsize size_ = 0;
};

class replacements {
 public:
  replacements() = default;
  replacements(const replacements &) = delete;
  replacements &operator=(const replacements &) = delete;
  ~replacements() { g_free(slots_); }

  bool empty() const { return count_ == 0; }

  // The member at place now shows the value of the triple at moved, which
  // is therefore not written where it stands.
  void move(position place, position moved);

  bool written_elsewhere(gsize index) const { return count_ != 0 && elsewhere_.test(index); }

  // Whether the member at place shows a later triple's value, and which.
  bool moved_to(position place, position *moved) const {
    if (count_ == 0 || !moving_.test(place.index)) return false;
    *moved = find_slot(slots_, capacity_, place.link)->moved;
    return true;
  }

 private:
  struct slot {
    const GList *place;
    position moved;
  };

  static slot *find_slot(slot *slots, gsize capacity, const GList *place);
  void grow();

  bit_set moving_;
  bit_set elsewhere_;
  slot *slots_ = nullptr;
  gsize capacity_ = 0;
  gsize count_ = 0;
};

}  // namespace varnix::writer
