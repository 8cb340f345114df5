// Statement execution and assignment.
#include <fmt/format.h>

#include "interp/engine.hpp"
#include "unicode.hpp"
#include "zem_x/parser.hpp"

namespace zem_x::interp::detail {

using value::Vec3;
using value::XList;
using value::XObject;

bool Engine::fail(std::uint32_t line, std::string message) {
  st.error_ = make_error(std::move(message), line, 0);
  return false;
}

bool Engine::fail_recursion(std::uint32_t line) { return fail(line, "too much recursion"); }

bool Engine::fail_step_limit(std::uint32_t line) {
  return fail(line, "script ran too long without returning (infinite LOOP?)");
}

void Engine::collect_if_due() {
  if (st.heap_->due()) collect_cycles();
}

Flow Engine::run_block(const Block& b, Frame& f, bool scoped) {
  if (!scoped) {
    for (const Stmt& s : b)
      if (Flow flow = exec(s, f); flow != Flow::Normal) return flow;
    return Flow::Normal;
  }
  f.push_scope();
  Flow flow = Flow::Normal;
  for (const Stmt& s : b) {
    flow = exec(s, f);
    if (flow != Flow::Normal) break;
  }
  f.pop_scope();
  return flow;
}

bool Engine::declare(Frame& f, std::string_view name, const DeclaredType& type, XValue v, std::uint32_t line) {
  if (f.scopes.empty()) {
    set_global(name, Slot{type, std::move(v)});
    return true;
  }
  for (std::size_t i = f.scopes.back(); i < f.vars.size(); ++i)
    if (same_name(f.vars[i].name, name)) return fail(line, fmt::format("`{}` is already declared in this block", name));
  push_var(f, name, type, std::move(v));
  return true;
}

bool Engine::grab_items(XValue v, std::uint32_t line, GrabItems& out) {
  switch (v.kind()) {
    case ValueKind::Integer: out = GrabItems::of_count(v.as_integer()); return true;
    case ValueKind::String: out = GrabItems::of_text(v.as_string()); return true;
    case ValueKind::Index: {
      XList& l = *v.as_list();
      // A list nothing else holds (one just made, such as a Split) gives
      // its items away instead of copying them.
      if (l.holders() == 1 && l.borrow.is_free()) {
        out = GrabItems::of_list(std::move(l.items));
        l.items.clear();
        return true;
      }
      value::ReadBorrow read(l.borrow);
      out = GrabItems::of_list(l.items);
      return true;
    }
    case ValueKind::Object: {
      XObject& o = *v.as_object();
      std::vector<XValue> keys;
      value::ReadBorrow read(o.borrow);
      keys.reserve(o.entries.size());
      for (const auto& e : o.entries) keys.push_back(XValue::string(e.first));
      out = GrabItems::of_list(std::move(keys));
      return true;
    }
    default: return fail(line, fmt::format("cannot GRAB items from {}", value::xvalue_type_name(v)));
  }
}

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
  bool declared = false;
  for (XValue item; items.next(item);) {
    if (!count_step(g.line)) {
      result = Flow::Error;
      break;
    }
    if (declared) {
      f.vars.back().value = std::move(item);
    } else {
      push_var(f, g.var.view(), kAnyType, std::move(item));
      declared = true;
    }
    Flow flow = run_block(g.body, f, g.body_scope.get());
    if (flow == Flow::Exit) break;
    if (flow == Flow::Give || flow == Flow::Error) {
      result = flow;
      break;
    }
  }
  f.pop_scope();
  return result;
}

bool Engine::take(const stmt::Take& t) {
  for (const TakeItem& item : t.items) {
    std::string_view name = item.name.view();
    if (!item.is_file) {
      if (name != "Math" && name != "Rotation" && !host.is_module(name))
        return fail(t.line, fmt::format("unknown module `{}`", name));
      set_global(name, Slot{DeclaredType::of(TypeKind::Any), XValue::module(item.name)});
      continue;
    }
    if (st.loaded_modules.contains(name)) continue;
    st.loaded_modules.emplace(name);
    auto source = host.read_module_source(name);
    if (!source) return fail(t.line, fmt::format("cannot TAKE \"{}\": file not found", name));
    auto program = parser::parse_program(*source);
    if (!program) {
      XError e = std::move(program.error());
      e.source = std::string(name);
      return fail_with(std::move(e));
    }
    if (!run_program(*program)) {
      if (st.error_.source.empty()) st.error_.source = std::string(name);
      return false;
    }
  }
  return true;
}

