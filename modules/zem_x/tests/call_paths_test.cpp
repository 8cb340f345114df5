// Calls by a global function's name whose arguments call nothing run on a
// quick path; the same calls through a local holding the function take the
// general path. Both must give the same value, kind, error and line, count
// the same steps and stop at the same depth, whatever the function is made
// to be meanwhile. Names also keep the global they were found as, for the
// interpreter that found it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interp_support.hpp"

namespace zem_x::interp {
namespace {

using testing::MockHost;
using testing::parse_or_fail;
using testing::replace_all;

std::string outcome_at_line(const XResult<XValue>& r) {
  if (!r) return "error at line " + std::to_string(r.error().line) + ": " + r.error().message;
  return value::xvalue_type_name(*r) + " " + value::value_display(*r);
}

// One program in two forms: @ calls F by its name (the quick path) or
// through h, a local holding F (the general path). Every body that calls
// declares h first, in both forms, so both count the same steps.
struct Program {
  MockHost host;
  Interpreter interp;
  XProgram program;
  Program(const std::string& source, bool quick) : interp("calls.x") {
    program = parse_or_fail(replace_all(source, "@", quick ? "F" : "h"));
    auto r = run_program(interp, program, host);
    EXPECT_TRUE(r.has_value()) << (r ? "" : xerror_display(r.error())) << "\n" << source;
  }
  std::string call(std::uint64_t step_limit = kStepLimit) {
    interp.step_limit = step_limit;
    return outcome_at_line(call_function(interp, "Main", {}, host));
  }
};

struct Case {
  const char* name;
  const char* source;
  const char* outcome;
};
const Case kCases[] = {
    {"one INTEGER", "INTEGER F(INTEGER n) [ GIVE n * 2 ]\nANY Main() [\n ANY h: F\n GIVE @(21)\n]\n", "INTEGER 42"},
    {"INTEGER given a FLOAT", "INTEGER F(INTEGER n) [ GIVE n ]\nANY Main() [\n ANY h: F\n GIVE @(1.5)\n]\n",
     "error at line 1: n is INTEGER but got FLOAT (use INTEGER(x) to convert)"},
    {"INTEGER given a STRING", "INTEGER F(INTEGER n) [ GIVE n ]\nANY Main() [\n ANY h: F\n GIVE @(\"s\")\n]\n",
     "error at line 1: n is INTEGER but got STRING"},
    {"FLOAT given an INTEGER", "FLOAT F(FLOAT x) [ GIVE x / 2 ]\nANY Main() [\n ANY h: F\n GIVE @(3)\n]\n",
     "FLOAT 1.5"},
    {"too many", "INTEGER F(INTEGER n) [ GIVE n ]\nANY Main() [\n ANY h: F\n GIVE @(1, 2)\n]\n",
     "error at line 4: `F` expects 1 argument(s), got 2"},
    {"too few", "INTEGER F(INTEGER n) [ GIVE n ]\nANY Main() [\n ANY h: F\n GIVE @()\n]\n",
     "error at line 4: `F` expects 1 argument(s), got 0"},
    {"none", "STRING F() [ GIVE \"none\" ]\nANY Main() [\n ANY h: F\n GIVE @()\n]\n", "STRING none"},
    {"none given one", "STRING F() [ GIVE \"none\" ]\nANY Main() [\n ANY h: F\n GIVE @(1)\n]\n",
     "error at line 4: `F` expects 0 argument(s), got 1"},
    {"a list and a FLOAT",
     "FLOAT F(FLOAT x, INDEX l) [ GIVE x + LENGTH(l) ]\n"
     "ANY Main() [\n ANY h: F\n INDEX l: [1, 2]\n GIVE [@(2, l), @(0.5, [])]\n]\n",
     "INDEX [4.0, 0.5]"},
    {"a list refused",
     "FLOAT F(FLOAT x, INDEX l) [ GIVE x ]\nANY Main() [\n ANY h: F\n INDEX l: [1]\n GIVE @(l, l)\n]\n",
     "error at line 1: x is FLOAT but got INDEX"},
    {"second argument refused", "ANY F(INTEGER a, STRING b) [ GIVE b ]\nANY Main() [\n ANY h: F\n GIVE @(1, 2)\n]\n",
     "error at line 1: b is STRING but got INTEGER (use STRING(x) to convert)"},
    {"three of any kind",
     "ANY F(ANY a, ANY b, ANY c) [ GIVE [c, b, a] ]\nANY Main() [\n ANY h: F\n GIVE @(1, \"two\", 3.0)\n]\n",
     "INDEX [3.0, \"two\", 1]"},
    {"three given two", "ANY F(ANY a, ANY b, ANY c) [ GIVE a ]\nANY Main() [\n ANY h: F\n GIVE @(1, 2)\n]\n",
     "error at line 4: `F` expects 3 argument(s), got 2"},
    {"four",
     "ANY F(ANY a, ANY b, ANY c, ANY d) [ GIVE a + b + c + d ]\nANY Main() [\n ANY h: F\n GIVE @(1, 2, 3, 4)\n]\n",
     "INTEGER 10"},
    {"failing argument",
     "ANY F(ANY a, ANY b) [ GIVE a ]\nANY Main() [\n ANY h: F\n INTEGER z: 0\n GIVE @(1, 1 / z)\n]\n",
     "error at line 5: division by zero"},
    {"failing argument of the wrong count",
     "ANY F(ANY a) [ GIVE a ]\nANY Main() [\n ANY h: F\n INTEGER z: 0\n GIVE @(1, 1 / z)\n]\n",
     "error at line 5: division by zero"},
    {"error inside", "INTEGER F(INTEGER n) [\n INTEGER z: 0\n GIVE n / z\n]\nANY Main() [\n ANY h: F\n GIVE @(4)\n]\n",
     "error at line 3: division by zero"},
    {"wrong result", "STRING F(INTEGER n) [ GIVE n ]\nANY Main() [\n ANY h: F\n GIVE @(4)\n]\n",
     "error at line 1: return value is STRING but got INTEGER (use STRING(x) to convert)"},
    {"VOID", "VOID CREATE F(INTEGER n) [ ]\nANY Main() [\n ANY h: F\n GIVE @(4)\n]\n", "NULL NULL"},
    {"VOID giving", "VOID CREATE F(INTEGER n) [ GIVE n ]\nANY Main() [\n ANY h: F\n GIVE @(4)\n]\n",
     "error at line 1: VOID function `F` cannot GIVE a value"},
    {"two results", "INTEGER, FLOAT CREATE F(INTEGER n) [ GIVE n, n ]\nANY Main() [\n ANY h: F\n GIVE @(4)\n]\n",
     "INDEX [4, 4.0]"},
    {"EXIT outside a loop", "ANY F(ANY n) [ EXIT ]\nANY Main() [\n ANY h: F\n GIVE @(4)\n]\n",
     "error at line 1: EXIT/SKIP used outside of LOOP or GRAB"},
    {"recursion",
     "INTEGER F(INTEGER n) [\n ANY h: F\n IF (n < 2) [ GIVE n ]\n GIVE @(n - 1) + @(n - 2)\n]\n"
     "ANY Main() [\n ANY h: F\n GIVE @(12)\n]\n",
     "INTEGER 144"},
    {"deep enough",
     "INTEGER F(INTEGER n) [\n ANY h: F\n IF (n == 0) [ GIVE 0 ]\n GIVE 1 + @(n - 1)\n]\n"
     "ANY Main() [\n ANY h: F\n GIVE @(197)\n]\n",
     "INTEGER 197"},
    {"too deep",
     "INTEGER F(INTEGER n) [\n ANY h: F\n IF (n == 0) [ GIVE 0 ]\n GIVE 1 + @(n - 1)\n]\n"
     "ANY Main() [\n ANY h: F\n GIVE @(199)\n]\n",
     "error at line 4: too much recursion"},
    {"never ending", "INTEGER F(INTEGER n) [\n ANY h: F\n GIVE @(n + 1)\n]\nANY Main() [\n ANY h: F\n GIVE @(0)\n]\n",
     "error at line 3: too much recursion"},
    {"local variables of the callee",
     "ANY F(ANY a, ANY b) [\n ANY s: a + b\n IF (s > 2) [\n ANY t: s * 2\n GIVE [a, b, s, t]\n ]\n GIVE s\n]\n"
     "ANY Main() [\n ANY h: F\n INTEGER i: 2\n GIVE [@(1, 1), @(i, i), @(0.5, 2)]\n]\n",
     "INDEX [2, [2, 2, 4, 8], [0.5, 2, 2.5, 5.0]]"},
};

TEST(CallPaths, AgreeWithTheGeneralPath) {
  for (const Case& c : kCases) {
    Program quick(c.source, true), general(c.source, false);
    std::string first = quick.call();
    EXPECT_EQ(first, general.call()) << c.name;
    EXPECT_EQ(first, c.outcome) << c.name;
    // Twice: the second call finds the global the first kept.
    EXPECT_EQ(quick.call(), general.call()) << c.name;
    EXPECT_EQ(quick.interp.depth, 0u) << c.name;
  }
}

// The step budget stops both forms at the same statement, from one step to
// more than the program needs.
TEST(CallPaths, StepBudgetsStopBothAtTheSameStatement) {
  const char* source =
      "INTEGER F(INTEGER n) [\n ANY h: F\n IF (n < 2) [ GIVE n ]\n GIVE @(n - 1) + @(n - 2)\n]\n"
      "ANY G(ANY a, ANY b) [\n ANY h: F\n GIVE @(a) - b\n]\n"
      "ANY Main() [\n ANY h: F\n INTEGER s: 0\n GRAB i IN 4 [ s: s + G(i, 1) ]\n GIVE s + @(6)\n]\n";
  Program quick(source, true), general(source, false);
  const std::string done = general.call();
  ASSERT_EQ(done.find("error"), std::string::npos) << done;
  bool stopped = false, finished = false;
  for (std::uint64_t limit = 1; limit < 400; ++limit) {
    std::string q = quick.call(limit), g = general.call(limit);
    ASSERT_EQ(q, g) << "limit " << limit;
    stopped |= q.find("error") != std::string::npos;
    finished |= q == done;
  }
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(finished);
}

// What a name refers to is read again on every call: a function replaced
// by another (of another count), by a value that is no function, or
// hidden by a local of its name.
TEST(CallPaths, RedefinedFunctionsAreCalledAsTheyNowAre) {
  for (bool quick : {true, false}) {
    SCOPED_TRACE(quick ? "quick" : "general");
    Program p("INTEGER F(INTEGER n) [ GIVE n + 1 ]\nANY Main() [\n ANY h: F\n GIVE @(1)\n]\n", quick);
    EXPECT_EQ(p.call(), "INTEGER 2");
    XProgram two = parse_or_fail("ANY F(ANY a, ANY b) [ GIVE a * b ]\n");
    ASSERT_TRUE(run_program(p.interp, two, p.host).has_value());
    EXPECT_EQ(p.call(), "error at line 4: `F` expects 2 argument(s), got 1");
    XProgram one = parse_or_fail("STRING F(ANY a) [ GIVE \"new \" + STRING(a) ]\n");
    ASSERT_TRUE(run_program(p.interp, one, p.host).has_value());
    EXPECT_EQ(p.call(), "STRING new 1");
    XProgram value = parse_or_fail("INTEGER F: 5\n");
    ASSERT_TRUE(run_program(p.interp, value, p.host).has_value());
    // h holds 5 as well: both forms call a value that is no function.
    std::string r = p.call();
    EXPECT_NE(r.find("not callable"), std::string::npos) << r;
  }
  // A local, or a method of THIS, of the function's name is what a call
  // by that name reaches.
  Program shadowed(
      "INTEGER F(INTEGER n) [ GIVE n ]\n"
      "ANY Local() [\n ANY F: 3\n GIVE F(1)\n]\n"
      "ANY Held() [\n ANY F: Twice\n GIVE F(4)\n]\n"
      "INTEGER Twice(INTEGER n) [ GIVE n * 2 ]\n"
      "ANY Main() [ GIVE [F(1), Held()] ]\n",
      true);
  EXPECT_EQ(shadowed.call(), "INDEX [1, 8]");
  EXPECT_NE(outcome_at_line(call_function(shadowed.interp, "Local", {}, shadowed.host)).find("not callable"),
            std::string::npos);
}

// One parsed program run by several interpreters, each with its own F: a
// name keeps the global it found only for its own interpreter, also when
// an interpreter is gone and another is made in its place.
TEST(CallPaths, SharedTreesFindEachInterpretersOwnGlobals) {
  XProgram shared = parse_or_fail("ANY Main() [ GIVE F(1) ]\n");
  auto make = [&](int add) {
    auto p = std::make_unique<Program>("INTEGER F(INTEGER n) [ GIVE n + " + std::to_string(add) + " ]\n", true);
    EXPECT_TRUE(run_program(p->interp, shared, p->host).has_value());
    return p;
  };
  auto call = [&](Program& p) { return outcome_at_line(call_function(p.interp, "Main", {}, p.host)); };
  auto a = make(10);
  auto b = make(20);
  EXPECT_EQ(call(*a), "INTEGER 11");
  EXPECT_EQ(call(*b), "INTEGER 21");
  EXPECT_EQ(call(*a), "INTEGER 11");
  a.reset();
  auto c = make(30);
  EXPECT_EQ(call(*c), "INTEGER 31");
  EXPECT_EQ(call(*b), "INTEGER 21");
  // One without F: the name is unknown there, whatever the others found.
  Program none("", true);
  ASSERT_TRUE(run_program(none.interp, shared, none.host).has_value());
  std::string missing = outcome_at_line(call_function(none.interp, "Main", {}, none.host));
  EXPECT_NE(missing.find("unknown name `F`"), std::string::npos) << missing;
  EXPECT_EQ(call(*c), "INTEGER 31");
}

// `local == NULL` (and !=, either way round) as a condition takes a quick
// path; as a value it takes the general one. Only NULL equals NULL.
TEST(CallPaths, NullTestsAgreeWithTheGeneralPath) {
  const char* const values[] = {"NULL", "0", "0.0", "FALSE", "TRUE", "\"\"", "\"NULL\"", "[]", "[NULL]", "{}", "Main"};
  const char* const tests[] = {"c == NULL", "c != NULL", "NULL == c", "NULL != c"};
  std::string source = "ANY Main() [ GIVE 0 ]\n";
  for (std::size_t t = 0; t < std::size(tests); ++t) {
    std::string id = std::to_string(t);
    source += "ANY Cond" + id + "(ANY c) [\n IF (" + tests[t] + ") [ GIVE TRUE ]\n GIVE FALSE\n]\n";
    source += "ANY Loop" + id + "(ANY c) [\n LOOP (" + tests[t] + ") [ GIVE TRUE ]\n GIVE FALSE\n]\n";
    source += "ANY Value" + id + "(ANY c) [ GIVE " + tests[t] + " ]\n";
    for (std::size_t v = 0; v < std::size(values); ++v)
      source += "ANY Of" + id + "_" + std::to_string(v) + "() [ GIVE [Cond" + id + "(" + values[v] + "), Loop" + id +
                "(" + values[v] + "), Value" + id + "(" + values[v] + ")] ]\n";
  }
  MockHost host;
  Interpreter interp("nulls.x");
  XProgram program = parse_or_fail(source);
  ASSERT_TRUE(run_program(interp, program, host).has_value());
  for (std::size_t t = 0; t < std::size(tests); ++t)
    for (std::size_t v = 0; v < std::size(values); ++v) {
      std::string r =
          outcome_at_line(call_function(interp, "Of" + std::to_string(t) + "_" + std::to_string(v), {}, host));
      bool is_null = std::string_view(values[v]) == "NULL";
      bool expected = (t % 2 == 0) == is_null;
      std::string b = expected ? "TRUE" : "FALSE";
      EXPECT_EQ(r, "INDEX [" + b + ", " + b + ", " + b + "]") << tests[t] << " with " << values[v];
    }
}

}  // namespace
}  // namespace zem_x::interp
