// Member names of large objects: a hash keyed anew for every text, so that
// names chosen to collide cannot make the lookup slow (SipHash-1-3), and an
// open-addressing index of one object's members by that hash.
#pragma once

#include <glib.h>

#include "json/write/triples.h"

namespace varnix::writer {

struct hash_key {
  guint64 k0;
  guint64 k1;
};

// A new key from getrandom, or from salt's address and the time when there
// is no randomness at hand.
hash_key fresh_hash_key(const void *salt);

guint64 hash_name(const hash_key &key, const char *name, gsize length);

// Whether a and b are the same text.
inline bool same_name(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// An open-addressing index over one object's entries. A slot holds the
// entry's number + 1 (0: free) and the high half of its name's hash, so
// that a probe reads the entry and its name only when the hashes match.
// Plain data (the writer keeps its indexes on a stack); release the slots
// with g_free.
struct index_slot {
  guint32 entry;
  guint32 tag;
};

struct name_index {
  index_slot *slots;
  gsize capacity;  // a power of two
};

inline guint32 hash_tag(guint64 hash) { return static_cast<guint32>(hash >> 32); }

// Gives index capacity free slots, releasing the ones it had.
void index_reset(name_index &index, gsize capacity);

// Adds entry, whose name has hash; the index must have a free slot.
void index_insert(name_index &index, gsize entry, guint64 hash);

// The entry of the name with hash for which is_name(entry) holds, or none.
template <class Predicate> gsize index_find(const name_index &index, guint64 hash, Predicate is_name) {
  gsize mask = index.capacity - 1;
  guint32 tag = hash_tag(hash);
  for (gsize i = static_cast<gsize>(hash) & mask; index.slots[i].entry != 0; i = (i + 1) & mask) {
    if (index.slots[i].tag != tag) continue;
    gsize entry = index.slots[i].entry - 1;
    if (is_name(entry)) return entry;
  }
  return none;
}

}  // namespace varnix::writer
