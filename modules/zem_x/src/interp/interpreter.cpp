// Interpreter state, the top level of a program and the operations the host
// calls.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>

#include <fmt/format.h>

#include "interp/engine.hpp"
#include "unicode.hpp"
#include "zem_base/text.hpp"

namespace zem_x::interp {

using detail::Engine;
using detail::Flow;
using detail::guarded;
using detail::HostEntry;
using detail::state_of;
using value::Heap;
using value::ValueKind;

namespace {

// Gives nanoseconds since the epoch as a starting state for random draws. A clock set before the
// epoch has a negative count, and then the fixed constant is used instead.
std::uint64_t clock_seed() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  if (since.count() >= 0) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    state = static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ULL + static_cast<std::uint64_t>(nanos.count());
  }
  // A state of zero stays zero through the shifts and xors of next_random_bits, and every draw
  // would then be 0. Setting the lowest bit rules that out, at the price that neighbouring clock
  // values such as 6 and 7 give the same seed.
  return state | 1;
}

// Room left below the limit for the host's own calls, libc and sanitizer
// reports once evaluation stops.
constexpr std::uintptr_t kStackReserve = 512 * 1024;

// The bounds of this thread's stack. Asking the system reads /proc/self/maps,
// far dearer than the script calls it guards, so each thread asks once.
struct StackBounds {
  std::uintptr_t low = 0;
  std::size_t size = 0;
};

// The lambda runs on a thread's first call and its result lives as long as that thread, so the
// reference must not be handed to another thread that may outlast it.
const StackBounds& this_thread_stack() {
  thread_local const StackBounds bounds = [] {
    StackBounds b;
    pthread_attr_t attr;
    void* low = nullptr;
    // When the query fails, low and size stay 0, which stack_limit_of_this_thread takes to mean
    // that the bounds are unknown.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &low, &b.size);
      pthread_attr_destroy(&attr);
    }
    b.low = reinterpret_cast<std::uintptr_t>(low);
    return b;
  }();
  return bounds;
}

// Gives the lowest address evaluation may reach, for a stack that grows downwards. With an 8 MiB
// stack the limit lies 512 KiB above its low end, which leaves 7.5 MiB to scripts and whatever
// called them.
std::uintptr_t stack_limit_of_this_thread() {
  const StackBounds& b = this_thread_stack();
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // The comparison keeps the subtraction from wrapping below address zero, which would turn the
  // limit into a huge address that every frame lies under.
  if (!b.low || b.size <= kStackReserve * 2) return here > (1u << 20) ? here - (1u << 20) : 0;  // unknown: 1 MiB
  return b.low + kStackReserve;
}

}  // namespace

Interpreter::Interpreter(std::string source_name)
    : source(std::move(source_name)), math(clock_seed()), state_(std::make_unique<detail::InterpreterState>()) {}
// Defined here, where InterpreterState is a complete type, because unique_ptr needs that to delete
// it.
Interpreter::~Interpreter() = default;

std::size_t Interpreter::collect_cycles() { return state_->heap_->collect(); }
std::size_t Interpreter::tracked_records() const { return state_->heap_->tracked(); }

namespace detail {

// Ids start at 1 and are unique across threads, since the add is atomic. Relaxed order is enough
// because no other data is published through the counter.
std::uint64_t next_interpreter_id() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

InterpreterState& state_of(Interpreter& interp) { return *interp.state_; }
const InterpreterState& state_of(const Interpreter& interp) { return *interp.state_; }

InterpreterState::~InterpreterState() {
  // Let go of everything the interpreter holds, then free the cycles that
  // are left; what the host still holds outlives it.
  globals.clear();
  classes.clear();
  class_decls.clear();
  // Pooled frames can still hold values from earlier calls, and a record held by one would count
  // as in use when the heap collects below.
  for (auto& frame : frame_pool_) frame.reset();
  arg_stack_.clear();
  flow_value_ = XValue::null();
  retired_functions_.clear();
  // The slots these hints point to went away with globals.clear(), and each hint also holds on to
  // a name.
  for (auto& hint : global_hints_) hint = GlobalHint{};
  heap_->collect();
}

}  // namespace detail

Interpreter interpreter_new(std::string_view source) { return Interpreter(std::string(source)); }

