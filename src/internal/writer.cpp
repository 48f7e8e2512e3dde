// The writer core: the element list written straight to text, byte for byte
// as jansson writes the document the list describes (json_dumps with
// JSON_INDENT(2) | JSON_PRESERVE_ORDER), without building that document.
//
// Two passes over the list. The first one decides everything that the text
// depends on and that only the rest of the list can tell: whether the list
// is sound at all, which member a repeated name leaves in an object, which
// unnamed object start reopens the root, and how long the text is. The
// second one writes the text into one block of that size.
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

#include "internal/writer.h"

#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>

#include <cmath>

#include "internal/fatal.h"
#include "internal/stack.h"
#include "tree_element.h"

namespace varnix {

namespace {

constexpr gsize none = G_MAXSIZE;

bool is_start(int type) { return type == JSON_ELEMENT_ARRAY || type == JSON_ELEMENT_HASH; }

bool is_end(int type) { return type == JSON_ELEMENT_ARRAY_END || type == JSON_ELEMENT_HASH_END; }

bool is_scalar(int type) { return type >= JSON_ELEMENT_INTEGER && type <= JSON_ELEMENT_REAL; }

// One triple, read through its three links. next is the first link of the
// triple after it.
struct triple {
  const char *name;
  gpointer value;
  int type;
  GList *next;
};

// For lists already known to be made of whole triples.
triple read_triple(const GList *link) {
  const GList *value = link->next;
  const GList *type = value->next;
  return {static_cast<const char *>(link->data), value->data, GPOINTER_TO_INT(type->data), type->next};
}

// A place in the list: the first link of a triple, and how many triples
// come before it.
struct position {
  GList *link;
  gsize index;
};

position next_of(position at, const triple &t) { return {t.next, at.index + 1}; }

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

// ---------------------------------------------------------------------------
// Strings: jansson's UTF-8 check and escapes.

// The length of the UTF-8 sequence that starts at s, or 0 when it is not
// one that jansson accepts: no overlong forms, no surrogates, nothing above
// U+10FFFF. A NUL ends a truncated sequence, so nothing past it is read.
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

// The length of s as written between its quotes, or false when s is not
// valid UTF-8.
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

// Writes text, known to be valid UTF-8, with its quotes.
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

// ---------------------------------------------------------------------------
// Numbers.

guint64 integer_length(int number) {
  guint32 magnitude = number < 0 ? 0u - static_cast<guint32>(number) : static_cast<guint32>(number);
  guint64 n = number < 0 ? 2 : 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++n;
  }
  return n;
}

char *write_integer(char *out, int number) {
  guint32 magnitude = number < 0 ? 0u - static_cast<guint32>(number) : static_cast<guint32>(number);
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// jansson's buffer for a real; its text is always shorter.
constexpr gsize real_buffer_size = 100;

// printf's "%.17g" rounds in the current rounding mode; the exact digits
// below are those of rounding to nearest, so they stand in for printf only
// in that mode (whatever the host set with fesetround).
bool rounds_to_nearest() {
  volatile double one = 1.0;
  volatile double tie = 0x1p-53;     // half the step after 1
  volatile double over = 0x1.8p-53;  // three quarters of it
  double halfway = one + tie;        // to nearest (even): 1; upward: the next double
  double beyond = one + over;        // to nearest: the next double; downward, to zero: 1
  return halfway == 1.0 && beyond != 1.0;
}

// Unsigned 128-bit numbers from two 64-bit halves, for the exact digits of
// a real on every CPU (32-bit ones included, which have no wider type).
struct u128 {
  guint64 hi;
  guint64 lo;
};

u128 multiply(guint64 a, guint64 b) {
  guint64 a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32, b_lo = b & 0xFFFFFFFFu, b_hi = b >> 32;
  guint64 low = a_lo * b_lo, cross1 = a_lo * b_hi, cross2 = a_hi * b_lo, high = a_hi * b_hi;
  guint64 middle = (low >> 32) + (cross1 & 0xFFFFFFFFu) + (cross2 & 0xFFFFFFFFu);
  return {high + (cross1 >> 32) + (cross2 >> 32) + (middle >> 32), (low & 0xFFFFFFFFu) | (middle << 32)};
}

u128 times_ten(u128 a) {
  u128 low = multiply(a.lo, 10);
  return {a.hi * 10 + low.hi, low.lo};
}

u128 shift_left(u128 a, unsigned int bits) {
  if (bits == 0) return a;
  return {(a.hi << bits) | (a.lo >> (64 - bits)), a.lo << bits};
}

// a >> bits, for bits in 1 to 127.
u128 shift_right(u128 a, unsigned int bits) {
  if (bits >= 64) return {0, a.hi >> (bits - 64)};
  return {a.hi >> bits, (a.lo >> bits) | (a.hi << (64 - bits))};
}

// The low bits of a, for bits in 1 to 127.
u128 low_bits(u128 a, unsigned int bits) {
  if (bits >= 64) return {bits == 64 ? 0 : a.hi & ((guint64{1} << (bits - 64)) - 1), a.lo};
  return {0, a.lo & ((guint64{1} << bits) - 1)};
}

int compare(u128 a, u128 b) {
  if (a.hi != b.hi) return a.hi < b.hi ? -1 : 1;
  if (a.lo != b.lo) return a.lo < b.lo ? -1 : 1;
  return 0;
}

constexpr guint64 powers_of_ten[20] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull,
                                       10000000000000000000ull};

// m * 2^e2 * 10^k rounded to the nearest integer, halfway cases to even,
// for k in 0 to 20 and e2 in -66 to 4; false when it needs more than 64
// bits.
bool scaled(guint64 m, int e2, int k, guint64 *n) {
  u128 product = k <= 19 ? multiply(m, powers_of_ten[k]) : times_ten(multiply(m, powers_of_ten[19]));
  if (e2 >= 0) {
    if ((product.hi >> (64 - 4)) != 0) return false;
    product = shift_left(product, static_cast<unsigned int>(e2));
    if (product.hi != 0) return false;
    *n = product.lo;
    return true;
  }
  auto bits = static_cast<unsigned int>(-e2);
  u128 whole = shift_right(product, bits);
  if (whole.hi != 0) return false;
  guint64 rounded = whole.lo;
  u128 half = bits - 1 >= 64 ? u128{guint64{1} << (bits - 1 - 64), 0} : u128{0, guint64{1} << (bits - 1)};
  int side = compare(low_bits(product, bits), half);
  if (side > 0 || (side == 0 && (rounded & 1) != 0)) ++rounded;
  *n = rounded;
  return true;
}

// "%.17g" of number, as jansson finishes it, without printf: for the
// numbers that printf writes without an exponent (their 17 digits rounded,
// the first one stands between 10^-4 and 10^16) and zeros, and only when
// rounding to nearest. The 17 digits are exact: the number times a power of
// ten is computed in full and rounded once, as printf rounds. Returns the
// length, or -1 for printf to do it.
int format_real_without_printf(char *buffer, double number) {
  guint64 bits;
  memcpy(&bits, &number, sizeof bits);
  char *out = buffer;
  if ((bits >> 63) != 0) *out++ = '-';
  auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  guint64 fraction = bits & ((guint64{1} << 52) - 1);
  if (biased == 0) {
    if (fraction != 0) return -1;  // subnormal: far below 10^-4
    memcpy(out, "0.0", 3);         // "%.17g" gives "0", and jansson adds ".0"
    return static_cast<int>(out + 3 - buffer);
  }
  guint64 m = fraction | (guint64{1} << 52);
  int e2 = biased - 1075;
  if (e2 < -66 || e2 > 4) return -1;
  // A guess of the decimal exponent from the binary one; the digits then
  // say whether it was right.
  int log2 = e2 + 52;
  int k = 16 - (log2 >= 0 ? log2 * 30103 / 100000 : -((-log2 * 30103 + 99999) / 100000));
  guint64 n = 0;
  for (int tries = 0;; ++tries) {
    if (tries == 3 || k < 0 || k > 20 || !scaled(m, e2, k, &n)) return -1;
    if (n >= powers_of_ten[17]) {
      --k;
    } else if (n < powers_of_ten[16]) {
      ++k;
    } else {
      break;
    }
  }
  int exponent = 16 - k;  // -4 to 16: printf's fixed notation
  char digits[17];
  for (int i = 16; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  int last = 16;  // the last digit printf keeps: trailing zeros are dropped
  while (last > 0 && digits[last] == '0') --last;
  if (exponent >= 0) {
    memcpy(out, digits, static_cast<gsize>(exponent) + 1);
    out += exponent + 1;
    *out++ = '.';
    if (last > exponent) {
      memcpy(out, digits + exponent + 1, static_cast<gsize>(last - exponent));
      out += last - exponent;
    } else {
      *out++ = '0';  // printf's text reads as an integer: jansson adds ".0"
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int i = exponent + 1; i < 0; ++i) *out++ = '0';
    memcpy(out, digits, static_cast<gsize>(last) + 1);
    out += last + 1;
  }
  return static_cast<int>(out - buffer);
}

// A real as jansson writes it: printf's "%.17g" in the current locale, the
// first byte of the locale's decimal point turned back into '.', ".0" added
// when the text would read as an integer, and the exponent without '+' or
// leading zeros. Returns the length, or -1 where jansson fails. exact_digits
// allows the computation without printf, which gives the same text where
// the locale's decimal point is one byte that no number's text holds
// otherwise and the rounding is to nearest.
int format_real(char (&buffer)[real_buffer_size], double number, char point, bool exact_digits) {
  if (exact_digits) {
    int length = format_real_without_printf(buffer, number);
    if (length >= 0) return length;
  }
  int printed = snprintf(buffer, real_buffer_size, "%.17g", number);
  if (printed < 0 || static_cast<gsize>(printed) >= real_buffer_size) return -1;
  auto length = static_cast<gsize>(printed);
  if (point != '.') {
    char *pos = strchr(buffer, point);
    if (pos != nullptr) *pos = '.';
  }
  if (strchr(buffer, '.') == nullptr && strchr(buffer, 'e') == nullptr) {
    if (length + 3 >= real_buffer_size) return -1;
    buffer[length] = '.';
    buffer[length + 1] = '0';
    buffer[length + 2] = '\0';
    length += 2;
  }
  char *start = strchr(buffer, 'e');
  if (start != nullptr) {
    ++start;
    char *end = start + 1;
    if (*start == '-') ++start;
    while (*end == '0') ++end;
    if (end != start) {
      memmove(start, end, length - static_cast<gsize>(end - buffer));
      length -= static_cast<gsize>(end - start);
    }
  }
  return static_cast<int>(length);
}

// ---------------------------------------------------------------------------
// Member names of large objects: a hash keyed anew for every text, so that
// names chosen to collide cannot make the lookup slow (SipHash-1-3).

struct hash_key {
  guint64 k0;
  guint64 k1;
};

hash_key fresh_hash_key(const void *salt) {
  hash_key key{0, 0};
  if (getrandom(&key, sizeof key, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof key)) {
    // No randomness at hand: the addresses of this text and the time,
    // which a remote sender cannot see.
    key.k0 = static_cast<guint64>(reinterpret_cast<uintptr_t>(salt)) ^ 0x9E3779B97F4A7C15ull;
    key.k1 = static_cast<guint64>(g_get_monotonic_time()) * 0xBF58476D1CE4E5B9ull;
  }
  return key;
}

guint64 rotate(guint64 x, int bits) { return (x << bits) | (x >> (64 - bits)); }

void sip_round(guint64 &v0, guint64 &v1, guint64 &v2, guint64 &v3) {
  v0 += v1;
  v1 = rotate(v1, 13);
  v1 ^= v0;
  v0 = rotate(v0, 32);
  v2 += v3;
  v3 = rotate(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotate(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotate(v1, 17);
  v1 ^= v2;
  v2 = rotate(v2, 32);
}

guint64 hash_name(const hash_key &key, const char *name, gsize length) {
  const auto *in = reinterpret_cast<const unsigned char *>(name);
  guint64 v0 = 0x736f6d6570736575ull ^ key.k0;
  guint64 v1 = 0x646f72616e646f6dull ^ key.k1;
  guint64 v2 = 0x6c7967656e657261ull ^ key.k0;
  guint64 v3 = 0x7465646279746573ull ^ key.k1;
  gsize i = 0;
  for (; i + 8 <= length; i += 8) {
    guint64 m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<guint64>(in[i + static_cast<gsize>(b)]) << (8 * b);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  guint64 last = static_cast<guint64>(length) << 56;
  for (int b = 0; i < length; ++i, ++b) last |= static_cast<guint64>(in[i]) << (8 * b);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

bool same_name(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// ---------------------------------------------------------------------------
// Repeated names: where a member's place shows a later triple's value, and
// which triples are not written where they stand. Two bits per triple, in
// list order, say which triples are either; only the places have an entry
// of their own, one per name that repeats, so the record stays small and is
// read in order however many repeats there are.

// A growable array of bits, all clear at first.
class bit_set {
 public:
  bit_set() = default;
  bit_set(const bit_set &) = delete;
  bit_set &operator=(const bit_set &) = delete;
  ~bit_set() { g_free(words_); }

  void set(gsize bit) {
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
  void move(position place, position moved) {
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

  static slot *find_slot(slot *slots, gsize capacity, const GList *place) {
    guint64 h = static_cast<guint64>(reinterpret_cast<uintptr_t>(place)) * 0x9E3779B97F4A7C15ull;
    gsize i = static_cast<gsize>(h >> 32) & (capacity - 1);
    while (slots[i].place != nullptr && slots[i].place != place) i = (i + 1) & (capacity - 1);
    return &slots[i];
  }

  void grow() {
    gsize capacity = capacity_ == 0 ? 16 : capacity_ * 2;
    auto *slots = static_cast<slot *>(g_malloc0_n(capacity, sizeof(slot)));
    for (gsize i = 0; i < capacity_; ++i) {
      if (slots_[i].place != nullptr) *find_slot(slots, capacity, slots_[i].place) = slots_[i];
    }
    g_free(slots_);
    slots_ = slots;
    capacity_ = capacity;
  }

  bit_set moving_;
  bit_set elsewhere_;
  slot *slots_ = nullptr;
  gsize capacity_ = 0;
  gsize count_ = 0;
};

// ---------------------------------------------------------------------------
// The first pass.

enum class frame_kind : guint8 { object, array, reopened_root };

// What the first pass found, for the second one.
struct plan {
  guint64 size = 0;               // the text and its NUL; reals counted at their longest
  const GList *reopen = nullptr;  // the unnamed object start that reopens the root
  bool check_text = false;        // some name or string is not valid UTF-8
  replacements replaced;          // repeated names
};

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

// An open-addressing index over one object's entries. A slot holds the
// entry's index + 1 (0: free) and the high half of its name's hash, so
// that a probe reads the entry and its name only when the hashes match.
struct index_slot {
  guint32 entry;
  guint32 tag;
};

struct name_index {
  index_slot *slots;
  gsize capacity;
};

guint32 hash_tag(guint64 hash) { return static_cast<guint32>(hash >> 32); }

struct plan_frame {
  frame_kind kind;
  bool has_members;
  gsize depth;
  gsize entries_begin;  // objects: their first entry
  gsize index;          // objects: their name index, or none
  gsize member;         // the entry whose value this container is, or none
};

class planner {
 public:
  planner(plan &out, guint64 real_length) : out_(out), real_length_(real_length) {}
  planner(const planner &) = delete;
  planner &operator=(const planner &) = delete;
  ~planner() {
    for (gsize i = 0; i < indexes_.size(); ++i) g_free(indexes_[i].slots);
  }

  write_result run(GList *list, bool fresh_root) {
    frames_.push({frame_kind::object, false, 0, 0, none, none});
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
      if (type == 0 || (type == JSON_ELEMENT_REAL && value == nullptr)) return write_result::bad_type;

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
          frames_.push({frame_kind::reopened_root, false, 0, 0, none, none});
          continue;
        }
        gsize member = none;
        if (frames_[current].kind == frame_kind::object) {
          member = add_member(current, here, name);
          if (member == none) {
            skipping = 1;
            continue;
          }
        } else {
          size += item_prefix(frames_[current]);
        }
        size += 1;  // "{" or "["
        gsize depth = frames_[current].depth + 1;
        frame_kind kind = type == JSON_ELEMENT_HASH ? frame_kind::object : frame_kind::array;
        frames_.push({kind, false, depth, entries_.size(), none, member});
        current = frames_.size() - 1;
        continue;
      }

      fresh_root = false;
      if (!is_scalar(type)) continue;
      guint64 length = 0;
      if (!measure_scalar(type, value, &length)) continue;
      if (frames_[current].kind == frame_kind::object) {
        gsize member = add_member(current, here, name);
        if (member == none) continue;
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
  // container.
  static guint64 item_prefix(plan_frame &container) {
    guint64 n = (container.has_members ? 2u : 1u) + 2 * static_cast<guint64>(container.depth + 1);
    container.has_members = true;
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
        insert_into_index(index, entry);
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
    const name_index &index = indexes_[frame.index];
    gsize mask = index.capacity - 1;
    guint32 tag = hash_tag(*hash);
    for (gsize i = static_cast<gsize>(*hash) & mask; index.slots[i].entry != 0; i = (i + 1) & mask) {
      if (index.slots[i].tag != tag) continue;
      gsize entry = index.slots[i].entry - 1;
      if (same_name(entries_[entry].name, name)) return entry;
    }
    return none;
  }

  void insert_into_index(name_index &index, gsize entry) {
    gsize mask = index.capacity - 1;
    gsize i = static_cast<gsize>(entries_[entry].hash) & mask;
    while (index.slots[i].entry != 0) i = (i + 1) & mask;
    index.slots[i] = {static_cast<guint32>(entry + 1), hash_tag(entries_[entry].hash)};
  }

  void rebuild_index(const plan_frame &frame, gsize capacity) {
    name_index &index = indexes_[frame.index];
    g_free(index.slots);
    index.slots = static_cast<index_slot *>(g_malloc0_n(capacity, sizeof(index_slot)));
    index.capacity = capacity;
    for (gsize i = frame.entries_begin; i < entries_.size(); ++i) insert_into_index(index, i);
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
};

// ---------------------------------------------------------------------------
// The second pass.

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

write_result write_list(const envelope *env, GList *list, char **text) {
  envelope_triples front;
  GList *all = env != nullptr ? front.link_in_front_of(*env, list) : list;

  // The locale's decimal point, as jansson reads it for every real. A real
  // takes at most 17 digits, a sign, the point, and an exponent "e-308".
  const char *point = localeconv()->decimal_point;
  gsize point_length = strlen(point);
  guint64 real_length = 23 + (point_length > 1 ? point_length : 1);
  if (real_length > real_buffer_size - 1) real_length = real_buffer_size - 1;

  plan p;
  {
    planner first(p, real_length);
    write_result result = first.run(all, env == nullptr);
    if (result != write_result::ok) return result;
  }
  if (p.size > G_MAXSIZE) return write_result::internal;

  auto capacity = static_cast<gsize>(p.size);
  auto *buffer = static_cast<char *>(g_malloc(capacity));
  // Reals are written without printf where that gives printf's text.
  bool exact_digits = point_length == 1 && !g_ascii_isdigit(point[0]) && point[0] != '-' && rounds_to_nearest();
  text_writer second(p, buffer, point[0], exact_digits);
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
