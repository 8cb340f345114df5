// WGSL's uniformity rule: derivatives, implicit-level sampling and barriers
// run only in uniform control flow. A per-function data-flow walk tracks
// which values may differ between invocations and which branches depend on
// them. Parameters of helper functions count as uniform, so the check never
// rejects a shader the full rule accepts through them.
#include <fmt/format.h>

#include "gen.hpp"

namespace zem_wgsl {

namespace {

bool needs_uniform_flow(const std::string& n) {
  static const std::set<std::string> names = {
      "textureSample", "textureSampleBias", "textureSampleCompare", "dpdx", "dpdy", "fwidth", "dpdxFine",
      "dpdyFine", "fwidthFine", "dpdxCoarse", "dpdyCoarse", "fwidthCoarse", "workgroupBarrier", "storageBarrier",
      "textureBarrier"};
  return names.contains(n);
}

bool non_uniform_builtin_call(const std::string& n) {
  return n.starts_with("atomic") || n.starts_with("rayQuery");
}

struct FnSummary {
  bool done = false;
  bool requires_uniform = false;  // calls something that needs uniform control flow
  std::string why;                // the first such call
  bool result_varies = false;     // the result may vary even with uniform arguments
};

class Uniformity {
public:
  Uniformity(Gen& g) : g_(g) {}

  void run() {
    for (auto& f : g_.fns_) summary(*f);
  }

private:
  using Env = std::map<std::string, bool>;  // name -> uniform (innermost binding wins via scopes)

  struct Ctx {
    std::vector<Env> scopes;
    bool flow = true;          // current control flow is uniform
    bool returned = false;     // a return in varying flow happened: the rest varies
    bool loop_exit = false;    // a break/continue in varying flow happened in this loop
    bool result_varies = false;
  };

  FnSummary& summary(FnInfo& f) {
    FnSummary& s = sums_[&f];
    if (s.done) return s;
    s.done = true;  // recursion is rejected before this runs
    Ctx c;
    c.scopes.emplace_back();
    Decl& d = *f.decl;
    for (size_t i = 0; i < d.params.size(); ++i) {
      bool uniform = true;
      if (f.stage != Stage::None) uniform = entry_param_uniform(d.params[i], f.params[i]);
      c.scopes.back()[d.params[i].name] = uniform;
    }
    fn_ = &s;
    block(c, d.body);
    fn_ = &s;
    s.result_varies = c.result_varies;
    return s;
  }

  static bool entry_param_uniform(const Param& p, const Type* t) {
    auto uniform_attrs = [](const Attributes& attrs) {
      for (auto& a : attrs) {
        if (a.name == "builtin" && !a.args.empty() && a.args[0]->kind == ExprKind::Ident) {
          const std::string& b = a.args[0]->name;
          return b == "workgroup_id" || b == "num_workgroups" || b == "num_ray_invocations";
        }
      }
      return false;  // locations and per-invocation built-ins vary
    };
    if (t->kind == TK::Struct && !p.attrs.size()) {
      for (auto& m : t->members) if (!uniform_attrs(*m.attrs)) return false;
      return true;
    }
    return uniform_attrs(p.attrs);
  }

  bool flow(const Ctx& c) const { return c.flow && !c.returned && !c.loop_exit; }

  bool* lookup(Ctx& c, const std::string& n) {
    for (auto it = c.scopes.rbegin(); it != c.scopes.rend(); ++it) {
      auto f = it->find(n);
      if (f != it->end()) return &f->second;
    }
    return nullptr;
  }

  bool global_uniform(const std::string& n) {
    auto it = g_.globals_.find(n);
    if (it == g_.globals_.end()) return true;
    Decl* d = it->second.decl;
    if (d->kind != DeclKind::Var) return true;
    const std::string& sp = d->address_space;
    if (sp == "private" || sp == "workgroup" || sp == "ray_payload" || sp == "incoming_ray_payload") return false;
    if (sp == "storage") return d->access != "read_write";
    return true;
  }

  // Whether the expression's value is the same in every invocation.
  bool expr(Ctx& c, const Expr& e) {
    switch (e.kind) {
      case ExprKind::IntLit:
      case ExprKind::FloatLit:
      case ExprKind::BoolLit: return true;
      case ExprKind::Ident: {
        if (bool* u = lookup(c, e.name)) return *u;
        return global_uniform(e.name);
      }
      case ExprKind::Unary: return expr(c, *e.lhs);
      case ExprKind::Binary: {
        bool a = expr(c, *e.lhs);
        if (e.op == Op::LogAnd || e.op == Op::LogOr) {
          // The right side runs only for some invocations when the left varies.
          bool saved = c.flow;
          c.flow = c.flow && a;
          bool b = expr(c, *e.rhs);
          c.flow = saved;
          return a && b;
        }
        bool b = expr(c, *e.rhs);
        return a && b;
      }
      case ExprKind::Member: return expr(c, *e.lhs);
      case ExprKind::Index: {
        bool a = expr(c, *e.lhs);
        bool b = expr(c, *e.rhs);
        return a && b;
      }
      case ExprKind::Call: return call(c, e);
    }
    return true;
  }

