/*
 * Turns a syntax tree into indented text, frees expression trees, and supplies operator names and
 * statement line numbers. The two dump functions build a Dumper and walk the tree in pre-order: a
 * node's own line is appended first, then its children at a greater depth. Expressions,
 * statements, blocks and argument lists call one another recursively, passing the depth down and
 * sharing one output string. Freeing goes the other way about: it replaces recursion through boxed
 * children with an explicit work list.
 */
#include "zem_x/ast.hpp"

#include <fmt/format.h>

#include "zem_base/text.hpp"
#include "zem_x/lexer.hpp"

namespace zem_x {
namespace {

// Merges several lambdas into one visitor, and overload resolution picks the lambda by node type.
// A visit without a generic lambda fails to compile when a variant gains an alternative that no
// lambda accepts, so the dumps cannot silently miss a new node.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets `Overload{...}` deduce its bases from the lambdas, whose types cannot be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

// Escaping line breaks keeps a dumped string on one line, which the one-line-per-node layout
// depends on; escaping the quote and backslash keeps the end of the string unambiguous.
constexpr zem::text::EscapeTable kDumpEscapes(
    {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}, {'\0', "\\0"}}, nullptr, false);

std::string quoted(std::string_view s) {
  std::string out = "\"";
  zem::text::append_escaped(out, s, kDumpEscapes);
  return out + "\"";
}

// There is no default case, so compilers that check enum switches can point out a new enumerator.
// A value outside the three listed gives an empty string.
const char* access_text(FieldAccess a) {
  switch (a) {
    case FieldAccess::Private:
      return "PRIVATE";
    case FieldAccess::Public:
      return "PUBLIC";
    case FieldAccess::Edit:
      return "EDIT";
  }
  return "";
}

class Dumper {
public:
  // Collects the whole dump. The dump functions move it out at the end, so a Dumper serves for one
  // dump.
  std::string out;

  // Two spaces per level: depth 3 indents by six. The depth must not be negative, since the cast
  // would turn it into a huge count; the walks start at 0 and only add.
  void line(int depth, const std::string& text) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += text;
    out.push_back('\n');
  }

  void expr(const Expr& e, int d) {
    std::string at = fmt::format(" @{}:{}", e.line, e.column);
    std::visit(
        Overload{
            [&](const expr::Integer& n) { line(d, fmt::format("Integer {}{}", n.value, at)); },
            [&](const expr::Float& n) { line(d, fmt::format("Float {}{}", lexer::shortest_decimal(n.value), at)); },
            [&](const expr::String& n) { line(d, fmt::format("String {}{}", quoted(n.text), at)); },
            [&](const expr::Bool& n) { line(d, fmt::format("Bool {}{}", n.value ? "TRUE" : "FALSE", at)); },
            [&](const expr::Null&) { line(d, "Null" + at); },
            [&](const expr::This&) { line(d, "This" + at); },
            [&](const expr::Name& n) { line(d, fmt::format("Name {}{}", n.name.view(), at)); },
            [&](const expr::List& n) {
              line(d, "List" + at);
              for (const auto& i : n.items) expr(i, d + 1);
            },
            [&](const expr::Object& n) {
              line(d, "Object" + at);
              for (const auto& entry : n.entries) {
                // A key is plain text with no position of its own, so it gets a bare line and its
                // value goes one level deeper. For an object at depth 0, entries sit at depth 1
                // and values at depth 2.
                line(d + 1, "Entry " + quoted(entry.key));
                expr(entry.value, d + 2);
              }
            },
            [&](const expr::Unary& n) {
              line(d, fmt::format("Unary {}{}", n.op == UnaryOp::Neg ? "Neg" : "Not", at));
              expr(*n.operand, d + 1);
            },
            [&](const expr::Binary& n) {
              line(d, fmt::format("Binary {}{}", binary_op_name(n.op), at));
              expr(*n.left, d + 1);
              expr(*n.right, d + 1);
            },
            [&](const expr::Call& n) {
              line(d, "Call" + at);
              expr(*n.callee, d + 1);
              args(n.args, d + 1);
            },
            [&](const expr::Member& n) {
              line(d, fmt::format("Member {}{}", n.name.view(), at));
              expr(*n.target, d + 1);
            },
            [&](const expr::Index& n) {
              line(d, "Index" + at);
              expr(*n.target, d + 1);
              expr(*n.index, d + 1);
            },
            [&](const expr::New& n) {
              line(d, fmt::format("New {}{}", n.class_name.view(), at));
              args(n.args, d + 1);
            },
            [&](const expr::TypeCall& n) {
              line(d, fmt::format("TypeCall {}{}", type_text(n.type), at));
              args(n.args, d + 1);
            },
            [&](const expr::Spawn& n) {
              line(d, fmt::format("Spawn {}{}", n.invoke ? "INVOKE" : "INSTANTIATE", at));
              args(n.args, d + 1);
            },
            [&](const expr::Exist& n) {
              line(d, "Exist" + at);
              expr(*n.operand, d + 1);
            },
        },
        e.node);
  }

