// Syntax tree of a WGSL module, with source positions on every node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zem_wgsl {

struct Loc {
  uint32_t line = 1;
  uint32_t col = 1;
  uint32_t len = 1;
};

// Thrown inside the translator; turned into a Diagnostic at the boundary.
struct CompileError {
  Loc loc;
  std::string message;
  bool writer = false;
};

[[noreturn]] void error_at(Loc loc, std::string message);

struct Expr;
struct TypeExpr;
using ExprPtr = std::unique_ptr<Expr>;
using TypePtr = std::unique_ptr<TypeExpr>;

// `name` or `name<args...>`: a type, or a template argument (an access
// mode, an address space, a texel format, or an array size expression).
struct TemplateArg {
  TypePtr type;  // an identifier-led argument
  ExprPtr expr;  // any other expression (array sizes)
};

struct TypeExpr {
  Loc loc;
  std::string name;
  std::vector<TemplateArg> args;
};

// `diagnostic(severity, rule)`, as a directive or an attribute.
struct DiagnosticFilter {
  Loc loc;
  std::string severity;  // error, warning, info or off
  std::string rule;      // e.g. derivative_uniformity
};

struct Attribute {
  Loc loc;
  std::string name;
  std::vector<ExprPtr> args;  // identifiers appear as Ident expressions
  DiagnosticFilter filter;    // @diagnostic only
};
using Attributes = std::vector<Attribute>;

enum class ExprKind { IntLit, FloatLit, BoolLit, Ident, Call, Unary, Binary, Member, Index };

enum class Op {
  Add,
  Sub,
  Mul,
  Div,
  Rem,
  And,
  Or,
  Xor,
  Shl,
  Shr,
  LogAnd,
  LogOr,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Neg,
  Not,
  BitNot,
  AddrOf,
  Deref,
};

struct Expr {
  ExprKind kind;
  Loc loc;
  uint32_t depth = 1;  // height of this subtree: the translator's recursion depth over it
  // literals
  int64_t ival = 0;
  double fval = 0;
  char suffix = 0;  // 'i', 'u', 'f', 'h' or 0 (abstract)
  // identifiers, members
  std::string name;
  // calls: the callee, possibly with template arguments
  TypePtr callee;
  std::vector<ExprPtr> args;
  // operators
  Op op = Op::Add;
  ExprPtr lhs, rhs;  // unary operand in lhs; index in rhs
};

enum class StmtKind {
  Block,
  Let,
  Var,
  Const,
  Assign,
  Increment,
  Decrement,
  Call,
  If,
  Loop,
  For,
  While,
  Switch,
  Break,
  Continue,
  Return,
  Discard,
  ConstAssert,
  Empty,
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;

struct SwitchCase {
  Loc loc;
  std::vector<ExprPtr> selectors;  // empty selector entry = default
  bool has_default = false;
  Attributes attrs;  // before the body's '{'
  std::vector<StmtPtr> body;
};

struct Stmt {
  StmtKind kind;
  Loc loc;
  Attributes attrs;                // statement attributes (diagnostic filters)
  std::vector<StmtPtr> body;       // block, loop, for, while, if-then
  std::vector<StmtPtr> else_body;  // if-else (an else-if is one If statement)
  std::vector<StmtPtr> continuing;
  // Attributes before the '{' of the body (a switch's clauses, a loop's
  // body with its continuing block), the else block and the continuing block.
  Attributes body_attrs, else_attrs, continuing_attrs;
  ExprPtr break_if;  // continuing's `break if`
  // declarations
  std::string name;
  Loc name_loc;
  TypePtr type;
  std::string address_space, access;
  ExprPtr value;   // initializer, rhs, condition, returned value, call
  ExprPtr target;  // assignment lhs (null for `_ = e`)
  Op op = Op::Add;
  bool compound = false;
  // for
  StmtPtr init, update;
  std::vector<SwitchCase> cases;
};

struct StructMember {
  Loc loc;
  std::string name;
  TypePtr type;
  Attributes attrs;
};

struct Param {
  Loc loc;
  std::string name;
  TypePtr type;
  Attributes attrs;
};

enum class DeclKind { Struct, Alias, Var, Const, Override, Fn, ConstAssert };

struct Decl {
  DeclKind kind;
  Loc loc;
  std::string name;
  Loc name_loc;
  Attributes attrs;
  // struct
  std::vector<StructMember> members;
  // alias, var, const
  TypePtr type;
  std::string address_space, access;
  Loc space_loc;
  ExprPtr value;
  // fn
  std::vector<Param> params;
  TypePtr ret;
  Attributes ret_attrs;
  Attributes body_attrs;  // before the body's '{'
  std::vector<StmtPtr> body;
};

struct Module {
  std::vector<std::pair<std::string, Loc>> enables;
  std::vector<DiagnosticFilter> diagnostics;
  std::vector<std::unique_ptr<Decl>> decls;
};

Module parse(std::string_view source);

}  // namespace zem_wgsl
