// Shared pieces of the fuzz targets: quiet logging, a reader over the fuzz
// input, tree comparison and a failing check that libFuzzer records.
#pragma once

#include <glib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "json_utils.h"
#include "tree_element.h"

namespace varnix_fuzz {

// A property of the code under test does not hold: report it and abort, so
// that libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char *what, std::string_view detail = {}) {
  fprintf(stderr, "\n==== property failed: %s\n", what);
  if (!detail.empty()) {
    fprintf(stderr, "---- detail (%zu bytes):\n%.*s\n----\n", detail.size(), static_cast<int>(detail.size()),
            detail.data());
  }
  fflush(stderr);
  abort();
}

#define FUZZ_CHECK(cond, ...)                               \
  do {                                                      \
    if (!(cond)) ::varnix_fuzz::fail(#cond, ##__VA_ARGS__); \
  } while (0)

// Warnings and the like would only slow fuzzing down; criticals and errors
// are printed, and both end the process (a critical means a GLib call was
// misused, which the library never does on purpose).
inline GLogWriterOutput quiet_writer(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                     gpointer user_data) {
  // The library's level 256 is no enumerator of GLogLevelFlags: its bits
  // are read as an int, never as the enumeration.
  int bits = 0;
  memcpy(&bits, &level, sizeof bits);
  if ((bits & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
    return g_log_writer_standard_streams(static_cast<GLogLevelFlags>(bits), fields, n_fields, user_data);
  }
  return G_LOG_WRITER_HANDLED;
}

// Call first in LLVMFuzzerInitialize: plain malloc for GLib's slices (GList
// links among them), so AddressSanitizer sees every allocation and leak, and
// the quiet log writer.
inline void setup_glib() {
  setenv("G_SLICE", "always-malloc", 1);
  g_log_set_writer_func(quiet_writer, nullptr, nullptr);
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL));
}

// Consumes the fuzz input from the front; past its end every read yields
// zeros, so decoders never have to check for the end themselves.
class Reader {
 public:
  Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  size_t left() const { return empty() ? 0 : size_ - pos_; }

  uint8_t byte() { return empty() ? 0 : data_[pos_++]; }

  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }

  double real() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
  }

  // Up to max bytes, stopping after a line feed (not included).
  std::string line(size_t max = 4096) {
    std::string out;
    while (!empty() && out.size() < max) {
      uint8_t c = data_[pos_++];
      if (c == '\n') break;
      out.push_back(static_cast<char>(c));
    }
    return out;
  }

  std::string bytes(size_t n) {
    n = n < left() ? n : left();
    std::string out(reinterpret_cast<const char *>(data_ + pos_), n);
    pos_ += n;
    return out;
  }

  std::string rest() { return bytes(left()); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

inline bool same_text(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// Compares two trees field by field (names, types and values; root is not
// compared). Siblings are walked in a loop, only nesting recurses.
inline bool trees_equal(const tree_element *a, const tree_element *b, bool compare_names = true) {
  while (a != nullptr && b != nullptr) {
    if (compare_names && !same_text(a->name, b->name)) return false;
    compare_names = true;
    if (a->type != b->type) return false;
    switch (a->type) {
      case JSON_ELEMENT_INTEGER:
      case JSON_ELEMENT_BOOLEAN:
        if (a->value != b->value) return false;
        break;
      case JSON_ELEMENT_STRING:
        if (!same_text(static_cast<const char *>(a->value), static_cast<const char *>(b->value))) return false;
        break;
      case JSON_ELEMENT_REAL:
        if (a->value == nullptr || b->value == nullptr) {
          if (a->value != b->value) return false;
        } else if (memcmp(a->value, b->value, sizeof(double)) != 0) {
          return false;
        }
        break;
      case JSON_ELEMENT_ARRAY:
      case JSON_ELEMENT_HASH:
        if (!trees_equal(static_cast<const tree_element *>(a->value), static_cast<const tree_element *>(b->value)))
          return false;
        break;
      default:
        break;
    }
    a = a->next;
    b = b->next;
  }
  return a == b;
}

// A file descriptor's whole content, from its start.
inline std::string read_fd(int fd) {
  std::string out;
  char buf[8192];
  off_t off = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, off);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
  return out;
}

}  // namespace varnix_fuzz
