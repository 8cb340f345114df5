// The syntax tree of one x source file: plain data built once by the parser
// and walked by the interpreter. Class and function declarations are shared
// so the interpreter's tables (and function values) can hold them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zem_x/error.hpp"
#include "zem_x/text.hpp"

namespace zem_x {

struct Expr;
struct Stmt;
namespace interp {
struct Frame;
namespace detail {
struct Engine;
struct Number;
enum class Flow : std::uint8_t;
}  // namespace detail
}  // namespace interp
namespace value {
class XValue;
}

// How the interpreter runs a node: a routine chosen once from the node's
// shape (its kind, and which of its names are local variables), so running
// it repeats no shape tests. Set when the parser finishes a tree; a tree
// made otherwise gets them as its nodes are first run.
using ExprRun = bool (*)(const Expr&, interp::detail::Engine&, interp::Frame&, value::XValue&);
using StmtRun = interp::detail::Flow (*)(const Stmt&, interp::detail::Engine&, interp::Frame&);
// For expressions whose value may be an INTEGER found without evaluating
// anything (literals, local variables, list elements and +, -, * of them):
// finds it, or gives false when it is not an INTEGER there.
using IntRun = bool (*)(const Expr&, interp::Frame&, std::int64_t&);
// The same for INTEGERs and FLOATs alike (float literals and unary minus
// included): finds the number, or gives false when it is no number there or
// the general path must decide (an INTEGER division by zero).
using NumRun = bool (*)(const Expr&, interp::Frame&, interp::detail::Number&);
// For comparisons of such operands: 1 or 0 when both are numbers there,
// -1 otherwise (the comparison then takes the general path).
using TruthRun = int (*)(const Expr&, interp::Frame&);
// Frees a subexpression without recursing along chains of operators, so an
// expression such as a sum of a million terms is freed safely.
struct ExprDelete {
  void operator()(Expr* e) const;
};
using ExprBox = std::unique_ptr<Expr, ExprDelete>;
using Block = std::vector<Stmt>;

enum class UnaryOp : std::uint8_t { Neg, Not };
enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div, Rem, Eq, Ne, Lt, Gt, Le, Ge, And, Or };
// "Add", "Sub", ... as the interpreter names operators in its errors.
std::string_view binary_op_name(BinaryOp op);

enum class ExprKind : std::uint8_t {
  Integer,
  Float,
  String,
  Bool,
  Null,
  This,
  Name,
  List,
  Object,
  Unary,
  Binary,
  Call,
  Member,
  Index,
  New,
  TypeCall,
  Spawn,
  Exist,
};

// Where the local variable a name refers to sits in its frame's list of
// variables. Every call of a function lays its scopes out the same way, so
// the parser fixes this once for each name: a position, or that no local
// variable of that function can have the name (it is then a field of THIS,
// a global or a built-in). Trees not made by the parser stay unknown and
// are looked up by name.
class LocalSlot {
public:
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
  static constexpr std::uint32_t kNotLocal = 0xFFFFFFFEu;
  std::uint32_t get() const { return at_; }
  // The storage of the name's text, which the variable in the slot shares
  // when it is the one the parser placed there.
  const char* text() const { return text_; }
  // Set by the parser before the tree is shared.
  void set(std::uint32_t at, const char* text) const {
    at_ = at;
    text_ = text;
  }

private:
  mutable std::uint32_t at_ = kUnknown;
  mutable const char* text_ = nullptr;
};

// A fact about a node that the parser fixes before the tree is shared;
// `Otherwise` holds for trees made otherwise, and is the safe answer.
template <bool Otherwise>
class ParserFlag {
public:
  bool get() const { return value_; }
  void set(bool value) const { value_ = value; }

private:
  mutable bool value_ = Otherwise;
};

// Whether running a block needs a scope of its own: only a block with
// declarations directly in it does (nested blocks open their own).
using ScopeNeed = ParserFlag<true>;
// Whether a declaration's name is known to be new in its block, so running
// it need not look for an earlier one there.
using FreshName = ParserFlag<false>;

