// The interpreter's internal walker: expression evaluation, statements,
// assignment and calls. Operations report failure by returning false (or
// Flow::Error) after storing the error in the interpreter, which keeps the
// hot paths free of large result objects.
#pragma once

#include <cassert>
#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "interp/prepare.hpp"
#include "interp/state.hpp"
#include "zem_x/interp.hpp"

namespace zem_x::interp {

// Math's members, each found by name once per call site that names it.
struct MathMember;
// Null where Math has no member of that name.
const MathMember* find_math_member(std::string_view name);
// Math.name(args) for the member found (null: the unknown-member error).
XResult<XValue> call_math_member(const MathMember* member, std::string_view name, std::span<const XValue> args,
                                 MathState& state, std::uint32_t line);

// Rotation's members, found the same way.
struct RotationMember;
const RotationMember* find_rotation_member(std::string_view name);
// Rotation.name(args) for the member found (null: the unknown-member error).
value::TextResult<XValue> call_rotation_member(const RotationMember* member, std::string_view name,
                                               std::span<const XValue> args);

}  // namespace zem_x::interp

namespace zem_x::interp::detail {

using value::ValueKind;

enum class Flow : std::uint8_t { Normal, Give, Exit, Skip, Error };

// The alternative of a node (an Expr or a Stmt) that the running routine
// was chosen for, read without testing the variant again.
template <class T, class Node>
[[gnu::always_inline]] inline const T& chosen_node(const Node& node) {
  const T* alternative = std::get_if<T>(&node.node);
  if (!alternative) __builtin_unreachable();
  return *alternative;
}

// Names are compared byte for byte; names from one parse share storage, so
// a match is usually found without comparing bytes.
inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.data() == b.data()) return true;
  return !a.empty() && a[0] == b[0] && a == b;
}

// The innermost local variable of that name, or null.
inline Var* find_local(Frame& f, std::string_view name) {
  for (std::size_t i = f.vars.size(); i-- > 0;)
    if (same_name(f.vars[i].name, name)) return &f.vars[i];
  return nullptr;
}

// find_local for a name in the tree, at the position the parser fixed for
// it. A frame whose layout may differ from the fixed one (a coroutine that
// went on after an error in a declaration) is searched by name.
//
// In any other frame the variable at that position is the one the name
// refers to, so it is taken without comparing names: variables are added
// and removed in the order the parser placed them (each block's scope is
// popped however the block ends), and a declaration that fails ends the
// run. Positions past the last variable hold empty places, which no name
// reaches.
[[gnu::noinline]] Var* find_local_by_name(Frame& f, const expr::Name& n);
inline Var* find_local(Frame& f, const expr::Name& n) {
  std::uint32_t at = n.slot.get();
  if (at < f.vars.fixed_places()) [[likely]] {
    Var* var = f.vars.data() + at;
    assert(same_name(var->name, n.name.view()));
    return var;
  }
  if (at == LocalSlot::kNotLocal && !f.irregular()) return nullptr;
  return find_local_by_name(f, n);
}

// The variable at the position the parser fixed for the name, or null when
// the frame's layout is not the fixed one (the caller then takes its
// general path, which finds names in any frame). Never calls anything.
inline Var* find_local_fixed(Frame& f, const expr::Name& n) {
  std::uint32_t at = n.slot.get();
  if (at >= f.vars.fixed_places()) [[unlikely]]
    return nullptr;
  Var* var = f.vars.data() + at;
  assert(same_name(var->name, n.name.view()));
  return var;
}

// Adds a variable to the innermost scope.
inline void push_var(Frame& f, std::string_view name, const DeclaredType& type, XValue v) {
  f.vars.emplace_back(name, &type, std::move(v));
}

// The value of the first entry with that key, or NULL.
inline XValue object_entry(value::XObject& o, std::string_view key) {
  value::ReadBorrow read(o.borrow);
  std::size_t at = o.find(key);
  return at == value::XObject::npos ? XValue::null() : o.entries[at].second;
}

