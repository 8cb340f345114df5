/*
 * Checks the methods built into strings, vectors, lists and objects, and the index rule for lists.
 * Most cases are table rows that go through run and call to builtin_method and come back as text
 * from show, either a type name with a value or an error. Lists and objects are changed in place
 * through a const receiver, so the tests on changes also display the receiver after the call.
 * Errors of builtin_method are plain text without a position, whereas list_index takes a line and
 * puts it in front of its message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "value_support.hpp"

namespace zem_x::value {
namespace {

using namespace testing;

// Puts the type name before the value, so that a STRING 1 and an INTEGER 1 read differently.
std::string show(const TextResult<XValue>& r) {
  if (!r) return "error: " + r.error();
  return xvalue_type_name(*r) + " " + value_display(*r);
}

// The receiver is const, yet Add or Remove still changes its content, because copies of a list or
// object value refer to the same underlying data.
std::string call(const XValue& receiver, std::string_view name, std::vector<XValue> args = {}) {
  return show(builtin_method(receiver, name, args));
}

struct Case {
  XValue receiver;
  const char* method;
  std::vector<XValue> args;
  const char* result;
};

// The message is built only after the call, so for a method that changes its receiver it would
// show the changed value.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.receiver, c.method, c.args), c.result)
        << value_display(c.receiver) << "." << c.method << " with " << c.args.size() << " argument(s)";
  }
}

// Arguments that are not strings are used as their display text: Split by the FLOAT 1 looks for
// "1.0", and StartsWith with a true BOOL looks for "TRUE". Surplus arguments are ignored, too few
// are an error, and method names are case-sensitive.
TEST(StringMethodTest, Table) {
  // Text is handled by character, not by byte: "héllo" has length 5, and Replace with an empty
  // pattern inserts around "é" but not inside it. Upper may lengthen the text, as ß becomes SS,
  // and Lower writes a sigma at the end of a word in its final form. Replace scans from the left
  // without overlap, so "aaa" with "aa" replaced by "b" is "ba". An empty separator makes Split
  // return an empty piece at both ends.
  run({
      {str(" \t\u00a0hi there\u3000\n"), "Trim", {}, "STRING hi there"},
      {str("   "), "Trim", {}, "STRING "},
      {str("héllo"), "Length", {}, "INTEGER 5"},
      {str("a"), "Length", {integer(1), integer(2)}, "INTEGER 1"},
      {str("straße"), "Upper", {}, "STRING STRASSE"},
      {str("ΟΔΟΣ ΣΟΦΟΣ"), "Lower", {}, "STRING οδος σοφος"},
      {str("ÀÉ"), "Lower", {}, "STRING àé"},
      {str("a,,b"), "Split", {str(",")}, "INDEX [\"a\", \"\", \"b\"]"},
      {str("abc"), "Split", {str("")}, "INDEX [\"\", \"a\", \"b\", \"c\", \"\"]"},
      {str("a--b--"), "Split", {str("--")}, "INDEX [\"a\", \"b\", \"\"]"},
      {str("1.0x2.0"), "Split", {num(1)}, "INDEX [\"\", \"x2.0\"]"},
      {str("aaa"), "Replace", {str("aa"), str("b")}, "STRING ba"},
      {str("ab"), "Replace", {str(""), str("-")}, "STRING -a-b-"},
      {str("é"), "Replace", {str(""), str("-")}, "STRING -é-"},
      {str("x"), "Replace", {str("y")}, "error: Replace expects 2 argument(s)"},
      {str("team"), "Contains", {str("ea")}, "BOOL TRUE"},
      {str("team"), "Contains", {str("")}, "BOOL TRUE"},
      {str("team"), "Contains", {str("I")}, "BOOL FALSE"},
      {str("TRUE story"), "StartsWith", {XValue::boolean(true)}, "BOOL TRUE"},
      {str("ab"), "StartsWith", {str("b")}, "BOOL FALSE"},
      {str("ab"), "Split", {}, "error: Split expects 1 argument(s)"},
      {str("ab"), "length", {}, "error: STRING has no method `length`"},
  });
}

TEST(VectorMethodTest, Table) {
  // Normalize returns a vector unchanged when its length is zero or NaN, instead of dividing by
  // it. (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). An unknown name on a VECTOR is reported
  // as a missing member, where strings, lists and objects speak of a method.
  run({
      {vec(1, 2, 3), "Dot", {vec(4, 5, 6)}, "FLOAT 32.0"},
      {vec(1, 0, 0), "Cross", {vec(0, 1, 0)}, "VECTOR (0.0, 0.0, 1.0)"},
      {vec(3, 0, 4), "Length", {}, "FLOAT 5.0"},
      {vec(1, 1, 1), "Distance", {vec(4, 5, 1)}, "FLOAT 5.0"},
      {vec(0, 0, 0), "Normalize", {}, "VECTOR (0.0, 0.0, 0.0)"},
      {vec(0, 3, 4), "Normalize", {}, "VECTOR (0.0, 0.6, 0.8)"},
      {vec(std::nan(""), 1, 0), "Normalize", {}, "VECTOR (NaN, 1.0, 0.0)"},
      {vec(1, 2, 3), "Dot", {integer(5)}, "error: Dot expects a VECTOR"},
      {vec(1, 2, 3), "Cross", {str("v")}, "error: Cross expects a VECTOR"},
      {vec(1, 2, 3), "Distance", {XValue::null()}, "error: Distance expects a VECTOR"},
      {vec(1, 2, 3), "Dot", {}, "error: Dot expects 1 argument(s)"},
      {vec(1, 2, 3), "w", {}, "error: VECTOR has no member `w`"},
  });
}

TEST(ListMethodTest, ReadingTable) {
  XValue l = list({integer(1), integer(2), integer(3)});
  // Lists are compared by identity, not by content: a list holding inner contains inner, but a
  // list holding one empty list does not contain another empty list.
  XValue inner = list({});
  // Numbers are equal across kinds, so Find of 2.0 gives the zero-based position 1, but the string
  // "3" does not match the INTEGER 3. Join uses an empty separator by default and the display text
  // of one that is not a string: 1 and 2 joined with 0 give "102".
  run({
      {l, "Find", {num(2.0)}, "INTEGER 1"},
      {l, "Find", {integer(5)}, "INTEGER -1"},
      {l, "Contains", {num(3)}, "BOOL TRUE"},
      {l, "Contains", {str("3")}, "BOOL FALSE"},
      {list({inner}), "Contains", {inner}, "BOOL TRUE"},
      {list({list({})}), "Contains", {list({})}, "BOOL FALSE"},
      {l, "Length", {}, "INTEGER 3"},
      {list({str("a"), integer(1), num(2.0)}), "Join", {str(", ")}, "STRING a, 1, 2.0"},
      {list({integer(1), integer(2)}), "Join", {}, "STRING 12"},
      {list({integer(1), integer(2)}), "Join", {integer(0), str("ignored")}, "STRING 102"},
      {list({list({str("x")})}), "Join", {}, "STRING [\"x\"]"},
      {l, "Find", {}, "error: Find expects 1 argument(s)"},
      {l, "Push", {}, "error: INDEX has no method `Push`"},
  });
}

TEST(ListMethodTest, ChangingTable) {
  // Builds a fresh list for each call and reports the result together with the list afterwards,
  // which shows that a failed call left the items as they were.
  auto after = [](std::vector<XValue> items, const char* method, std::vector<XValue> args) {
    XValue l = list(std::move(items));
    // The call is a statement of its own because it must finish before the list is displayed;
    // within one concatenation the order would not be fixed.
    std::string r = call(l, method, std::move(args));
    return r + " -> " + value_display(l);
  };
  struct Change {
    std::vector<XValue> items;
    const char* method;
    std::vector<XValue> args;
    const char* result;
  };
  // Insert accepts positions from 0 up to the length, so 2 appends to a list of two, and it
  // rejects negative ones. Remove counts negative positions from the end, so -1 takes the last
  // item. A whole FLOAT works as a position, while 0.5 gets the usage text. 1e300 saturates to the
  // largest INTEGER first and then fails the range check. Pop on an empty list gives NULL, not an
  // error.
  const Change cases[] = {
      {{integer(1)}, "Add", {str("x")}, "NULL NULL -> [1, \"x\"]"},
      {{integer(1)}, "Add", {}, "error: Add expects 1 argument(s) -> [1]"},
      {{integer(1), integer(2)}, "Pop", {}, "INTEGER 2 -> [1]"},
      {{}, "Pop", {}, "NULL NULL -> []"},
      {{integer(1), integer(2)}, "Clear", {}, "NULL NULL -> []"},
      {{integer(1), integer(2), integer(3)}, "Reverse", {}, "NULL NULL -> [3, 2, 1]"},
      {{integer(1), integer(2)}, "Insert", {integer(2), integer(9)}, "NULL NULL -> [1, 2, 9]"},
      {{integer(1), integer(2)}, "Insert", {num(1.0), integer(9)}, "NULL NULL -> [1, 9, 2]"},
      {{integer(1), integer(2)}, "Insert", {integer(0), integer(9)}, "NULL NULL -> [9, 1, 2]"},
      {{integer(1), integer(2)}, "Insert", {integer(-1), integer(9)}, "error: index -1 is out of range -> [1, 2]"},
      {{integer(1), integer(2)}, "Insert", {integer(3), integer(9)}, "error: index 3 is out of range -> [1, 2]"},
      {{integer(1), integer(2)}, "Insert", {num(0.5), integer(9)}, "error: Insert(index, value) -> [1, 2]"},
      {{integer(1), integer(2)}, "Insert", {str("0"), integer(9)}, "error: Insert(index, value) -> [1, 2]"},
      {{integer(1), integer(2)},
       "Insert",
       {num(1e300), integer(9)},
       "error: index 9223372036854775807 is out of range -> [1, 2]"},
      {{integer(1), integer(2)}, "Insert", {integer(1)}, "error: Insert expects 2 argument(s) -> [1, 2]"},
      {{integer(1), integer(2), integer(3)}, "Remove", {integer(-1)}, "INTEGER 3 -> [1, 2]"},
      {{integer(1), integer(2), integer(3)}, "Remove", {num(0.0)}, "INTEGER 1 -> [2, 3]"},
      {{integer(1), integer(2), integer(3)},
       "Remove",
       {integer(3)},
       "error: index 3 is out of range (length 3) -> [1, 2, 3]"},
      {{integer(1), integer(2), integer(3)},
       "Remove",
       {integer(-4)},
       "error: index -4 is out of range (length 3) -> [1, 2, 3]"},
      {{integer(1), integer(2), integer(3)},
       "Remove",
       {str("1")},
       "error: index must be an INTEGER, got STRING -> [1, 2, 3]"},
  };
  for (const auto& c : cases) EXPECT_EQ(after(c.items, c.method, c.args), c.result) << c.method;
}

TEST(ListMethodTest, CopyIsShallowAndSharingIsSeen) {
  XValue inner = list({});
  XValue a = list({integer(1), inner});
  // A second handle to the same list, not a copy; it shows further down that a change made through
  // a is visible here.
  XValue holder = a;
  auto b = builtin_method(a, "Copy", {});
  ASSERT_TRUE(b.has_value());
  XValue x = integer(5);
  ASSERT_TRUE(builtin_method(*b, "Add", std::span(&x, 1)).has_value());
  EXPECT_EQ(value_display(a), "[1, []]");
  EXPECT_EQ(value_display(*b), "[1, [], 5]");
  // The copy has its own items, but its nested list is still the very same one, since equality of
  // lists means identity.
  EXPECT_TRUE(values_equal(b->as_list()->items[1], inner));
  ASSERT_TRUE(builtin_method(a, "Add", std::span(&x, 1)).has_value());
  EXPECT_EQ(value_display(holder), "[1, [], 5]");
  // A list may hold itself; adding it never meets its own borrow.
  ASSERT_TRUE(builtin_method(a, "Add", std::span(&a, 1)).has_value());
  // The display must cut the cycle with [...], or printing a list that contains itself would not
  // end.
  EXPECT_EQ(value_display(a), "[1, [], 5, [...]]");
  // Empties the list so that it no longer refers to itself.
  a.as_list()->items.clear();
}

TEST(ObjectMethodTest, Table) {
  // A new object for each use, because Remove below changes its receiver while the table needs
  // both keys present.
  auto make = [] { return value_object({{"1", str("one")}, {"b", integer(2)}}); };
  XValue o = make();
  // Has turns its argument into text before the lookup: the INTEGER 1 finds the key "1", but 1.0
  // becomes "1.0" and does not. Keys are case-sensitive.
  run({
      {o, "Has", {integer(1)}, "BOOL TRUE"},
      {o, "Has", {num(1.0)}, "BOOL FALSE"},
      {o, "Has", {str("B")}, "BOOL FALSE"},
      {o, "Keys", {}, "INDEX [\"1\", \"b\"]"},
      {o, "Length", {}, "INTEGER 2"},
      {o, "Has", {}, "error: Has expects 1 argument(s)"},
      {o, "Get", {}, "error: OBJECT has no method `Get`"},
  });
  XValue removed = make();
  EXPECT_EQ(call(removed, "Remove", {str("b")}), "INTEGER 2");
  EXPECT_EQ(value_display(removed), "{\"1\": \"one\"}");
  // Removing a missing key gives NULL and leaves the object as it is, unlike Remove on a list,
  // which fails for a bad position.
  EXPECT_EQ(call(removed, "Remove", {str("zz")}), "NULL NULL");
  EXPECT_EQ(value_display(removed), "{\"1\": \"one\"}");
}

TEST(BuiltinMethodTest, OtherReceiversHaveNoMembers) {
  // An instance is reported under the name of its class, so the last case needs a parsed class to
  // make one from.
  auto classes = classes_of("CREATE Enemy [ ]");
  run({
      {XValue::null(), "Length", {}, "error: NULL has no member `Length`"},
      {integer(3), "Length", {}, "error: INTEGER has no member `Length`"},
      {num(3), "Abs", {}, "error: FLOAT has no member `Abs`"},
      {XValue::boolean(true), "Not", {}, "error: BOOL has no member `Not`"},
      {new_instance(classes.at("Enemy")), "Length", {}, "error: Enemy has no member `Length`"},
  });
}

TEST(ListIndexTest, Table) {
  // Hides the Case used by run, since these rows call list_index directly.
  struct Case {
    XValue index;
    std::size_t length;
    const char* result;
  };
  // A negative index has the length added once: -1 with length 3 is 2, and -4 is still below 0 and
  // fails. The message quotes the index as given, not the adjusted one. 1e300 is a whole number
  // and so reaches the range check in saturated form, while 1.5, infinity and NaN are rejected by
  // type.
  const Case cases[] = {
      {integer(0), 3, "0"},
      {integer(2), 3, "2"},
      {integer(-1), 3, "2"},
      {integer(-3), 3, "0"},
      {num(1.0), 3, "1"},
      {num(-1.0), 3, "2"},
      {integer(3), 3, "7: index 3 is out of range (length 3)"},
      {integer(-4), 3, "7: index -4 is out of range (length 3)"},
      {integer(0), 0, "7: index 0 is out of range (length 0)"},
      {integer(std::numeric_limits<std::int64_t>::min()), 3,
       "7: index -9223372036854775808 is out of range (length 3)"},
      {num(1e300), 3, "7: index 9223372036854775807 is out of range (length 3)"},
      {num(1.5), 3, "7: index must be an INTEGER, got FLOAT"},
      {num(std::numeric_limits<double>::infinity()), 3, "7: index must be an INTEGER, got FLOAT"},
      {num(std::nan("")), 3, "7: index must be an INTEGER, got FLOAT"},
      {str("1"), 3, "7: index must be an INTEGER, got STRING"},
      {XValue::null(), 3, "7: index must be an INTEGER, got NULL"},
  };
  for (const auto& c : cases) {
    // The 7 is the line for error reports and appears in front of the expected messages.
    auto r = list_index(c.index, c.length, 7);
    std::string got = r ? std::to_string(*r) : xerror_display(r.error());
    EXPECT_EQ(got, c.result) << value_display(c.index);
  }
}

}  // namespace
}  // namespace zem_x::value
