// Operators on local variables, list elements and literals run on paths that
// read numbers in place; the same operators on global variables take the
// general path. Both must give the same value, kind and error for every
// pair of operands: INTEGERs, FLOATs, a mix, edge values and non-numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "interp_support.hpp"

namespace zem_x::interp {
namespace {

using testing::MockHost;
using testing::parse_or_fail;
using testing::replace_all;

// Each shape in a form the parser sees as local (Fast) and as global (Slow);
// @ stands for the operator.
struct Shape {
  const char* name;
  const char* fast;
  const char* slow;
};
const Shape kShapes[] = {
    {"expression", "GIVE a @ b", "GIVE A @ B"},
    {"elements", "INDEX l: [a, [b]]\n GIVE l[0] @ l[1][0]", "GIVE [A][0] @ [[B]][0][0]"},
    {"nested", "GIVE (a @ b) @ (b @ a)", "GIVE (A @ B) @ (B @ A)"},
    {"rows of a local", "INDEX m: [[a, b], [b]]\n INTEGER i: 1\n GIVE m[0][i] @ m[i][0]",
     "GIVE [[A, B], [B]][0][1] @ [[A, B], [B]][1][0]"},
    {"row out of range", "INDEX m: [[a], [b]]\n INTEGER i: 1\n GIVE m[0][i] @ m[i][0]",
     "GIVE [[A], [B]][0][1] @ [[A], [B]][1][0]"},
    {"negated", "GIVE -a @ -b", "GIVE -(A) @ -(B)"},
    {"float literal", "GIVE a @ 0.5", "GIVE A @ 0.5"},
    {"integer literal", "GIVE 3 @ b", "GIVE 3 @ B"},
    {"into FLOAT", "FLOAT r: 0.5\n r: a @ b\n GIVE r", "FLOAT r: 0.5\n r: A @ B\n GIVE r"},
    {"into INTEGER", "INTEGER r: 1\n r: a @ b\n GIVE r", "INTEGER r: 1\n r: A @ B\n GIVE r"},
    {"into ANY", "ANY r: [1]\n r: a @ b\n GIVE r", "ANY r: [1]\n r: A @ B\n GIVE r"},
    {"into ANY holding a FLOAT", "ANY r: 0.5\n r: a @ b\n GIVE r", "ANY r: 0.5\n r: A @ B\n GIVE r"},
    {"into FLOAT from itself", "FLOAT r: 0.5\n r: a @ b\n r: r @ a\n GIVE r",
     "FLOAT r: 0.5\n r: A @ B\n r: r @ A\n GIVE r"},
    {"into FLOAT from rows", "INDEX m: [[a, b]]\n FLOAT r: 0.5\n r: r @ m[0][1]\n GIVE r",
     "FLOAT r: 0.5\n r: r @ [[A, B]][0][1]\n GIVE r"},
    {"into FLOAT with literal", "FLOAT r: 0.5\n r: a @ 2.0\n GIVE r", "FLOAT r: 0.5\n r: A @ 2.0\n GIVE r"},
    {"condition", "IF (a @ b) [ GIVE \"yes\" ]\n GIVE \"no\"", "IF (A @ B) [ GIVE \"yes\" ]\n GIVE \"no\""},
    {"condition with literal", "LOOP (a @ 1.5) [ GIVE \"yes\" ]\n GIVE \"no\"",
     "LOOP (A @ 1.5) [ GIVE \"yes\" ]\n GIVE \"no\""},
    {"results of calls", "GIVE Same(a) @ Same(b)", "GIVE A @ B"},
    {"in a counted GRAB", "ANY r: NULL\n GRAB i IN 2 [ r: a @ b ]\n GIVE r", "ANY r: NULL\n r: A @ B\n GIVE r"},
    // A local updated from itself; the general path reads it through a call.
    {"INTEGER onto itself", "INTEGER r: 5\n r: r @ b\n GIVE r", "INTEGER r: 5\n r: Same(r) @ B\n GIVE r"},
    {"FLOAT onto itself", "FLOAT r: 2.5\n r: r @ b\n GIVE r", "FLOAT r: 2.5\n r: Same(r) @ B\n GIVE r"},
    {"ANY onto itself", "ANY r: a\n r: r @ b\n GIVE r", "ANY r: A\n r: Same(r) @ B\n GIVE r"},
    {"onto itself with literals", "ANY r: a\n r: r @ 3\n r: r @ 0.5\n GIVE r",
     "ANY r: A\n r: Same(r) @ 3\n r: Same(r) @ 0.5\n GIVE r"},
    {"onto itself from elements", "INDEX l: [b]\n FLOAT f: 1.5\n f: f @ l[0]\n ANY r: a\n r: r @ l[0]\n GIVE [f, r]",
     "FLOAT f: 1.5\n f: Same(f) @ [B][0]\n ANY r: A\n r: Same(r) @ [B][0]\n GIVE [f, r]"},
    {"onto itself from an expression", "ANY r: a\n r: r @ (b * 1)\n GIVE r",
     "ANY r: A\n r: Same(r) @ (B * 1)\n GIVE r"},
    {"onto itself in a loop", "ANY r: a\n INTEGER i: 0\n LOOP (i < 3) [ r: r @ b\n i: i + 1 ]\n GIVE r",
     "ANY r: A\n INTEGER i: 0\n LOOP (i < 3) [ r: Same(r) @ B\n i: i + 1 ]\n GIVE r"},
    // Declarations and element assignments from places, beside operators.
    {"declared from places",
     "INDEX l: [a, b]\n ANY x: l[0]\n FLOAT y: b\n INTEGER z: x\n l[1]: l[0]\n l[0]: y\n GIVE [x @ y, z, l]",
     "ANY x: Same(A)\n FLOAT y: Same(B)\n INTEGER z: Same(x)\n INDEX l: [A, B]\n l[1]: Same(l[0])\n l[0]: Same(y)\n "
     "GIVE [x @ y, z, l]"},
};

std::string outcome(const XResult<XValue>& r) {
  if (!r) return "error: " + r.error().message;
  return value::xvalue_type_name(*r) + " " + value::value_display(*r);
}

TEST(NumberPaths, AgreeWithTheGeneralPath) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<XValue> values = {
      XValue::integer(7),
      XValue::integer(-3),
      XValue::integer(0),
      XValue::integer(kMax),
      XValue::integer(kMin),
      XValue::integer(-1),
      XValue::number(2.5),
      XValue::number(-0.75),
      XValue::number(0.0),
      XValue::number(7.0),
      XValue::number(1e308),
      XValue::number(std::numeric_limits<double>::quiet_NaN()),
      XValue::number(-std::numeric_limits<double>::infinity()),
      XValue::string("s"),
      XValue::null(),
  };
  const char* const ops[] = {"+", "-", "*", "/", "%", "==", "!=", "<", ">", "<=", ">="};
  std::string source = "ANY A: NULL\nANY B: NULL\nANY Same(ANY v) [ GIVE v ]\n";
  for (std::size_t s = 0; s < std::size(kShapes); ++s)
    for (std::size_t o = 0; o < std::size(ops); ++o) {
      std::string id = std::to_string(s) + "_" + std::to_string(o);
      source += "ANY Fast" + id + "(ANY a, ANY b) [\n " + replace_all(kShapes[s].fast, "@", ops[o]) + "\n]\n";
      source +=
          "ANY Slow" + id + "(ANY a, ANY b) [\n A: a\n B: b\n " + replace_all(kShapes[s].slow, "@", ops[o]) + "\n]\n";
    }
  MockHost host;
  Interpreter interp("numbers.x");
  XProgram program = parse_or_fail(source);
  ASSERT_TRUE(run_program(interp, program, host).has_value());
  int compared = 0;
  for (std::size_t s = 0; s < std::size(kShapes); ++s)
    for (std::size_t o = 0; o < std::size(ops); ++o) {
      std::string id = std::to_string(s) + "_" + std::to_string(o);
      for (const XValue& a : values)
        for (const XValue& b : values) {
          auto fast = call_function(interp, "Fast" + id, {a, b}, host);
          auto slow = call_function(interp, "Slow" + id, {a, b}, host);
          ASSERT_EQ(outcome(fast), outcome(slow)) << kShapes[s].name << " " << ops[o] << " with "
                                                  << value::value_display(a) << " and " << value::value_display(b);
          ++compared;
        }
    }
  EXPECT_GT(compared, 0);
}

// An index nested deep in unary minus has an INTEGER path but is too deep
// for the number paths: a FLOAT beside it takes the general path.
TEST(NumberPaths, OperandTooDeepForTheNumberPathsTakesTheGeneralPath) {
  std::string index = "0";
  for (int i = 0; i < 40; ++i) index = "-(" + index + ")";
  MockHost host;
  Interpreter interp("numbers.x");
  XProgram program =
      parse_or_fail("ANY Sum(ANY a, INDEX l) [ GIVE a + l[" + index + "] ]\n" +
                    "ANY Less(ANY a, INDEX l) [ IF (a < l[" + index + "]) [ GIVE TRUE ]\n GIVE FALSE ]\n");
  ASSERT_TRUE(run_program(interp, program, host).has_value());
  const XValue list = value::value_list({XValue::integer(2)});
  EXPECT_EQ(outcome(call_function(interp, "Sum", {XValue::number(0.5), list}, host)), "FLOAT 2.5");
  EXPECT_EQ(outcome(call_function(interp, "Sum", {XValue::integer(1), list}, host)), "INTEGER 3");
  EXPECT_EQ(outcome(call_function(interp, "Less", {XValue::number(1.5), list}, host)), "BOOL TRUE");
}

// Spot checks of the results themselves, so that the paths cannot agree on
// a wrong answer: a mix of kinds gives a FLOAT, two INTEGERs an INTEGER that
// wraps, and a FLOAT slot keeps its kind.
TEST(NumberPaths, KindsOfResults) {
  MockHost host;
  Interpreter interp("numbers.x");
  XProgram program = parse_or_fail(
      "ANY Sum(ANY a, ANY b) [ GIVE a + b ]\n"
      "ANY Half(ANY a) [ GIVE -a * 0.5 ]\n"
      "ANY Into(ANY a, ANY b) [ FLOAT r: 0.0\n r: a * b\n GIVE r ]\n"
      "ANY Dot(INDEX a, INDEX b) [\n FLOAT s: 0.0\n GRAB i IN LENGTH(a) [ s: s + a[i] * b[i] ]\n GIVE s\n]\n");
  ASSERT_TRUE(run_program(interp, program, host).has_value());
  auto show = [&](std::string_view fn, std::vector<XValue> args) {
    return outcome(call_function(interp, fn, std::move(args), host));
  };
  EXPECT_EQ(show("Sum", {XValue::integer(2), XValue::number(0.5)}), "FLOAT 2.5");
  EXPECT_EQ(show("Sum", {XValue::number(0.25), XValue::integer(2)}), "FLOAT 2.25");
  EXPECT_EQ(show("Sum", {XValue::integer(std::numeric_limits<std::int64_t>::max()), XValue::integer(1)}),
            "INTEGER -9223372036854775808");
  EXPECT_EQ(show("Half", {XValue::integer(3)}), "FLOAT -1.5");
  EXPECT_EQ(show("Into", {XValue::integer(3), XValue::integer(4)}), "FLOAT 12.0");
  auto list = [](std::vector<XValue> items) { return value::value_list(std::move(items)); };
  EXPECT_EQ(
      show("Dot", {list({XValue::number(0.5), XValue::integer(2)}), list({XValue::integer(3), XValue::number(0.25)})}),
      "FLOAT 2.0");
}

// Elements at every kind of index, from the start and from the end, in and
// out of range: each statement on a local list (read in place) against the
// same statement on a global list (the general path).
TEST(NumberPaths, ElementsAtEveryIndexAgreeWithTheGeneralPath) {
  const char* const statements[] = {
      "GIVE l[i] + 1",
      "IF (l[i] < 6) [ GIVE TRUE ]\n GIVE FALSE",
      "ANY x: l[i]\n GIVE x",
      "INTEGER x: l[i]\n GIVE x",
      "l[i]: l[0]\n GIVE l",
      "l[0]: l[i]\n GIVE l",
      "l[i]: l[3]\n GIVE l",  // a text over whatever is there
      "l[3]: l[i]\n GIVE l",  // whatever is there over a text
      "INTEGER k: 9\n l[i]: k\n GIVE l",
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t indices[] = {0, 1, 3, 4, -1, -4, -5, kMax, kMin};
  std::string source = "INDEX L: NULL\n";
  for (std::size_t s = 0; s < std::size(statements); ++s) {
    std::string id = std::to_string(s);
    source += "ANY Fast" + id + "(ANY i) [\n INDEX l: [4, 5.5, 6, \"s\"]\n " + statements[s] + "\n]\n";
    source += "ANY Slow" + id + "(ANY i) [\n L: [4, 5.5, 6, \"s\"]\n " +
              replace_all(replace_all(statements[s], "l[", "L["), "GIVE l", "GIVE L") + "\n]\n";
  }
  MockHost host;
  Interpreter interp("elements.x");
  XProgram program = parse_or_fail(source);
  ASSERT_TRUE(run_program(interp, program, host).has_value());
  for (std::size_t s = 0; s < std::size(statements); ++s)
    for (std::int64_t i : indices) {
      std::string id = std::to_string(s);
      auto fast = call_function(interp, "Fast" + id, {XValue::integer(i)}, host);
      auto slow = call_function(interp, "Slow" + id, {XValue::integer(i)}, host);
      EXPECT_EQ(outcome(fast), outcome(slow)) << statements[s] << " at " << i;
    }
  // The answers themselves, so that both paths cannot agree on a wrong one.
  auto at = [&](int statement, std::int64_t i) {
    return outcome(call_function(interp, "Fast" + std::to_string(statement), {XValue::integer(i)}, host));
  };
  EXPECT_EQ(at(0, -4), "INTEGER 5");
  EXPECT_EQ(at(2, -1), "STRING s");
  EXPECT_EQ(at(4, -2), "INDEX [4, 5.5, 4, \"s\"]");
  EXPECT_EQ(at(7, -3), "INDEX [4, 5.5, 6, 5.5]");
  EXPECT_NE(at(2, -5).find("error"), std::string::npos);
  EXPECT_NE(at(5, kMin).find("error"), std::string::npos);
}

}  // namespace
}  // namespace zem_x::interp
