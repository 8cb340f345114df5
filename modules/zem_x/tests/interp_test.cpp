// Host-facing operations and robustness of the interpreter.
#include <gtest/gtest.h>

#include <pthread.h>

#include "interp_support.hpp"

namespace zem_x::interp::testing {
namespace {

XProgram parse(std::string_view source) {
  auto p = parser::parse_program(source);
  EXPECT_TRUE(p.has_value()) << (p ? "" : xerror_display(p.error()));
  return p ? std::move(*p) : XProgram{};
}

struct Script {
  MockHost host;
  Interpreter interp{"script.x"};
  XProgram program;
  explicit Script(std::string_view source) : program(parse(source)) {
    auto r = run_program(interp, program, host);
    EXPECT_TRUE(r.has_value()) << (r ? "" : xerror_display(r.error()));
  }
};

// Resolves module calls ahead: one entry per module, reported with the
// module it was made for.
class ResolvingHost : public MockHost {
public:
  std::vector<std::string> resolved;
  const void* resolver() const override { return &kResolver; }
  const void* resolve_module(std::string_view module, std::string_view function) override {
    resolved.push_back(fmt::format("{}.{}", module, function));
    return module == "Time" ? &kTime : module == "Physics" ? &kPhysics : nullptr;
  }
  value::TextResult<XValue> call_resolved(const void* entry, std::string_view module, std::string_view function,
                                          std::span<const XValue>) override {
    lines.push_back(fmt::format("[{}] {}.{}", entry == &kTime ? "Time entry" : "Physics entry", module, function));
    return XValue::null();
  }

private:
  static constexpr char kResolver = 0, kTime = 0, kPhysics = 0;
};

TEST(Interpreter, CallSitesKeepWhatTheHostResolvedPerModule) {
  XProgram program = parse(R"(TAKE Time, Physics
CREATE Run() [
  GRAB m IN [Time, Physics, Time] [ m.Tick() ]
  Time.Now()
]
)");
  ResolvingHost host;
  Interpreter interp("script.x");
  ASSERT_TRUE(run_program(interp, program, host).has_value());
  ASSERT_TRUE(call_function(interp, "Run", {}, host).has_value());
  ASSERT_TRUE(call_function(interp, "Run", {}, host).has_value());
  // The loop's site names another module each time; Time.Now is resolved once.
  EXPECT_EQ(host.resolved, (std::vector<std::string>{"Time.Tick", "Physics.Tick", "Time.Tick", "Time.Now",
                                                     "Physics.Tick", "Time.Tick"}));
  const std::vector<std::string> run = {"[Time entry] Time.Tick", "[Physics entry] Physics.Tick",
                                        "[Time entry] Time.Tick", "[Time entry] Time.Now"};
  std::vector<std::string> twice = run;
  twice.insert(twice.end(), run.begin(), run.end());
  EXPECT_EQ(host.lines, twice);

  // The same tree run by a host that resolves nothing ignores the entries.
  MockHost plain;
  Interpreter other("other.x");
  ASSERT_TRUE(run_program(other, program, plain).has_value());
  ASSERT_TRUE(call_function(other, "Run", {}, plain).has_value());
  EXPECT_EQ(plain.lines, (std::vector<std::string>{"[host] Time.Tick()", "[host] Physics.Tick()", "[host] Time.Tick()",
                                                   "[host] Time.Now()"}));
}

// Math's and Rotation's members are kept by call sites too: a site that
// meets Math, Rotation and a host module in turn answers each (both
// built-in modules have an Angle), and an unknown member fails every time.
TEST(Interpreter, CallSitesKeepBuiltInMembersBesideHostEntries) {
  XProgram program = parse(R"(TAKE Time, Math, Rotation
ANY CREATE Run() [
  INDEX out: []
  GRAB m IN [Math, Time, Math, Rotation, Rotation, Math] [ out.Add(m.Angle(VECTOR(0, 0, 90), VECTOR(0, 90, 0))) ]
  GIVE out
]
ANY CREATE Bad() [ GIVE Math.Nope() ]
ANY CREATE BadTurn() [ GIVE Rotation.Nope() ]
)");
  ResolvingHost host;
  Interpreter interp("script.x");
  ASSERT_TRUE(run_program(interp, program, host).has_value());
  for (int round = 0; round < 2; ++round) {
    auto out = call_function(interp, "Run", {}, host);
    ASSERT_TRUE(out.has_value());
    // Between the vectors 90 degrees; between the two quarter turns 120.
    EXPECT_EQ(value::value_display(*out), "[90.0, NULL, 90.0, 119.99999999999999, 119.99999999999999, 90.0]");
    auto bad = call_function(interp, "Bad", {}, host);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "Math has no member `Nope`");
    auto bad_turn = call_function(interp, "BadTurn", {}, host);
    ASSERT_FALSE(bad_turn.has_value());
    EXPECT_EQ(bad_turn.error().message, "Rotation has no member `Nope`");
  }
  EXPECT_EQ(host.resolved, (std::vector<std::string>{"Time.Angle", "Time.Angle"}));
}

TEST(Interpreter, ClassesSortedByBytes) {
  Script s("CREATE Zed [ ]\nCREATE Alpha [ ]\nCREATE alpha [ ]\nCREATE Beta RIDE Alpha [ ]\n");
  EXPECT_EQ(classes_sorted(s.interp), (std::vector<std::string>{"Alpha", "Beta", "Zed", "alpha"}));
}

TEST(Interpreter, SeedIsOddAndStepsStartAtZero) {
  Interpreter a = interpreter_new("a.x");
  EXPECT_EQ(a.math.random & 1, 1u);
  EXPECT_EQ(a.steps, 0u);
  EXPECT_EQ(a.step_limit, 5'000'000u);
  EXPECT_EQ(a.source.view(), "a.x");
}

TEST(Interpreter, HostQuestionsAndSourceName) {
  Script s("INTEGER N: 3\nCREATE F() [ ]\nCREATE Base [ CREATE Hit() [ ] ]\nCREATE Kid RIDE Base [ ]\n");
  EXPECT_TRUE(has_function(s.interp, "F"));
  EXPECT_FALSE(has_function(s.interp, "N"));
  auto r = call_function(s.interp, "N", {}, s.host);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(xerror_display(r.error()), "script.x: no function `N`");
  auto kid = new_instance(s.interp, "Kid", {}, s.host);
  ASSERT_TRUE(kid.has_value());
  EXPECT_TRUE(instance_has_method(*kid, "Hit"));
  EXPECT_FALSE(instance_has_method(*kid, "Run"));
  EXPECT_FALSE(instance_has_method(XValue::integer(1), "Hit"));
  auto bad = call_method(s.interp, XValue::integer(1), "Hit", {}, s.host);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "call_method on a non-instance");
}