// Gives the first entry with that key the value, or appends a new entry
// (whose key shares `shared`, the key's text, when given).
inline void set_object_entry(value::XObject& o, std::string_view key, XValue v, const SharedText* shared = nullptr) {
  XValue old;  // released after the borrow ends
  value::WriteBorrow write(o.borrow);
  std::size_t at = o.find(key);
  if (at != value::XObject::npos) {
    old = std::exchange(o.entries[at].second, std::move(v));
    return;
  }
  o.append(shared ? *shared : SharedText(key), std::move(v));
}

// The value of an expression made only of INTEGER literals, local INTEGER
// variables, list elements and + - * / % of those, found without evaluating
// anything; false for any other expression or a division by zero (which
// then takes the general path).
inline bool int_expr(const Expr& e, Frame& f, std::int64_t& v) { return e.int_run && e.int_run(e, f, v); }

// An INTEGER or a FLOAT, as the number paths carry it.
struct Number {
  bool is_float = false;
  std::int64_t i = 0;
  double d = 0;
  double to_float() const { return is_float ? d : static_cast<double>(i); }
};

// The element a list read such as a[i] or a[i][j] names, when every list on
// the way is a local INDEX (or an element of one) and every index an integer
// in range; null otherwise. Nothing is copied and nothing can fail.
const XValue* list_element(const expr::Index& x, Frame& f, int depth = 0);

struct Engine {
  Interpreter& in;
  ScriptHost& host;
  InterpreterState& st = state_of(in);
  // Where a GIVE puts its value: the result of the call whose body runs.
  XValue* give_to = &st.flow_value_;
  // The native stack limit, fixed for the host call this engine serves;
  // kept here since every statement and expression checks it.
  std::uintptr_t stack_limit = st.stack_limit_;
  // Kept here since every call by name reads it.
  std::uint64_t interpreter_id = st.id_;

  // --- errors and guards ---
  bool fail(std::uint32_t line, std::string message);
  Flow fail_flow(std::uint32_t line, std::string message) {
    fail(line, std::move(message));
    return Flow::Error;
  }
  XError take_error() { return std::move(st.error_); }
  void collect_cycles();
  bool fail_with(XError error) {
    st.error_ = std::move(error);
    return false;
  }
  // True when the native stack is nearly used up: evaluation then stops
  // with "too much recursion" instead of overflowing.
  bool stack_low() const { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stack_limit; }
  bool stack_ok(std::uint32_t line) {
    if (!stack_low()) [[likely]]
      return true;
    return fail_recursion(line);
  }
  // The failures of the checks above, out of line so that the checks
  // themselves stay small enough to inline everywhere.
  [[gnu::noinline, gnu::cold]] bool fail_recursion(std::uint32_t line);
  [[gnu::noinline, gnu::cold]] bool fail_step_limit(std::uint32_t line);
  [[gnu::noinline]] void collect_if_due();
  // True when the next step can be counted without the collector or the
  // limit coming due, which is then done by quick_step: routines whose
  // common case calls nothing check this first.
  bool step_is_quick() const { return in.steps + 1 < step_check_at; }
  void quick_step() { ++in.steps; }
  // Statements are the safe points where cycles are collected: no record
  // is then in use without a holder. The heap is asked once every 64 steps.
  bool count_step(std::uint32_t line) {
    if (++in.steps < step_check_at) [[likely]]
      return true;
    return step_due(line);
  }
  // The first step count at which count_step must look further: a
  // multiple of 64, or the one past the limit, whichever comes first. A
  // host that restarts the count meanwhile (a nested call) only makes
  // that come later than needed, never past the limit.
  static std::uint64_t next_step_check(std::uint64_t steps, std::uint64_t limit) {
    std::uint64_t collect_at = (steps | 63) + 1;
    return limit < collect_at ? limit + 1 : collect_at;
  }
  [[gnu::noinline]] bool step_due(std::uint32_t line);
  std::uint64_t step_check_at = next_step_check(in.steps, in.step_limit);

