// Function and constructor calls, calling values, built-in functions and
// method calls on values.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "interp/engine.hpp"

namespace zem_x::interp::detail {

using value::XObject;

Frame& Engine::new_frame_at(std::uint32_t depth) {
  auto frame = std::make_unique<Frame>();
  frame->scopes.push_back(0);
  return *(st.frame_pool_.at(depth) = std::move(frame));
}

bool Engine::accept_other(const DeclaredType& type, XValue& v, std::uint32_t line, std::string_view label) {
  switch (type.kind) {
    case TypeKind::String:
      if (v.is(ValueKind::String)) return true;
      break;
    case TypeKind::Bool:
      if (v.is(ValueKind::Bool)) return true;
      break;
    case TypeKind::Float:
      if (v.is(ValueKind::Float)) return true;
      break;
    case TypeKind::Vector:
      if (v.is(ValueKind::Vector)) return true;
      break;
    case TypeKind::Index:
      if (v.is(ValueKind::Index) || v.is(ValueKind::Null)) return true;
      break;
    case TypeKind::Object:
      if (v.is(ValueKind::Object) || v.is(ValueKind::Null)) return true;
      break;
    default:
      break;
  }
  // Conversions and errors.
  auto r = value::check_declared(type, std::move(v), line, label);
  if (!r) return fail_with(std::move(r.error()));
  v = std::move(*r);
  return true;
}

namespace {

// A built-in module's member as a call site keeps it: found by name the
// first time, and again only when the site's module value changes.
template <class Member, const Member* (*Find)(std::string_view)>
const Member* kept_member(const expr::Member& site, const XValue& module, std::string_view name) {
  // Marks the entries this module's sites keep.
  static constexpr char kSites = 0;
  expr::HostCallSite& cached = site.host_call.site();
  if (cached.resolver != &kSites || !cached.module.same_storage(module.as_module()))
    cached = expr::HostCallSite{&kSites, module.as_module(), Find(name), cached.unshadowed_in};
  return static_cast<const Member*>(cached.entry);
}

// Points GIVE at a call's result for as long as its body runs.
class GiveTo {
public:
  GiveTo(Engine& en, XValue& out) : en_(en), outer_(std::exchange(en.give_to, &out)) {}
  ~GiveTo() { en_.give_to = outer_; }
  GiveTo(const GiveTo&) = delete;
  GiveTo& operator=(const GiveTo&) = delete;

private:
  Engine& en_;
  XValue* outer_;
};

// What a body that did not GIVE one value into a single result leaves:
// errors, no value, several values. Out of line, so that calls keep a
// small native frame.
[[gnu::noinline]] bool finish_body(Engine& en, const FunctionDecl& fn, Flow flow, XValue& out) {
  switch (flow) {
    case Flow::Error:
      return false;
    case Flow::Exit:
    case Flow::Skip:
      return en.fail(fn.line, "EXIT/SKIP used outside of LOOP or GRAB");
    case Flow::Normal:
      out = XValue::null();
      break;
    case Flow::Give:
      break;
  }
  const auto& results = fn.returns;
  if (results.empty()) {
    if (!out.is(ValueKind::Null))
      return en.fail(fn.line, fmt::format("VOID function `{}` cannot GIVE a value", fn.name.view()));
    return true;
  }
  if (results.size() == 1) return en.accept(results[0], out, fn.line, "return value");
  std::vector<XValue> values;
  if (out.is(ValueKind::Index)) {
    value::ReadBorrow read(out.as_list()->borrow);
    values = out.as_list()->items;
  }
  if (!out.is(ValueKind::Index) || values.size() != results.size())
    return en.fail(fn.line, fmt::format("`{}` must GIVE {} values", fn.name.view(), results.size()));
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!en.accept(results[i], values[i], fn.line, "return value")) return false;
  out = value::value_list(std::move(values));
  return true;
}

// Runs a function whose frame holds its arguments and checks its result.
// A GIVE in the body puts its value straight into `out`.
[[gnu::always_inline]] inline bool run_body(Engine& en, const FunctionDecl& fn, Frame& frame, XValue& out) {
  Flow flow;
  {
    GiveTo give(en, out);
    ++en.in.depth;
    flow = en.run_block(fn.body, frame, fn.body_scope.get());
    --en.in.depth;
  }
  frame.reset_for_calls();
  if (flow == Flow::Give && fn.returns.size() == 1) [[likely]]
    return en.accept(fn.returns.front(), out, fn.line, "return value");
  // A VOID function that ended or gave nothing.
  if (fn.returns.empty() && (flow == Flow::Normal || (flow == Flow::Give && out.is(ValueKind::Null)))) {
    if (flow == Flow::Normal) out = XValue::null();
    return true;
  }
  return finish_body(en, fn, flow, out);
}

}  // namespace