TEST(Interpreter, HostCallsPassArgumentsAndConvert) {
  Script s("FLOAT CREATE Half(FLOAT x) [ GIVE x / 2 ]\nCREATE P [ INTEGER V: 1\n CREATE New(INTEGER v) [ V: v ] ]\n");
  auto r = call_function(s.interp, "Half", {XValue::integer(3)}, s.host);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->as_float(), 1.5);
  auto p = new_instance(s.interp, "P", {XValue::integer(9)}, s.host);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(value::get_instance_field(*p->as_instance(), "V")->as_integer(), 9);
}

TEST(EditFields, MainClassChainAndLiterals) {
  XProgram program = parse(R"(
CREATE Actor [
  EDIT FLOAT Hp: 10
  PUBLIC STRING Name: "a"
  INTEGER Secret: 2.5
]
CREATE Player RIDE Actor [
  EDIT FLOAT Speed: 45
  EDIT INTEGER Hp: -3
  EDIT VECTOR Home: VECTOR(1, -2, 3.5)
  EDIT VECTOR Other: VECTOR(1, 2)
  EDIT BOOL On: TRUE
  PUBLIC INDEX L: [1]
  EDIT FLOAT Computed: 1 + 2
]
CREATE Apple [ EDIT INTEGER X: 1 ]
)");
  auto fields = edit_fields(program, "player");
  std::vector<std::string> got;
  for (const auto& f : fields)
    got.push_back(fmt::format("{} {} {} {}", f.name.view(), type_text(f.type), value::value_display(f.value),
                              static_cast<int>(f.access)));
  EXPECT_EQ(got,
            (std::vector<std::string>{"Hp INTEGER -3 2", "Name STRING a 1", "Secret INTEGER 0 0", "Speed FLOAT 45.0 2",
                                      "Home VECTOR (1.0, -2.0, 3.5) 2", "Other VECTOR (0.0, 0.0, 0.0) 2",
                                      "On BOOL TRUE 2", "L INDEX [] 1", "Computed FLOAT 0.0 2"}));
  // Without a matching name the first class in byte order is the main one.
  auto first = edit_fields(program, "nothing");
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].name.view(), "Hp");
  EXPECT_TRUE(edit_fields(parse("INTEGER X: 1\n"), "x").empty());
}