  // --- arguments: evaluated onto the interpreter's argument stack ---
  std::size_t arg_base() const { return st.arg_stack_.size(); }
  std::size_t arg_count(std::size_t base) const { return st.arg_stack_.size() - base; }
  void pop_args(std::size_t base) { st.arg_stack_.resize(base); }
  std::vector<XValue> take_args(std::size_t base);
  std::size_t push_args(std::vector<XValue> args) {
    std::size_t base = arg_base();
    for (auto& a : args) st.arg_stack_.push_back(std::move(a));
    return base;
  }
  std::span<const XValue> args_view(std::size_t base) const {
    return std::span<const XValue>(st.arg_stack_).subspan(base);
  }

  // Every call takes a frame: the pooled one is found inline. `depth` is
  // below kMaxDepth; the frame has one scope and nothing in it (see
  // Frame::reset_for_calls).
  Frame& frame_at(std::uint32_t depth) {
    if (Frame* frame = st.frame_pool_[depth].get()) [[likely]]
      return *frame;
    return new_frame_at(depth);
  }
  Frame& new_frame_at(std::uint32_t depth);

  // Sets a global, creating it when missing.
  void set_global(std::string_view name, Slot slot);
  // The global found by name, through the hint cache.
  Slot* find_global(const SharedText& name) {
    std::string_view text = name.view();
    auto& hint = st.global_hints_[global_hint_index(text.data())];
    // A hint also remembers a name that is no global (a built-in such as
    // LENGTH); hints of missing names are dropped when a global is added.
    if (hint.text == text.data() && !text.empty()) [[likely]]
      return hint.slot;
    return find_global_slow(name);
  }
  [[gnu::noinline]] Slot* find_global_slow(const SharedText& name);
  // The global a name of the tree refers to, or null: found once for this
  // interpreter and then kept in the name.
  Slot* find_global(const expr::Name& n) {
    if (const void* kept = n.global.get(interpreter_id)) [[likely]]
      return static_cast<Slot*>(const_cast<void*>(kept));
    return find_global_to_keep(n);
  }
  [[gnu::noinline]] Slot* find_global_to_keep(const expr::Name& n);

  // --- expressions ---
  bool eval(const Expr& e, Frame& f, XValue& out) {
    if (!stack_ok(e.line)) [[unlikely]]
      return false;
    ExprRun run = e.run;
    if (!run) [[unlikely]]
      run = prepare(e);
    return run(e, *this, f, out);
  }
  // eval for a part of the node being run, reached from a check of the
  // native stack one routine up: the next check comes at most one small
  // routine later, which the limit's margin covers.
  bool eval_part(const Expr& e, Frame& f, XValue& out) {
    ExprRun run = e.run;
    if (!run) [[unlikely]]
      run = prepare(e);
    return run(e, *this, f, out);
  }
  bool eval_args(const std::vector<Expr>& args, Frame& f) {
    for (const Expr& a : args) {
      XValue v;
      if (!eval(a, f, v)) return false;
      st.arg_stack_.push_back(std::move(v));
    }
    return true;
  }
  // Truth value of a condition, with fast paths for comparisons of numbers.
  bool eval_truth(const Expr& e, Frame& f, bool& out) {
    int known = truth(e, f);
    out = known > 0;
    return known >= 0;
  }
  // A condition's truth: 1 or 0, or -1 after an error. A condition read
  // as a value goes out of line, so that loops and IFs keep a small frame.
  int truth(const Expr& e, Frame& f) {
    if (e.truth_run) {
      int known = e.truth_run(e, f);
      if (known >= 0) [[likely]]
        return known;
    }
    return truth_of_value(e, f);
  }
  [[gnu::noinline]] int truth_of_value(const Expr& e, Frame& f);
  bool eval_name(const expr::Name& n, std::uint32_t line, Frame& f, XValue& out);
  bool eval_member(const expr::Member& m, std::uint32_t line, Frame& f, XValue& out);
  bool eval_index(const expr::Index& m, std::uint32_t line, Frame& f, XValue& out);
  bool eval_type_call(const expr::TypeCall& t, std::uint32_t line, Frame& f, XValue& out);

