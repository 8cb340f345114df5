// Statement execution and assignment.
#include <fmt/format.h>

#include "interp/engine.hpp"
#include "unicode.hpp"
#include "zem_x/parser.hpp"

namespace zem_x::interp::detail {

using value::Vec3;
using value::XList;
using value::XObject;

// Records the error in the engine's state and hands back false, so a caller can stop with `return
// fail(...)`. The state holds one error: a later call replaces an earlier one.
bool Engine::fail(std::uint32_t line, std::string message) {
  st.error_ = make_error(std::move(message), line, 0);
  return false;
}

bool Engine::fail_recursion(std::uint32_t line) { return fail(line, "too much recursion"); }

bool Engine::fail_step_limit(std::uint32_t line) {
  return fail(line, "script ran too long without returning (infinite LOOP?)");
}

// Runs a cycle collection only when the heap itself reports one due, so calling this often costs
// little more than the test.
void Engine::collect_if_due() {
  if (st.heap_->due()) collect_cycles();
}

// The slower part of step counting. Exactly `step_limit` steps are allowed: with a limit of 1000,
// step 1000 passes and step 1001 fails. A collection is considered at steps whose low six bits are
// zero, such as 64 and 128. On success the step of the next check is worked out anew; without that
// the check point would stay behind the counter.
bool Engine::step_due(std::uint32_t line) {
  if (in.steps > in.step_limit) return fail_step_limit(line);
  if ((in.steps & 63) == 0) collect_if_due();
  step_check_at = next_step_check(in.steps, in.step_limit);
  return true;
}

// Runs the block in a scope of its own and stops at the first statement whose flow is not Normal.
// That flow goes to the caller unchanged, since the enclosing loop or call has to decide what
// Exit, Skip, Give or Error means there.
Flow Engine::run_scoped_block(const Block& b, Frame& f) {
  // The statements of a block all run at this depth: one check serves them.
  if (!b.empty() && stack_low()) [[unlikely]]
    return exec_too_deep(b.front());
  // Pushed only after the depth check, whose early return therefore owes no pop. From here on each
  // flow, Error included, leaves the loop by `break` and reaches the pop below.
  f.push_scope();
  Flow flow = Flow::Normal;
  for (const Stmt& s : b) {
    flow = exec_part(s, f);
    if (flow != Flow::Normal) break;
  }
  f.pop_scope();
  return flow;
}

Var* find_local_by_name(Frame& f, const expr::Name& n) { return find_local(f, n.name.view()); }

}  // namespace zem_x::interp::detail

namespace zem_x::interp {
// Makes room by doubling: 0 becomes 8, then 16, then 32. The variables move to a new array, so a
// `Var*` taken before the call dangles after it and must be looked up again.
void VarStack::grow() {
  std::uint32_t capacity = capacity_ == 0 ? 8 : capacity_ * 2;
  auto places = std::make_unique<Var[]>(capacity);
  // Only the first `size_` places hold variables in use; the rest of the new array stays
  // default-made. The old array is freed by the assignment after the loop, once everything has
  // been moved out of it.
  for (std::uint32_t i = 0; i < size_; ++i) places[i] = std::move(places_[i]);
  places_ = std::move(places);
  capacity_ = capacity;
  // An irregular stack keeps 0 here, which no index is below; otherwise the value must follow the
  // new capacity.
  fixed_ = irregular_ ? 0 : capacity_;
}
}  // namespace zem_x::interp