TEST(Interpreter, StateSurvivesErrors) {
  Script s(
      "INTEGER Count: 0\nCREATE Bump() [\n Count: Count + 1\n GIVE Nope\n]\nINTEGER CREATE Get() [ GIVE Count ]\n");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(call_function(s.interp, "Bump", {}, s.host).has_value());
  EXPECT_EQ(s.interp.depth, 0u);
  EXPECT_EQ(call_function(s.interp, "Get", {}, s.host)->as_integer(), 3);
}

// Names looked up before a global of that name exists (missing ones and
// built-ins) find the global once a later program declares it.
TEST(Interpreter, GlobalsDeclaredLaterAreFound) {
  Script s(
      "ANY UseHelper() [ GIVE Helper(2) ]\n"
      "ANY ReadLater() [ GIVE Later ]\n"
      "ANY Size() [ GIVE LENGTH([1, 2, 3]) ]\n");
  auto call = [&](std::string_view name) {
    auto r = call_function(s.interp, name, {}, s.host);
    return r ? value::value_display(*r) : xerror_display(r.error());
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_NE(call("UseHelper").find("Helper"), std::string::npos) << call("UseHelper");
    EXPECT_NE(call("ReadLater").find("Later"), std::string::npos) << call("ReadLater");
    EXPECT_EQ(call("Size"), "3");
  }
  XProgram later = parse(
      "ANY Helper(x) [ GIVE x * 10 ]\n"
      "STRING Later: \"here\"\n"
      "ANY LENGTH(x) [ GIVE \"own\" ]\n");
  ASSERT_TRUE(run_program(s.interp, later, s.host).has_value());
  EXPECT_EQ(call("UseHelper"), "20");
  EXPECT_EQ(call("ReadLater"), "here");
  EXPECT_EQ(call("Size"), "own");
}

// Steps are counted exactly whatever shape a statement has, also across the
// points where the collector is asked (every 64 steps): a budget one step
// short stops the same program with the budget's error.
TEST(Interpreter, StepsCountedExactlyForEveryAssignmentShape) {
  Script s(
      "ANY Count(INTEGER n) [\n"
      "  INTEGER i: 0\n"
      "  INTEGER j: 0\n"
      "  INDEX list: [5, 6]\n"
      "  FLOAT f: 1.0\n"
      "  LOOP (i < n) [\n"
      "    i: i + 1\n"
      "    j: i\n"
      "    j: list[0]\n"
      "    list[0]: j\n"
      "    f: f * 1.5\n"
      "    list[1]: list[0]\n"
      "    IF (TRUE) [ ANY k: list[1]\n INTEGER m: k ]\n"
      "  ]\n"
      "  GIVE i\n"
      "]\n");
  for (std::int64_t n : {0, 1, 15, 16, 17, 40, 100}) {
    // Four declarations, the LOOP, then per pass its check, six
    // assignments and the IF with its two declarations, then the GIVE.
    std::uint64_t steps = 4 + 1 + static_cast<std::uint64_t>(n) * 10 + 1;
    s.interp.step_limit = steps;
    auto done = call_function(s.interp, "Count", {XValue::integer(n)}, s.host);
    ASSERT_TRUE(done.has_value()) << n << ": " << xerror_display(done.error());
    EXPECT_EQ(done->as_integer(), n);
    EXPECT_EQ(s.interp.steps, steps) << n;
    s.interp.step_limit = steps - 1;
    auto stopped = call_function(s.interp, "Count", {XValue::integer(n)}, s.host);
    ASSERT_FALSE(stopped.has_value()) << n;
    EXPECT_NE(stopped.error().message.find("ran too long"), std::string::npos) << stopped.error().message;
  }
}

