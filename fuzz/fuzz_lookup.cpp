// The typed lookups (varnix_get_*) and varnix_find_element over fuzzed trees
// and names. Trees are either parsed from JSON text or built by hand from the
// input, which also gives what the parser never makes: duplicate names, end
// and unknown types, nameless members, reals without a number. Every answer
// is checked against a plain scan of the tree, errors down to their texts.
//
// Each input counts the children of every collected node, and runs the
// lookups on four (node, name) pairs that it picks itself: first a member of
// the tree under its own name, then any node with any name. Each pair is
// looked up with the member's own type and with one picked type: a typed
// getter, varnix_get_value, varnix_find_element (with or without a chain
// already there) and the plain tree operations. One of the errors, picked
// by its number, is written out as an error document. Over many inputs
// every pair, getter, type and error comes up, at a small part of the cost
// of all of them on each input.
#include <jansson.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "json_utils.h"
#include "jsonutils_helpers.h"
#include "tree_element.h"
#include "varnix_error.h"

using varnix_fuzz::fail;
using varnix_fuzz::Picks;
using varnix_fuzz::Reader;
using varnix_fuzz::same_text;

namespace {

const char *const name_pool[] = {"a", "b", "s", "params", "", "x", "\xc3", "%s%n"};

std::string read_name(Reader &in) {
  uint8_t n = in.byte();
  if (n & 0x80) return name_pool[n & 7];
  return in.bytes(n % 12);
}

// A tree from the input: at most max_nodes elements, at most depth levels.
tree_element *build(Reader &in, tree_element *root, bool named, int depth, int *budget) {
  if (*budget <= 0 || in.empty()) return nullptr;
  --*budget;
  uint8_t op = in.byte();
  constexpr int types[16] = {1, 2, 3, 4, 5, 7, 3, 5, 7, 7, 0, 6, 8, 9, 1, 3};
  tree_element *e = tree_element_create(root);
  e->type = static_cast<json_element_type>(types[op & 15]);
  if (named && !(op & 0x10)) e->name = g_strdup(read_name(in).c_str());
  switch (e->type) {
    case JSON_ELEMENT_INTEGER:
    case JSON_ELEMENT_BOOLEAN:
      e->value = GINT_TO_POINTER(static_cast<int>(in.u32()) >> (in.byte() & 31));
      break;
    case JSON_ELEMENT_STRING:
      if (!(op & 0x20)) e->value = g_strdup(in.bytes(in.byte() % 16).c_str());
      break;
    case JSON_ELEMENT_REAL:
      if (!(op & 0x20)) {
        auto *d = static_cast<double *>(g_malloc0(sizeof(double)));
        *d = in.real();
        e->value = d;
      }
      break;
    case JSON_ELEMENT_ARRAY:
    case JSON_ELEMENT_HASH: {
      if (depth <= 0) break;
      int children = in.byte() % 8;
      tree_element *tail = nullptr;
      for (int i = 0; i < children; ++i) {
        tree_element *child = build(in, e->root, e->type == JSON_ELEMENT_HASH || (op & 0x40), depth - 1, budget);
        if (child == nullptr) break;
        if (tail == nullptr)
          e->value = child;
        else
          tail->next = child;
        tail = child;
      }
      break;
    }
    default:
      break;
  }
  return e;
}

// What an input looks up: the first nodes in document order, names (the
// input's own, then the first names in the tree), and the first named
// elements with the node that holds them.
struct Targets {
  std::vector<tree_element *> nodes{nullptr};
  std::vector<std::string> names;
  std::vector<std::pair<tree_element *, const char *>> members;
};

void collect(tree_element *e, tree_element *parent, Targets *t, size_t names_given) {
  for (; e != nullptr; e = e->next) {
    if (t->nodes.size() < 17) t->nodes.push_back(e);
    if (e->name != nullptr) {
      if (t->names.size() < names_given + 5) t->names.push_back(e->name);
      if (parent != nullptr && t->members.size() < 16) t->members.emplace_back(parent, e->name);
    }
    if (e->type == JSON_ELEMENT_ARRAY || e->type == JSON_ELEMENT_HASH)
      collect(static_cast<tree_element *>(e->value), e, t, names_given);
  }
}

// What tree_element_find_element_by_name must find.
tree_element *expected_member(tree_element *values, const char *name) {
  if (values == nullptr || values->type != JSON_ELEMENT_HASH) return nullptr;
  for (auto *c = static_cast<tree_element *>(values->value); c != nullptr; c = c->next)
    if (c->name != nullptr && strcmp(c->name, name) == 0) return c;
  return nullptr;
}

const char *type_name(int type) {
  switch (type) {
    case 1:
      return "integer";
    case 2:
      return "boolean";
    case 3:
      return "string";
    case 4:
      return "real";
    case 5:
      return "array";
    case 7:
      return "hash";
    default:
      return "unknown";
  }
}

// A detail text in pieces, compared without putting it together.
using Pieces = std::initializer_list<std::string_view>;

// Takes piece off the front of rest, if rest starts with it.
bool consume(std::string_view &rest, std::string_view piece) {
  if (rest.substr(0, piece.size()) != piece) return false;
  rest.remove_prefix(piece.size());
  return true;
}

// Checks a details list against its expected (name, string) members.
void check_details(GList *details, std::initializer_list<std::pair<const char *, const char *>> expected) {
  GList *link = details;
  for (auto &[name, value] : expected) {
    FUZZ_CHECK(link != nullptr && link->next != nullptr && link->next->next != nullptr);
    FUZZ_CHECK(same_text(static_cast<const char *>(link->data), name));
    FUZZ_CHECK(same_text(static_cast<const char *>(link->next->data), value));
    FUZZ_CHECK(GPOINTER_TO_INT(link->next->next->data) == JSON_ELEMENT_STRING);
    link = link->next->next->next;
  }
  FUZZ_CHECK(link == nullptr);
}

// One record of kind, current scheme, without a detail text.
void check_record(const varnix_error *record, varnix_error_kind kind) {
  FUZZ_CHECK(record != nullptr);
  FUZZ_CHECK(record->code == varnix_error_code(kind));
  FUZZ_CHECK(varnix_error_is(record, kind));
  FUZZ_CHECK(same_text(record->message, varnix_get_error_message(record->code)));
  FUZZ_CHECK(same_text(record->detailed_message, record->message));
  FUZZ_CHECK(record->details == nullptr);
}

// One record of kind, current scheme, whose detailed message is its message,
// ": " and the detail text.
void check_record(const varnix_error *record, varnix_error_kind kind, Pieces detail) {
  FUZZ_CHECK(record != nullptr);
  FUZZ_CHECK(record->code == varnix_error_code(kind));
  FUZZ_CHECK(varnix_error_is(record, kind));
  FUZZ_CHECK(same_text(record->message, varnix_get_error_message(record->code)));
  FUZZ_CHECK(record->message != nullptr && record->detailed_message != nullptr);
  std::string_view rest(record->detailed_message);
  bool same = consume(rest, record->message) && consume(rest, ": ");
  for (std::string_view piece : detail) same = same && consume(rest, piece);
  FUZZ_CHECK(same && rest.empty(), record->detailed_message);
}

// A type mismatch for the parameter name: an invalid-parameter record whose
// text names the expected type, or says the type is one no lookup reads.
void check_mismatch(const varnix_error *record, int type, const char *name) {
  const char *type_text = type_name(type);
  if (strcmp(type_text, "unknown") == 0)
    check_record(record, VARNIX_ERROR_INVALID_PARAMETER, {"Internal error, requesting bad type for parameter ", name});
  else
    check_record(record, VARNIX_ERROR_INVALID_PARAMETER, {"'", name, "' not of type '", type_text, "'"});
}

// The errors of this input so far, and the one (by its number) whose
// document is checked.
int errors_seen = 0;
int document_pick = 0;

// The error document of a chain is JSON, whatever the names in it hold.
void check_document(varnix_error *chain) {
  if (errors_seen++ != document_pick) return;
  char *doc = varnix_error_to_json(chain, 1, 0, nullptr, nullptr);
  FUZZ_CHECK(doc != nullptr);
  json_t *parsed = json_loads(doc, 0, nullptr);
  if (parsed == nullptr) fail("error document is not JSON", doc);
  json_t *error = json_object_get(parsed, "error");
  FUZZ_CHECK(json_is_object(error), doc);
  FUZZ_CHECK(json_integer_value(json_object_get(error, "code")) == chain->code, doc);
  json_decref(parsed);
  g_free(doc);
}

void check_get_value(tree_element *values, const char *name, int type) {
  tree_element *m = expected_member(values, name);
  varnix_error *error = nullptr;
  void *got = varnix_get_value(values, name, static_cast<json_element_type>(type), &error);
  bool empty_is_value = m != nullptr && (m->type == JSON_ELEMENT_INTEGER || m->type == JSON_ELEMENT_BOOLEAN ||
                                         m->type == JSON_ELEMENT_ARRAY || m->type == JSON_ELEMENT_HASH);
  if (m == nullptr || (m->value == nullptr && !empty_is_value)) {
    FUZZ_CHECK(got == nullptr);
    check_record(error, VARNIX_ERROR_MISSING_PARAMETER, {"'", name, "' was not found"});
    check_details(error->details, {{"missing_parameter", name}});
  } else if (static_cast<int>(m->type) != type) {
    FUZZ_CHECK(got == nullptr);
    check_mismatch(error, type, name);
    check_details(error->details, {{"param", name}, {"expected_type", type_name(type)}});
  } else {
    FUZZ_CHECK(error == nullptr);
    FUZZ_CHECK(got == m->value);
    return;
  }
  FUZZ_CHECK(error->next == nullptr);
  check_document(error);
  varnix_error_free(error);
}

// The typed getters, by the type each one reads.
enum class Getter { string, integer, boolean, real, string_array };
constexpr int kGetters = 5;

// The getter that reads a member of type, or a pick among all of them for
// the types none reads.
Getter getter_for(int type, Picks &picks) {
  switch (type) {
    case JSON_ELEMENT_STRING:
      return Getter::string;
    case JSON_ELEMENT_INTEGER:
      return Getter::integer;
    case JSON_ELEMENT_BOOLEAN:
      return Getter::boolean;
    case JSON_ELEMENT_REAL:
      return Getter::real;
    case JSON_ELEMENT_ARRAY:
      return Getter::string_array;
    default:
      return static_cast<Getter>(picks.below(kGetters));
  }
}

void check_typed(tree_element *values, const char *name, Getter getter) {
  tree_element *m = expected_member(values, name);
  auto ok_as = [&](json_element_type t) {
    return m != nullptr && m->type == t &&
           (m->value != nullptr || t == JSON_ELEMENT_INTEGER || t == JSON_ELEMENT_BOOLEAN);
  };
  varnix_error *error = nullptr;
  switch (getter) {
    case Getter::string: {
      const char *s = varnix_get_string(values, name, &error);
      FUZZ_CHECK(ok_as(JSON_ELEMENT_STRING) ? (error == nullptr && s == m->value) : (error != nullptr && s == nullptr));
      break;
    }
    case Getter::integer: {
      int i = varnix_get_integer(values, name, &error);
      FUZZ_CHECK(ok_as(JSON_ELEMENT_INTEGER) ? (error == nullptr && i == GPOINTER_TO_INT(m->value))
                                             : (error != nullptr && i == 0));
      break;
    }
    case Getter::boolean: {
      gboolean b = varnix_get_boolean(values, name, &error);
      FUZZ_CHECK(ok_as(JSON_ELEMENT_BOOLEAN) ? (error == nullptr && b == GPOINTER_TO_INT(m->value))
                                             : (error != nullptr && b == FALSE));
      break;
    }
    case Getter::real: {
      double d = varnix_get_double(values, name, &error);
      if (ok_as(JSON_ELEMENT_REAL)) {
        FUZZ_CHECK(error == nullptr && memcmp(&d, m->value, sizeof d) == 0);
      } else {
        FUZZ_CHECK(error != nullptr && d == 0.0);
      }
      break;
    }
    case Getter::string_array: {
      // Every child must be a string with a value (a null, a number or a
      // container anywhere refuses the whole parameter).
      const char **vec = varnix_get_string_array(values, name, &error);
      if (m != nullptr && m->type == JSON_ELEMENT_ARRAY && m->value == nullptr) {
        FUZZ_CHECK(vec == nullptr && error == nullptr);
      } else if (!(m != nullptr && m->type == JSON_ELEMENT_ARRAY)) {
        FUZZ_CHECK(vec == nullptr && error != nullptr);
      } else {
        std::vector<const char *> want;
        bool bad = false;
        for (auto *c = static_cast<tree_element *>(m->value); c != nullptr; c = c->next) {
          if (c->type != JSON_ELEMENT_STRING || c->value == nullptr) {
            bad = true;
            break;
          }
          want.push_back(static_cast<const char *>(c->value));
        }
        if (bad) {
          FUZZ_CHECK(vec == nullptr);
          check_record(error, VARNIX_ERROR_INVALID_PARAMETER);
        } else {
          FUZZ_CHECK(vec != nullptr && error == nullptr);
          for (size_t k = 0; k < want.size(); ++k) FUZZ_CHECK(vec[k] == want[k]);
          FUZZ_CHECK(vec[want.size()] == nullptr);
        }
      }
      g_free(vec);
      break;
    }
  }
  varnix_error_free(error);
}

void check_find(tree_element *values, const char *name, int type, bool with_chain) {
  tree_element *m = expected_member(values, name);
  varnix_error *chain = with_chain ? varnix_generic_error(nullptr, VARNIX_ERROR_INTERNAL, "first", nullptr) : nullptr;
  varnix_error *first = chain;
  tree_element *got = varnix_find_element(values, name, static_cast<json_element_type>(type), &chain);
  FUZZ_CHECK(got == m);
  if (m != nullptr && static_cast<int>(m->type) == type) {
    FUZZ_CHECK(chain == first);
    FUZZ_CHECK(first == nullptr || first->next == nullptr);
  } else {
    FUZZ_CHECK(chain != nullptr);
    if (first != nullptr) FUZZ_CHECK(chain == first);
    varnix_error *added = first != nullptr ? first->next : chain;
    FUZZ_CHECK(added != nullptr && added->next == nullptr);
    if (m == nullptr)
      check_record(added, VARNIX_ERROR_MISSING_PARAMETER, {"'", name, "' not found"});
    else
      check_mismatch(added, type, name);
    check_details(added->details, {{"missing_element", name}});
    check_document(chain);
  }
  varnix_error_free(chain);

  // The plain tree operations give the same member.
  FUZZ_CHECK(tree_element_find_element_by_name(values, name) == m);
  json_element_type found = static_cast<json_element_type>(-1);
  void *slot = tree_element_get_value_from_name(values, name, &found);
  if (m != nullptr)
    FUZZ_CHECK(slot == m->value && found == m->type);
  else
    FUZZ_CHECK(slot == nullptr && found == JSON_ELEMENT_STRING);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  varnix_fuzz::setup_glib();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in(data, size);
  uint8_t mode = in.byte();
  uint8_t count = in.byte();
  Targets t;
  for (int k = 0; k < count % 4; ++k) t.names.push_back(read_name(in));
  size_t names_given = t.names.size();
  // The picks come from the bits of the first two bytes that choose nothing
  // else, so mutations of the tree keep them.
  Picks picks(static_cast<uint64_t>(mode >> 1) | static_cast<uint64_t>(count >> 2) << 7);

  tree_element *tree;
  if (mode & 1) {
    int budget = 200;
    tree = build(in, nullptr, false, 6, &budget);
  } else {
    std::string text = in.rest();
    tree = json_utils_parse_string(text.c_str(), nullptr);
  }

  collect(tree, nullptr, &t, names_given);
  if (t.names.empty()) t.names.push_back("a");

  // Counting along the chain, on every node.
  for (tree_element *node : t.nodes) {
    int n = 0;
    if (node != nullptr && (node->type == JSON_ELEMENT_ARRAY || node->type == JSON_ELEMENT_HASH))
      for (auto *c = static_cast<tree_element *>(node->value); c != nullptr; c = c->next) ++n;
    FUZZ_CHECK(tree_element_count_value_list(node) == n);
  }

  constexpr int kPairs = 4;
  constexpr int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -3};
  errors_seen = 0;
  document_pick = static_cast<int>(picks.below(8));
  for (int pair = 0; pair < kPairs; ++pair) {
    tree_element *node;
    const char *name;
    if (pair == 0 && !t.members.empty()) {
      auto &member = t.members[picks.below(t.members.size())];
      node = member.first;
      name = member.second;
    } else {
      node = t.nodes[picks.below(t.nodes.size())];
      name = t.names[picks.below(t.names.size())].c_str();
    }
    // The member's own type first, when there is one, so that lookups that
    // succeed come up as often as those that fail; then a picked one.
    tree_element *m = expected_member(node, name);
    for (int r = 0; r < 2; ++r) {
      int type = r == 0 && m != nullptr ? static_cast<int>(m->type) : types[picks.below(11)];
      check_typed(node, name, r == 0 ? getter_for(type, picks) : static_cast<Getter>(picks.below(kGetters)));
      check_get_value(node, name, type);
      if (node != nullptr) check_find(node, name, type, picks.one_in(2));
    }
  }
  tree_element_free(tree);
  return 0;
}