Flow Engine::exec(const Stmt& s, Frame& f) {
  if (stack_low()) [[unlikely]] {
    fail_recursion(s.line());
    return Flow::Error;
  }
  switch (s.kind()) {
    case StmtKind::ExprStmt: {
      const Expr& e = std::get<stmt::ExprStmt>(s.node).expr;
      if (!count_step(e.line)) return Flow::Error;
      XValue ignored;
      return eval(e, f, ignored) ? Flow::Normal : Flow::Error;
    }
    case StmtKind::Assign: {
      const auto& a = std::get<stmt::Assign>(s.node);
      if (!count_step(a.line)) return Flow::Error;
      // A local INTEGER given an integer expression is updated in place.
      if (const auto* n = a.target.as<expr::Name>()) {
        std::int64_t i;
        Var* var = find_local(f, *n);
        if (var && (var->type->kind == TypeKind::Integer || var->type->kind == TypeKind::Any) &&
            var->value.is(ValueKind::Integer) && int_expr(a.value, f, i)) {
          var->value.try_set_integer(i);
          return Flow::Normal;
        }
      }
      XValue v;
      if (!eval(a.value, f, v)) return Flow::Error;
      return assign(a.target, std::move(v), a.line, f) ? Flow::Normal : Flow::Error;
    }
    case StmtKind::VarDecl: {
      const auto& d = std::get<stmt::VarDecl>(s.node);
      if (!count_step(d.line)) return Flow::Error;
      XValue v;
      if (!d.init) {
        v = value::default_value(d.type);
      } else if (!eval(*d.init, f, v) || !accept(d.type, v, d.line, d.name.view())) {
        return Flow::Error;
      }
      return declare(f, d.name.view(), d.type, std::move(v), d.line) ? Flow::Normal : Flow::Error;
    }
    case StmtKind::If: {
      const auto& x = std::get<stmt::If>(s.node);
      if (!count_step(x.line)) return Flow::Error;
      for (const IfBranch& br : x.branches) {
        bool c;
        if (!eval_truth(br.cond, f, c)) return Flow::Error;
        if (c) return run_block(br.body, f, br.scope.get());
      }
      if (x.else_body) return run_block(*x.else_body, f, x.else_scope.get());
      return Flow::Normal;
    }
    case StmtKind::Loop: {
      const auto& l = std::get<stmt::Loop>(s.node);
      if (!count_step(l.line)) return Flow::Error;
      for (;;) {
        bool c;
        if (!eval_truth(l.cond, f, c)) return Flow::Error;
        if (!c) return Flow::Normal;
        if (!count_step(l.line)) return Flow::Error;
        Flow flow = run_block(l.body, f, l.body_scope.get());
        if (flow == Flow::Exit) return Flow::Normal;
        if (flow == Flow::Give || flow == Flow::Error) return flow;
      }
    }
    case StmtKind::Grab: {
      const auto& g = std::get<stmt::Grab>(s.node);
      if (!count_step(g.line)) return Flow::Error;
      return run_grab(g, f);
    }
    case StmtKind::Give: {
      const auto& g = std::get<stmt::Give>(s.node);
      if (!count_step(g.line)) return Flow::Error;
      if (g.values.empty()) {
        st.flow_value_ = XValue::null();
      } else if (g.values.size() == 1) {
        XValue v;
        if (!eval(g.values[0], f, v)) return Flow::Error;
        st.flow_value_ = std::move(v);
      } else {
        std::size_t base = arg_base();
        if (!eval_args(g.values, f)) {
          pop_args(base);
          return Flow::Error;
        }
        st.flow_value_ = value::value_list(take_args(base));
      }
      return Flow::Give;
    }
    case StmtKind::Exit: return count_step(std::get<stmt::Exit>(s.node).line) ? Flow::Exit : Flow::Error;
    case StmtKind::Skip: return count_step(std::get<stmt::Skip>(s.node).line) ? Flow::Skip : Flow::Error;
    case StmtKind::Display: {
      const auto& d = std::get<stmt::Display>(s.node);
      if (!count_step(d.line)) return Flow::Error;
      std::string text;
      for (std::size_t i = 0; i < d.values.size(); ++i) {
        XValue v;
        if (!eval(d.values[i], f, v)) return Flow::Error;
        if (i) text.push_back(' ');
        if (v.is(ValueKind::String))
          text += v.as_string().view();
        else
          text += value::value_display(v);
      }
      host.display(text);
      return Flow::Normal;
    }
    case StmtKind::Wait: {
      const auto& w = std::get<stmt::Wait>(s.node);
      if (!count_step(w.line)) return Flow::Error;
      return fail_flow(w.line,
                       "WAIT only works in a coroutine's own body: start the method with Time.Start(\"Name\")");
    }
    case StmtKind::NewInstance: {
      const auto& n = std::get<stmt::NewInstance>(s.node);
      if (!count_step(n.line)) return Flow::Error;
      auto cls = find_class(in, n.class_name.view(), n.line);
      if (!cls) return fail_with(std::move(cls.error())) ? Flow::Normal : Flow::Error;
      std::size_t base = arg_base();
      if (!eval_args(n.args, f)) {
        pop_args(base);
        return Flow::Error;
      }
      XValue inst;
      if (!construct_instance(*cls, base, n.line, inst)) return Flow::Error;
      return declare(f, n.instance.view(), n.type, std::move(inst), n.line)
                 ? Flow::Normal
                 : Flow::Error;
    }
    case StmtKind::Take: {
      const auto& t = std::get<stmt::Take>(s.node);
      if (!count_step(t.line)) return Flow::Error;
      return take(t) ? Flow::Normal : Flow::Error;
    }
    case StmtKind::ClassDecl: {
      std::uint32_t line = std::get<stmt::ClassDecl>(s.node).decl->line;
      if (!count_step(line)) return Flow::Error;
      return fail_flow(line, "classes must be declared at the top level");
    }
    case StmtKind::FunctionDecl: {
      const auto& fd = std::get<stmt::FunctionDecl>(s.node).decl;
      if (!count_step(fd->line)) return Flow::Error;
      return declare(f, fd->name.view(), kAnyType, XValue::function(fd), fd->line)
                 ? Flow::Normal
                 : Flow::Error;
    }
  }
  return fail_flow(s.line(), "unknown statement");
}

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
        if (k == ValueKind::Function || k == ValueKind::Class || k == ValueKind::Module)
          return fail(line, fmt::format("cannot assign to `{}`", name));
        if (!accept(slot.type, v, line, name)) return false;
        XValue old = std::exchange(slot.value, std::move(v));
        return true;
      }
      return fail(line, fmt::format("`{0}` is not declared; declare it with a type first, e.g. `FLOAT {0}: 0.0`", name));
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
        case ValueKind::Object: set_object_entry(*obj.as_object(), name, std::move(v), &m.name); return true;
        case ValueKind::Vector: {
          char c = name.size() == 1 ? name[0] : '\0';
          if (c != 'x' && c != 'X' && c != 'y' && c != 'Y' && c != 'z' && c != 'Z')
            return fail(line, fmt::format("VECTOR has no field `{}`", name));
          if (!v.is_number()) return fail(line, "VECTOR components are numbers");
          Vec3 p = obj.as_vector();
          double n = v.to_float();
          (c == 'x' || c == 'X' ? p.x : c == 'y' || c == 'Y' ? p.y : p.z) = n;
          return assign(*m.target, XValue::vector(p), line, f);
        }
        case ValueKind::Module: {
          std::vector<XValue> args;
          args.push_back(std::move(v));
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
        XValue old = std::exchange(*const_cast<XValue*>(item), std::move(v));
        return true;
      }
      XValue container, index;
      if (!eval(*x.target, f, container) || !eval(*x.index, f, index)) return false;
      if (container.is(ValueKind::Index)) {
        XList& l = *container.as_list();
        XValue old;
        value::WriteBorrow write(l.borrow);
        auto pos = value::list_index(index, l.items.size(), line);
        if (!pos) return fail_with(std::move(pos.error()));
        old = std::exchange(l.items[*pos], std::move(v));
        return true;
      }
      if (container.is(ValueKind::Object)) {
        if (index.is(ValueKind::String))
          set_object_entry(*container.as_object(), index.as_string().view(), std::move(v), &index.as_string());
        else
          set_object_entry(*container.as_object(), value::value_display(index), std::move(v));
        return true;
      }
      return fail(line, fmt::format("cannot index-assign into {}", value::xvalue_type_name(container)));
    }
    default: return fail(line, "invalid assignment target");
  }
}

}  // namespace zem_x::interp::detail