// A GIVE outside functions whose call fails its result check holds nothing
// afterwards.
TEST(Interpreter, FailedTopLevelGiveKeepsNothing) {
  for (std::string_view source : {"INTEGER, INTEGER CREATE F() [ GIVE [1], {a: [2]} ]\nGIVE F()\n",
                                  "VOID CREATE F() [ GIVE [[1]] ]\nGIVE F()\n"}) {
    MockHost host;
    Interpreter interp("script.x");
    XProgram program = parse(source);
    EXPECT_FALSE(run_program(interp, program, host).has_value()) << source;
    EXPECT_EQ(interp.tracked_records(), 0u) << source;
  }
}

// The text with every @ replaced.
std::string fill_in(std::string_view text, std::string_view with) {
  std::string out;
  for (char ch : text) {
    if (ch == '@')
      out.append(with);
    else
      out.push_back(ch);
  }
  return out;
}

// A GRAB over a count makes its numbers in the loop variable's place; it
// must run every body as a GRAB over the same numbers in a list does.
TEST(Interpreter, CountedGrabAgreesWithGrabOverAList) {
  struct Case {
    const char* name;
    const char* body;  // @ stands for what is grabbed: 4 or [0, 1, 2, 3]
  };
  const Case cases[] = {
      {"skip, exit and a loop variable given another value",
       "INDEX seen: []\n GRAB i IN @ [\n IF (i == 1) [ SKIP ]\n IF (i == 3) [ EXIT ]\n seen.Add(i)\n i: \"x\"\n ]\n"
       " GIVE seen"},
      {"give from the body", "GRAB i IN @ [ IF (i == 2) [ GIVE i * 10 ] ]\n GIVE -1"},
      {"nested, one statement each", "INTEGER t: 0\n GRAB i IN @ [ GRAB j IN @ [ t: t + i * j ] ]\n GIVE t"},
      {"body declaring a variable",
       "INDEX out: []\n GRAB i IN @ [\n INTEGER twice: i * 2\n out.Add(twice)\n ]\n GIVE out"},
      {"the variable after the loop", "ANY i: \"outer\"\n GRAB i IN @ [ i: i + 1 ]\n GIVE i"},
      {"failing body", "GRAB i IN @ [ INTEGER q: 6 / (2 - i) ]\n GIVE 0"},
  };
  for (const Case& c : cases) {
    std::string counted = fill_in(c.body, "4"), listed = fill_in(c.body, "[0, 1, 2, 3]");
    Script s("ANY Counted() [\n " + counted + "\n]\nANY Listed() [\n " + listed + "\n]\n");
    auto outcome = [&](std::string_view name) {
      auto r = call_function(s.interp, name, {}, s.host);
      return r ? value::value_display(*r) : "error: " + r.error().message;
    };
    EXPECT_EQ(outcome("Counted"), outcome("Listed")) << c.name;
    EXPECT_EQ(s.interp.depth, 0u) << c.name;
  }
  Script none("INTEGER CREATE None() [\n INTEGER n: 0\n GRAB i IN 0 [ n: n + 1 ]\n GIVE n\n]\n");
  EXPECT_EQ(call_function(none.interp, "None", {}, none.host)->as_integer(), 0);
}