// The caller keeps the declaration alive for the whole call: it holds the
// function value, or the function is a global (kept even when replaced).
bool Engine::call_function_decl(const FunctionDecl& fn, Rc<XInstance> self, std::size_t base, std::uint32_t line,
                                XValue& out) {
  // Walked by pointer: sizes of these records are not powers of two, and
  // every call would otherwise divide to find them.
  XValue* arg = st.arg_stack_.data() + base;
  XValue* args_end = std::to_address(st.arg_stack_.end());
  const Param* param = fn.params.data();
  const Param* params_end = std::to_address(fn.params.end());
  if (args_end - arg != params_end - param) {
    std::size_t n = arg_count(base);
    pop_args(base);
    return fail(line, fmt::format("`{}` expects {} argument(s), got {}", fn.name.view(), fn.params.size(), n));
  }
  if (in.depth >= kMaxDepth) [[unlikely]] {
    pop_args(base);
    return fail_recursion(line);
  }
  Frame& frame = frame_at(in.depth);
  for (; param != params_end; ++param, ++arg) {
    if (!accept(param->type, *arg, fn.line, param->name)) [[unlikely]] {
      frame.reset_for_calls();
      pop_args(base);
      return false;
    }
    push_var(frame, param->name.view(), param->type, std::move(*arg));
  }
  pop_args(base);
  frame.self = std::move(self);
  return run_body(*this, fn, frame, out);
}

// A call by name whose arguments call nothing, of a global function from
// code outside a class (a local, or anything inside a class, takes the
// general path): the arguments are evaluated straight into the callee's
// frame, which nothing else can use meanwhile.
bool run_call_name_direct(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& c = chosen_node<expr::Call>(e);
  const auto& n = chosen_node<expr::Name>(*c.callee);
  const Slot* slot;
  if (find_local(f, n) || f.self || !(slot = en.find_global(n)) || !slot->value.is(ValueKind::Function)) [[unlikely]]
    return run_call_name(e, en, f, out);
  const FunctionDecl& fn = *slot->value.as_function();
  // The general path reports the depth limit or a wrong count after the
  // arguments are evaluated, as every call does; evaluating them again
  // there changes nothing, since they call nothing.
  if (en.in.depth >= kMaxDepth) [[unlikely]]
    return run_call_name(e, en, f, out);
  Frame& frame = en.frame_at(en.in.depth);
  const Param* param = fn.params.data();
  const Param* params_end = std::to_address(fn.params.end());
  bool as_they_are = true;
  for (const Expr& a : c.args) {
    if (param == params_end) [[unlikely]] {
      frame.reset_for_calls();
      return run_call_name(e, en, f, out);
    }
    Var& var = frame.vars.push_null(param->name.view(), &param->type);
    if (!en.eval_part(a, f, var.value)) [[unlikely]] {
      frame.reset_for_calls();
      return false;
    }
    as_they_are &= Engine::takes_as_it_is(param->type, var.value);
    ++param;
  }
  if (param != params_end) [[unlikely]] {
    frame.reset_for_calls();
    return run_call_name(e, en, f, out);
  }
  // Types are checked once every argument is evaluated, as on the general
  // path; accepting a value again changes nothing.
  if (!as_they_are) [[unlikely]] {
    param = fn.params.data();
    for (Var& var : frame.vars) {
      if (!en.accept(param->type, var.value, fn.line, param->name)) {
        frame.reset_for_calls();
        return false;
      }
      ++param;
    }
  }
  return run_body(en, fn, frame, out);
}

