// The cases of a test table are also seeds of a fuzz target: each case, in
// the target's input format, is kept as fuzz/corpus/<target>/unit_<table>_<hash>
// (the hash is of the seed's bytes), so that what the tests know, the fuzzers
// start from. expect_seeds() checks that the corpus holds exactly the seeds
// of the table as it is compiled. The tests never write the corpus: with
// VARNIX_FUZZ_SEEDS_OUT naming a directory (`make fuzz-seeds` gives one in
// the build tree), they put their seeds there, as <target>/<seed name>,
// instead of checking them, and fuzz/make_seeds.py --unit, the corpus's one
// writer, takes them into fuzz/corpus.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "element_lists.h"

#ifndef VARNIX_FUZZ_CORPUS
#error "VARNIX_FUZZ_CORPUS names the fuzz seed corpora (fuzz/corpus)"
#endif

namespace varnix_test {

inline void put_u32(std::string &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// A length byte and at most max bytes of text.
inline void put_text(std::string &out, const char *text, size_t max) {
  size_t n = text != nullptr ? std::min(std::strlen(text), max) : 0;
  out += static_cast<char>(n);
  out.append(text != nullptr ? text : "", n);
}

// fuzz_writer's input (fuzz/fuzz_writer.cpp), which fuzz_writer_diff reads
// too: a mode byte (4: pass the context, 8: the method), the version as two
// big-endian 32-bit numbers, the context and the method, then one record per
// triple: an op byte (the type's index in the target's type table, 0x10:
// named, 0x20: no value), the name (at most 23 bytes), the integer, the real
// and a string of at most 31 bytes, the numbers big-endian. A type outside
// the table becomes its nearest there, -1 or 1000000.
inline std::string writer_input(const std::vector<Item> &items) {
  std::string out(1, '\x0c');
  put_u32(out, 1);
  put_u32(out, 2);
  put_text(out, "c", 23);
  put_text(out, "m", 23);
  for (const Item &it : items) {
    int index = it.type < 0 ? 10 : it.type > 9 ? 11 : it.type;
    bool number = it.type == JSON_ELEMENT_INTEGER || it.type == JSON_ELEMENT_BOOLEAN || it.type == JSON_ELEMENT_REAL ||
                  it.type == JSON_ELEMENT_INT64;
    uint8_t op =
        static_cast<uint8_t>(index | (it.name != nullptr ? 0x10 : 0) | (!number && it.text == nullptr ? 0x20 : 0));
    out += static_cast<char>(op);
    if (it.name != nullptr) put_text(out, it.name, 23);
    put_u32(out, static_cast<uint32_t>(it.integer));
    // A 64-bit integer travels in the real's 8 bytes (fuzz/list_input.h).
    uint64_t bits;
    if (it.type == JSON_ELEMENT_INT64) {
      std::memcpy(&bits, &it.wide, sizeof bits);
    } else {
      std::memcpy(&bits, &it.real, sizeof bits);
    }
    put_u32(out, static_cast<uint32_t>(bits >> 32));
    put_u32(out, static_cast<uint32_t>(bits));
    put_text(out, number ? nullptr : it.text, 31);
  }
  return out;
}

// fuzz_lookup's input (fuzz/fuzz_lookup.cpp): a mode byte (0: the tree is
// parsed from text), the number of names (at most 3), the names (at most 11
// bytes each), then the JSON text.
inline std::string lookup_input(const std::vector<const char *> &names, const char *json) {
  std::string out(1, '\0');
  out += static_cast<char>(std::min<size_t>(names.size(), 3));
  for (size_t i = 0; i < names.size() && i < 3; ++i) put_text(out, names[i], 11);
  return out + json;
}

inline std::string seed_hash(const std::string &seed) {
  gchar *sum = g_compute_checksum_for_data(G_CHECKSUM_SHA1, reinterpret_cast<const guchar *>(seed.data()), seed.size());
  std::string out(sum, 16);
  g_free(sum);
  return out;
}

inline void expect_seeds(const char *target, const char *table, const std::vector<std::string> &seeds) {
  namespace fs = std::filesystem;
  const std::string prefix = std::string("unit_") + table + "_";
  std::map<std::string, std::string> wanted;
  for (const std::string &seed : seeds) wanted[prefix + seed_hash(seed)] = seed;

  if (const char *out = std::getenv("VARNIX_FUZZ_SEEDS_OUT")) {
    const fs::path dir = fs::path(out) / target;
    std::error_code ec;
    fs::create_directories(dir, ec);
    ASSERT_FALSE(ec) << "cannot make " << dir.string() << ": " << ec.message();
    for (const auto &[name, seed] : wanted) {
      const fs::path path = dir / name;
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file << seed;
      EXPECT_TRUE(file.good()) << "cannot write " << path.string();
    }
    return;
  }

  const fs::path dir = fs::path(VARNIX_FUZZ_CORPUS) / target;
  const char *hint = "; `make fuzz-seeds` writes the seeds of the tables";
  std::error_code ec;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || wanted.count(name) != 0) continue;
    ADD_FAILURE() << "seed of no case of the table: " << entry.path().string() << hint;
  }
  for (const auto &[name, seed] : wanted) {
    const fs::path path = dir / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      ADD_FAILURE() << "missing seed: " << path.string() << hint;
      continue;
    }
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, seed) << path.string() << hint;
  }
}

}  // namespace varnix_test