// list.Add(x) and LENGTH(x) of a local variable run without finding the
// method or built-in by name; they must give what the same calls on a
// global give, errors included.
TEST(Interpreter, AddAndLengthOfLocalsAgreeWithTheGeneralPath) {
  struct Case {
    const char* start;  // the variable's first value
    const char* body;   // @ stands for the variable
  };
  const Case cases[] = {
      {"[1]", "@.Add(2)\n @.Add([3])\n GIVE [LENGTH(@), @]"},
      {"[]", "GIVE @.Add(5)"},
      {"[1, 2]", "GRAB x IN @ [ @.Add(x * 10) ]\n GIVE @"},
      {"[1]", "@.Add(1 / 0)\n GIVE @"},
      {"\"ab\"", "GIVE LENGTH(@)"},
      {"\"ab\"", "@.Add(1)\n GIVE 0"},
      {"{k: 1}", "@.Add(1)\n GIVE 0"},
      {"{k: 1}", "GIVE LENGTH(@)"},
      {"NULL", "GIVE LENGTH(@)"},
      {"7", "GIVE LENGTH(@)"},
  };
  for (const Case& c : cases) {
    Script s(std::string("ANY G: NULL\nANY Local() [\n ANY l: ") + c.start + "\n " + fill_in(c.body, "l") +
             "\n]\nANY Global() [\n G: " + c.start + "\n " + fill_in(c.body, "G") + "\n]\n");
    auto outcome = [&](std::string_view name) {
      auto r = call_function(s.interp, name, {}, s.host);
      return r ? value::value_display(*r) : "error: " + r.error().message;
    };
    EXPECT_EQ(outcome("Local"), outcome("Global")) << c.start << " / " << c.body;
  }
}

// Calls whose arguments call nothing fill the callee's frame as they go;
// a wrong count is still reported after every argument is evaluated, and
// arguments are converted or refused as on any call.
TEST(Interpreter, CallsCheckTheirArgumentsAsEveryCallDoes) {
  Script s(
      "INTEGER F(INTEGER n) [ GIVE n ]\n"
      "FLOAT G(FLOAT x, INDEX l) [ GIVE x + LENGTH(l) ]\n"
      "ANY More() [ GIVE F(1, 2) ]\n"
      "ANY Fewer() [ GIVE F() ]\n"
      "ANY FailingArgument() [\n INTEGER z: 0\n GIVE F(1, 1 / z)\n]\n"
      "ANY Converted() [\n INDEX l: [1]\n GIVE G(2, l)\n]\n"
      "ANY Refused() [\n INDEX l: [1]\n GIVE G(l, l)\n]\n");
  auto outcome = [&](std::string_view name) {
    auto r = call_function(s.interp, name, {}, s.host);
    return r ? value::xvalue_type_name(*r) + " " + value::value_display(*r) : "error: " + r.error().message;
  };
  EXPECT_EQ(outcome("More"), "error: `F` expects 1 argument(s), got 2");
  EXPECT_EQ(outcome("Fewer"), "error: `F` expects 1 argument(s), got 0");
  EXPECT_EQ(outcome("FailingArgument"), "error: division by zero");
  EXPECT_EQ(outcome("Converted"), "FLOAT 3.0");
  std::string refused = outcome("Refused");
  EXPECT_NE(refused.find("x"), std::string::npos) << refused;
  EXPECT_NE(refused.find("FLOAT"), std::string::npos) << refused;
  EXPECT_EQ(s.interp.depth, 0u);
}

// Frames grow as functions declare more variables than they first had room
// for, also while a caller's frame is in use: every variable keeps its value.
TEST(Interpreter, VariablesKeepTheirValuesAsFramesGrow) {
  std::string body = " INTEGER v0: n\n";
  for (int i = 1; i < 40; ++i) body += " INTEGER v" + std::to_string(i) + ": v" + std::to_string(i - 1) + " + 1\n";
  Script s("INTEGER CREATE Many(INTEGER n) [\n" + body +
           " IF (n > 0) [ GIVE Many(n - 1) + v39 - v0 ]\n GIVE v39 - v0\n]\n");
  // Each of the 6 calls adds 39.
  EXPECT_EQ(call_function(s.interp, "Many", {XValue::integer(5)}, s.host)->as_integer(), 6 * 39);

  // Declarations that copy a local or an element while the frame grows:
  // each copy of a text holds its storage, so a copy read from where a
  // variable was before the frame moved shows up (under the sanitizer).
  std::string copies = " INDEX l: [s]\n ANY w0: l[0]\n";
  for (int i = 1; i < 40; ++i) copies += " ANY w" + std::to_string(i) + ": w" + std::to_string(i - 1) + "\n";
  Script t("STRING Copies(STRING s) [\n" + copies + " GIVE w39 + w20 + w0\n]\n");
  auto joined = call_function(t.interp, "Copies", {XValue::string("ab")}, t.host);
  ASSERT_TRUE(joined.has_value()) << xerror_display(joined.error());
  EXPECT_EQ(joined->as_string().view(), "ababab");
}