  // --- calls ---
  bool call_function_decl(const FunctionDecl& fn, Rc<XInstance> self, std::size_t base, std::uint32_t line,
                          XValue& out);
  bool construct_instance(const Rc<XClass>& cls, std::size_t base, std::uint32_t line, XValue& out);
  bool call_value(const XValue& callee, std::size_t base, std::uint32_t line, XValue& out);
  bool call_builtin(std::string_view name, std::size_t base, std::uint32_t line, XValue& out);
  // `site`: the call's member expression, where a host module's resolved
  // entry is kept.
  bool call_member(XValue target, std::string_view name, std::size_t base, std::uint32_t line, XValue& out,
                   const expr::Member* site = nullptr);
  // Accepts a value for a typed slot, converting INTEGER to FLOAT. Checked
  // on every argument and result: a value already of the slot's kind passes
  // inline.
  static bool accepts_as_it_is(const DeclaredType& type, const XValue& v) {
    return type.kind == TypeKind::Any || (type.kind == TypeKind::Integer && v.is(ValueKind::Integer));
  }
  // The same, also for a list where a list is declared (the commonest
  // argument that is no number).
  static bool takes_as_it_is(const DeclaredType& type, const XValue& v) {
    return accepts_as_it_is(type, v) || (type.kind == TypeKind::Index && v.is(ValueKind::Index));
  }
  bool accept(const DeclaredType& type, XValue& v, std::uint32_t line, std::string_view label) {
    if (accepts_as_it_is(type, v)) return true;
    return accept_other(type, v, line, label);
  }
  // The same for a named slot: the name's text is only read for an error.
  bool accept(const DeclaredType& type, XValue& v, std::uint32_t line, const SharedText& name) {
    if (accepts_as_it_is(type, v)) return true;
    return accept_other(type, v, line, name.view());
  }
  bool accept_other(const DeclaredType& type, XValue& v, std::uint32_t line, std::string_view label);

  // --- statements ---
  Flow exec(const Stmt& s, Frame& f) {
    if (stack_low()) [[unlikely]]
      return exec_too_deep(s);
    StmtRun run = s.run;
    if (!run) [[unlikely]]
      run = prepare(s);
    return run(s, *this, f);
  }
  [[gnu::noinline, gnu::cold]] Flow exec_too_deep(const Stmt& s);
  // exec for a statement of the one being run (see eval_part).
  Flow exec_part(const Stmt& s, Frame& f) {
    StmtRun run = s.run;
    if (!run) [[unlikely]]
      run = prepare(s);
    return run(s, *this, f);
  }
  // `scoped` false runs a block that declares nothing without a scope.
  Flow run_block(const Block& b, Frame& f, bool scoped = true) {
    if (scoped) return run_scoped_block(b, f);
    // The statements of a block all run at this depth: one check serves them.
    if (!b.empty() && stack_low()) [[unlikely]]
      return exec_too_deep(b.front());
    for (const Stmt& s : b)
      if (Flow flow = exec_part(s, f); flow != Flow::Normal) return flow;
    return Flow::Normal;
  }
  Flow run_scoped_block(const Block& b, Frame& f);
  // `fresh`: the parser found no earlier variable of that name in the block.
  bool declare(Frame& f, std::string_view name, const DeclaredType& type, XValue v, std::uint32_t line,
               bool fresh = false);
  bool assign(const Expr& target, XValue v, std::uint32_t line, Frame& f);
  bool grab_items(XValue v, std::uint32_t line, GrabItems& out);
  bool take(const stmt::Take& t);
  Flow run_grab(const stmt::Grab& g, Frame& f);

  // --- top level ---
  bool run_program(const XProgram& program);
  bool resolve_class(const std::string& name, std::vector<std::string>& visiting, Rc<XClass>& out);