namespace detail {

// Notes the call depth, the argument stack's size and the heap that was current, so that recover
// and the destructor can put them back. Entries nest when a host function called by a script calls
// into an interpreter again.
HostEntry::HostEntry(Interpreter& in)
    : in_(in),
      depth_(in.depth),
      args_(state_of(in).arg_stack_.size()),
      outer_heap_(Heap::make_current(state_of(in).heap_.get())) {
  auto& st = state_of(in);
  if (st.host_entries_++ == 0) {
    // The limit belongs to the calling thread, and the next outermost call may come from another
    // one, so it is taken afresh each time. A nested entry keeps the limit already set.
    st.stack_limit_ = stack_limit_of_this_thread();
    // Steps restart at every host call, so calls shorter than the statement
    // check's interval would never collect: the start of an outermost call,
    // where nothing is in use without a holder, is a safe point as well.
    if (st.heap_->due()) st.heap_->collect();
  }
}

// Restoring the outer heap lets a call into one interpreter from inside another carry on with its
// own heap. Depth and arguments are not touched here: recover is what resets those.
HostEntry::~HostEntry() {
  --state_of(in_).host_entries_;
  Heap::make_current(outer_heap_);
}

void Engine::collect_cycles() { st.heap_->collect(); }

// Returns the interpreter to the state this entry found, after a call that was cut short without
// unwinding its own depth, arguments and frames.
void HostEntry::recover() {
  in_.depth = depth_;
  // Drops what the broken call left behind: with 3 arguments on the stack at entry and 8 now, the
  // top 5 go and those of the outer calls stay.
  state_of(in_).arg_stack_.resize(args_);
  // Frames below depth_ belong to outer calls that are still running and must be left alone. A
  // place in the pool may hold no frame yet, hence the test.
  for (std::size_t d = depth_; d < kMaxDepth; ++d)
    if (auto& frame = state_of(in_).frame_pool_[d]) frame->reset_for_calls();
  state_of(in_).flow_value_ = XValue::null();
}

void Engine::set_global(std::string_view name, Slot slot) {
  auto it = st.globals.find(name);
  if (it == st.globals.end()) {
    st.globals.emplace(std::string(name), std::move(slot));
    // A hint without a slot records that a name was missing, and that may be the name just added.
    // Hints that have a slot are kept, which relies on globals leaving its elements in place as it
    // grows.
    for (auto& hint : st.global_hints_)
      if (!hint.slot) hint = InterpreterState::GlobalHint{};
    return;
  }
  // The replaced function is set aside rather than released here, since code may still be running
  // from it, as when a function assigns to its own name.
  if (it->second.value.is(ValueKind::Function)) st.retired_functions_.push_back(std::move(it->second.value));
  // The old slot dies at the end of the function, by which time the map holds the new one.
  // Whatever its release sets off therefore never meets a half replaced slot.
  Slot old = std::exchange(it->second, std::move(slot));
}

// Looks the name up in the map and records the outcome, a miss included, under the address of its
// text. Two names that share an index simply overwrite each other's hint.
Slot* Engine::find_global_slow(const SharedText& name) {
  std::string_view text = name.view();
  auto& hint = st.global_hints_[global_hint_index(text.data())];
  auto it = st.globals.find(text);
  Slot* slot = it == st.globals.end() ? nullptr : &it->second;
  // The name is stored beside its address, because an address alone proves nothing once its text
  // is freed and the memory is used for another name.
  hint = InterpreterState::GlobalHint{text.data(), name, slot};
  return slot;
}

// The slot is kept in the tree node under this interpreter's id, as a slot belongs to one
// interpreter's globals while the tree may be run by another. It stays usable because set_global
// changes an existing slot in place.
Slot* Engine::find_global_to_keep(const expr::Name& n) {
  Slot* slot = find_global(n.name);
  // A missing global may be added later: only one that exists is kept.
  if (slot) n.global.set(interpreter_id, slot);
  return slot;
}

// Builds a class after its parents, going up the chain by recursion, and reuses those already
// built. The names on the current path are in visiting: if A RIDEs B and B RIDEs A, the path is A,
// B when A turns up again, and that is the error.
bool Engine::resolve_class(const std::string& name, std::vector<std::string>& visiting, Rc<XClass>& out) {
  if (auto it = st.classes.find(name); it != st.classes.end()) {
    out = it->second;
    return true;
  }
  // This throws for an undeclared name, so callers must pass a declared one: run_program takes its
  // names from class_decls, and the recursion below tests the parent first.
  auto decl = st.class_decls.at(name);
  // Each parent costs one level of recursion, so a very long chain has to be stopped before the
  // stack runs out.
  if (!stack_ok(decl->line)) return false;
  if (std::find(visiting.begin(), visiting.end(), name) != visiting.end())
    return fail(decl->line, fmt::format("class `{}` RIDEs itself", name));
  visiting.push_back(name);
  Rc<XClass> parent;
  if (decl->parent) {
    std::string parent_name = decl->parent->str();
    if (!st.class_decls.contains(parent_name))
      return fail(decl->line, fmt::format("`{}` RIDEs unknown class `{}`", name, parent_name));
    if (!resolve_class(parent_name, visiting, parent)) return false;
  }
  visiting.pop_back();
  // A class enters the table only after its parent is built, so a chain that fails leaves no class
  // there with its parent missing.
  out = value::make_rc<XClass>(decl, parent);
  st.classes.emplace(name, out);
  return true;
}

// Works in three passes: register all declarations, build all classes, then run the other
// statements in order. Code can therefore use a function or class that is declared further down.
bool Engine::run_program(const XProgram& program) {
  for (const Stmt& s : program) {
    if (const auto* c = s.as<stmt::ClassDecl>()) {
      // The emplace also fails for a class left by an earlier program in the same interpreter, as
      // class_decls is not emptied between runs. A function declared again just replaces the
      // earlier one through set_global.
      if (!st.class_decls.emplace(c->decl->name.str(), c->decl).second)
        return fail(c->decl->line, fmt::format("class `{}` is declared twice", c->decl->name.view()));
    } else if (const auto* fd = s.as<stmt::FunctionDecl>()) {
      set_global(fd->decl->name.view(), Slot{DeclaredType::of(TypeKind::Any), XValue::function(fd->decl)});
    }
  }
  std::vector<std::string> names;
  names.reserve(st.class_decls.size());
  for (const auto& [name, decl] : st.class_decls) names.push_back(name);
  for (const auto& name : names) {
    // Each name starts with an empty path, since a path only describes one chain. Classes already
    // built as another's parent return from the first lookup.
    std::vector<std::string> visiting;
    Rc<XClass> ignored;
    if (!resolve_class(name, visiting, ignored)) return false;
  }
  // One frame serves all top level statements, so what a statement leaves in it is there for the
  // next.
  Frame top;
  for (const Stmt& s : program) {
    if (s.kind() == StmtKind::ClassDecl || s.kind() == StmtKind::FunctionDecl) continue;
    switch (exec(s, top)) {
      case Flow::Normal:
        break;
      // A GIVE outside functions puts its value here; a call in it that
      // failed after its GIVE may have left one.
      case Flow::Error:
        st.flow_value_ = XValue::null();
        return false;
      case Flow::Give:
        st.flow_value_ = XValue::null();
        return fail(s.line(), "GIVE is only allowed inside a function");
      case Flow::Exit:
      case Flow::Skip:
        return fail(s.line(), "EXIT/SKIP are only allowed inside LOOP or GRAB");
    }
  }
  return true;
}

}  // namespace detail