// Faults that must end in an XError rather than a crash or a hang.
TEST(Robustness, HostileProgramsFailCleanly) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      // A chain of lists millions deep is built, shown and freed.
      {"ANY L: []\nGRAB I IN 100000 [ L: [L] ]\nDISPLAY(LENGTH(STRING(L)))\nGIVE Nope\n", "unknown name `Nope`"},
      // Doubling a text or a list stops at the size limit.
      {"STRING S: \"ab\"\nLOOP (TRUE) [ S: S + S ]\n", "STRING is too large"},
      {"STRING S: \"abcd\"\nLOOP (TRUE) [ S: S.Replace(\"\", S) ]\n", "STRING is too large"},
      // GRAB over a huge count starts at once and runs into the step budget.
      {"GRAB I IN 9223372036854775807 [ ]\n", "script ran too long without returning (infinite LOOP?)"},
      // A 16 MiB text: GRAB takes its characters one at a time, Split refuses
      // to make sixteen million pieces.
      {"STRING S: \"ab\"\nGRAB I IN 23 [ S: S + S ]\nGRAB C IN S [ ]\n",
       "script ran too long without returning (infinite LOOP?)"},
      {"STRING S: \"ab\"\nGRAB I IN 23 [ S: S + S ]\nANY P: S.Split(\"\")\n", "INDEX is too large"},
      // A constructor that builds its own class through an initialiser.
      {"CREATE A [ ANY Me: NEW A() ]\nNEW X A\n", "too much recursion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    MockHost host;
    Interpreter interp("h.x");
    interp.step_limit = 250'000;  // enough for every case, quick in Debug builds
    XProgram program = parse(c.source);
    auto r = run_program(interp, program, host);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

// A sum of 200,000 terms nests as deep as it is long: evaluating it stops
// with an error, and freeing its syntax tree does not recurse.
TEST(Robustness, VeryLongOperatorChain) {
  std::string source = "INTEGER X: 1";
  for (int i = 0; i < 200000; ++i) source += " + 1";
  source += "\n";
  MockHost host;
  Interpreter interp("long.x");
  {
    XProgram program = parse(source);
    auto r = run_program(interp, program, host);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "too much recursion");
  }
  EXPECT_EQ(interp.depth, 0u);
}

// 200 nested x calls, each evaluating an expression nested as deep as the
// parser allows, either run or stop with "too much recursion": never crash.
TEST(Robustness, DeepCallsWithDeepExpressions) {
  std::string nested = "n";
  for (int i = 0; i < 190; ++i) nested = "(" + nested + " + 0)";
  std::string source =
      "ANY Deep(INTEGER n) [\n IF (n == 0) [ GIVE 0 ]\n GIVE Deep(" + nested + " - 1) + 1\n]\nDISPLAY(Deep(199))\n";
  MockHost host;
  Interpreter interp("deep.x");
  XProgram program = parse(source);
  auto r = run_program(interp, program, host);
  if (r) {
    EXPECT_EQ(host.lines, std::vector<std::string>{"199"});
  } else {
    EXPECT_EQ(r.error().message, "too much recursion");
  }
  EXPECT_EQ(interp.depth, 0u);
}

// The three common cycles: a list holding itself, two objects pointing at
// each other, and an object storing its own bound method as a callback.
constexpr std::string_view kCycles =
    "CREATE Enemy [ ANY OnHit: NULL\n CREATE New() [ OnHit: Hit ]\n CREATE Hit() [ ] ]\n"
    "ANY Make(INTEGER n) [\n"
    "  GRAB i IN n [\n"
    "    INDEX l: [i]\n    l.Add(l)\n"
    "    OBJECT a: {}\n    OBJECT b: {Other: a}\n    a.Other: b\n"
    "    ANY e: NEW Enemy()\n"
    "  ]\n"
    "]\n"
    "ANY Keep() [ INDEX l: [7]\n l.Add(l)\n GIVE l ]\n"
    "INDEX Kept: [1]\nKept.Add(Kept)\n"
    "ANY ShowKept() [ DISPLAY(Kept) ]\n";