namespace zem_x::interp::detail {

// Adds a variable to the innermost scope, or a global when no scope is open. `v` is stored without
// being tested against `type`, so a caller that needs the test must call `accept` first.
bool Engine::declare(Frame& f, std::string_view name, const DeclaredType& type, XValue v, std::uint32_t line,
                     bool fresh) {
  if (f.scopes.empty()) {
    set_global(name, Slot{type, std::move(v)});
    return true;
  }
  // A name the parser found new in its block is new in a frame laid out as
  // the parser placed it.
  if (!fresh || f.irregular()) {
    // `scopes.back()` is the index of the innermost scope's first variable, so only that scope is
    // searched and a name from an outer block may be shadowed. With 5 variables and a scope
    // starting at 3, only places 3 and 4 are compared.
    for (std::size_t i = f.scopes.back(); i < f.vars.size(); ++i)
      if (same_name(f.vars[i].name, name))
        return fail(line, fmt::format("`{}` is already declared in this block", name));
  }
  push_var(f, name, type, std::move(v));
  return true;
}

// Turns the GRAB's value into the sequence to walk. `v` comes by value and counts as one holder of
// its list, which is why the test below for a list nothing else holds compares with 1 and why the
// caller moves its value in.
bool Engine::grab_items(XValue v, std::uint32_t line, GrabItems& out) {
  switch (v.kind()) {
    case ValueKind::Integer:
      out = GrabItems::of_count(v.as_integer());
      return true;
    case ValueKind::String:
      out = GrabItems::of_text(v.as_string());
      return true;
    case ValueKind::Index: {
      XList& l = *v.as_list();
      // A list nothing else holds (one just made, such as a Split) gives
      // its items away instead of copying them.
      if (l.holders() == 1 && l.borrow.is_free()) {
        out = GrabItems::of_list(std::move(l.items));
        // A moved-from vector has unspecified contents, so it is emptied explicitly.
        l.items.clear();
        return true;
      }
      // The borrow covers the copying and ends on return, before the loop body runs. The body may
      // therefore change the list, and the loop still walks the items as they were at the start.
      value::ReadBorrow read(l.borrow);
      out = GrabItems::of_list(l.items);
      return true;
    }
    case ValueKind::Object: {
      // An object gives its keys, not its values: entries `a` and `b` yield two strings. They are
      // collected up front in entry order, so changes the body makes to the object do not alter
      // the walk.
      XObject& o = *v.as_object();
      std::vector<XValue> keys;
      value::ReadBorrow read(o.borrow);
      keys.reserve(o.entries.size());
      for (const auto& e : o.entries) keys.push_back(XValue::string(e.first));
      out = GrabItems::of_list(std::move(keys));
      return true;
    }
    default:
      return fail(line, fmt::format("cannot GRAB items from {}", value::xvalue_type_name(v)));
  }
}

// Evaluates the iterable once, before the loop variable exists, so a name in it cannot mean that
// variable. Skip goes on to the next item, Exit ends the loop as Normal, and Give and Error end it
// and are passed on.
Flow Engine::run_grab(const stmt::Grab& g, Frame& f) {
  XValue v;
  if (!eval(g.iterable, f, v)) return Flow::Error;
  GrabItems items;
  if (!grab_items(std::move(v), g.line, items)) return Flow::Error;
  // The loop variable's scope is pushed once: each item replaces the value
  // of the one variable in it, which is all a fresh scope per item would
  // show, since the body's own scope is gone by then.
  f.push_scope();
  Flow result = Flow::Normal;
  // A body of one statement that declares nothing is run without walking
  // a block.
  const bool single = g.body.size() == 1 && !g.body_scope.get();
  // Counts the step, places the item and runs the body.
  auto run_item = [&](auto&& place_item) __attribute__((always_inline)) {
    // Each item costs a step besides the one counted for the GRAB statement, so even an empty body
    // runs into the step limit. The step comes first: when it fails, the item is not placed.
    if (!count_step(g.line)) return Flow::Error;
    place_item();
    return single ? exec(g.body.front(), f) : run_block(g.body, f, g.body_scope.get());
  };
  // Where the body's flow ends the loop: false, with the GRAB's flow set.
  auto goes_on = [&](Flow flow) __attribute__((always_inline)) {
    if (flow == Flow::Normal || flow == Flow::Skip) [[likely]]
      return true;
    // Exit is used up here and `result` stays Normal; passing it on would end an enclosing loop
    // too.
    if (flow != Flow::Exit) result = flow;
    return false;
  };
  if (std::optional<std::uint64_t> count = items.whole_count()) {
    // Numbers are made in the variable's place: no item to hand over.
    for (std::uint64_t i = 0; i < *count; ++i) {
      // The first pass pushes the variable and later ones overwrite the last variable of the
      // frame. That is the loop variable only because the body has left nothing above it. A count
      // of 3 gives 0, 1 and 2, and a body that assigns to the variable does not disturb `i`.
      Flow flow = run_item([&] {
        if (i == 0)
          push_var(f, g.var.view(), kAnyType, XValue::integer(0));
        else
          f.vars.back().value = XValue::integer(static_cast<std::int64_t>(i));
      });
      if (!goes_on(flow)) break;
    }
  } else {
    // Tells the pass that must push the variable from those that overwrite it, as `i == 0` does
    // for a count.
    bool declared = false;
    for (XValue item; items.next(item);) {
      Flow flow = run_item([&] {
        if (declared) {
          f.vars.back().value = std::move(item);
        } else {
          push_var(f, g.var.view(), kAnyType, std::move(item));
          declared = true;
        }
      });
      if (!goes_on(flow)) break;
    }
  }
  // Both loops end by `break` or by running out, never by a return, so this pop matches the push
  // whatever the flow was.
  f.pop_scope();
  return result;
}

// Handles the items in order and stops at the first failure; what earlier items loaded or bound
// stays.
bool Engine::take(const stmt::Take& t) {
  for (const TakeItem& item : t.items) {
    std::string_view name = item.name.view();
    if (!item.is_file) {
      if (name != "Math" && name != "Rotation" && !host.is_module(name))
        return fail(t.line, fmt::format("unknown module `{}`", name));
      // The module is bound as a global even when the TAKE stands inside a block or method, since
      // no frame is passed in.
      set_global(name, Slot{DeclaredType::of(TypeKind::Any), XValue::module(item.name)});
      continue;
    }
    if (st.loaded_modules.contains(name)) continue;
    // Marked before the file is read and run. Two files that TAKE each other thus meet the check
    // above on the second visit instead of loading each other without end.
    st.loaded_modules.emplace(name);
    auto source = host.read_module_source(name);
    if (!source) return fail(t.line, fmt::format("cannot TAKE \"{}\": file not found", name));
    auto program = parser::parse_program(*source);
    if (!program) {
      XError e = std::move(program.error());
      // Names the file in the error, as the line number alone would seem to belong to the script
      // that wrote the TAKE.
      e.source = std::string(name);
      return fail_with(std::move(e));
    }
    if (!run_program(*program)) {
      // The name is filled in only if absent, so the innermost file wins: if A takes B and B takes
      // C, an error raised in C keeps C as its source while the failure passes back through B and
      // A.
      if (st.error_.source.empty()) st.error_.source = std::string(name);
      return false;
    }
  }
  return true;
}

// Has three results: 1 for true, 0 for false and -1 when the evaluation failed. It must not be
// used as a plain bool, where -1 would count as true.
int Engine::truth_of_value(const Expr& e, Frame& f) {
  XValue v;
  if (!eval_part(e, f, v)) return -1;
  return (v.is(ValueKind::Bool) ? v.as_bool() : value::truthy(v)) ? 1 : 0;
}

Flow Engine::exec_too_deep(const Stmt& s) {
  fail_recursion(s.line());
  return Flow::Error;
}

// `local: value` where the value is an integer expression of locals,
// literals and list elements: a local INTEGER is updated in place when it
// and the value are INTEGERs; anything else takes the general assignment.
Flow run_assign_local_int(const Stmt& s, Engine& en, Frame& f) {
  const auto& a = chosen_node<stmt::Assign>(s);
  if (!en.count_step(a.line)) return Flow::Error;
  Var* var = find_local(f, chosen_node<expr::Name>(a.target));
  // The present value's kind is tested besides the declared type, because a variable of type Any
  // may hold text at the moment. If `int_expr` gives up, nothing has been stored, and evaluating
  // the expression again below is harmless since reading locals, literals and list elements has no
  // effects.
  if (std::int64_t i; var && (var->type->kind == TypeKind::Integer || var->type->kind == TypeKind::Any) &&
                      var->value.is(ValueKind::Integer) && int_expr(a.value, f, i)) [[likely]] {
    var->value.try_set_integer(i);
    return Flow::Normal;
  }
  if (var && assign_number(*var, a.value, f)) return Flow::Normal;
  // The general way evaluates to a full value and lets `assign` find the target again, with its
  // type check and its errors.
  XValue v;
  if (!en.eval_part(a.value, f, v)) return Flow::Error;
  return en.assign(a.target, std::move(v), a.line, f) ? Flow::Normal : Flow::Error;
}

// `local: value` where the value is a number expression with a FLOAT
// literal or a unary minus in it.
Flow run_assign_local_num(const Stmt& s, Engine& en, Frame& f) {
  const auto& a = chosen_node<stmt::Assign>(s);
  const auto& n = chosen_node<expr::Name>(a.target);
  Var* var = find_local_fixed(f, n);
  // The common case: a FLOAT local updated in place, its step counted
  // without the collector's turn coming due.
  if (Number v; var && var->type->kind == TypeKind::Float && var->value.is(ValueKind::Float) && en.step_is_quick() &&
                a.value.num_run && a.value.num_run(a.value, f, v)) [[likely]] {
    // The step is counted only after the value was found. Had `num_run` failed, nothing would have
    // been counted yet, and the `count_step` below would count this statement once rather than
    // twice.
    en.quick_step();
    // The variable must stay a FLOAT, so an integer result is converted: -3 from `-n` is stored as
    // -3.0.
    var->value.try_set_float(v.to_float());
    return Flow::Normal;
  }
  if (!en.count_step(a.line)) return Flow::Error;
  if (var && assign_number(*var, a.value, f)) [[likely]]
    return Flow::Normal;
  XValue v;
  if (!en.eval_part(a.value, f, v)) return Flow::Error;
  return en.assign(a.target, std::move(v), a.line, f) ? Flow::Normal : Flow::Error;
}

namespace {

// The routines that run statements, one per shape.
// The alternative a routine was chosen for, read without checking again.
template <class T>
const T& node_of(const Stmt& s) {
  // `choose` picks the routine from the statement's kind, so the alternative is there. Running a
  // routine on a statement of another kind is undefined behaviour, not an error that gets
  // reported.
  const T* node = std::get_if<T>(&s.node);
  if (!node) __builtin_unreachable();
  return *node;
}

// Evaluates the expression for its effects and drops the value; a failure is still passed on.
Flow run_expr_stmt(const Stmt& s, Engine& en, Frame& f) {
  const Expr& e = node_of<stmt::ExprStmt>(s).expr;
  if (!en.count_step(e.line)) return Flow::Error;
  XValue ignored;
  return en.eval_part(e, f, ignored) ? Flow::Normal : Flow::Error;
}
// The value is evaluated before any part of the target, so in `a[i()]: f()` the call of `f` comes
// first.
Flow run_assign(const Stmt& s, Engine& en, Frame& f) {
  const auto& a = node_of<stmt::Assign>(s);
  if (!en.count_step(a.line)) return Flow::Error;
  XValue v;
  if (!en.eval_part(a.value, f, v)) return Flow::Error;
  return en.assign(a.target, std::move(v), a.line, f) ? Flow::Normal : Flow::Error;
}
// A name the parser found to be a local variable.
Flow run_assign_local(const Stmt& s, Engine& en, Frame& f) {
  const auto& a = node_of<stmt::Assign>(s);
  if (!en.count_step(a.line)) return Flow::Error;
  XValue v;
  if (!en.eval_part(a.value, f, v)) return Flow::Error;
  const auto& n = chosen_node<expr::Name>(a.target);
  // Looked up after the value has been evaluated, so the pointer is not held across code that may
  // add variables.
  if (Var* var = find_local(f, n)) [[likely]] {
    if (!en.accept(*var->type, v, a.line, n.name)) return Flow::Error;
    // `old` keeps the replaced value alive until the variable holds the new one. Its destruction
    // may free a whole structure and must not happen while the variable is half replaced.
    XValue old = std::exchange(var->value, std::move(v));
    return Flow::Normal;
  }
  return en.assign(a.target, std::move(v), a.line, f) ? Flow::Normal : Flow::Error;
}
}  // namespace

Flow run_var_decl(const Stmt& s, Engine& en, Frame& f) {
  const auto& d = node_of<stmt::VarDecl>(s);
  if (!en.count_step(d.line)) return Flow::Error;
  // A name new in its block, in a frame laid out as the parser placed it:
  // the value is made in the variable's own place. No name in the value can
  // reach that place (the parser placed them before the declaration), and
  // a failure takes the variable away again.
  if (d.init && d.fresh.get() && !f.irregular() && !f.scopes.empty()) [[likely]] {
    PendingVar pending(f, d.name.view(), d.type);
    if (!en.eval_part(*d.init, f, pending.value()) || !en.accept(d.type, pending.value(), d.line, d.name))
      return Flow::Error;
    // Reached only after `accept` has passed, so a value of the wrong type never stays in the
    // frame.
    pending.keep();
    return Flow::Normal;
  }
  // Serves declarations without a value, globals, and names or frames the quick way above
  // excludes. The name is declared last, so the value's expression still sees an outer variable of
  // the same name.
  XValue v;
  if (!d.init) {
    v = value::default_value(d.type);
  } else if (!en.eval_part(*d.init, f, v) || !en.accept(d.type, v, d.line, d.name)) {
    return Flow::Error;
  }
  return en.declare(f, d.name.view(), d.type, std::move(v), d.line, d.fresh.get()) ? Flow::Normal : Flow::Error;
}

namespace {

// Conditions are evaluated in order until one holds; those after it are not evaluated. The IF
// costs one step however many branches are tried.
Flow run_if(const Stmt& s, Engine& en, Frame& f) {
  const auto& x = node_of<stmt::If>(s);
  if (!en.count_step(x.line)) return Flow::Error;
  for (const IfBranch& br : x.branches) {
    bool c;
    if (!en.eval_truth(br.cond, f, c)) return Flow::Error;
    if (c) return en.run_block(br.body, f, br.scope.get());
  }
  if (x.else_body) return en.run_block(*x.else_body, f, x.else_scope.get());
  return Flow::Normal;
}
// An IF of one branch and no ELSE whose condition may be found without
// evaluating anything (the commonest guard). Its body is a block, one
// statement that declares nothing, or one GIVE of one value (the guard
// that ends so many functions), run here.
enum class IfBody : std::uint8_t { Block, Single, Give };
// `Body` is settled by `choose`, which has already checked the sizes that the `front()` calls here
// rely on.
template <IfBody Body>
Flow run_if_one(const Stmt& s, Engine& en, Frame& f) {
  const auto& x = node_of<stmt::If>(s);
  if (!en.count_step(x.line)) return Flow::Error;
  const IfBranch& br = x.branches.front();
  if (int c = en.truth(br.cond, f); c <= 0) return c == 0 ? Flow::Normal : Flow::Error;
  if constexpr (Body == IfBody::Give) {
    const auto& g = chosen_node<stmt::Give>(br.body.front());
    // The GIVE counts its own step as it would if run through `exec`, so a guard that fires costs
    // two steps in this form too and the limit falls at the same place.
    if (!en.count_step(g.line)) return Flow::Error;
    return en.eval_part(g.values.front(), f, *en.give_to) ? Flow::Give : Flow::Error;
  } else if constexpr (Body == IfBody::Single) {
    return en.exec(br.body.front(), f);
  } else {
    return en.run_block(br.body, f, br.scope.get());
  }
}
// `Single`: the body is one statement that declares nothing, run without
// walking a block.
template <bool Single>
Flow run_loop(const Stmt& s, Engine& en, Frame& f) {
  const auto& l = node_of<stmt::Loop>(s);
  if (!en.count_step(l.line)) return Flow::Error;
  for (;;) {
    if (int c = en.truth(l.cond, f); c <= 0) return c == 0 ? Flow::Normal : Flow::Error;
    // Without this step a LOOP with an empty body and a condition that stays true would never meet
    // the step limit.
    if (!en.count_step(l.line)) return Flow::Error;
    Flow flow = Single ? en.exec(l.body.front(), f) : en.run_block(l.body, f, l.body_scope.get());
    // Exit stops here, so only the innermost loop ends. Skip and Normal match neither test and go
    // back to the condition.
    if (flow == Flow::Exit) return Flow::Normal;
    if (flow == Flow::Give || flow == Flow::Error) return flow;
  }
}
Flow run_grab_stmt(const Stmt& s, Engine& en, Frame& f) {
  const auto& g = node_of<stmt::Grab>(s);
  if (!en.count_step(g.line)) return Flow::Error;
  return en.run_grab(g, f);
}
// Writes the result straight into the place `give_to` points at, which must be set before a body
// runs. No value gives null, one value is given as it is, and several become one list.
Flow run_give(const Stmt& s, Engine& en, Frame& f) {
  const auto& g = node_of<stmt::Give>(s);
  if (!en.count_step(g.line)) return Flow::Error;
  if (g.values.empty()) {
    *en.give_to = XValue::null();
  } else if (g.values.size() == 1) {
    if (!en.eval_part(g.values[0], f, *en.give_to)) return Flow::Error;
  } else {
    // The height of the argument stack before this GIVE. On failure everything above it is
    // dropped, so values already evaluated do not get mixed with those of an enclosing call.
    std::size_t base = en.arg_base();
    if (!en.eval_args(g.values, f)) {
      en.pop_args(base);
      return Flow::Error;
    }
    *en.give_to = value::value_list(en.take_args(base));
  }
  return Flow::Give;
}
// Chosen only for a GIVE with exactly one value, so `front()` needs no check.
Flow run_give_one(const Stmt& s, Engine& en, Frame& f) {
  const auto& g = node_of<stmt::Give>(s);
  if (!en.count_step(g.line)) return Flow::Error;
  return en.eval_part(g.values.front(), f, *en.give_to) ? Flow::Give : Flow::Error;
}
// Exit and Skip do nothing themselves: the flow travels up through the blocks until a loop acts on
// it.
Flow run_exit(const Stmt& s, Engine& en, Frame&) {
  return en.count_step(node_of<stmt::Exit>(s).line) ? Flow::Exit : Flow::Error;
}
Flow run_skip(const Stmt& s, Engine& en, Frame&) {
  return en.count_step(node_of<stmt::Skip>(s).line) ? Flow::Skip : Flow::Error;
}
Flow run_display(const Stmt& s, Engine& en, Frame& f) {
  const auto& d = node_of<stmt::Display>(s);
  if (!en.count_step(d.line)) return Flow::Error;
  // The whole line is built before the host sees it, so a value that fails displays nothing at
  // all. Values are joined by one space, and a string is added as its own text: `"hp", 5` shows as
  // hp 5.
  std::string text;
  for (std::size_t i = 0; i < d.values.size(); ++i) {
    XValue v;
    if (!en.eval_part(d.values[i], f, v)) return Flow::Error;
    if (i) text.push_back(' ');
    if (v.is(ValueKind::String))
      text += v.as_string().view();
    else
      text += value::value_display(v);
  }
  en.host.display(text);
  return Flow::Normal;
}
// A WAIT that gets here fails without evaluating its seconds.
Flow run_wait(const Stmt& s, Engine& en, Frame&) {
  const auto& w = node_of<stmt::Wait>(s);
  if (!en.count_step(w.line)) return Flow::Error;
  return en.fail_flow(w.line, "WAIT only works in a coroutine's own body: start the method with Time.Start(\"Name\")");
}
Flow run_new_instance(const Stmt& s, Engine& en, Frame& f) {
  const auto& n = node_of<stmt::NewInstance>(s);
  if (!en.count_step(n.line)) return Flow::Error;
  // The class is found first, so an unknown one fails before any argument runs its effects.
  auto cls = find_class(en.in, n.class_name.view(), n.line);
  if (!cls) {
    en.fail_with(std::move(cls.error()));
    return Flow::Error;
  }
  std::size_t base = en.arg_base();
  if (!en.eval_args(n.args, f)) {
    en.pop_args(base);
    return Flow::Error;
  }
  XValue inst;
  if (!en.construct_instance(*cls, base, n.line, inst)) return Flow::Error;
  // Declared only once construction has succeeded, so the arguments cannot refer to the new
  // variable and a failure leaves no name behind.
  return en.declare(f, n.instance.view(), n.type, std::move(inst), n.line, n.fresh.get()) ? Flow::Normal : Flow::Error;
}
Flow run_take(const Stmt& s, Engine& en, Frame&) {
  const auto& t = node_of<stmt::Take>(s);
  if (!en.count_step(t.line)) return Flow::Error;
  return en.take(t) ? Flow::Normal : Flow::Error;
}
// Reports a class declaration run as an ordinary statement; the step is counted first, so a script
// over its limit gets that error instead.
Flow run_class_decl(const Stmt& s, Engine& en, Frame&) {
  std::uint32_t line = node_of<stmt::ClassDecl>(s).decl->line;
  if (!en.count_step(line)) return Flow::Error;
  return en.fail_flow(line, "classes must be declared at the top level");
}
// A function is declared as a variable of type Any holding the function, so it follows the rules
// of `declare`: local to its block, global with no scope open, and refused if the name is taken in
// that block.
Flow run_function_decl(const Stmt& s, Engine& en, Frame& f) {
  const auto& decl = node_of<stmt::FunctionDecl>(s);
  const auto& fd = decl.decl;
  if (!en.count_step(fd->line)) return Flow::Error;
  return en.declare(f, fd->name.view(), kAnyType, XValue::function(fd), fd->line, decl.fresh.get()) ? Flow::Normal
                                                                                                    : Flow::Error;
}

// Picks the routine from facts that stay fixed after parsing, so running a statement need not test
// them again. It reads `int_run`, `num_run` and `truth_run` of the expressions, so these must have
// been prepared before.
StmtRun choose(const Stmt& s) {
  switch (s.kind()) {
    case StmtKind::Take:
      return run_take;
    case StmtKind::ClassDecl:
      return run_class_decl;
    case StmtKind::FunctionDecl:
      return run_function_decl;
    case StmtKind::VarDecl:
      return choose_var_decl(node_of<stmt::VarDecl>(s));
    case StmtKind::Assign: {
      const auto& a = node_of<stmt::Assign>(s);
      const auto* n = a.target.as<expr::Name>();
      if (!n) {
        StmtRun element = choose_assign_element(a);
        return element ? element : run_assign;
      }
      // Not a local: it may be a field or a global, which `assign` sorts out at run time.
      if (n->slot.get() == LocalSlot::kNotLocal) return run_assign;
      // From here the narrowest form is tried first: assignment to itself, then shaped integer
      // forms, then the general integer, number and local routines. Putting a wider one earlier
      // would hide those after it.
      if (StmtRun itself = choose_assign_to_itself(a)) return itself;
      if (!a.value.int_run) return a.value.num_run ? run_assign_local_num : run_assign_local;
      StmtRun shaped = choose_assign_integer(a);
      return shaped ? shaped : run_assign_local_int;
    }
    case StmtKind::If: {
      const auto& x = node_of<stmt::If>(s);
      if (x.branches.size() != 1 || x.else_body || !x.branches.front().cond.truth_run) return run_if;
      const IfBranch& br = x.branches.front();
      // An empty body lands here too, as its size is not 1; the other two forms call `front()` and
      // need a statement to be there.
      if (br.body.size() != 1 || br.scope.get()) return run_if_one<IfBody::Block>;
      const auto* give = std::get_if<stmt::Give>(&br.body.front().node);
      return give && give->values.size() == 1 ? run_if_one<IfBody::Give> : run_if_one<IfBody::Single>;
    }
    case StmtKind::Loop: {
      const auto& l = node_of<stmt::Loop>(s);
      return l.body.size() == 1 && !l.body_scope.get() ? run_loop<true> : run_loop<false>;
    }
    case StmtKind::Grab:
      return run_grab_stmt;
    case StmtKind::Give:
      return node_of<stmt::Give>(s).values.size() == 1 ? run_give_one : run_give;
    case StmtKind::Exit:
      return run_exit;
    case StmtKind::Skip:
      return run_skip;
    case StmtKind::Display:
      return run_display;
    case StmtKind::Wait:
      return run_wait;
    case StmtKind::NewInstance:
      return run_new_instance;
    case StmtKind::ExprStmt:
      return run_expr_stmt;
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a case.
  return nullptr;
}

}  // namespace

// Readies a statement for running: first its own expressions, then the routine, because `choose`
// looks at what the expressions can do. The statements inside bodies are not visited here. Kinds
// without expressions of their own fall to the default.
StmtRun prepare(const Stmt& s) {
  auto all = [](const std::vector<Expr>& list) {
    for (const Expr& e : list) prepare(e);
  };
  switch (s.kind()) {
    case StmtKind::VarDecl:
      if (const auto& init = node_of<stmt::VarDecl>(s).init) prepare(*init);
      break;
    case StmtKind::Assign:
      prepare(node_of<stmt::Assign>(s).target);
      prepare(node_of<stmt::Assign>(s).value);
      break;
    case StmtKind::If:
      for (const IfBranch& br : node_of<stmt::If>(s).branches) prepare(br.cond);
      break;
    case StmtKind::Loop:
      prepare(node_of<stmt::Loop>(s).cond);
      break;
    case StmtKind::Grab:
      prepare(node_of<stmt::Grab>(s).iterable);
      break;
    case StmtKind::Give:
      all(node_of<stmt::Give>(s).values);
      break;
    case StmtKind::Display:
      all(node_of<stmt::Display>(s).values);
      break;
    case StmtKind::Wait:
      prepare(node_of<stmt::Wait>(s).seconds);
      break;
    case StmtKind::NewInstance:
      all(node_of<stmt::NewInstance>(s).args);
      break;
    case StmtKind::ExprStmt:
      prepare(node_of<stmt::ExprStmt>(s).expr);
      break;
    default:
      break;
  }
  // Kept in the statement, although it is const here, so the choice need not be made again each
  // time it runs.
  s.run = choose(s);
  return s.run;
}

// Stores into a name, member or element that already exists as a place; it never declares a
// variable. Where a declared type applies, `accept` runs before the store, so a refused value
// leaves the target as it was.
bool Engine::assign(const Expr& target, XValue v, std::uint32_t line, Frame& f) {
  switch (target.kind()) {
    case ExprKind::Name: {
      const auto& n = std::get<expr::Name>(target.node);
      std::string_view name = n.name.view();
      if (Var* var = find_local(f, n)) {
        if (!accept(*var->type, v, line, name)) return false;
        XValue old = std::exchange(var->value, std::move(v));
        return true;
      }
      // Fields of the current instance come after locals and before globals: if both a field and a
      // global are called `hp`, `hp: 5` sets the field.
      if (f.self) {
        if (auto type = value::instance_field_type(*f.self, name)) {
          if (!accept(*type, v, line, name)) return false;
          value::set_instance_field(*f.self, name, std::move(v));
          return true;
        }
      }
      if (auto it = st.globals.find(name); it != st.globals.end()) {
        Slot& slot = it->second;
        ValueKind k = slot.value.kind();
        // Decided by what the global holds now, not by its declared type, since modules are bound
        // as type Any and would accept a new value.
        if (k == ValueKind::Function || k == ValueKind::Class || k == ValueKind::Module)
          return fail(line, fmt::format("cannot assign to `{}`", name));
        if (!accept(slot.type, v, line, name)) return false;
        XValue old = std::exchange(slot.value, std::move(v));
        return true;
      }
      return fail(line,
                  fmt::format("`{0}` is not declared; declare it with a type first, e.g. `FLOAT {0}: 0.0`", name));
    }
    case ExprKind::Member: {
      const auto& m = std::get<expr::Member>(target.node);
      std::string_view name = m.name.view();
      XValue obj;
      if (!eval(*m.target, f, obj)) return false;
      switch (obj.kind()) {
        case ValueKind::Instance: {
          XInstance& inst = *obj.as_instance();
          auto type = value::instance_field_type(inst, name);
          if (!type) return fail(line, fmt::format("`{}` has no field `{}`", inst.cls->name().view(), name));
          if (!accept(*type, v, line, name)) return false;
          value::set_instance_field(inst, name, std::move(v));
          return true;
        }
        case ValueKind::Object:
          // Objects have no declared types for their entries, so the value goes in without
          // `accept`.
          set_object_entry(*obj.as_object(), name, std::move(v), &m.name);
          return true;
        case ValueKind::Vector: {
          // A name that is empty or longer than one character becomes the null character, which
          // matches no component and so gets the error below.
          char c = name.size() == 1 ? name[0] : '\0';
          if (c != 'x' && c != 'X' && c != 'y' && c != 'Y' && c != 'z' && c != 'Z')
            return fail(line, fmt::format("VECTOR has no field `{}`", name));
          if (!v.is_number()) return fail(line, "VECTOR components are numbers");
          Vec3 p = obj.as_vector();
          double n = v.to_float();
          (c == 'x' || c == 'X' ? p.x : c == 'y' || c == 'Y' ? p.y : p.z) = n;
          // `obj` holds a copy of the vector, so the changed one is assigned back whole: `p.x: 5`
          // on (1, 2, 3) assigns (5, 2, 3) to `p`. The recursion brings type checks and field
          // rules along, and a vector that came from something unassignable, such as a call, fails
          // there.
          return assign(*m.target, XValue::vector(p), line, f);
        }
        case ValueKind::Module: {
          std::vector<XValue> args;
          args.push_back(std::move(v));
          // Setting a module member becomes a call: `M.Speed: 3` calls `SetSpeed` with the single
          // argument 3.
          auto r = host.call_module(obj.as_module().view(), fmt::format("Set{}", name), args);
          if (!r) return fail(line, std::move(r.error()));
          return true;
        }
        case ValueKind::Feature: {
          auto r = host.set_script_field(*obj.as_feature(), name, std::move(v));
          if (!r) return fail(line, fmt::format("{}.{}: {}", obj.as_feature()->name.view(), name, r.error()));
          return true;
        }
        default:
          return fail(line, fmt::format("cannot set `{}` on {}", name, value::xvalue_type_name(obj)));
      }
    }
    case ExprKind::Index: {
      const auto& x = std::get<expr::Index>(target.node);
      // An element of a local list (or of a list in one) at an integer index
      // in range is replaced in place; reading the list and the index there
      // has no effects and cannot fail.
      if (const XValue* item = list_element(x, f)) {
        // `list_element` returns a pointer for reading, hence the cast. The replaced element is
        // destroyed only after the new one is in place.
        XValue old = std::exchange(*const_cast<XValue*>(item), std::move(v));
        return true;
      }
      XValue container, index;
      if (!eval(*x.target, f, container) || !eval(*x.index, f, index)) return false;
      if (container.is(ValueKind::Index)) {
        XList& l = *container.as_list();
        // Declared before the borrow on purpose: locals are destroyed in reverse order, so the
        // borrow ends first and only then is the old element destroyed. The other way round, its
        // destruction would run while the list is still borrowed for writing.
        XValue old;
        value::WriteBorrow write(l.borrow);
        // The position is checked against the present size, and a refused index is an error, so
        // assignment never lengthens a list.
        auto pos = value::list_index(index, l.items.size(), line);
        if (!pos) return fail_with(std::move(pos.error()));
        old = std::exchange(l.items[*pos], std::move(v));
        return true;
      }
      // Keys are strings, so any other index is turned into its displayed text: index 5 and index
      // "5" reach the same entry.
      if (container.is(ValueKind::Object)) {
        if (index.is(ValueKind::String))
          set_object_entry(*container.as_object(), index.as_string().view(), std::move(v), &index.as_string());
        else
          set_object_entry(*container.as_object(), value::value_display(index), std::move(v));
        return true;
      }
      return fail(line, fmt::format("cannot index-assign into {}", value::xvalue_type_name(container)));
    }
    default:
      return fail(line, "invalid assignment target");
  }
}

}  // namespace zem_x::interp::detail
