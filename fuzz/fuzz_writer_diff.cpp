// Differential fuzz target of the writer: arbitrary element lists written
// by the library's writer and by the jansson construction it replaces
// (tests/unit/support/jansson_writer.h) must give the same result and, on
// success, the same bytes, with and without an envelope.
//
// Input, as for fuzz_writer: mode, major and minor (4 bytes each), context
// and method (names), then triples: op, [name], integer (4 bytes), real (8
// bytes), string (length byte and bytes). A name is a length byte and bytes,
// or with the top bit set one of a few names, so that names repeat. op's low
// four bits pick the type (0 to 9, -1, 1000000, and the common ones twice),
// 0x10 gives the triple a name, 0x20 gives strings and containers no value,
// 0x60 on a real makes a real without its number. mode: 1 cuts the last
// triple after its name, 2 after its value too; 4 and 8 give the envelope its
// context and method; 16 writes in a locale whose decimal point is a comma
// (when the system has one).
#include <glib.h>
#include <locale.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "internal/writer.h"
#include "json_utils.h"
#include "support/jansson_writer.h"

using varnix_fuzz::fail;
using varnix_fuzz::Reader;

namespace {

constexpr int type_table[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, 1000000, 3, 7, 5, 8};

const char *const name_pool[] = {"a", "b", "data", "apiVersion", "context", "method", "", "\xff"};

std::string read_name(Reader &in) {
  uint8_t n = in.byte();
  if (n & 0x80) return name_pool[n & 7];
  return in.bytes(n % 24);
}

// The first installed locale with a comma for a decimal point, or NULL.
const char *comma_locale() {
  static const char *found = [] {
    const char *saved = setlocale(LC_NUMERIC, nullptr);
    std::string restore = saved != nullptr ? saved : "C";
    const char *name = nullptr;
    for (const char *candidate : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de_DE.utf8"}) {
      if (setlocale(LC_NUMERIC, candidate) != nullptr) {
        name = candidate;
        break;
      }
    }
    setlocale(LC_NUMERIC, restore.c_str());
    return name;
  }();
  return found;
}

void use_comma_locale(bool comma) {
  static bool in_comma = false;
  const char *name = comma_locale();
  if (name == nullptr || comma == in_comma) return;
  setlocale(LC_NUMERIC, comma ? name : "C");
  in_comma = comma;
}

std::string describe(varnix::write_result result, const char *text) {
  std::string out = "result " + std::to_string(static_cast<int>(result));
  if (text != nullptr) out += std::string(", text:\n") + text;
  return out;
}

void compare(const varnix::envelope *env, GList *list) {
  char *ours = nullptr;
  char *theirs = nullptr;
  varnix::write_result a = varnix::write_list(env, list, &ours);
  varnix::write_result b = varnix_oracle::write_list(env, list, &theirs);
  if (a != b || (ours == nullptr) != (theirs == nullptr) || (ours != nullptr && strcmp(ours, theirs) != 0)) {
    std::string detail = "writer: " + describe(a, ours) + "\njansson: " + describe(b, theirs);
    fail("the writer and jansson differ", detail);
  }
  // On success there is text; on failure nothing was stored.
  FUZZ_CHECK((a == varnix::write_result::ok) == (ours != nullptr));
  g_free(ours);
  g_free(theirs);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  varnix_fuzz::setup_glib();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in(data, size);
  uint8_t mode = in.byte();
  int major = static_cast<int>(in.u32());
  int minor = static_cast<int>(in.u32());
  std::string context = read_name(in), method = read_name(in);

  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  size_t triples = 0;
  while (!in.empty() && triples < 4096) {
    uint8_t op = in.byte();
    int type = type_table[op & 15];
    bool named = op & 0x10;
    bool null_value = op & 0x20;
    std::string name = named ? read_name(in) : std::string();
    const char *name_arg = named ? name.c_str() : nullptr;
    int number = static_cast<int>(in.u32());
    double real = in.real();
    std::string str = in.bytes(in.byte() % 32);
    const void *value;
    switch (type) {
      case JSON_ELEMENT_INTEGER:
      case JSON_ELEMENT_BOOLEAN:
        value = &number;
        break;
      case JSON_ELEMENT_REAL:
        value = &real;
        break;
      default:
        value = null_value ? nullptr : str.c_str();
        break;
    }
    if (type == JSON_ELEMENT_REAL && null_value && (op & 0x40)) {
      // A real without its number, which only a hand-made list holds.
      GList *damaged = g_list_append(nullptr, g_strdup(name_arg));
      damaged = g_list_append(damaged, nullptr);
      damaged = g_list_append(damaged, GINT_TO_POINTER(type));
      json_utils_builder_add_list(&builder, damaged);
    } else {
      json_utils_builder_add(&builder, name_arg, value, static_cast<json_element_type>(type));
    }
    ++triples;
  }
  GList *list = json_utils_builder_finish(&builder);
  if (mode & 1) {
    list = g_list_append(list, g_strdup("cut"));
    if (mode & 2) list = g_list_append(list, GINT_TO_POINTER(7));
  }
  if (list == nullptr) return 0;

  use_comma_locale(mode & 16);
  compare(nullptr, list);
  const varnix::envelope env{major, minor, (mode & 4) ? context.c_str() : nullptr,
                             (mode & 8) ? method.c_str() : nullptr};
  compare(&env, list);

  // The public writers are the core behind their argument checks.
  char *text = nullptr;
  char *core = nullptr;
  gboolean ok = json_utils_convert(&text, env.major, env.minor, env.context, env.method, list, nullptr);
  FUZZ_CHECK((varnix::write_list(&env, list, &core) == varnix::write_result::ok) == (ok != FALSE));
  FUZZ_CHECK(varnix_fuzz::same_text(text, core));
  g_free(text);
  g_free(core);

  free_json_elements_list(list);
  return 0;
}