namespace {

// The rest of a call of fixed_call below whose arguments are not all of
// their parameters' kinds: they are accepted (converted, or refused) in
// order, as on the general path. Out of line, so that the call itself keeps
// a small native frame.
[[gnu::noinline]] bool accept_then_run(Engine& en, const FunctionDecl& fn, Frame& frame, XValue& out) {
  const Param* param = fn.params.data();
  for (Var& var : frame.vars) {
    if (!en.accept(param->type, var.value, fn.line, param->name)) {
      frame.reset_for_calls();
      return false;
    }
    ++param;
  }
  return run_body(en, fn, frame, out);
}

// run_call_name_direct for a call of N arguments: the same checks in the
// same order, with the loops over arguments unrolled and anything unusual
// (a function of another count, the depth limit) left to the general path.
template <std::size_t N>
bool fixed_call(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& c = chosen_node<expr::Call>(e);
  const auto& n = chosen_node<expr::Name>(*c.callee);
  const Slot* slot = en.find_global(n);
  if (!slot || !slot->value.is(ValueKind::Function) || f.self || find_local(f, n)) [[unlikely]]
    return run_call_name(e, en, f, out);
  const FunctionDecl& fn = *slot->value.as_function();
  // Counted, not compared by pointer: a function without parameters has no
  // array, and an offset from a null pointer is undefined.
  if (fn.params.size() != N || en.in.depth >= kMaxDepth) [[unlikely]]
    return run_call_name(e, en, f, out);
  const Param* params = fn.params.data();
  Frame& frame = en.frame_at(en.in.depth);
  const Expr* args = c.args.data();
  bool as_they_are = true;
  for (std::size_t i = 0; i < N; ++i) {
    Var& var = frame.vars.push_null(params[i].name.view(), &params[i].type);
    if (!en.eval_part(args[i], f, var.value)) [[unlikely]] {
      frame.reset_for_calls();
      return false;
    }
    as_they_are &= Engine::takes_as_it_is(params[i].type, var.value);
  }
  if (!as_they_are) [[unlikely]]
    return accept_then_run(en, fn, frame, out);
  return run_body(en, fn, frame, out);
}

}  // namespace

ExprRun choose_direct_call(std::size_t args) {
  switch (args) {
    case 0:
      return fixed_call<0>;
    case 1:
      return fixed_call<1>;
    case 2:
      return fixed_call<2>;
    case 3:
      return fixed_call<3>;
    default:
      return run_call_name_direct;
  }
}

bool Engine::construct_instance(const Rc<XClass>& cls_ref, std::size_t base, std::uint32_t line, XValue& out) {
  Rc<XClass> cls = cls_ref;
  // Field initialisers may construct further objects; they count toward the
  // call depth so a class that builds itself in an initialiser stops.
  if (in.depth >= kMaxDepth) {
    pop_args(base);
    return fail_recursion(line);
  }
  std::vector<const XClass*> chain;
  for (const XClass* c = cls.get(); c; c = c->parent.get()) chain.push_back(c);
  auto inst = value::make_rc<XInstance>(cls, std::vector<value::XField>{});
  Frame& frame = frame_at(in.depth);
  frame.push_scope();
  frame.self = inst;
  ++in.depth;
  bool ok = true;
  for (auto it = chain.rbegin(); ok && it != chain.rend(); ++it) {
    for (const FieldDecl& fd : (*it)->decl->fields) {
      XValue v;
      if (!fd.init) {
        v = value::default_value(fd.type);
      } else if (!eval(*fd.init, frame, v) || !accept(fd.type, v, fd.line, fd.name)) {
        ok = false;
        break;
      }
      XValue old;  // released after the borrow ends
      value::WriteBorrow write(inst->borrow);
      auto field = std::find_if(inst->fields.begin(), inst->fields.end(),
                                [&](const value::XField& x) { return x.name == fd.name; });
      if (field != inst->fields.end()) {
        field->type = fd.type;
        old = std::exchange(field->value, std::move(v));
      } else {
        inst->fields.push_back(value::XField{fd.type, fd.name, std::move(v)});
      }
    }
  }
  --in.depth;
  frame.reset_for_calls();
  if (!ok) {
    pop_args(base);
    return false;
  }
  if (auto ctor = value::find_method(*cls, "New")) {
    XValue ignored;
    if (!call_function_decl(**ctor, inst, base, line, ignored)) return false;
  } else if (arg_count(base) != 0) {
    pop_args(base);
    return fail(line, fmt::format("`{}` takes no arguments (add a `New` method)", cls->name().view()));
  }
  out = XValue::instance(std::move(inst));
  return true;
}