namespace {}  // namespace

XError with_source_name(const Interpreter& interp, XError error) {
  // An error that already names its source keeps it, so one raised in another script is not blamed
  // on this interpreter's.
  if (error.source.empty()) error.source = interp.source.str();
  return error;
}

// Searches the classes that were built, not the declarations, so a class whose chain failed to
// resolve is unknown here.
XResult<Rc<XClass>> find_class(const Interpreter& interp, std::string_view name, std::uint32_t line) {
  if (auto it = state_of(interp).classes.find(name); it != state_of(interp).classes.end()) return it->second;
  return std::unexpected(make_error(fmt::format("unknown class `{}`", name), line, 0));
}

XResult<void> run_program(Interpreter& interp, const XProgram& program, ScriptHost& host) {
  return guarded<void>(interp, host, [&](Engine& e) -> XResult<void> {
    // Nothing is rolled back on failure: declarations registered and statements run before the
    // error keep their effect.
    if (!e.run_program(program)) return std::unexpected(e.take_error());
    return {};
  });
}

XResult<XValue> call_function(Interpreter& interp, std::string_view name, std::vector<XValue> args, ScriptHost& host) {
  interp.steps = 0;
  return guarded<XValue>(interp, host, [&](Engine& e) -> XResult<XValue> {
    auto it = state_of(interp).globals.find(name);
    // A global that holds some other kind of value is reported just like a missing one.
    if (it == state_of(interp).globals.end() || !it->second.value.is(ValueKind::Function))
      return std::unexpected(with_source_name(interp, make_error(fmt::format("no function `{}`", name), 0, 0)));
    // Held in a local so that the call does not keep reading the global's slot, which the function
    // may itself assign to.
    FunctionRef fn = it->second.value.as_function();
    // The arguments go on the shared stack and are handed on by position rather than by pointer,
    // which stays right when the stack moves as it grows.
    std::size_t base = e.push_args(std::move(args));
    XValue out;
    if (!e.call_function_decl(*fn, {}, base, 0, out)) return std::unexpected(with_source_name(interp, e.take_error()));
    return out;
  });
}