  // --- coroutines ---
  bool resume(CoroutineState& co, ResumeResult& result);
};

// A variable added before its value is made: taken away again unless kept,
// also when a C++ exception passes (a coroutine's frame outlives it).
class PendingVar {
public:
  PendingVar(Frame& f, std::string_view name, const DeclaredType& type) : f_(f) { f.vars.push_null(name, &type); }
  // Added with a copy of a value that is none of the frame's variables, or
  // while the frame has room for one more.
  PendingVar(Frame& f, std::string_view name, const DeclaredType& type, const XValue& v) : f_(f) {
    f.vars.push_copy(name, &type, v);
  }
  ~PendingVar() {
    if (!kept_) f_.vars.pop_back();
  }
  PendingVar(const PendingVar&) = delete;
  PendingVar& operator=(const PendingVar&) = delete;
  // Nothing adds variables to this frame while the value is made: calls
  // run in other frames.
  XValue& value() { return f_.vars.back().value; }
  void keep() { kept_ = true; }

private:
  Frame& f_;
  bool kept_ = false;
};

// Declarations: the complete routine, and the one chosen for the shape of
// the declaration's value.
Flow run_var_decl(const Stmt& s, Engine& en, Frame& f);
StmtRun choose_var_decl(const stmt::VarDecl& d);

// Assignments of an INTEGER expression to a local: the complete routine,
// and the one chosen for the value's shape (null for other shapes).
Flow run_assign_local_int(const Stmt& s, Engine& en, Frame& f);
// The same for a number expression (FLOAT, or INTEGER and FLOAT mixed).
Flow run_assign_local_num(const Stmt& s, Engine& en, Frame& f);
StmtRun choose_assign_integer(const stmt::Assign& a);
// `local: local op value` (+ - * / %), or null for other shapes.
StmtRun choose_assign_to_itself(const stmt::Assign& a);
// Stores the value of a number expression (see NumRun) in a local variable
// of its kind (FLOAT also takes an INTEGER, ANY either) without evaluating
// anything; false, with nothing changed, where the general path must decide.
bool assign_number(Var& var, const Expr& value, Frame& f);
// The routine for assignments to an element of a local list (or an entry of
// a local OBJECT by a local key), or null.
StmtRun choose_assign_element(const stmt::Assign& a);

// Call routines shared with the expression routines.
bool run_call_name(const Expr& e, Engine& en, Frame& f, XValue& out);
bool run_call_name_direct(const Expr& e, Engine& en, Frame& f, XValue& out);
// The routine for a direct call (see run_call_name_direct) of that many
// arguments.
ExprRun choose_direct_call(std::size_t args);

// Marks one call from the host: fixes the native stack limit and puts the
// interpreter back into shape if a C++ exception escapes.
class HostEntry {
public:
  explicit HostEntry(Interpreter& in);
  ~HostEntry();
  HostEntry(const HostEntry&) = delete;
  HostEntry& operator=(const HostEntry&) = delete;
  // Undoes what an interrupted call left behind.
  void recover();

private:
  Interpreter& in_;
  std::uint32_t depth_;
  std::size_t args_;
  value::Heap* outer_heap_;
};

// Runs one operation for the host: a C++ exception that escapes (memory
// exhaustion, a broken borrow) becomes an XError instead of ending the
// program, and the interpreter is put back in order.
template <class T, class F>
XResult<T> guarded(Interpreter& interp, ScriptHost& host, F&& body) {
  HostEntry entry(interp);
  Engine engine{interp, host};
  try {
    return body(engine);
  } catch (const std::bad_alloc&) {
    entry.recover();
    return std::unexpected(with_source_name(interp, make_error("out of memory", 0, 0)));
  } catch (const std::exception& e) {
    entry.recover();
    return std::unexpected(with_source_name(interp, make_error(std::string("internal error: ") + e.what(), 0, 0)));
  }
}

}  // namespace zem_x::interp::detail
