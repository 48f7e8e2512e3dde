// Tree elements: creation, release, member lookup and counting.
#include "tree_element.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <initializer_list>

namespace {

// Every node is created with a null root, so it is its own root even after being linked under a
// container. The name is copied, and g_strdup turns null into null, so unnamed elements can pass
// nullptr. The value is stored as given: a string or real must arrive as its own heap block,
// because tree_element_free releases it.
tree_element *make(json_element_type type, const char *name, void *value) {
  tree_element *e = tree_element_create(nullptr);
  e->type = type;
  e->name = g_strdup(name);
  e->value = value;
  return e;
}

// The number is packed into the pointer slot itself, so nothing is allocated, and 0 becomes a null
// value.
tree_element *make_int(const char *name, int v) { return make(JSON_ELEMENT_INTEGER, name, GINT_TO_POINTER(v)); }

tree_element *make_real(const char *name, double v) {
  // Unlike an integer, a real lives in its own block. It comes from the GLib allocator because the
  // element takes ownership of it.
  auto *d = static_cast<double *>(g_malloc0(sizeof(double)));
  *d = v;
  return make(JSON_ELEMENT_REAL, name, d);
}

// Links children under a new container element.
tree_element *make_container(json_element_type type, const char *name, std::initializer_list<tree_element *> kids) {
  tree_element *c = make(type, name, nullptr);
  tree_element *tail = nullptr;
  for (tree_element *k : kids) {
    // The first child hangs from the container's value and later ones from the previous child's
    // next. For {a, b, c} this gives c->value = a, a->next = b, b->next = c. An empty list leaves
    // value null, and the last child keeps the null next it was created with.
    if (tail == nullptr) {
      c->value = k;
    } else {
      tail->next = k;
    }
    tail = k;
  }
  return c;
}

TEST(TreeElementCreate, NullRootPointsToItself) {
  tree_element *e = tree_element_create(nullptr);
  EXPECT_EQ(e->root, e);
  EXPECT_EQ(e->type, JSON_ELEMENT_INTEGER);
  EXPECT_EQ(e->name, nullptr);
  EXPECT_EQ(e->value, nullptr);
  EXPECT_EQ(e->next, nullptr);
  tree_element_free(e);
}

TEST(TreeElementCreate, GivenRootIsKept) {
  tree_element *r = tree_element_create(nullptr);
  tree_element *e = tree_element_create(r);
  EXPECT_EQ(e->root, r);
  EXPECT_EQ(e->next, nullptr);
  tree_element_free(e);
  // Freeing e must leave its root alone, otherwise this call would release r a second time.
  tree_element_free(r);
}

TEST(TreeElementFree, NullDoesNothing) { tree_element_free(nullptr); }

// Under the leak checker this shows every name, string, real and child is
// released, and that types without owned values are not freed.
TEST(TreeElementFree, ReleasesWholeTree) {
  tree_element *tree = make_container(
      JSON_ELEMENT_HASH, nullptr,
      {make_int("i", 7), make(JSON_ELEMENT_BOOLEAN, "b", GINT_TO_POINTER(1)),
       make(JSON_ELEMENT_STRING, "s", g_strdup("text")), make(JSON_ELEMENT_STRING, "n", nullptr), make_real("r", 1.5),
       make_container(JSON_ELEMENT_ARRAY, "a", {make_int(nullptr, 1), make_real(nullptr, 2.5)}),
       make_container(JSON_ELEMENT_HASH, "empty", {})});
  tree_element_free(tree);
}

TEST(TreeElementFree, FreeingMiddleChildReleasesItAndLaterSiblings) {
  tree_element *second = make_container(JSON_ELEMENT_ARRAY, "two", {make(JSON_ELEMENT_STRING, nullptr, g_strdup("x"))});
  tree_element *first = make_int("one", 1);
  tree_element *third = make_real("three", 3.0);
  tree_element *hash = make_container(JSON_ELEMENT_HASH, nullptr, {first, second, third});
  // Release follows next, so this takes "two", its string child and also "three", but not "one",
  // which comes before it.
  tree_element_free(second);
  // first->next still points at the released "two". It has to be cleared before the count, the
  // lookups and the final free walk the chain.
  first->next = nullptr;
  EXPECT_EQ(tree_element_count_value_list(hash), 1);
  EXPECT_EQ(tree_element_find_element_by_name(hash, "one"), first);
  EXPECT_EQ(tree_element_find_element_by_name(hash, "three"), nullptr);
  tree_element_free(hash);
}

// Hand-built trees are not bounded by the parser's depth limit; releasing
// one nested far deeper than any stack would allow must still work.
TEST(TreeElementFree, DeepNestingDoesNotRecurse) {
  constexpr int kDepth = 1000000;
  tree_element *top = make(JSON_ELEMENT_ARRAY, nullptr, nullptr);
  tree_element *inner = top;
  for (int i = 0; i < kDepth; ++i) {
    // Even steps add an unnamed array and odd steps a hash named "k", so both container types and
    // both name states occur along the chain.
    tree_element *e = make(i % 2 ? JSON_ELEMENT_HASH : JSON_ELEMENT_ARRAY, i % 2 ? "k" : nullptr, nullptr);
    // The sibling gives each level a next as well as a child, so release has to keep track of one
    // while it follows the other.
    e->next = make(JSON_ELEMENT_STRING, nullptr, g_strdup("sibling"));
    inner->value = e;
    inner = e;
  }
  tree_element_free(top);
}

TEST(TreeElementFree, TypeOutsideTheKnownOnesReleasesOnlyTheNode) {
  tree_element *e = make(JSON_ELEMENT_INTEGER, "n", nullptr);
  int odd = 42;
  // Copying the bytes puts 42 into the field without converting an out-of-range number to the
  // enum. It relies on the enum being at least as wide as int.
  memcpy(&e->type, &odd, sizeof odd);
  e->value = reinterpret_cast<void *>(static_cast<uintptr_t>(7));  // not a pointer: must not be freed
  tree_element_free(e);
}

TEST(TreeElementFree, LongSiblingChainDoesNotRecurse) {
  constexpr int kLength = 200000;
  tree_element *array = make(JSON_ELEMENT_ARRAY, nullptr, nullptr);
  tree_element *tail = nullptr;
  for (int i = 0; i < kLength; ++i) {
    tree_element *e = make(JSON_ELEMENT_STRING, nullptr, g_strdup("v"));
    if (tail == nullptr) {
      array->value = e;
    } else {
      tail->next = e;
    }
    // Keeping the tail makes each append constant time; walking from the head would make building
    // 200000 elements quadratic.
    tail = e;
  }
  EXPECT_EQ(tree_element_count_value_list(array), kLength);
  tree_element_free(array);
}

class TreeLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the unnamed child comes first, so every name search must step over a null
    // name, and "dup" 1 precedes "dup" 2. "deep" sits one level down, out of reach of a direct
    // lookup.
    hash_ =
        make_container(JSON_ELEMENT_HASH, nullptr,
                       {make(JSON_ELEMENT_STRING, nullptr, g_strdup("unnamed")), make_int("zero", 0),
                        make(JSON_ELEMENT_BOOLEAN, "no", GINT_TO_POINTER(0)),
                        make(JSON_ELEMENT_STRING, "null", nullptr), make_container(JSON_ELEMENT_ARRAY, "arr", {}),
                        make_container(JSON_ELEMENT_HASH, "obj", {}), make_int("dup", 1), make_int("dup", 2),
                        make_real("real", 2.5), make_container(JSON_ELEMENT_HASH, "nested", {make_int("deep", 9)})});
  }
  // This runs even when a fatal assertion ends a test early, so tests must not free hash_ or
  // anything they looked up in it.
  void TearDown() override { tree_element_free(hash_); }
  tree_element *hash_ = nullptr;
};