TEST(CycleCollector, FreesUnreachableCyclesAndKeepsHeldOnes) {
  Script s(kCycles);
  std::size_t base = s.interp.tracked_records();
  auto held = call_function(s.interp, "Keep", {}, s.host);
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(call_function(s.interp, "Make", {XValue::integer(1000)}, s.host).has_value());
  // Each round leaves four records behind as cycles; only a collection
  // frees them.
  EXPECT_GE(s.interp.tracked_records(), base + 1000);
  EXPECT_GE(s.interp.collect_cycles(), 4000u);
  EXPECT_EQ(s.interp.tracked_records(), base + 1);
  // What the host and the globals hold survives, cycles included.
  EXPECT_EQ(value::value_display(*held), "[7, [...]]");
  ASSERT_TRUE(call_function(s.interp, "ShowKept", {}, s.host).has_value());
  EXPECT_EQ(s.host.lines.back(), "[1, [...]]");
}

TEST(CycleCollector, RunsWhileScriptsMakeRecords) {
  Script s(kCycles);
  // Far more cycles than one collection's threshold: the collector runs on
  // its own at statements and keeps the number of records bounded.
  ASSERT_TRUE(call_function(s.interp, "Make", {XValue::integer(60000)}, s.host).has_value());
  EXPECT_LT(s.interp.tracked_records(), 120000u);
}

// A game calls into the script once a frame, and each call is short: the
// cycles it leaves are collected across calls too, whatever their kind.
TEST(CycleCollector, RunsAcrossManyShortHostCalls) {
  struct Case {
    const char* name;
    const char* source;
  };
  const Case cases[] = {
      {"list holding itself", "ANY Make(INTEGER n) [ GRAB i IN n [ INDEX l: [i]\n l.Add(l) ] ]\n"},
      {"object pair", "ANY Make(INTEGER n) [ GRAB i IN n [ OBJECT a: {}\n OBJECT b: {Other: a}\n a.Other: b ] ]\n"},
      {"bound method",
       "CREATE Enemy [ ANY OnHit: NULL\n CREATE New() [ OnHit: Hit ]\n CREATE Hit() [ ] ]\n"
       "ANY Make(INTEGER n) [ GRAB i IN n [ ANY e: NEW Enemy() ] ]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s(c.source);
    // 40,000 cycles, ten per call: twice the records one collection waits for.
    for (int frame = 0; frame < 4000; ++frame)
      ASSERT_TRUE(call_function(s.interp, "Make", {XValue::integer(10)}, s.host).has_value());
    EXPECT_LT(s.interp.tracked_records(), 25'000u);
    EXPECT_GT(s.interp.collect_cycles(), 0u);
    EXPECT_EQ(s.interp.tracked_records(), 0u);
  }
}

// On a thread with a small stack a deep program must either finish with the
// right result or stop with the clean error before the stack runs out; which
// one depends on how large the compiler makes each native frame. Either way
// nothing crashes and the interpreter is left usable.
TEST(Robustness, SmallThreadStackStopsCleanly) {
  struct Job {
    std::string message;
    std::vector<std::string> lines;
    std::uint32_t depth = 1;
    std::string after;
  } job;
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    std::string nested = "n";
    for (int i = 0; i < 150; ++i) nested = "(" + nested + " + 0)";
    std::string source =
        "ANY Deep(INTEGER n) [\n IF (n == 0) [ GIVE 0 ]\n GIVE Deep(" + nested + " - 1) + 1\n]\nDISPLAY(Deep(199))\n";
    auto program = parser::parse_program(source);
    if (!program) return nullptr;
    MockHost host;
    Interpreter interp("small.x");
    auto r = run_program(interp, *program, host);
    j->message = r ? "ran" : r.error().message;
    j->lines = host.lines;
    j->depth = interp.depth;
    j->after = result_text(call_function(interp, "Deep", {XValue::integer(3)}, host));
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1536 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (job.message == "ran")
    EXPECT_EQ(job.lines, std::vector<std::string>{"199"});
  else
    EXPECT_EQ(job.message, "too much recursion");
  EXPECT_EQ(job.depth, 0u);
  EXPECT_EQ(job.after, "3");
}

}  // namespace
}  // namespace zem_x::interp::testing