bool Engine::call_value(const XValue& callee, std::size_t base, std::uint32_t line, XValue& out) {
  switch (callee.kind()) {
    case ValueKind::Function:
      return call_function_decl(*callee.as_function(), {}, base, line, out);
    case ValueKind::BoundMethod: {
      const auto& bm = callee.as_bound_method();
      return call_function_decl(*bm.function, bm.instance, base, line, out);
    }
    case ValueKind::Class:
      return construct_instance(callee.as_class(), base, line, out);
    case ValueKind::Builtin:
      return call_builtin(callee.as_builtin(), base, line, out);
    default:
      pop_args(base);
      return fail(line, fmt::format("{} is not callable", value::xvalue_type_name(callee)));
  }
}

namespace {

// RANGE's bounds: INTEGERs, or whole finite FLOATs.
std::optional<std::int64_t> range_bound(const XValue& v) {
  if (v.is(ValueKind::Integer)) return v.as_integer();
  if (v.is(ValueKind::Float) && std::isfinite(v.as_float()) && v.as_float() == std::trunc(v.as_float()))
    return value::saturate_to_integer(v.as_float());
  return std::nullopt;
}

}  // namespace

bool Engine::call_builtin(std::string_view name, std::size_t base, std::uint32_t line, XValue& out) {
  // Asked in many loop conditions: the argument is read where it stands.
  if (name == "LENGTH") {
    if (arg_count(base) != 1) {
      pop_args(base);
      return fail(line, "LENGTH(x) takes one argument");
    }
    // A list's length, the commonest, without finding its Length method.
    if (const XValue& arg = st.arg_stack_.back(); arg.is(ValueKind::Index)) {
      std::size_t length;
      {
        value::XList& list = *arg.as_list();
        value::ReadBorrow read(list.borrow);
        length = list.items.size();
      }
      pop_args(base);
      out = XValue::integer(static_cast<std::int64_t>(length));
      return true;
    }
    auto r = value::builtin_method(st.arg_stack_.back(), "Length", {});
    pop_args(base);
    if (!r) return fail(line, std::move(r.error()));
    out = std::move(*r);
    return true;
  }
  std::vector<XValue> args = take_args(base);
  if (name == "TYPEOF") {
    if (args.size() != 1) return fail(line, "TYPEOF(x) takes one argument");
    out = XValue::string(value::xvalue_type_name(args[0]));
    return true;
  }
  if (name == "RANGE") {
    if (args.empty() || args.size() > 2) return fail(line, "RANGE(n) or RANGE(start, end)");
    std::optional<std::int64_t> start = std::int64_t{0}, end;
    if (args.size() == 1) {
      end = range_bound(args[0]);
    } else {
      start = range_bound(args[0]);
      end = range_bound(args[1]);
    }
    if (!start || !end) return fail(line, "RANGE expects INTEGERs");
    std::vector<XValue> items;
    if (*end > *start) {
      // The span as an unsigned difference never overflows.
      std::uint64_t span = static_cast<std::uint64_t>(*end) - static_cast<std::uint64_t>(*start);
      if (span > static_cast<std::uint64_t>(in.range_limit)) return fail(line, "RANGE is too large");
      items.reserve(span);
      for (std::int64_t i = *start; i < *end; ++i) items.push_back(XValue::integer(i));
    }
    out = value::value_list(std::move(items));
    return true;
  }
  if (name == "GetFeature" || name == "AddFeature" || name == "RemoveFeature" || name == "HasFeature" ||
      name == "BeActive" || name == "IsActive") {
    auto r = host.call_object(name, args);
    if (!r) return fail(line, fmt::format("{}: {}", name, r.error()));
    out = std::move(*r);
    return true;
  }
  return fail(line, fmt::format("unknown builtin {}", name));
}

