// The record of repeated names: a bit set per kind of triple, and a small
// hash table from a member's place to the triple whose value it shows.
#include "json/write/replacements.h"

#include <stdint.h>
#include <string.h>

namespace varnix::writer {

void bit_set::set(gsize bit) {
  gsize word = bit / 64;
  if (word >= size_) {
    gsize size = size_ == 0 ? 16 : size_;
    while (size <= word) size *= 2;
    words_ = static_cast<guint64 *>(g_realloc_n(words_, size, sizeof(guint64)));
    memset(words_ + size_, 0, (size - size_) * sizeof(guint64));
    size_ = size;
  }
  words_[word] |= guint64{1} << (bit % 64);
}

void replacements::move(position place, position moved) {
  elsewhere_.set(moved.index);
  if (!moving_.test(place.index)) {
    moving_.set(place.index);
    if ((count_ + 1) * 2 > capacity_) grow();
    ++count_;
  }
  slot *s = find_slot(slots_, capacity_, place.link);
  s->place = place.link;
  s->moved = moved;
}

replacements::slot *replacements::find_slot(slot *slots, gsize capacity, const GList *place) {
  guint64 h = static_cast<guint64>(reinterpret_cast<uintptr_t>(place)) * 0x9E3779B97F4A7C15ull;
  gsize i = static_cast<gsize>(h >> 32) & (capacity - 1);
  while (slots[i].place != nullptr && slots[i].place != place) i = (i + 1) & (capacity - 1);
  return &slots[i];
}

void replacements::grow() {
  gsize capacity = capacity_ == 0 ? 16 : capacity_ * 2;
  auto *slots = static_cast<slot *>(g_malloc0_n(capacity, sizeof(slot)));
  for (gsize i = 0; i < capacity_; ++i) {
    if (slots_[i].place != nullptr) *find_slot(slots, capacity, slots_[i].place) = slots_[i];
  }
  g_free(slots_);
  slots_ = slots;
  capacity_ = capacity;
}

}  // namespace varnix::writer
