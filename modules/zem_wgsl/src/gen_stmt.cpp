// Statements and structured control flow.
#include <fmt/format.h>

#include "gen.hpp"

namespace zem_wgsl {

// Starts the basic block that later instructions land in. Nothing here closes the block before it,
// so a caller must already have written a branch, return or other terminator. Clearing terminated_
// is what makes code live again: the statement emitters set that flag when they end a block, and
// test it before adding a closing branch, since a SPIR-V block may hold just one terminator.
uint32_t Gen::new_block(uint32_t label) {
  terminated_ = false;
  inst(code(), spv::OpLabel, {label});
  cur_label_ = label;
  return label;
}

// Opens the block where a construct's paths rejoin. The label must exist even when nothing jumps
// to it, because the merge instruction has already named it. If both arms of an `if` return, the
// label is not in reached_, so the block is closed at once and the statements after the `if` count
// as dead.
void Gen::merge_block(uint32_t label) {
  new_block(label);
  // Inside a continuing block every path must still reach the back edge, so
  // an unreachable merge there falls through into the code that follows.
  if (!reached_.contains(label) && !continuing_depth_) {
    inst(code(), spv::OpUnreachable, {});
    terminated_ = true;
  }
}

void Gen::branch(uint32_t target) {
  reach(target);
  inst(code(), spv::OpBranch, {target});
  terminated_ = true;
}

uint32_t Gen::cond_id(const Expr& e) {
  Val c = load(expr(e));
  if (c.ty != tt_.bool_t) error_at(e.loc, fmt::format("condition must be 'bool', not {}", describe(c.ty)));
  return idof(c);
}

// Handles a statement list, keeping track of where it becomes unreachable. dead_depth_ is raised
// at most once per call, however many statements follow the terminator, and lowered by the same
// amount at the end, so nested lists stay balanced.
void Gen::stmts(const std::vector<StmtPtr>& body) {
  int dead = 0;
  for (auto& s : body) {
    // Statements after a return, break or discard are checked but not written.
    if (terminated_ && !dead) {
      ++dead_depth_;
      dead = 1;
    }
    stmt(*s);
  }
  dead_depth_ -= dead;
  // A dead `if` or loop still goes through new_block, which clears terminated_. Setting it again
  // tells the caller that this list ended earlier, so no closing branch is added after it.
  if (dead) terminated_ = true;
}

void Gen::scoped_block(const std::vector<StmtPtr>& body) {
  push_scope();
  stmts(body);
  pop_scope();
}

void Gen::stmt(const Stmt& s) {
  cur_loc_ = s.loc;
  switch (s.kind) {
    case StmtKind::Empty:
      break;
    case StmtKind::Block:
      scoped_block(s.body);
      break;
    case StmtKind::Let:
    case StmtKind::Const: {
      cur_loc_ = s.value->loc;
      Val v = load(expr(*s.value));
      if (v.ty->kind == TK::Void) error_at(s.value->loc, "function call does not return a value");
      // With a declared type the value is converted before the constant check and the binding, so
      // the name carries the declared type, not the initializer's.
      if (s.type) v = convert(v, resolve_type(*s.type), s.value->loc);
      if (s.kind == StmtKind::Const) {
        if (!v.cv && !v.constant_id) error_at(s.value->loc, "'const' needs a constant expression");
      } else {
        // A `let` is a run-time value, not a constant expression.
        v = concretize(v);
        // A known value is turned into an id and its cv dropped, which keeps checks on cv, such as
        // the one for case selectors, from treating the name as a constant.
        if (v.cv) {
          v.id = idof(v);
          v.cv.reset();
        } else if (v.id && !v.constant_id && !dead()) {
          m_.name(v.id, s.name);  // dead code is dropped, and its ids with it
        }
      }
      // The name is bound after its initializer has been evaluated, so in `let x = x + 1;` the
      // right-hand x is the outer one.
      bind(s.name, s.name_loc, v);
      break;
    }
    case StmtKind::Var: {
      const Type* t = s.type ? resolve_type(*s.type) : nullptr;
      Val init;
      if (s.value) {
        cur_loc_ = s.value->loc;
        init = load(expr(*s.value));
        init = t ? convert(init, t, s.value->loc) : concretize(init);
        t = init.ty;
      }
      // t is still null here only when the declaration has neither a type nor an initializer; with
      // an initializer alone it was taken from the concretized value.
      if (!t) error_at(s.name_loc, "variable needs a type or an initializer");
      if (t->kind == TK::Texture || t->kind == TK::Sampler || t->kind == TK::SamplerCmp || t->kind == TK::AccelStruct ||
          t->kind == TK::Atomic || t->kind == TK::Ptr || t->kind == TK::Void || (t->kind == TK::Array && t->n == 0)) {
        error_at(s.name_loc, fmt::format("a function variable cannot have type {}", describe(t)));
      }
      uint32_t var = m_.id();
      // SPIR-V wants a function's variables at the start of its first block, so the declaration
      // goes to vars_ while the store below goes to the current block.
      inst(vars_, spv::OpVariable, {ptr_type_id(spv::StorageClassFunction, t), var, spv::StorageClassFunction});
      m_.name(var, s.name);
      // Without an initializer a zero value is stored. As the store sits where the declaration
      // stands, a variable declared in a loop body is reset on every iteration. A ray query gets
      // no store.
      if (t->kind != TK::RayQuery) inst(code(), spv::OpStore, {var, init.ty ? idof(init) : null_const(t)});
      Val r;
      r.ty = t;
      r.id = var;
      r.ref = true;
      r.space = Space::Function;
      r.root = true;
      bind(s.name, s.name_loc, r);
      break;
    }
    case StmtKind::Assign:
    case StmtKind::Increment:
    case StmtKind::Decrement:
      assign(s);
      break;
    case StmtKind::Call: {
      Val r = expr(*s.value);
      // Built-ins that compute a value must have it used (atomics need not).
      const std::string& n = s.value->callee->name;
      GlobalSym* g = global(n);
      bool user = g && g->fn;
      // By now expr has handled the call; just the use of its result is checked. The result of a
      // user function may be dropped.
      if (!user && r.ty && r.ty->kind != TK::Void && !n.starts_with("atomic")) {
        error_at(s.value->loc, fmt::format("the result of '{}' must be used", n));
      }
      break;
    }
    case StmtKind::If: {
      uint32_t c = cond_id(*s.value);
      uint32_t then_l = m_.id(), merge = m_.id();
      // An empty else body is treated like a missing one: the false edge goes straight to the
      // merge block.
      uint32_t else_l = s.else_body.empty() ? merge : m_.id();
      // Without an else this marks the merge block as reached, since a false condition leads there
      // even if the body returns. With an else, the merge is reached only when an arm branches to
      // it.
      reach(else_l);
      inst(code(), spv::OpSelectionMerge, {merge, spv::SelectionControlMaskNone});
      inst(code(), spv::OpBranchConditional, {c, then_l, else_l});
      new_block(then_l);
      scoped_block(s.body);
      if (!terminated_) branch(merge);
      if (!s.else_body.empty()) {
        new_block(else_l);
        scoped_block(s.else_body);
        if (!terminated_) branch(merge);
      }
      merge_block(merge);
      break;
    }
    case StmtKind::Loop:
      loop(nullptr, s.body, s.continuing, s.break_if.get(), nullptr);
      break;
    case StmtKind::While:
      loop(s.value.get(), s.body, {}, nullptr, nullptr);
      break;
    case StmtKind::For:
      // This scope holds the init variable, so the condition, body and update can see it and the
      // code after the loop cannot.
      push_scope();
      if (s.init) stmt(*s.init);
      loop(s.value.get(), s.body, {}, nullptr, s.update.get());
      pop_scope();
      break;
    case StmtKind::Switch: {
      Val sel = load(expr(*s.value));
      if (!is_int(sel.ty) || !is_scalar(sel.ty)) {
        error_at(s.value->loc, fmt::format("switch selector must be i32 or u32, not {}", describe(sel.ty)));
      }
      // An abstract selector takes the type of a concrete case value.
      std::vector<std::vector<Val>> values;
      // Selectors are evaluated before any label is made, because the selector type may depend on
      // them. In `switch 1 { case 2u: ... }` the abstract 1 becomes u32 at the first concrete case
      // value; if none is concrete, concretize picks the type afterwards.
      for (auto& c : s.cases) {
        values.emplace_back();
        for (auto& x : c.selectors) {
          Val v = load(expr(*x));
          if (!v.cv) error_at(x->loc, "case selector must be a constant expression");
          if (is_abstract(sel.ty) && !is_abstract(v.ty)) sel = convert(sel, v.ty, s.value->loc);
          values.back().push_back(v);
        }
      }
      sel = concretize(sel);
      uint32_t sel_id = idof(sel);
      uint32_t merge = m_.id();
      uint32_t default_l = merge;
      std::vector<uint32_t> labels;
      // The second word is a placeholder for the default label, which OpSwitch wants before the
      // value and label pairs but which is known only after the cases are walked.
      Words ops{sel_id, 0};
      std::set<int64_t> seen;
      bool has_default = false;
      for (size_t i = 0; i < s.cases.size(); ++i) {
        labels.push_back(m_.id());
        if (s.cases[i].has_default) {
          if (has_default) error_at(s.cases[i].loc, "switch has more than one default clause");
          has_default = true;
          default_l = labels.back();
        }
        for (size_t k = 0; k < values[i].size(); ++k) {
          Val v = convert(values[i][k], sel.ty, s.cases[i].selectors[k]->loc);
          // Duplicates are looked for after conversion to the selector's type, across all clauses.
          // Values are written as 32-bit words, so -1 becomes 0xFFFFFFFF.
          int64_t x = (*v.cv)[0].i;
          if (!seen.insert(x).second) error_at(s.cases[i].selectors[k]->loc, fmt::format("duplicate case value {}", x));
          ops.push_back(static_cast<uint32_t>(x));
          ops.push_back(labels.back());
        }
      }
      if (!has_default) error_at(s.loc, "switch needs a default clause");
      ops[1] = default_l;
      reach(default_l);
      inst(code(), spv::OpSelectionMerge, {merge, spv::SelectionControlMaskNone});
      inst(code(), spv::OpSwitch, ops);
      terminated_ = true;
      // Lets `break` inside a case leave the switch. The zero continue label is not used, as
      // `continue` skips entries marked is_switch.
      loops_.push_back(LoopCtx{merge, 0, true});
      for (size_t i = 0; i < s.cases.size(); ++i) {
        new_block(labels[i]);
        scoped_block(s.cases[i].body);
        // Cases do not fall through: a body that runs off its end jumps to the merge block. If
        // every case returns instead, the merge stays unreached.
        if (!terminated_) branch(merge);
      }
      loops_.pop_back();
      merge_block(merge);
      break;
    }
    case StmtKind::Break:
      if (loops_.empty()) error_at(s.loc, "'break' outside of a loop or switch");
      branch(loops_.back().merge);
      break;
    case StmtKind::Continue: {
      // Searches from the innermost entry outwards past switches, so `continue` in a switch inside
      // a loop targets that loop.
      auto it = std::find_if(loops_.rbegin(), loops_.rend(), [](auto& l) { return !l.is_switch; });
      if (it == loops_.rend()) error_at(s.loc, "'continue' outside of a loop");
      if (it->cont == 0) error_at(s.loc, "'continue' is not allowed in a continuing block");
      branch(it->cont);
      break;
    }
    case StmtKind::Return:
      emit_return(s);
      break;
    case StmtKind::Discard:
      if (stage_ != Stage::Fragment && stage_ != Stage::None)
        error_at(s.loc, "'discard' is only allowed in fragment shaders");
      inst(code(), spv::OpKill, {});
      terminated_ = true;
      break;
    case StmtKind::ConstAssert: {
      Val v = expr(*s.value);
      if (!v.cv || v.ty != tt_.bool_t) error_at(s.value->loc, "const_assert needs a constant bool expression");
      if (!(*v.cv)[0].i) error_at(s.value->loc, "const_assert failed");
      break;
    }
  }
}

void Gen::assign(const Stmt& s) {
  if (!s.target) {  // `_ = e`
    expr(*s.value);
    return;
  }
  // The target is evaluated once and before the value, so `a[f()] += 1` calls f a single time, and
  // its reference serves both the load and the store.
  Val t = expr(*s.target);
  if (!t.ref) error_at(s.loc, "cannot assign to a value; the left side must be a variable reference");
  if (t.access == Access::Read) error_at(s.loc, "cannot assign to a read-only reference");
  if (t.ty->kind == TK::Atomic) error_at(s.loc, "atomic values must be written with atomicStore");
  Val v;
  if (s.kind == StmtKind::Increment || s.kind == StmtKind::Decrement) {
    if (!is_int(t.ty) || !is_scalar(t.ty)) error_at(s.target->loc, fmt::format("cannot increment {}", describe(t.ty)));
    Val cur = load(t);
    // The 1 is an abstract integer, so the same code serves i32 and u32 targets.
    v = binary_op(s.kind == StmtKind::Increment ? Op::Add : Op::Sub, cur, make_const(tt_.abs_int, {Scalar{1, 0}}),
                  s.loc);
  } else if (s.compound) {
    // The old value is loaded before the right side is evaluated, so changes the right side makes
    // to the target do not affect the left operand.
    Val cur = load(t);
    v = binary_op(s.op, cur, expr(*s.value), s.loc);
  } else {
    v = expr(*s.value);
  }
  v = convert(v, t.ty, s.value ? s.value->loc : s.loc);
  inst(code(), spv::OpStore, {t.id, idof(v)});
}

void Gen::emit_return(const Stmt& s) {
  const Type* want = fn_->ret;
  if (!s.value) {
    if (want != tt_.void_t)
      error_at(s.loc, fmt::format("function '{}' must return {}", fn_->decl->name, describe(want)));
    inst(code(), spv::OpReturn, {});
    terminated_ = true;
    return;
  }
  if (want == tt_.void_t) error_at(s.value->loc, fmt::format("function '{}' does not return a value", fn_->decl->name));
  Val v = convert(expr(*s.value), want, s.value->loc);
  uint32_t id = idof(v);
  // A SPIR-V entry point returns void, so its result is split up and stored in output variables.
  // An output's path holds the member indices leading to its part; an empty path means the whole
  // value.
  if (entry_) {
    for (auto& o : outputs_) {
      uint32_t part = id;
      if (!o.path.empty()) {
        Words ops{id};
        ops.insert(ops.end(), o.path.begin(), o.path.end());
        part = emit(spv::OpCompositeExtract, o.type, ops);
      }
      if (o.clamp_depth) {
        // Limits the depth output to the range 0 to 1, so 1.5 is stored as 1.
        part = idof(glsl(GLSLstd450FClamp, tt_.f32, {part, const_f(0), const_f(1)}));
      }
      uint32_t target = word_array_vars_.contains(o.var) ? io_element(o.var, spv::StorageClassOutput, o.type) : o.var;
      inst(code(), spv::OpStore, {target, part});
    }
    inst(code(), spv::OpReturn, {});
  } else {
    inst(code(), spv::OpReturnValue, {id});
  }
  terminated_ = true;
}

// Emits header, body, continue and merge blocks for every loop form. The condition is tested in
// the body block, since evaluating it may need blocks of its own while the header must end with
// OpLoopMerge and its branch. Without a condition, a `break` or a `break if`, nothing reaches the
// merge block.
void Gen::loop(const Expr* cond, const std::vector<StmtPtr>& body, const std::vector<StmtPtr>& continuing,
               const Expr* break_if, const Stmt* update) {
  uint32_t header = m_.id(), body_l = m_.id(), cont = m_.id(), merge = m_.id();
  branch(header);
  new_block(header);
  inst(code(), spv::OpLoopMerge, {merge, cont, spv::LoopControlMaskNone});
  branch(body_l);
  new_block(body_l);
  push_scope();
  if (cond) {
    uint32_t c = cond_id(*cond);
    uint32_t go = m_.id();
    reach(merge);
    reach(go);
    inst(code(), spv::OpSelectionMerge, {go, spv::SelectionControlMaskNone});
    // A false condition leaves through the loop's merge block; the selection's own merge is the
    // block where the body goes on.
    inst(code(), spv::OpBranchConditional, {c, go, merge});
    new_block(go);
  }
  loops_.push_back(LoopCtx{merge, cont, false});
  stmts(body);
  if (!terminated_) branch(cont);
  loops_.back().cont = 0;  // `continue` is not allowed in the continuing block
  // Written even if the body never gets here, because OpLoopMerge has already named this label.
  new_block(cont);
  ++continuing_depth_;
  if (update) {
    // A for loop's update belongs to the loop's own scope, not the body's.
    pop_scope();
    stmt(*update);
    // Replaces the scope just popped, so the pops at the end stay balanced for all loop forms.
    push_scope();
  }
  // The continuing block is a scope inside the body's: it sees the body's
  // names and may declare them again; `break if` sees its names too.
  push_scope();
  stmts(continuing);
  loops_.pop_back();
  if (!terminated_) {
    if (break_if) {
      uint32_t c = cond_id(*break_if);
      reach(merge);
      // This is the back edge: true leaves the loop, false goes round again.
      inst(code(), spv::OpBranchConditional, {c, merge, header});
      terminated_ = true;
    } else {
      branch(header);
    }
  }
  pop_scope();
  // Must come before merge_block, or this loop's own unreachable merge would be taken for one
  // inside a continuing block.
  --continuing_depth_;
  pop_scope();
  merge_block(merge);
}

}  // namespace zem_wgsl