TEST_F(TreeLookup, FindsDirectChildByExactName) {
  tree_element *e = tree_element_find_element_by_name(hash_, "real");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, JSON_ELEMENT_REAL);
  EXPECT_EQ(tree_element_find_element_by_name(hash_, "REAL"), nullptr);
  EXPECT_EQ(tree_element_find_element_by_name(hash_, "rea"), nullptr);
  EXPECT_EQ(tree_element_find_element_by_name(hash_, "deep"), nullptr);
  // An empty name does not match the unnamed first child: a null name and "" are different.
  EXPECT_EQ(tree_element_find_element_by_name(hash_, ""), nullptr);
}

TEST_F(TreeLookup, FirstOfDuplicateNamesWins) {
  // Preset to a type that no member has, so the check below passes only if the lookup wrote the
  // output.
  json_element_type type = JSON_ELEMENT_HASH_END;
  EXPECT_EQ(GPOINTER_TO_INT(tree_element_get_value_from_name(hash_, "dup", &type)), 1);
  EXPECT_EQ(type, JSON_ELEMENT_INTEGER);
}

TEST_F(TreeLookup, NullArgumentsGiveNull) {
  EXPECT_EQ(tree_element_find_element_by_name(nullptr, "zero"), nullptr);
  EXPECT_EQ(tree_element_find_element_by_name(hash_, nullptr), nullptr);
  json_element_type type = JSON_ELEMENT_HASH;
  EXPECT_EQ(tree_element_get_value_from_name(hash_, nullptr, &type), nullptr);
  // A failed lookup still writes the type, and its answer is null with the string type.
  EXPECT_EQ(type, JSON_ELEMENT_STRING);
  type = JSON_ELEMENT_HASH;
  EXPECT_EQ(tree_element_get_value_from_name(nullptr, "zero", &type), nullptr);
  EXPECT_EQ(type, JSON_ELEMENT_STRING);
}