namespace expr {
struct Integer {
  std::int64_t value;
};
struct Float {
  double value;
};
struct String {
  SharedText text;
};
struct Bool {
  bool value;
};
struct Null {};
struct This {};
// The global a name was last found as, kept for the interpreter that found
// it (interpreters are numbered, never reusing a number): globals are never
// removed and never move, so a name is looked up once per interpreter, and
// only what the global holds is read on every use.
class GlobalCache {
public:
  GlobalCache() = default;
  // A copied tree starts without it.
  GlobalCache(const GlobalCache&) {}
  GlobalCache& operator=(const GlobalCache&) { return *this; }
  // The global kept for that interpreter, or null.
  const void* get(std::uint64_t interpreter) const { return interpreter == owner_ ? global_ : nullptr; }
  void set(std::uint64_t interpreter, const void* global) const {
    owner_ = interpreter;
    global_ = global;
  }

private:
  mutable std::uint64_t owner_ = 0;
  mutable const void* global_ = nullptr;
};
struct Name {
  SharedText name;
  LocalSlot slot;
  GlobalCache global;
};
struct List {
  std::vector<Expr> items;
};
struct ObjectEntry;
struct Object {
  std::vector<ObjectEntry> entries;
};
struct Unary {
  UnaryOp op;
  ExprBox operand;
};
struct Binary {
  BinaryOp op;
  ExprBox left;
  ExprBox right;
};
struct Call {
  ExprBox callee;
  std::vector<Expr> args;
};
// What a host resolved for a Module.Function call site, kept for the next
// call (see ScriptHost::resolve_module).
struct HostCallSite {
  const void* resolver = nullptr;
  SharedText module;
  const void* entry = nullptr;
  // A class (declaration, without a parent) whose methods were seen to
  // declare no field or method named like the site's module: from its
  // methods the name is then a global without testing them again.
  const void* unshadowed_in = nullptr;
};
// Made at a site's first host call. One pointer, so that member nodes (and
// every expression with them) stay as small as the parser's recursion on a
// small stack needs; a copied tree starts without it.
class HostCallCache {
public:
  HostCallCache() = default;
  HostCallCache(const HostCallCache&) {}
  HostCallCache& operator=(const HostCallCache&) { return *this; }
  HostCallCache(HostCallCache&&) noexcept = default;
  HostCallCache& operator=(HostCallCache&&) noexcept = default;
  HostCallSite& site() const {
    if (!site_) site_ = std::make_unique<HostCallSite>();
    return *site_;
  }

private:
  mutable std::unique_ptr<HostCallSite> site_;
};
struct Member {
  ExprBox target;
  SharedText name;
  HostCallCache host_call;
};
struct Index {
  ExprBox target;
  ExprBox index;
};
struct New {
  SharedText class_name;
  std::vector<Expr> args;
};
struct TypeCall {
  DeclaredType type;
  std::vector<Expr> args;
};
struct Spawn {
  bool invoke;
  std::vector<Expr> args;
};
struct Exist {
  ExprBox operand;
};
}  // namespace expr

// Alternatives are in ExprKind order, so node.index() is the kind number.
struct Expr {
  using Node = std::variant<expr::Integer, expr::Float, expr::String, expr::Bool, expr::Null, expr::This, expr::Name,
                            expr::List, expr::Object, expr::Unary, expr::Binary, expr::Call, expr::Member, expr::Index,
                            expr::New, expr::TypeCall, expr::Spawn, expr::Exist>;
  Node node;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  mutable ExprRun run = nullptr;
  mutable IntRun int_run = nullptr;
  mutable NumRun num_run = nullptr;
  mutable TruthRun truth_run = nullptr;

