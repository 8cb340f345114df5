#include "slots.hpp"

#include "expr_parts.hpp"
#include "interp/prepare.hpp"

#include <string_view>
#include <vector>

namespace zem_x::parser {
namespace {

class SlotAssigner {
public:
  // The top level: declarations outside blocks become globals.
  void program(const XProgram& p) {
    for (const Stmt& s : p) statement(s);
  }

private:
  std::vector<std::string_view> vars_;  // names of the variables in scope, innermost last
  std::vector<std::size_t> scopes_;     // start of each scope in vars_
  std::vector<const Expr*> pending_;    // expressions still to visit

  // Marks the declaration fresh when no variable of its block has the name.
  void declare(std::string_view name, const FreshName& fresh) {
    if (scopes_.empty()) return;
    bool seen = false;
    for (std::size_t i = scopes_.back(); i < vars_.size() && !seen; ++i) seen = vars_[i] == name;
    fresh.set(!seen);
    vars_.push_back(name);
  }
  void push_scope() { scopes_.push_back(vars_.size()); }
  void pop_scope() {
    vars_.resize(scopes_.back());
    scopes_.pop_back();
  }

  void function(const FunctionDecl& fn) {
    std::vector<std::string_view> outer_vars;
    std::vector<std::size_t> outer_scopes;
    outer_vars.swap(vars_);
    outer_scopes.swap(scopes_);
    push_scope();
    for (const Param& p : fn.params) vars_.push_back(p.name.view());
    block(fn.body, fn.body_scope);
    vars_.swap(outer_vars);
    scopes_.swap(outer_scopes);
  }

  // Field initialisers run with one empty scope: no name in them is local.
  void class_decl(const ClassDecl& c) {
    std::vector<std::string_view> outer_vars;
    std::vector<std::size_t> outer_scopes;
    outer_vars.swap(vars_);
    outer_scopes.swap(scopes_);
    push_scope();
    for (const FieldDecl& f : c.fields)
      if (f.init) {
        expr(*f.init);
        interp::detail::prepare(*f.init);
      }
    vars_.swap(outer_vars);
    scopes_.swap(outer_scopes);
    for (const auto& m : c.methods) function(*m);
  }

  static bool declares(const Block& b) {
    for (const Stmt& s : b) {
      StmtKind k = s.kind();
      if (k == StmtKind::VarDecl || k == StmtKind::NewInstance || k == StmtKind::FunctionDecl) return true;
    }
    return false;
  }

  void block(const Block& b, const ScopeNeed& need) {
    need.set(declares(b));
    push_scope();
    for (const Stmt& s : b) statement(s);
    pop_scope();
  }

  void exprs(const std::vector<Expr>& list) {
    for (const Expr& e : list) expr(e);
  }

  // Each statement's routines are chosen once its names are placed.
  void statement(const Stmt& s) {
    place(s);
    interp::detail::prepare(s);
  }

  void place(const Stmt& s) {
    switch (s.kind()) {
      case StmtKind::Take:
        break;
      case StmtKind::ClassDecl:
        class_decl(*std::get<stmt::ClassDecl>(s.node).decl);
        break;
      case StmtKind::FunctionDecl: {
        const auto& decl = std::get<stmt::FunctionDecl>(s.node);
        function(*decl.decl);
        declare(decl.decl->name.view(), decl.fresh);
        break;
      }
      case StmtKind::VarDecl: {
        const auto& d = std::get<stmt::VarDecl>(s.node);
        if (d.init) expr(*d.init);
        declare(d.name.view(), d.fresh);
        break;
      }
      case StmtKind::Assign: {
        const auto& a = std::get<stmt::Assign>(s.node);
        expr(a.value);
        expr(a.target);
        break;
      }
      case StmtKind::If: {
        const auto& x = std::get<stmt::If>(s.node);
        for (const IfBranch& br : x.branches) {
          expr(br.cond);
          block(br.body, br.scope);
        }
        if (x.else_body) block(*x.else_body, x.else_scope);
        break;
      }
      case StmtKind::Loop: {
        const auto& l = std::get<stmt::Loop>(s.node);
        expr(l.cond);
        block(l.body, l.body_scope);
        break;
      }
      case StmtKind::Grab: {
        const auto& g = std::get<stmt::Grab>(s.node);
        expr(g.iterable);
        push_scope();
        vars_.push_back(g.var.view());
        block(g.body, g.body_scope);
        pop_scope();
        break;
      }
      case StmtKind::Give:
        exprs(std::get<stmt::Give>(s.node).values);
        break;
      case StmtKind::Exit:
      case StmtKind::Skip:
        break;
      case StmtKind::Display:
        exprs(std::get<stmt::Display>(s.node).values);
        break;
      case StmtKind::Wait:
        expr(std::get<stmt::Wait>(s.node).seconds);
        break;
      case StmtKind::NewInstance: {
        const auto& n = std::get<stmt::NewInstance>(s.node);
        exprs(n.args);
        declare(n.instance.view(), n.fresh);
        break;
      }
      case StmtKind::ExprStmt:
        expr(std::get<stmt::ExprStmt>(s.node).expr);
        break;
    }
  }

  // The innermost variable of that name, as find_local finds it at run time.
  std::uint32_t slot_of(std::string_view name) const {
    for (std::size_t i = vars_.size(); i-- > 0;)
      if (vars_[i] == name) return static_cast<std::uint32_t>(i);
    return LocalSlot::kNotLocal;
  }

  // Expressions declare nothing, so their names can be visited in any
  // order; a work list keeps long operator chains off the native stack.
  void expr(const Expr& root) {
    pending_.push_back(&root);
    while (!pending_.empty()) {
      const Expr& e = *pending_.back();
      pending_.pop_back();
      if (const auto* n = e.as<expr::Name>()) n->slot.set(slot_of(n->name.view()), n->name.view().data());
      for_each_part(e, [&](const Expr& x) { pending_.push_back(&x); });
    }
  }
};

}  // namespace

void assign_local_slots(const XProgram& program) { SlotAssigner().program(program); }

}  // namespace zem_x::parser