  // The count is printed even for an empty list, so a call without arguments still shows `Args 0`
  // and callee and arguments stay distinguishable.
  void args(const std::vector<Expr>& list, int d) {
    line(d, fmt::format("Args {}", list.size()));
    for (const auto& a : list) expr(a, d + 1);
  }

  void block(const char* label, const Block& b, int d) {
    line(d, label);
    for (const auto& s : b) stmt(s, d + 1);
  }

  void function(const char* label, const FunctionDecl& f, int d) {
    std::string params;
    for (const auto& p : f.params) {
      // Text already gathered means a parameter came before, so the separator goes between
      // parameters and not in front of the first.
      if (!params.empty()) params += ", ";
      params += type_text(p.type) + " " + p.name.str();
    }
    std::string returns;
    // The first result brings the arrow and later ones a comma: INTEGER and STRING give ` ->
    // INTEGER, STRING`. A function without results adds nothing.
    for (const auto& r : f.returns) returns += (returns.empty() ? " -> " : ", ") + type_text(r);
    line(d, fmt::format("{} {}({}){} @{}", label, f.name.view(), params, returns, f.line));
    for (const auto& s : f.body) stmt(s, d + 1);
  }

  void stmt(const Stmt& s, int d) {
    std::visit(Overload{
                   [&](const stmt::Take& n) {
                     line(d, fmt::format("Take @{}", n.line));
                     for (const auto& i : n.items)
                       line(d + 1, i.is_file ? "File " + quoted(i.name) : "Module " + i.name.str());
                   },
                   [&](const stmt::ClassDecl& n) {
                     const ClassDecl& c = *n.decl;
                     line(d, fmt::format("ClassDecl {}{} @{}", c.name.view(),
                                         c.parent ? " RIDE " + c.parent->str() : std::string(), c.line));
                     for (const auto& f : c.fields) {
                       line(d + 1, fmt::format("Field {} {} {} @{}", access_text(f.access), type_text(f.type),
                                               f.name.view(), f.line));
                       // A field without an initialiser has no child line. The depth is d + 2
                       // because the field itself is at d + 1.
                       if (f.init) expr(*f.init, d + 2);
                     }
                     for (const auto& m : c.methods) function("Method", *m, d + 1);
                   },
                   [&](const stmt::FunctionDecl& n) { function("FunctionDecl", *n.decl, d); },
                   [&](const stmt::VarDecl& n) {
                     line(d, fmt::format("VarDecl {} {} @{}", type_text(n.type), n.name.view(), n.line));
                     if (n.init) expr(*n.init, d + 1);
                   },
                   [&](const stmt::Assign& n) {
                     line(d, fmt::format("Assign @{}", n.line));
                     expr(n.target, d + 1);
                     expr(n.value, d + 1);
                   },
                   [&](const stmt::If& n) {
                     line(d, fmt::format("If @{}", n.line));
                     for (const auto& b : n.branches) {
                       // Groups a condition with its body, so several conditions in one chain stay
                       // paired. The else block is a sibling of the branches, one level higher
                       // than their Then blocks.
                       line(d + 1, "Branch");
                       expr(b.cond, d + 2);
                       block("Then", b.body, d + 2);
                     }
                     if (n.else_body) block("Else", *n.else_body, d + 1);
                   },
                   [&](const stmt::Loop& n) {
                     line(d, fmt::format("Loop @{}", n.line));
                     expr(n.cond, d + 1);
                     block("Body", n.body, d + 1);
                   },
                   [&](const stmt::Grab& n) {
                     line(d, fmt::format("Grab {} @{}", n.var.view(), n.line));
                     expr(n.iterable, d + 1);
                     block("Body", n.body, d + 1);
                   },
                   [&](const stmt::Give& n) {
                     line(d, fmt::format("Give @{}", n.line));
                     for (const auto& v : n.values) expr(v, d + 1);
                   },
                   [&](const stmt::Exit& n) { line(d, fmt::format("Exit @{}", n.line)); },
                   [&](const stmt::Skip& n) { line(d, fmt::format("Skip @{}", n.line)); },
                   [&](const stmt::Display& n) {
                     line(d, fmt::format("Display @{}", n.line));
                     for (const auto& v : n.values) expr(v, d + 1);
                   },
                   [&](const stmt::Wait& n) {
                     line(d, fmt::format("Wait @{}", n.line));
                     expr(n.seconds, d + 1);
                   },
                   [&](const stmt::NewInstance& n) {
                     line(d, fmt::format("NewInstance {} {} @{}", n.instance.view(), n.class_name.view(), n.line));
                     args(n.args, d + 1);
                   },
                   [&](const stmt::ExprStmt& n) {
                     // Carries no position, as the expression printed below shows its own.
                     line(d, "ExprStmt");
                     expr(n.expr, d + 1);
                   },
               },
               s.node);
  }
};

}  // namespace