  ExprKind kind() const { return static_cast<ExprKind>(node.index()); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
};

namespace expr {
struct ObjectEntry {
  SharedText key;
  Expr value;
};
}  // namespace expr

enum class FieldAccess : std::uint8_t { Private, Public, Edit };

struct Param {
  DeclaredType type;
  SharedText name;
};

struct FunctionDecl {
  SharedText name;
  std::vector<Param> params;
  std::vector<DeclaredType> returns;  // empty for plain CREATE or VOID alone
  Block body;
  std::uint32_t line = 0;
  ScopeNeed body_scope;
};

struct FieldDecl {
  FieldAccess access = FieldAccess::Private;
  DeclaredType type;
  SharedText name;
  std::optional<Expr> init;
  std::uint32_t line = 0;
};

struct ClassDecl {
  SharedText name;
  std::optional<SharedText> parent;
  std::vector<FieldDecl> fields;
  std::vector<std::shared_ptr<const FunctionDecl>> methods;
  std::uint32_t line = 0;
};

struct TakeItem {
  bool is_file = false;
  SharedText name;
};

struct IfBranch;

enum class StmtKind : std::uint8_t {
  Take,
  ClassDecl,
  FunctionDecl,
  VarDecl,
  Assign,
  If,
  Loop,
  Grab,
  Give,
  Exit,
  Skip,
  Display,
  Wait,
  NewInstance,
  ExprStmt,
};

namespace stmt {
struct Take {
  std::vector<TakeItem> items;
  std::uint32_t line;
};
struct ClassDecl {
  std::shared_ptr<const zem_x::ClassDecl> decl;
};
struct FunctionDecl {
  std::shared_ptr<const zem_x::FunctionDecl> decl;
  FreshName fresh;
};
struct VarDecl {
  DeclaredType type;
  SharedText name;
  std::optional<Expr> init;
  std::uint32_t line;
  FreshName fresh;
};
struct Assign {
  Expr target;
  Expr value;
  std::uint32_t line;
};
struct If {
  std::vector<IfBranch> branches;
  std::optional<Block> else_body;
  std::uint32_t line;
  ScopeNeed else_scope;
};
struct Loop {
  Expr cond;
  Block body;
  std::uint32_t line;
  ScopeNeed body_scope;
};
struct Grab {
  SharedText var;
  Expr iterable;
  Block body;
  std::uint32_t line;
  ScopeNeed body_scope;
};
struct Give {
  std::vector<Expr> values;
  std::uint32_t line;
};
struct Exit {
  std::uint32_t line;
};
struct Skip {
  std::uint32_t line;
};
struct Display {
  std::vector<Expr> values;
  std::uint32_t line;
};
struct Wait {
  Expr seconds;
  std::uint32_t line;
};
struct NewInstance {
  SharedText instance;
  SharedText class_name;
  std::vector<Expr> args;
  std::uint32_t line;
  DeclaredType type;  // the class, as the instance variable's declared type
  FreshName fresh;
};
struct ExprStmt {
  Expr expr;
};
}  // namespace stmt

// Alternatives are in StmtKind order.
struct Stmt {
  using Node = std::variant<stmt::Take, stmt::ClassDecl, stmt::FunctionDecl, stmt::VarDecl, stmt::Assign, stmt::If,
                            stmt::Loop, stmt::Grab, stmt::Give, stmt::Exit, stmt::Skip, stmt::Display, stmt::Wait,
                            stmt::NewInstance, stmt::ExprStmt>;
  Node node;
  mutable StmtRun run = nullptr;

  StmtKind kind() const { return static_cast<StmtKind>(node.index()); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  // The line of the statement's first token.
  std::uint32_t line() const;
};

struct IfBranch {
  Expr cond;
  Block body;
  ScopeNeed scope;
};

using XProgram = std::vector<Stmt>;

// A readable indented dump of a tree, one node per line, used by tests and
// debugging.
std::string dump_program(const XProgram& program);
std::string dump_expr(const Expr& expr);

}  // namespace zem_x