  bool call(Ctx& c, const Expr& e) {
    bool args = true;
    std::vector<bool> each;
    for (auto& a : e.args) {
      bool u = expr(c, *a);
      each.push_back(u);
      args = args && u;
    }
    const std::string& n = e.callee->name;
    if (needs_uniform_flow(n)) {
      if (!flow(c)) {
        error_at(e.loc, fmt::format("'{}' must only be called from uniform control flow", n));
      }
      if (!fn_->requires_uniform) {
        fn_->requires_uniform = true;
        fn_->why = n;
      }
    }
    auto it = g_.globals_.find(n);
    bool local = lookup(c, n) != nullptr;
    if (!local && it != g_.globals_.end() && it->second.fn) {
      FnSummary* caller = fn_;
      FnSummary& callee = summary(*it->second.fn);
      fn_ = caller;
      if (callee.requires_uniform) {
        if (!flow(c)) {
          error_at(e.loc, fmt::format("'{}' must only be called from uniform control flow (it calls '{}')", n,
                                      callee.why));
        }
        if (!fn_->requires_uniform) {
          fn_->requires_uniform = true;
          fn_->why = callee.why;
        }
      }
      // Variables passed by pointer take on whatever the call does to them.
      bool varies = !args || callee.result_varies || !flow(c);
      for (auto& a : e.args) {
        if (a->kind == ExprKind::Unary && a->op == Op::AddrOf && varies) mark(c, *a->lhs, false);
      }
      return args && !callee.result_varies;
    }
    if (non_uniform_builtin_call(n)) {
      for (auto& a : e.args) {
        if (a->kind == ExprKind::Unary && a->op == Op::AddrOf && n.starts_with("rayQuery")) mark(c, *a->lhs, false);
      }
      return false;
    }
    return args;
  }

  // Records an assignment to the variable at the root of `target`.
  void mark(Ctx& c, const Expr& target, bool uniform) {
    const Expr* root = &target;
    while (root->kind == ExprKind::Member || root->kind == ExprKind::Index ||
           (root->kind == ExprKind::Unary && root->op == Op::Deref)) {
      root = root->lhs.get();
    }
    if (root->kind != ExprKind::Ident) return;
    bool* u = lookup(c, root->name);
    if (!u) return;  // module-scope variables are judged by their address space
    bool partial = root != &target;
    // A partial write keeps the variable varying if it already was.
    *u = partial ? (*u && uniform) : uniform;
  }

  // Joins the variable states of two paths into `into` (uniform only if both are).
  static void join(Ctx& into, const Ctx& other) {
    for (size_t i = 0; i < into.scopes.size() && i < other.scopes.size(); ++i) {
      for (auto& [k, v] : into.scopes[i]) {
        auto f = other.scopes[i].find(k);
        if (f != other.scopes[i].end()) v = v && f->second;
      }
    }
    into.returned = into.returned || other.returned;
    into.loop_exit = into.loop_exit || other.loop_exit;
    into.result_varies = into.result_varies || other.result_varies;
  }

  void block(Ctx& c, const std::vector<StmtPtr>& body) {
    c.scopes.emplace_back();
    for (auto& s : body) stmt(c, *s);
    c.scopes.pop_back();
  }

  void branch_body(Ctx& c, const std::vector<StmtPtr>& body, bool cond_uniform, Ctx& out) {
    out = c;
    out.flow = c.flow && cond_uniform;
    block(out, body);
    out.flow = c.flow;
  }