bool Engine::call_member(XValue target, std::string_view name, std::size_t base, std::uint32_t line, XValue& out,
                         const expr::Member* site) {
  switch (target.kind()) {
    case ValueKind::Object: {
      XValue entry = object_entry(*target.as_object(), name);
      if (entry.is(ValueKind::Function) || entry.is(ValueKind::BoundMethod) || entry.is(ValueKind::Builtin))
        return call_value(entry, base, line, out);
      break;
    }
    case ValueKind::Instance: {
      const Rc<XInstance>& inst = target.as_instance();
      if (auto fn = value::find_method(*inst->cls, name)) return call_function_decl(**fn, inst, base, line, out);
      if (auto field = value::get_instance_field(*inst, name)) return call_value(*field, base, line, out);
      pop_args(base);
      return fail(line, fmt::format("`{}` has no method `{}`", inst->cls->name().view(), name));
    }
    case ValueKind::Module: {
      std::string_view module = target.as_module().view();
      if (module == "Math") {
        // The member is found by name once per call site.
        const MathMember* member =
            site ? kept_member<MathMember, find_math_member>(*site, target, name) : find_math_member(name);
        auto r = call_math_member(member, name, args_view(base), in.math, line);
        pop_args(base);
        if (!r) return fail_with(std::move(r.error()));
        out = std::move(*r);
        return true;
      }
      if (module == "Rotation") {
        const RotationMember* member =
            site ? kept_member<RotationMember, find_rotation_member>(*site, target, name) : find_rotation_member(name);
        auto r = call_rotation_member(member, name, args_view(base));
        pop_args(base);
        if (!r) return fail(line, std::move(r.error()));
        out = std::move(*r);
        return true;
      }
      // Host calls are the commonest in game scripts: up to four arguments
      // travel without a list of their own.
      constexpr std::size_t kInline = 4;
      std::size_t n = arg_count(base);
      std::array<XValue, kInline> inline_args;
      std::vector<XValue> many;
      std::span<const XValue> args;
      if (n <= kInline) {
        for (std::size_t i = 0; i < n; ++i) inline_args[i] = std::move(st.arg_stack_[base + i]);
        pop_args(base);
        args = std::span<const XValue>(inline_args.data(), n);
      } else {
        many = take_args(base);
        args = many;
      }
      const void* entry = nullptr;
      if (const void* resolver = site ? host.resolver() : nullptr) {
        expr::HostCallSite& cached = site->host_call.site();
        // Module values made by TAKE share the tree's text: most sites
        // compare one pointer.
        if (cached.resolver != resolver ||
            (!cached.module.same_storage(target.as_module()) && cached.module.view() != module))
          cached =
              expr::HostCallSite{resolver, target.as_module(), host.resolve_module(module, name), cached.unshadowed_in};
        entry = cached.entry;
      }
      auto r = entry ? host.call_resolved(entry, module, name, args) : host.call_module(module, name, args);
      if (!r) return fail(line, fmt::format("{}.{}: {}", module, name, r.error()));
      out = std::move(*r);
      return true;
    }
    case ValueKind::Feature: {
      std::vector<XValue> args = take_args(base);
      auto r = host.invoke(*target.as_feature(), name, args);
      if (!r) return fail(line, fmt::format("{}.{}: {}", target.as_feature()->name.view(), name, r.error()));
      out = std::move(*r);
      return true;
    }
    default:
      break;
  }
  auto r = value::builtin_method(target, name, args_view(base));
  pop_args(base);
  if (!r) return fail(line, std::move(r.error()));
  out = std::move(*r);
  return true;
}

}  // namespace zem_x::interp::detail