XResult<XValue> call_method(Interpreter& interp, const XValue& target, std::string_view name, std::vector<XValue> args,
                            ScriptHost& host) {
  interp.steps = 0;
  return guarded<XValue>(interp, host, [&](Engine& e) -> XResult<XValue> {
    if (!target.is(ValueKind::Instance))
      return std::unexpected(with_source_name(interp, make_error("call_method on a non-instance", 0, 0)));
    // This refers into the caller's value, so target has to stay alive until the call is over.
    const Rc<XInstance>& inst = target.as_instance();
    auto fn = value::find_method(*inst->cls, name);
    if (!fn)
      return std::unexpected(with_source_name(
          interp, make_error(fmt::format("`{}` has no method `{}`", inst->cls->name().view(), name), 0, 0)));
    std::size_t base = e.push_args(std::move(args));
    XValue out;
    if (!e.call_function_decl(**fn, inst, base, 0, out))
      return std::unexpected(with_source_name(interp, e.take_error()));
    return out;
  });
}

// Takes a method that was already looked up and so skips the search by name. The caller must pass
// one that belongs to the target's class, and keeps its own arguments, as they are copied.
XResult<XValue> call_method(Interpreter& interp, const XValue& target, const FunctionDecl& method,
                            std::span<const XValue> args, ScriptHost& host) {
  interp.steps = 0;
  return guarded<XValue>(interp, host, [&](Engine& e) -> XResult<XValue> {
    if (!target.is(ValueKind::Instance))
      return std::unexpected(with_source_name(interp, make_error("call_method on a non-instance", 0, 0)));
    // The base has to be read before the first push, or the method would miss its leading
    // arguments.
    std::size_t base = e.arg_base();
    for (const XValue& a : args) state_of(interp).arg_stack_.push_back(a);
    XValue out;
    if (!e.call_function_decl(method, target.as_instance(), base, 0, out))
      return std::unexpected(with_source_name(interp, e.take_error()));
    return out;
  });
}

XResult<XValue> new_instance(Interpreter& interp, std::string_view class_name, std::vector<XValue> args,
                             ScriptHost& host) {
  interp.steps = 0;
  return guarded<XValue>(interp, host, [&](Engine& e) -> XResult<XValue> {
    auto cls = find_class(interp, class_name, 0);
    if (!cls) return std::unexpected(with_source_name(interp, std::move(cls.error())));
    std::size_t base = e.push_args(std::move(args));
    XValue out;
    if (!e.construct_instance(*cls, base, 0, out)) return std::unexpected(with_source_name(interp, e.take_error()));
    return out;
  });
}

bool has_function(const Interpreter& interp, std::string_view name) {
  auto it = state_of(interp).globals.find(name);
  return it != state_of(interp).globals.end() && it->second.value.is(ValueKind::Function);
}

bool instance_has_method(const XValue& target, std::string_view name) {
  return target.is(ValueKind::Instance) && value::find_method(*target.as_instance()->cls, name) != nullptr;
}