// Frees a tree without one native stack frame per boxed level, so a long operator chain cannot
// exhaust the stack. For `(a + b) + c` the root is popped, its two operands are queued, and the
// root is deleted; then `c` goes, then `a + b` in the same way. Expressions held by value in
// vectors, such as call arguments, are not queued and are destroyed with their owner. `e` must not
// be null.
void ExprDelete::operator()(Expr* e) const {
  std::vector<Expr*> work{e};
  while (!work.empty()) {
    Expr* x = work.back();
    work.pop_back();
    // Releasing moves ownership to the work list and leaves the box empty; skipping empty boxes
    // keeps null out of the list.
    auto take = [&](ExprBox& b) {
      if (b) work.push_back(b.release());
    };
    if (auto* u = std::get_if<expr::Unary>(&x->node))
      take(u->operand);
    else if (auto* b = std::get_if<expr::Binary>(&x->node))
      take(b->left), take(b->right);
    else if (auto* c = std::get_if<expr::Call>(&x->node))
      take(c->callee);
    else if (auto* m = std::get_if<expr::Member>(&x->node))
      take(m->target);
    else if (auto* i = std::get_if<expr::Index>(&x->node))
      take(i->target), take(i->index);
    else if (auto* t = std::get_if<expr::Exist>(&x->node))
      take(t->operand);
    // The node's boxes must be empty by now, otherwise their children would be deleted recursively
    // here and again from the list.
    delete x;
  }
}

std::string_view binary_op_name(BinaryOp op) {
  // Indexed by the enumerator's value, so the order must match BinaryOp: value 2 gives `Mul`.
  // There is no bounds check, and a new operator needs its name at the same position. The views
  // refer to literals and stay valid.
  static constexpr std::string_view kNames[] = {"Add", "Sub", "Mul", "Div", "Rem", "Eq", "Ne",
                                                "Lt",  "Gt",  "Le",  "Ge",  "And", "Or"};
  return kNames[static_cast<std::size_t>(op)];
}

// Declarations keep their line in the shared declaration, and an expression statement takes it
// from its expression. The generic lambda serves the rest, as an exact non-template match wins
// over it.
std::uint32_t Stmt::line() const {
  return std::visit(Overload{
                        [](const stmt::ClassDecl& n) { return n.decl->line; },
                        [](const stmt::FunctionDecl& n) { return n.decl->line; },
                        [](const stmt::ExprStmt& n) { return n.expr.line; },
                        [](const auto& n) { return n.line; },
                    },
                    node);
}

std::string dump_program(const XProgram& program) {
  Dumper d;
  for (const auto& s : program) d.stmt(s, 0);
  // The member is not itself a local variable, so without the move it would be copied.
  return std::move(d.out);
}

std::string dump_expr(const Expr& e) {
  Dumper d;
  d.expr(e, 0);
  return std::move(d.out);
}

}  // namespace zem_x
