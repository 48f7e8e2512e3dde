// The tail-keeping element list builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json_utils.h"
#include "support/element_lists.h"
#include "support/owners.h"

namespace {

using varnix_test::A;
using varnix_test::AE;
using varnix_test::B;
using varnix_test::build;
using varnix_test::H;
using varnix_test::HE;
using varnix_test::I;
using varnix_test::Item;
using varnix_test::List;
using varnix_test::Odd;
using varnix_test::R;
using varnix_test::render;
using varnix_test::S;
using varnix_test::with_text;

// Every type once; the containers and the unknown type are given a text
// that must be ignored.
const std::vector<Item> kAdds = {with_text(H(nullptr), "ignored"),
                                 I("i", -4),
                                 B("b", 2),
                                 S("s", "text"),
                                 S("n", nullptr),
                                 R("r", 2.25),
                                 A("a"),
                                 with_text(AE(), "ignored"),
                                 with_text(Odd("odd", 12), "no copy"),
                                 HE()};

// Feeds the same ten items to the builder and to build(), then compares the rendered lists. The
// literal after that pins the exact triples, so a change that altered both paths alike would still
// fail.
TEST(Builder, GivesTheSameListAsAppending) {
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  for (const Item &a : kAdds) {
    // The cast lets a number that is no enumerator, such as the 12 of the "odd" item, reach the
    // builder, which must keep the type and store NULL as the value.
    json_utils_builder_add(&builder, a.name, a.value(), static_cast<json_element_type>(a.type));
  }
  List expected{build(kAdds)};
  List built{json_utils_builder_finish(&builder)};
  EXPECT_EQ(render(built.get()), render(expected.get()));
  // Each group reads name, value, type, with "-" for a NULL name. The first group has NULL
  // although its item carried the text "ignored", and the two "s" and "n" groups show that a
  // string may hold text or NULL.
  EXPECT_EQ(
      render(built.get()),
      R"((-,NULL,7)(i,-4,1)(b,2,2)(s,"text",3)(n,NULL,3)(r,r2.250000,4)(a,NULL,5)(-,NULL,6)(odd,NULL,12)(-,NULL,8))");
}

TEST(Builder, TakesCopies) {
  char name[] = "name";
  char text[] = "text";
  double real = 1.5;
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add(&builder, name, text, JSON_ELEMENT_STRING);
  json_utils_builder_add(&builder, name, &real, JSON_ELEMENT_REAL);
  // The sources change between the adds and the finish. A builder that kept the caller's pointers
  // would render "Xame", "Xext" and 0 instead of the first contents.
  name[0] = text[0] = 'X';
  real = 0;
  List list{json_utils_builder_finish(&builder)};
  EXPECT_EQ(render(list.get()), R"((name,"text",3)(name,r1.500000,4))");
}

TEST(Builder, FinishEmptiesTheBuilder) {
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  // NULL is GLib's empty list, so finishing an untouched builder is valid and gives a list that
  // needs no release.
  EXPECT_EQ(json_utils_builder_finish(&builder), nullptr);
  int one = 1;
  json_utils_builder_add(&builder, "a", &one, JSON_ELEMENT_INTEGER);
  List first{json_utils_builder_finish(&builder)};
  // Both ends must be cleared, because the nodes now belong to the returned list. With a stale
  // tail, the add of "b" below would link its nodes behind "a" in a list that has another owner.
  EXPECT_EQ(builder.head, nullptr);
  EXPECT_EQ(builder.tail, nullptr);
  EXPECT_EQ(json_utils_builder_finish(&builder), nullptr);
  // A finished builder starts a new, separate list.
  json_utils_builder_add(&builder, "b", &one, JSON_ELEMENT_INTEGER);
  List second{json_utils_builder_finish(&builder)};
  EXPECT_EQ(render(first.get()), "(a,1,1)");
  EXPECT_EQ(render(second.get()), "(b,1,1)");
}

// Covers splicing into the middle of a list, splicing nothing, and splicing into an empty builder.
// In each case later adds must land behind the spliced nodes.
TEST(Builder, AddListSplicesAndKeepsTheTail) {
  int one = 1;
  GList *details = build({I("x", 2), S("y", "z")});

  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add(&builder, "d", nullptr, JSON_ELEMENT_HASH);
  json_utils_builder_add_list(&builder, details);  // handed over
  // An empty list must leave both ends as they are. If it set the tail to NULL, the hash end added
  // next would lose its place behind "y".
  json_utils_builder_add_list(&builder, nullptr);
  json_utils_builder_add(&builder, nullptr, nullptr, JSON_ELEMENT_HASH_END);
  json_utils_builder_add(&builder, "n", &one, JSON_ELEMENT_INTEGER);
  // g_list_last walks from the head, so this compares the stored tail with the real end. After
  // five triples that is the fifteenth node; a tail left on the first spliced node would fail
  // here.
  EXPECT_EQ(builder.tail, g_list_last(builder.head));
  List list{json_utils_builder_finish(&builder)};
  EXPECT_EQ(render(list.get()), R"((d,NULL,7)(x,2,1)(y,"z",3)(-,NULL,8)(n,1,1))");

  // A list added to an empty builder becomes its head; adds go after it.
  GList *only = build({I("o", 3)});
  json_utils_builder_add_list(&builder, only);
  // Pointer equality shows that the nodes are relinked and not copied. That is why neither details
  // nor only is released by the test: the List made from the finished builder owns them.
  EXPECT_EQ(builder.head, only);
  json_utils_builder_add(&builder, "p", &one, JSON_ELEMENT_BOOLEAN);
  List second{json_utils_builder_finish(&builder)};
  EXPECT_EQ(second.get(), only);
  EXPECT_EQ(render(second.get()), "(o,3,1)(p,1,2)");
}

// The list starts with a named array and has no enclosing hash triple, yet the text has outer
// braces: the writer supplies the root object. A built list must be accepted by
// json_utils_convert_blob, which fills text with a string to be released with g_free.
TEST(Builder, ResultIsWrittenLikeAnyList) {
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add(&builder, "apiVersions", nullptr, JSON_ELEMENT_ARRAY);
  json_utils_builder_add(&builder, nullptr, "1.0", JSON_ELEMENT_STRING);
  json_utils_builder_add(&builder, nullptr, "2.1", JSON_ELEMENT_STRING);
  json_utils_builder_add(&builder, nullptr, nullptr, JSON_ELEMENT_ARRAY_END);
  List list{json_utils_builder_finish(&builder)};
  char *text = nullptr;
  ASSERT_TRUE(json_utils_convert_blob(list.get(), &text, nullptr));
  EXPECT_STREQ(text, "{\n  \"apiVersions\": [\n    \"1.0\",\n    \"2.1\"\n  ]\n}");
  g_free(text);
}

TEST(Builder, LongListsKeepTheirOrder) {
  constexpr int kCount = 50000;
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  for (int i = 0; i < kCount; ++i) {
    // The address of the loop variable is passed each time, so the number has to be taken during
    // the call. A kept pointer would make the entries share one value.
    json_utils_builder_add(&builder, nullptr, &i, JSON_ELEMENT_INTEGER);
    // True for i = 0, 1000, up to 49000, which makes 50 splices mixed in with the single adds.
    if (i % 1000 == 0) {
      json_utils_builder_add_list(&builder, build({I(nullptr, -i)}));
    }
  }
  List list{json_utils_builder_finish(&builder)};
  // Three nodes per triple: 3 * (50000 + 50) = 150150. The exact count also lets the walk below
  // step three nodes at a time without meeting a NULL halfway.
  ASSERT_EQ(g_list_length(list.get()), 3u * (kCount + kCount / 1000));
  int i = 0;
  // At the top of the loop l is the name node of a triple, so l->next holds the value and three
  // steps lead to the next name.
  for (GList *l = list.get(); l != nullptr; l = l->next->next->next) {
    ASSERT_EQ(GPOINTER_TO_INT(l->next->data), i);
    if (i % 1000 == 0) {
      // Moves on to the spliced triple, which follows its number directly: after 1000 comes -1000,
      // then 1001. The loop's own step then leaves it.
      l = l->next->next->next;
      ASSERT_EQ(GPOINTER_TO_INT(l->next->data), -i);
    }
    ++i;
  }
  EXPECT_EQ(i, kCount);
}

// Copying trees through the builder gives what the list conversion gives,
// member after member, behind what the builder already held.
TEST(Builder, AddTreeCopiesLikeTheListConversion) {
  tree_element *doc = json_utils_parse_string(R"({"a":1,"b":[true,"x",2.5,null],"c":{"d":{}}})", nullptr);
  ASSERT_NE(doc, nullptr);
  GList *expected = build({S("first", "v")});
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add(&builder, "first", "v", JSON_ELEMENT_STRING);
  // The value of a hash element is its first member, and next links the others. Each member goes
  // into both lists in the same order, so any difference comes from the copying.
  for (tree_element *member = static_cast<tree_element *>(doc->value); member != nullptr; member = member->next) {
    expected = json_utils_tree_element_to_json_element(expected, member);
    json_utils_builder_add_tree(&builder, member);
  }
  // A NULL tree adds nothing; the comparison below would show a stray triple.
  json_utils_builder_add_tree(&builder, nullptr);
  List want{expected};
  List built{json_utils_builder_finish(&builder)};
  EXPECT_EQ(render(built.get()), render(want.get()));
  // Twelve triples. JSON null arrives as a string (type 3) with a NULL value, and the nested "c"
  // and "d" give two hash ends in a row.
  EXPECT_EQ(render(built.get()),
            R"((first,"v",3)(a,1,1)(b,NULL,5)(-,1,2)(-,"x",3)(-,r2.500000,4)(-,NULL,3)(-,NULL,6)(c,NULL,7)(d,NULL,7))"
            "(-,NULL,8)(-,NULL,8)");
  // Both lists outlive the tree, as their owners release them at the end of the scope. This holds
  // only because the lists keep copies and no pointers into the tree.
  tree_element_free(doc);
}

// EXPECT_DEATH runs each statement in a child process and matches its error output. The function
// name in each pattern proves that the called function itself checks the builder; the NULL list
// and NULL tree are accepted when the builder is valid.
TEST(BuilderDeathTest, NullBuilderEndsTheProcess) {
  EXPECT_DEATH(json_utils_builder_add(nullptr, "a", "b", JSON_ELEMENT_STRING),
               "src/json_utils\\.cpp:[0-9]+:json_utils_builder_add: assertion failed: \\(builder != NULL\\)");
  EXPECT_DEATH(json_utils_builder_add_list(nullptr, nullptr),
               "src/json_utils\\.cpp:[0-9]+:json_utils_builder_add_list: assertion failed: \\(builder != NULL\\)");
  EXPECT_DEATH(json_utils_builder_add_tree(nullptr, nullptr),
               "src/json_utils\\.cpp:[0-9]+:json_utils_builder_add_tree: assertion failed: \\(builder != NULL\\)");
  EXPECT_DEATH(json_utils_builder_finish(nullptr),
               "src/json_utils\\.cpp:[0-9]+:json_utils_builder_finish: assertion failed: \\(builder != NULL\\)");
}

// A string may be added with a NULL value, but an integer is read through the pointer, so NULL has
// to stop the process.
TEST(BuilderDeathTest, NumberWithoutValueEndsTheProcess) {
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  EXPECT_DEATH(json_utils_builder_add(&builder, "a", nullptr, JSON_ELEMENT_INTEGER),
               "assertion failed: \\(value != NULL\\)");
}

}  // namespace