// The order is by bytes, so capitals come before small letters, and it does not depend on how the
// class table is arranged.
std::vector<std::string> classes_sorted(const Interpreter& interp) {
  std::vector<std::string> names;
  names.reserve(state_of(interp).classes.size());
  for (const auto& [name, cls] : state_of(interp).classes) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Accepts a number with at most one minus sign in front: -5 gives -5.0, while a second minus
// leaves another Unary as the operand and gives nothing.
std::optional<double> literal_number(const Expr& e, bool allow_float) {
  double sign = 1;
  const Expr* x = &e;
  if (const auto* u = e.as<expr::Unary>(); u && u->op == UnaryOp::Neg) {
    sign = -1;
    x = u->operand.get();
  }
  if (const auto* i = x->as<expr::Integer>()) return sign * static_cast<double>(i->value);
  if (const auto* f = x->as<expr::Float>(); f && allow_float) return sign * f->value;
  return std::nullopt;
}

// The value of an initialiser that is a plain literal fitting the type.
std::optional<XValue> literal_value(const DeclaredType& type, const Expr& e) {
  // The literal has to suit the declared type: a FLOAT field takes 5 as 5.0, but an INTEGER field
  // does not take 2.5.
  switch (type.kind) {
    case TypeKind::String:
      if (const auto* s = e.as<expr::String>()) return XValue::string(s->text);
      break;
    case TypeKind::Integer: {
      const Expr* x = &e;
      bool negative = false;
      if (const auto* u = e.as<expr::Unary>(); u && u->op == UnaryOp::Neg) {
        negative = true;
        x = u->operand.get();
      }
      if (const auto* i = x->as<expr::Integer>()) {
        // Negation is done unsigned, where wrapping is defined: 5 becomes 2^64 - 5, which converts
        // to -5. The smallest INTEGER, which has no positive counterpart, comes out as itself.
        auto bits = static_cast<std::uint64_t>(i->value);
        return XValue::integer(static_cast<std::int64_t>(negative ? 0 - bits : bits));
      }
      break;
    }
    case TypeKind::Float:
      if (auto d = literal_number(e, true)) return XValue::number(*d);
      break;
    case TypeKind::Bool:
      if (const auto* b = e.as<expr::Bool>()) return XValue::boolean(b->value);
      break;
    case TypeKind::Vector: {
      const auto* t = e.as<expr::TypeCall>();
      if (!t || t->type.kind != TypeKind::Vector || t->args.size() != 3) break;
      double c[3];
      for (std::size_t i = 0; i < 3; ++i) {
        auto d = literal_number(t->args[i], true);
        // One part that is no literal discards the whole vector, so the field never gets a mix of
        // written and made up parts.
        if (!d) return std::nullopt;
        c[i] = *d;
      }
      return XValue::vector(c[0], c[1], c[2]);
    }
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Lists the fields of one class and its ancestors from the tree alone, without running any script.
// The class is the one matching preferred_name in any letter case, or else the first by name.
std::vector<EditFieldEntry> edit_fields(const XProgram& program, std::string_view preferred_name) {
  std::vector<const ClassDecl*> decls;
  for (const Stmt& s : program)
    if (const auto* c = s.as<stmt::ClassDecl>()) decls.push_back(c->decl.get());
  if (decls.empty()) return {};
  // A copy is sorted so that decls keeps the program's order for the parent search below, where
  // the first declaration of a name wins.
  std::vector<const ClassDecl*> sorted = decls;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ClassDecl* a, const ClassDecl* b) { return a->name < b->name; });
  std::string wanted = zem::text::to_lower(preferred_name);
  const ClassDecl* main = sorted.front();
  for (const ClassDecl* c : sorted) {
    if (zem::text::to_lower(c->name.view()) == wanted) {
      main = c;
      break;
    }
  }
  std::vector<const ClassDecl*> chain{main};
  // These classes have not been through resolve_class, so they may RIDE each other in a circle.
  // The bound ends such a walk after at most 34 classes.
  for (int parents = 0; parents < 33 && chain.back()->parent; ++parents) {
    auto it =
        std::find_if(decls.begin(), decls.end(), [&](const ClassDecl* c) { return c->name == *chain.back()->parent; });
    // An unknown parent just ends the chain, and the fields found so far are still listed.
    if (it == decls.end()) break;
    chain.push_back(*it);
  }
  std::vector<EditFieldEntry> out;
  // Going from the oldest ancestor down puts inherited fields first and lets a nearer class have
  // the last word.
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
    for (const FieldDecl& fd : (*c)->fields) {
      std::optional<XValue> v;
      if (fd.init) v = literal_value(fd.type, *fd.init);
      // A missing initialiser, or one that would have to be evaluated, shows the type's default
      // value.
      EditFieldEntry entry{SharedText(fd.name.str()), fd.type, v ? std::move(*v) : value::default_value(fd.type),
                           fd.access};
      // A redeclared field replaces the earlier entry in its place: with hp and speed above and hp
      // again below, the order stays hp, speed and hp takes the lower class's type, value and
      // access.
      auto have = std::find_if(out.begin(), out.end(), [&](const EditFieldEntry& x) { return x.name == fd.name; });
      if (have != out.end())
        *have = std::move(entry);
      else
        out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace zem_x::interp