struct ValueCase {
  const char *name;
  json_element_type type;
};

// Every one of these answers a NULL-equal value; only the type tells them
// from a missing member.
TEST_F(TreeLookup, NullEqualValuesAreToldApartByType) {
  // "null" and "missing" expect the same pair, null and string, so separating those two takes
  // tree_element_find_element_by_name.
  const ValueCase cases[] = {
      {"zero", JSON_ELEMENT_INTEGER}, {"no", JSON_ELEMENT_BOOLEAN}, {"null", JSON_ELEMENT_STRING},
      {"arr", JSON_ELEMENT_ARRAY},    {"obj", JSON_ELEMENT_HASH},   {"missing", JSON_ELEMENT_STRING},
  };
  for (const ValueCase &c : cases) {
    // Reset on each pass so that a type left by the previous case cannot satisfy the check.
    json_element_type type = JSON_ELEMENT_HASH_END;
    EXPECT_EQ(tree_element_get_value_from_name(hash_, c.name, &type), nullptr) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
}

TEST_F(TreeLookup, ValueSlotIsReturnedUnchanged) {
  json_element_type type = JSON_ELEMENT_INTEGER;
  auto *real = static_cast<double *>(tree_element_get_value_from_name(hash_, "real", &type));
  EXPECT_EQ(type, JSON_ELEMENT_REAL);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(*real, 2.5);
  // For a container the slot holds its first child, so the result is an element to walk through
  // next, not the "nested" element itself.
  auto *first = static_cast<tree_element *>(tree_element_get_value_from_name(hash_, "nested", &type));
  EXPECT_EQ(type, JSON_ELEMENT_HASH);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "deep");
}

TEST_F(TreeLookup, NullTypeOutIsAllowed) {
  EXPECT_NE(tree_element_get_value_from_name(hash_, "real", nullptr), nullptr);
  EXPECT_EQ(tree_element_get_value_from_name(hash_, "missing", nullptr), nullptr);
}

// The unnamed child and both "dup" entries count, while "deep" does not, because only direct
// children are counted.
TEST_F(TreeLookup, CountsMembers) { EXPECT_EQ(tree_element_count_value_list(hash_), 10); }

TEST(TreeLookupTypes, OnlyObjectsAreSearched) {
  // The array does hold a child named "x", so a null result shows that the container's type is
  // checked before its children.
  tree_element *array = make_container(JSON_ELEMENT_ARRAY, nullptr, {make_int("x", 1)});
  tree_element *str = make(JSON_ELEMENT_STRING, "x", g_strdup("x"));
  tree_element *integer = make_int("x", 1);
  for (tree_element *e : {array, str, integer}) {
    EXPECT_EQ(tree_element_find_element_by_name(e, "x"), nullptr);
    json_element_type type = JSON_ELEMENT_HASH;
    EXPECT_EQ(tree_element_get_value_from_name(e, "x", &type), nullptr);
    EXPECT_EQ(type, JSON_ELEMENT_STRING);
    tree_element_free(e);
  }
}

TEST(TreeCount, ZeroForEmptyScalarAndNull) {
  tree_element *empty_array = make_container(JSON_ELEMENT_ARRAY, nullptr, {});
  // A scalar whose slot happens to hold a non-zero value is still no container.
  tree_element *scalar = make_int(nullptr, 3);
  tree_element *array = make_container(JSON_ELEMENT_ARRAY, nullptr, {make_int(nullptr, 1), make_int(nullptr, 2)});
  EXPECT_EQ(tree_element_count_value_list(nullptr), 0);
  EXPECT_EQ(tree_element_count_value_list(empty_array), 0);
  EXPECT_EQ(tree_element_count_value_list(scalar), 0);
  EXPECT_EQ(tree_element_count_value_list(array), 2);
  tree_element_free(empty_array);
  tree_element_free(scalar);
  tree_element_free(array);
}

}  // namespace