  void stmt(Ctx& c, const Stmt& s) {
    switch (s.kind) {
      case StmtKind::Let:
      case StmtKind::Const:
        c.scopes.back()[s.name] = expr(c, *s.value);
        break;
      case StmtKind::Var:
        c.scopes.back()[s.name] = (s.value ? expr(c, *s.value) : true) && flow(c);
        break;
      case StmtKind::Assign: {
        bool v = expr(c, *s.value);
        if (s.target) {
          bool old = expr(c, *s.target);
          mark(c, *s.target, v && flow(c) && (!s.compound || old));
        }
        break;
      }
      case StmtKind::Increment:
      case StmtKind::Decrement: mark(c, *s.target, expr(c, *s.target) && flow(c)); break;
      case StmtKind::Call: expr(c, *s.value); break;
      case StmtKind::Block: block(c, s.body); break;
      case StmtKind::If: {
        bool u = expr(c, *s.value);
        Ctx a, b;
        branch_body(c, s.body, u, a);
        branch_body(c, s.else_body, u, b);
        // Variables are uniform after the branch only if both paths agree.
        bool saved_flow = c.flow;
        c = a;
        c.flow = saved_flow;
        join(c, b);
        if (!u) exit_effects(c, s);
        break;
      }
      case StmtKind::Switch: {
        bool u = expr(c, *s.value);
        for (auto& k : s.cases) for (auto& x : k.selectors) expr(c, *x);
        Ctx start = c;
        bool first = true;
        breaks_.push_back(true);
        for (auto& k : s.cases) {
          Ctx out;
          branch_body(start, k.body, u, out);
          if (first) {
            bool saved_flow = c.flow;
            c = out;
            c.flow = saved_flow;
            first = false;
          } else {
            join(c, out);
          }
        }
        breaks_.pop_back();
        if (!u) exit_effects(c, s);
        break;
      }
      case StmtKind::Loop:
      case StmtKind::For:
      case StmtKind::While: loop(c, s); break;
      case StmtKind::Break:
        // Leaving a switch only rejoins its merge; leaving a loop changes the loop's flow.
        if (!flow(c) && !(breaks_.size() && breaks_.back())) c.loop_exit = true;
        break;
      case StmtKind::Continue:
        if (!flow(c)) c.loop_exit = true;
        break;
      case StmtKind::Return:
        if (s.value && (!expr(c, *s.value) || !flow(c))) c.result_varies = true;
        if (!flow(c)) c.returned = true;
        break;
      default: break;
    }
  }

  // After a varying branch that may leave the function or the loop, the
  // code that follows runs for only some invocations.
  void exit_effects(Ctx& c, const Stmt& s) {
    if (contains(s, StmtKind::Return)) {
      c.returned = true;
      c.result_varies = true;
    }
    if (in_loop_ && (contains(s, StmtKind::Break) || contains(s, StmtKind::Continue))) c.loop_exit = true;
  }

  static bool contains(const Stmt& s, StmtKind k) {
    auto any = [&](const std::vector<StmtPtr>& v) {
      for (auto& x : v) if (contains(*x, k)) return true;
      return false;
    };
    if (s.kind == k) return true;
    // Breaks and continues inside a nested loop belong to that loop.
    bool nested_loop = s.kind == StmtKind::Loop || s.kind == StmtKind::For || s.kind == StmtKind::While;
    if (nested_loop && k != StmtKind::Return) return false;
    if (s.kind == StmtKind::Switch && k == StmtKind::Break) return false;
    if (any(s.body) || any(s.else_body) || any(s.continuing)) return true;
    for (auto& c : s.cases) if (any(c.body)) return true;
    return false;
  }

  void loop(Ctx& c, const Stmt& s) {
    c.scopes.emplace_back();
    if (s.init) stmt(c, *s.init);
    bool saved_in_loop = in_loop_;
    in_loop_ = true;
    breaks_.push_back(false);
    // Run the body until the variable states settle; errors wait for the last run.
    Ctx start = c;
    bool varying_flow = false;
    for (int round = 0; round < 8; ++round) {
      Ctx body = start;
      body.loop_exit = false;
      if (varying_flow) body.flow = false;
      bool cond = s.value ? expr(body, *s.value) : true;
      if (!cond) body.flow = false;
      block(body, s.body);
      body.loop_exit = false;
      block(body, s.continuing);
      if (s.update) stmt(body, *s.update);
      if (s.break_if) {
        if (!expr(body, *s.break_if)) varying_flow = true;
      }
      bool exits_vary = !cond || body.loop_exit || (s.break_if && varying_flow);
      Ctx merged = start;
      merged.scopes = start.scopes;
      join(merged, body);
      bool changed = merged.scopes != start.scopes || (exits_vary && !varying_flow);
      varying_flow = varying_flow || exits_vary || has_varying_exit(body);
      start.scopes = merged.scopes;
      start.returned = merged.returned;
      start.result_varies = merged.result_varies;
      if (!changed) break;
    }
    in_loop_ = saved_in_loop;
    breaks_.pop_back();
    c.scopes = start.scopes;
    c.returned = start.returned;
    c.result_varies = start.result_varies;
    c.scopes.pop_back();
  }

  static bool has_varying_exit(const Ctx& c) { return c.loop_exit; }

  Gen& g_;
  std::map<FnInfo*, FnSummary> sums_;
  FnSummary* fn_ = nullptr;
  bool in_loop_ = false;
  std::vector<bool> breaks_;  // innermost breakable statement: true for a switch
};

}  // namespace

void Gen::check_uniformity() { Uniformity(*this).run(); }

}  // namespace zem_wgsl
