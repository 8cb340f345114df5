/*
 * Pins the script parser's behaviour mostly through text: source goes in, and either a tree dump
 * or a positioned error message comes out and is compared exactly. Corpus programs are checked
 * against golden files on disk, and small forms and faulty programs against literals in tables.
 * The remaining tests look at the parsed declarations directly, including who keeps them alive,
 * and at the nesting limit that stops deep input. The corpus test has a second mode, chosen by an
 * environment variable, in which it writes the golden files instead of comparing them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zem_x/parser.hpp"

namespace zem_x::parser {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings untouched on every platform, so goldens compare byte for byte. A
// file that cannot be opened yields an empty string, just like an empty file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Success and failure share one string. A failure starts with "error ", the prefix the corpus test
// searches for, and a program without statements dumps as an empty string.
std::string parse_dump(std::string_view src) {
  auto program = parse_program(src);
  if (!program) return "error " + xerror_display(program.error()) + "\n";
  return dump_program(*program);
}

// Every corpus program has a golden dump beside it. Set ZEM_UPDATE_GOLDENS=1
// to rewrite them after a deliberate change (and review the diff).
TEST(ParserGoldenTest, CorpusMatchesDumps) {
  fs::path dir = fs::path(ZEM_TEST_DATA) / "parser";
  // Only the presence of the variable counts, so setting it to 0 also turns rewriting on.
  bool update = std::getenv("ZEM_UPDATE_GOLDENS") != nullptr;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // The .tree goldens lie in the same directory, so they have to be skipped here along with
    // anything else that is not a source.
    if (entry.path().extension() != ".x") continue;
    ++count;
    fs::path golden = entry.path();
    // Changes the copy, not the entry: demo.x is paired with demo.tree.
    golden.replace_extension(".tree");
    std::string dump = parse_dump(read_file(entry.path()));
    if (update) {
      // Nothing is compared in this mode. If a source fails to parse, its error line is written as
      // the golden, and the next ordinary run then fails on the prefix check below even though the
      // texts match.
      std::ofstream(golden, std::ios::binary) << dump;
      continue;
    }
    // A missing golden ends the whole test at this source, whereas a mismatch in the next check is
    // recorded and the loop moves on.
    ASSERT_TRUE(fs::exists(golden)) << golden;
    EXPECT_EQ(dump, read_file(golden)) << "for " << entry.path().filename();
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" test. Corpus programs must therefore all be valid; faulty ones belong in the error
    // table further down.
    EXPECT_EQ(dump.rfind("error", 0), std::string::npos) << entry.path().filename() << ": " << dump;
  }
  // Fails if the directory held no .x source, which would otherwise pass without checking
  // anything.
  EXPECT_GT(count, 0);
}

// Each level of the tree is indented by two spaces, and @line:column marks a position. A binary
// node sits at its operator and a call at its opening bracket: in "(a + b) * c" the Mul is at 1:9
// and the Add at 1:4, and the brackets leave no node of their own.
TEST(ParserTest, SmallFormsDump) {
  struct Case {
    const char* src;
    const char* dump;
  };
  const Case cases[] = {
      {"", ""},
      {"# nothing\n", ""},
      {"(a + b) * c",
       "ExprStmt\n  Binary Mul @1:9\n    Binary Add @1:4\n      Name a @1:2\n      Name b @1:6\n    Name c @1:11\n"},
      {"CALL Jump()", "ExprStmt\n  Call @1:10\n    Name Jump @1:6\n    Args 0\n"},
      {"Jump()", "ExprStmt\n  Call @1:5\n    Name Jump @1:1\n    Args 0\n"},
      {"CREATE Enemy RIDE Actor [ ]", "ClassDecl Enemy RIDE Actor @1\n"},
      {"GRAB I IN L [ DISPLAY[I] ]", "Grab I @1\n  Name L @1:11\n  Body\n    Display @1\n      Name I @1:23\n"},
      {"IF (X) [ ] ELSE IF (Y) [ ] ELSE [ ]",
       "If @1\n  Branch\n    Name X @1:5\n    Then\n  Branch\n    Name Y @1:21\n    Then\n  Else\n"},
      {"GIVE\n5", "Give @1\nExprStmt\n  Integer 5 @2:1\n"},
      {"TAKE Physics, 'a.x'", "Take @1\n  Module Physics\n  File \"a.x\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dump(c.src), c.dump) << "source: " << c.src;
}

// Both the wording and the position are part of the contract. End of file is reported one column
// past the last character: "X: 1 +" has six characters and fails at 1:7. Some errors about a whole
// statement carry column 1 instead of the keyword's own column, as "  PUBLIC FLOAT X" shows with
// 1:1.
TEST(ParserTest, FaultyProgramsGiveExactErrors) {
  struct Case {
    const char* src;
    const char* error;
  };
  // 9223372036854775808 is one more than the largest signed 64-bit integer. After a final newline,
  // end of file counts as column 1 of the next line, which is why the unclosed blocks report 3:1.
  const Case cases[] = {
      // lexer errors come through unchanged
      {"S: \"open", "1:4: unterminated string"},
      {"N: 9223372036854775808", "1:4: integer too large"},
      {"IF (A = B) [ ]", "1:7: x assigns with ':' (e.g. `Score: Score + 1`); use '==' to compare"},
      {"X: 1;", "1:5: unexpected character ';'"},
      {"A & B", "1:3: unexpected character '&'"},
      // statements
      {"CREATE Jump() [\n  TAKE Physics\n]", "2:1: TAKE is only allowed at the top of a file"},
      {"TAKE Physics, 5", "1:15: TAKE expects a module name or a \"file.x\" path, found number 5"},
      {"BRING (", "1:7: TAKE expects a module name or a \"file.x\" path, found `(`"},
      {"CALL 5", "1:6: CALL expects a call, e.g. CALL Jump()"},
      {"  PUBLIC FLOAT X", "1:1: PUBLIC only works on class fields, inside `CREATE Name[ ... ]`"},
      {"EDIT FLOAT X", "1:1: EDIT only works on class fields, inside `CREATE Name[ ... ]`"},
      {"IF X [ ]", "1:4: expected `(` after IF, found name `X`"},
      {"IF (X [ ]", "1:9: expected an expression, found `]`"},
      {"IF (X) 5", "1:8: expected `[` to open a block, found number 5"},
      {"LOOP X", "1:6: expected `(` after LOOP, found name `X`"},
      {"GRAB I L [ ]", "1:8: expected IN, as in `GRAB Item IN Items[ ... ]`"},
      {"GRAB 5", "1:6: expected a loop variable name after GRAB, found number 5"},
      {"DISPLAY \"a\"", "1:9: expected `[` after DISPLAY, as in DISPLAY[\"Hello\"]"},
      {"DISPLAY[1, 2)", "1:13: expected closing bracket for DISPLAY, found `)`"},
      {"DISPLAY[1,]", "1:11: expected an expression, found `]`"},
      {"5: 3", "1:1: can only assign to a name, a field or an index"},
      {"F(): 3", "1:2: can only assign to a name, a field or an index"},
      {"CREATE 5", "1:8: expected a class or function name after CREATE, found number 5"},
      {"CREATE F(5) [ ]", "1:10: expected a type, found number 5"},
      {"CREATE F(INTEGER) [ ]", "1:17: expected a parameter name, found `)`"},
      {"CREATE F(a,) [ ]", "1:12: expected a type, found `)`"},
      {"CREATE F(a b", "1:13: expected `)` to close the parameter list, found end of file"},
      {"CREATE F(a", "1:11: expected a parameter name, found end of file"},
      {"CREATE F()", "1:11: expected `[` to open a block, found end of file"},
      {"CREATE F() [\n  X: 1\n", "3:1: unclosed block: expected `]`"},
      {"CREATE E RIDE [ ]", "1:15: expected a parent class after RIDE, found `[`"},
      {"CREATE E RIDE A", "1:16: expected `[` to open the class body, found end of file"},
      {"NEW A B(", "1:9: expected an expression, found end of file"},
      {"X: NEW 5", "1:8: expected a class name after NEW, found number 5"},
      // typed declarations
      {"INTEGER, FLOAT X", "1:17: a variable has exactly one type"},
      {"INTEGER, FLOAT X: 1", "1:17: a variable has exactly one type"},
      {"\nVOID X", "2:1: a variable cannot be VOID"},
      {"INTEGER, 5", "1:10: expected a type, found number 5"},
      {"INTEGER CREATE 5", "1:16: expected a name, found number 5"},
      // classes
      {"CREATE E [\n  EDIT INDEX L\n]",
       "2:1: EDIT fields must be STRING, INTEGER, FLOAT, BOOL or VECTOR; `L` is INDEX (use PUBLIC to show it "
       "read-only)"},
      {"CREATE E [ EDIT Enemy Target\n]",
       "1:1: EDIT fields must be STRING, INTEGER, FLOAT, BOOL or VECTOR; `Target` is Enemy (use PUBLIC to show it "
       "read-only)"},
      {"CREATE E [ EDIT ANY A\n]",
       "1:1: EDIT fields must be STRING, INTEGER, FLOAT, BOOL or VECTOR; `A` is ANY (use PUBLIC to show it read-only)"},
      {"CREATE E [\n  PUBLIC CREATE F() [ ]\n]",
       "2:17: PUBLIC goes in front of a field (`PUBLIC FLOAT Speed: 5.0`), not a method"},
      {"CREATE E [\n  PUBLIC INTEGER F() [ ]\n]", "2:1: PUBLIC goes in front of a field, not a method"},
      {"CREATE E [\n  EDIT 5\n]", "2:8: expected a field after EDIT, like `EDIT FLOAT Speed: 5.0`"},
      {"CREATE E [\n  X: 5\n]",
       "2:3: class bodies hold fields (`FLOAT Speed: 1.0`) and methods (`VOID CREATE Update()[ ]`), found name `X`"},
      {"CREATE E [\n  CREATE 7() [ ]", "2:10: expected a method name, found number 7"},
      {"CREATE Enemy [\n  FLOAT Speed\n", "3:1: unclosed class `Enemy`: expected `]`"},
      // expressions
      {"X: INTEGER", "1:4: expected an expression, found `INTEGER`"},
      {"X: INVOKE", "1:10: INVOKE needs what to spawn in parentheses, e.g. INVOKE(\"Sphere\")"},
      {"X: INVOKE 5", "1:11: INVOKE needs what to spawn in parentheses, e.g. INVOKE(\"Sphere\")"},
      {"INSTANTIATE", "1:12: INSTANTIATE needs what to spawn in parentheses, e.g. INSTANTIATE(\"Sphere\")"},
      {"F(1,)", "1:5: expected an expression, found `)`"},
      {"F(1", "1:4: expected `)` to close the argument list, found end of file"},
      {"X: [1, 2", "1:9: expected `]` to close the list, found end of file"},
      {"X: L[1", "1:7: expected `]` to close the index, found end of file"},
      {"X: (1 + 2", "1:10: expected `)`, found end of file"},
      {"X: {5: 1}", "1:5: expected an object key, found number 5"},
      {"X: {A 1}", "1:7: expected `:` after the object key, found number 1"},
      {"X: {A: 1 B: 2}", "1:10: expected `}` to close the object, found name `B`"},
      {"X: Obj.\n5", "2:1: expected a member name after `.`, found number 5"},
      {"X: 1 +", "1:7: expected an expression, found end of file"},
      {"]", "1:1: expected an expression, found `]`"},
      {"X: 2.0 +)", "1:9: expected an expression, found `)`"},
      {"X: ELSE", "1:4: expected an expression, found `ELSE`"},
  };
  for (const auto& c : cases) {
    auto program = parse_program(c.src);
    // Must be an ASSERT, since the checks after it read the error, which exists only when parsing
    // failed.
    ASSERT_FALSE(program.has_value()) << "source: " << c.src;
    EXPECT_EQ(xerror_display(program.error()), c.error) << "source: " << c.src;
    // The parser was handed bare text, so the error's source field has to stay empty.
    EXPECT_TRUE(program.error().source.empty());
  }
}

TEST(ParserTest, DeclarationsAreSharedAndKeepTheirParts) {
  auto program = parse_program("CREATE E RIDE A [\n  EDIT FLOAT S: 1.0\n  CREATE M() [ ]\n  INTEGER N() [ ]\n]");
  ASSERT_TRUE(program.has_value());
  // The pointer is obtained from the first statement, so it is not used again once the program is
  // cleared below.
  const auto* decl = (*program)[0].as<stmt::ClassDecl>();
  ASSERT_NE(decl, nullptr);
  EXPECT_EQ(decl->decl->name, "E");
  ASSERT_TRUE(decl->decl->parent.has_value());
  EXPECT_EQ(*decl->decl->parent, "A");
  ASSERT_EQ(decl->decl->fields.size(), 1u);
  EXPECT_EQ(decl->decl->fields[0].access, FieldAccess::Edit);
  EXPECT_EQ(decl->decl->fields[0].line, 2u);
  ASSERT_EQ(decl->decl->methods.size(), 2u);
  EXPECT_EQ(decl->decl->methods[0]->line, 3u);
  ASSERT_EQ(decl->decl->methods[1]->returns.size(), 1u);
  EXPECT_EQ(decl->decl->methods[1]->returns[0].kind, TypeKind::Integer);
  // Another holder (as the interpreter's tables will be) keeps the method alive.
  std::shared_ptr<const FunctionDecl> held = decl->decl->methods[0];
  // Destroys the statements, so reading the name afterwards depends on the share that held owns.
  program->clear();
  EXPECT_EQ(held->name, "M");
  EXPECT_EQ((*parse_program("X: 1")).front().line(), 1u);
}

// Without a limit, a recursive parser would use more stack with every level and could crash on
// such input. The helper repeats the opening and closing text around a middle: depth 2 with round
// brackets and "1" gives "X: ((1))". Prefix operators such as "-" pass an empty closing text.
TEST(ParserTest, NestingLimitFailsInsteadOfOverflowing) {
  auto nested = [](int depth, const char* open, const char* close, const char* middle) {
    std::string s = "X: ";
    for (int i = 0; i < depth; ++i) s += open;
    s += middle;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  // Within the limit everything parses.
  EXPECT_TRUE(parse_program(nested(kMaxNesting - 5, "(", ")", "1")).has_value());
  // Staying five levels below kMaxNesting leaves the exact boundary for these forms open.
  EXPECT_TRUE(parse_program(nested(kMaxNesting - 5, "[", "]", "1")).has_value());
  // Far beyond it, each nesting form fails cleanly with a positioned error.
  const std::string deep[] = {
      nested(5000, "(", ")", "1"),  nested(5000, "[", "]", "1"), nested(5000, "{A: ", "}", "1"),
      nested(5000, "F(", ")", "1"), nested(5000, "-", "", "1"),  nested(5000, "NOT ", "", "1"),
      nested(5000, "L[", "]", "1"),
  };
  // The expected text spells out 200, so a change to kMaxNesting has to be carried into these
  // strings too.
  for (const auto& src : deep) {
    auto program = parse_program(src);
    ASSERT_FALSE(program.has_value());
    EXPECT_EQ(program.error().message, "nesting too deep (more than 200 levels)");
    EXPECT_EQ(program.error().line, 1u);
    // The forms spend different numbers of characters on a level, two for "F(" and four for "{A:
    // ", so the exact column is left open and only has to lie beyond the first.
    EXPECT_GT(program.error().column, 1u);
  }
  // One block opens on each line, so the error line tells how deep the parser got: it gives up at
  // the 200th IF. The blocks are never closed, and the limit must be reported ahead of the
  // unclosed block.
  std::string blocks;
  for (int i = 0; i < 5000; ++i) blocks += "IF (A) [\n";
  auto program = parse_program(blocks);
  ASSERT_FALSE(program.has_value());
  EXPECT_EQ(program.error().message, "nesting too deep (more than 200 levels)");
  EXPECT_EQ(program.error().line, 200u);
}

}  // namespace
}  // namespace zem_x::parser
