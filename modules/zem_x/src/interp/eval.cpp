// Expression evaluation.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "interp/engine.hpp"
#include "unicode.hpp"

namespace zem_x::interp::detail {

using value::Vec3;
using value::XList;
using value::XObject;

namespace {

constexpr std::string_view kBuiltins[] = {"RANGE",         "LENGTH",     "TYPEOF",   "GetFeature", "AddFeature",
                                          "RemoveFeature", "HasFeature", "BeActive", "IsActive"};

std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// Integer operators without division, which apply_binary handles with its
// zero and overflow rules.
[[gnu::always_inline]] inline bool fast_integers(BinaryOp op, std::int64_t a, std::int64_t b, XValue& out) {
  switch (op) {
    case BinaryOp::Add: out = XValue::integer(wrap_add(a, b)); return true;
    case BinaryOp::Sub: out = XValue::integer(wrap_sub(a, b)); return true;
    case BinaryOp::Mul: out = XValue::integer(wrap_mul(a, b)); return true;
    // Equality compares numbers as floats, like every other equality.
    case BinaryOp::Eq: out = XValue::boolean(static_cast<double>(a) == static_cast<double>(b)); return true;
    case BinaryOp::Ne: out = XValue::boolean(static_cast<double>(a) != static_cast<double>(b)); return true;
    case BinaryOp::Lt: out = XValue::boolean(a < b); return true;
    case BinaryOp::Gt: out = XValue::boolean(a > b); return true;
    case BinaryOp::Le: out = XValue::boolean(a <= b); return true;
    case BinaryOp::Ge: out = XValue::boolean(a >= b); return true;
    default: return false;
  }
}

std::optional<std::int64_t> parse_integer(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  }
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;
  if (magnitude > kMaxMagnitude || (!negative && magnitude == kMaxMagnitude)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_float(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range: the nearest representable reading.
    d = std::strtod(std::string(s).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -d : d;
}

// An INTEGER known without evaluating anything: a literal or a local
// variable holding one.
// An INTEGER element of a local INDEX (or of an INDEX nested in one) at an
// index in range; anything else (including an index out of range) takes
// the general path and its errors.
[[gnu::noinline]] bool int_element(const expr::Index& x, Frame& f, std::int64_t& v, int depth) {
  const XValue* item = list_element(x, f, depth);
  if (!item || !item->is(ValueKind::Integer)) return false;
  v = item->as_integer();
  return true;
}

[[gnu::always_inline]] inline bool int_operand(const Expr& e, Frame& f, std::int64_t& v, int depth = 0) {
  if (int_leaf(e, f, v)) [[likely]]
    return true;
  if (const auto* x = e.as<expr::Index>()) return int_element(*x, f, v, depth);
  return false;
}

}  // namespace

const XValue* list_element(const expr::Index& x, Frame& f, int depth) {
  if (depth > 32) return nullptr;
  const XValue* list = nullptr;
  if (const auto* name = x.target->as<expr::Name>()) {
    const Var* var = find_local(f, *name);
    if (!var) return nullptr;
    list = &var->value;
  } else if (const auto* inner = x.target->as<expr::Index>()) {
    list = list_element(*inner, f, depth + 1);
  }
  std::int64_t at;
  if (!list || !list->is(ValueKind::Index) || !(int_leaf(*x.index, f, at) || int_expr(*x.index, f, at, depth + 1)))
    return nullptr;
  const auto& items = list->as_list()->items;
  auto length = static_cast<std::int64_t>(items.size());
  std::int64_t pos = at < 0 ? at + length : at;
  if (pos < 0 || pos >= length) return nullptr;
  return &items[static_cast<std::size_t>(pos)];
}

bool int_expr(const Expr& e, Frame& f, std::int64_t& v, int depth) {
  // Deeper expressions take the general path, which watches the stack.
  if (depth > 32) return false;
  switch (e.kind()) {
    case ExprKind::Integer:
    case ExprKind::Name:
    case ExprKind::Index: return int_operand(e, f, v, depth);
    case ExprKind::Binary: {
      const auto& b = std::get<expr::Binary>(e.node);
      std::int64_t l, r;
      if (b.op > BinaryOp::Mul || !(int_leaf(*b.left, f, l) || int_expr(*b.left, f, l, depth + 1)) ||
          !(int_leaf(*b.right, f, r) || int_expr(*b.right, f, r, depth + 1)))
        return false;
      v = b.op == BinaryOp::Add ? wrap_add(l, r) : b.op == BinaryOp::Sub ? wrap_sub(l, r) : wrap_mul(l, r);
      return true;
    }
    default: return false;
  }
}

bool Engine::eval_truth(const Expr& e, Frame& f, bool& out) {
  if (const auto* b = e.as<expr::Binary>()) {
    std::int64_t l, r;
    if (b->op >= BinaryOp::Eq && b->op <= BinaryOp::Ge && int_operand(*b->left, f, l) && int_operand(*b->right, f, r)) {
      switch (b->op) {
        case BinaryOp::Eq: out = static_cast<double>(l) == static_cast<double>(r); return true;
        case BinaryOp::Ne: out = static_cast<double>(l) != static_cast<double>(r); return true;
        case BinaryOp::Lt: out = l < r; return true;
        case BinaryOp::Gt: out = l > r; return true;
        case BinaryOp::Le: out = l <= r; return true;
        default: out = l >= r; return true;
      }
    }
  }
  XValue v;
  if (!eval(e, f, v)) return false;
  out = value::truthy(v);
  return true;
}

std::vector<XValue> Engine::take_args(std::size_t base) {
  std::vector<XValue> out(std::make_move_iterator(st.arg_stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                          std::make_move_iterator(st.arg_stack_.end()));
  pop_args(base);
  return out;
}

bool Engine::eval(const Expr& e, Frame& f, XValue& out) {
  if (!stack_ok(e.line)) return false;
  switch (e.kind()) {
    case ExprKind::Integer: out = XValue::integer(std::get<expr::Integer>(e.node).value); return true;
    case ExprKind::Float: out = XValue::number(std::get<expr::Float>(e.node).value); return true;
    case ExprKind::String: out = XValue::string(std::get<expr::String>(e.node).text); return true;
    case ExprKind::Bool: out = XValue::boolean(std::get<expr::Bool>(e.node).value); return true;
    case ExprKind::Null: out = XValue::null(); return true;
    case ExprKind::This:
      if (!f.self) return fail(e.line, "THIS is only available inside a class");
      out = XValue::instance(f.self);
      return true;
    case ExprKind::Name: return eval_name(std::get<expr::Name>(e.node), e.line, f, out);
    case ExprKind::List: {
      std::size_t base = arg_base();
      if (!eval_args(std::get<expr::List>(e.node).items, f)) {
        pop_args(base);
        return false;
      }
      out = value::value_list(take_args(base));
      return true;
    }
    case ExprKind::Object: {
      std::vector<std::pair<SharedText, XValue>> entries;
      const auto& o = std::get<expr::Object>(e.node);
      entries.reserve(o.entries.size());
      for (const auto& entry : o.entries) {
        XValue v;
        if (!eval(entry.value, f, v)) return false;
        entries.emplace_back(entry.key, std::move(v));
      }
      out = XValue::object(value::make_rc<XObject>(std::move(entries)));
      return true;
    }
    case ExprKind::Unary: {
      const auto& u = std::get<expr::Unary>(e.node);
      XValue v;
      if (!eval(*u.operand, f, v)) return false;
      if (u.op == UnaryOp::Not) {
        out = XValue::boolean(!value::truthy(v));
        return true;
      }
      switch (v.kind()) {
        case ValueKind::Integer: out = XValue::integer(wrap_sub(0, v.as_integer())); return true;
        case ValueKind::Float: out = XValue::number(-v.as_float()); return true;
        case ValueKind::Vector: {
          Vec3 p = v.as_vector();
          out = XValue::vector(-p.x, -p.y, -p.z);
          return true;
        }
        default: return fail(e.line, fmt::format("cannot negate {}", value::xvalue_type_name(v)));
      }
    }
    case ExprKind::Binary: {
      const auto& b = std::get<expr::Binary>(e.node);
      if (std::int64_t l, r; int_operand(*b.left, f, l) && int_operand(*b.right, f, r) && fast_integers(b.op, l, r, out))
        return true;
      XValue left;
      if (!eval(*b.left, f, left)) return false;
      if (b.op == BinaryOp::And || b.op == BinaryOp::Or) {
        bool l = value::truthy(left);
        if (l == (b.op == BinaryOp::Or)) {
          out = XValue::boolean(l);
          return true;
        }
        XValue right;
        if (!eval(*b.right, f, right)) return false;
        out = XValue::boolean(value::truthy(right));
        return true;
      }
      XValue right;
      if (!eval(*b.right, f, right)) return false;
      if (left.is(ValueKind::Integer) && right.is(ValueKind::Integer) &&
          fast_integers(b.op, left.as_integer(), right.as_integer(), out))
        return true;
      // Equality never fails: no result text to build.
      if (b.op == BinaryOp::Eq || b.op == BinaryOp::Ne) {
        out = XValue::boolean(value::values_equal(left, right) == (b.op == BinaryOp::Eq));
        return true;
      }
      auto r = value::apply_binary(b.op, left, right);
      if (!r) return fail(e.line, std::move(r.error()));
      out = std::move(*r);
      return true;
    }
    case ExprKind::Call: {
      const auto& c = std::get<expr::Call>(e.node);
      if (const auto* m = c.callee->as<expr::Member>()) {
        XValue target;
        if (!eval(*m->target, f, target)) return false;
        std::size_t base = arg_base();
        if (!eval_args(c.args, f)) {
          pop_args(base);
          return false;
        }
        return call_member(std::move(target), m->name.view(), base, e.line, out);
      }
      // A global function called by name runs without copying its value:
      // replaced global functions are kept alive by the interpreter.
      if (const auto* n = c.callee->as<expr::Name>(); n && !find_local(f, *n)) {
        bool hidden = f.self && (value::instance_field_type(*f.self, n->name.view()) ||
                                 value::find_method(*f.self->cls, n->name.view()));
        const Slot* slot = hidden ? nullptr : find_global(n->name);
        if (slot && slot->value.is(ValueKind::Function)) {
          const FunctionDecl& fn = *slot->value.as_function();
          std::size_t base = arg_base();
          if (!eval_args(c.args, f)) {
            pop_args(base);
            return false;
          }
          return call_function_decl(fn, {}, base, e.line, out);
        }
      }
      XValue callee;
      if (!eval(*c.callee, f, callee)) return false;
      std::size_t base = arg_base();
      if (!eval_args(c.args, f)) {
        pop_args(base);
        return false;
      }
      return call_value(callee, base, e.line, out);
    }
    case ExprKind::Member: return eval_member(std::get<expr::Member>(e.node), e.line, f, out);
    case ExprKind::Index:
      // An element of a local list (or of a list in one) is read without
      // copying the lists on the way.
      if (const XValue* item = list_element(std::get<expr::Index>(e.node), f, 0)) {
        XValue copy = *item;
        out = std::move(copy);
        return true;
      }
      return eval_index(std::get<expr::Index>(e.node), e.line, f, out);
    case ExprKind::New: {
      const auto& n = std::get<expr::New>(e.node);
      auto cls = find_class(in, n.class_name.view(), e.line);
      if (!cls) return fail_with(std::move(cls.error()));
      std::size_t base = arg_base();
      if (!eval_args(n.args, f)) {
        pop_args(base);
        return false;
      }
      return construct_instance(*cls, base, e.line, out);
    }
    case ExprKind::TypeCall: return eval_type_call(std::get<expr::TypeCall>(e.node), e.line, f, out);
    case ExprKind::Spawn: {
      const auto& s = std::get<expr::Spawn>(e.node);
      std::size_t base = arg_base();
      if (!eval_args(s.args, f)) {
        pop_args(base);
        return false;
      }
      auto args = take_args(base);
      auto r = host.instantiate(args, s.invoke);
      if (!r) return fail(e.line, fmt::format("{}: {}", s.invoke ? "INVOKE" : "INSTANTIATE", r.error()));
      out = std::move(*r);
      return true;
    }
    case ExprKind::Exist: {
      XValue v;
      if (!eval(*std::get<expr::Exist>(e.node).operand, f, v)) return false;
      out = XValue::boolean(!v.is(ValueKind::Null));
      return true;
    }
  }
  return fail(e.line, "unknown expression");
}

bool Engine::eval_name(const expr::Name& n, std::uint32_t line, Frame& f, XValue& out) {
  std::string_view name = n.name.view();
  if (const Var* var = find_local(f, n)) {
    out = var->value;
    return true;
  }
  if (f.self) {
    if (auto v = value::get_instance_field(*f.self, name)) {
      out = std::move(*v);
      return true;
    }
    if (auto m = value::find_method(*f.self->cls, name)) {
      out = XValue::bound_method(f.self, std::move(*m));
      return true;
    }
  }
  if (const Slot* slot = find_global(n.name)) {
    out = slot->value;
    return true;
  }
  for (std::string_view b : kBuiltins) {
    if (b == name) {
      out = XValue::builtin(b);
      return true;
    }
  }
  if (name == "Math" || name == "Rotation" || host.is_module(name))
    return fail(line, fmt::format("`{0}` is a module; add `TAKE {0}` at the top of the file", name));
  return fail(line, fmt::format("unknown name `{}`", name));
}

bool Engine::eval_member(const expr::Member& m, std::uint32_t line, Frame& f, XValue& out) {
  XValue target;
  if (!eval(*m.target, f, target)) return false;
  std::string_view name = m.name.view();
  switch (target.kind()) {
    case ValueKind::Vector:
      if (name.size() == 1) {
        Vec3 p = target.as_vector();
        char c = name[0];
        if (c == 'x' || c == 'X') return out = XValue::number(p.x), true;
        if (c == 'y' || c == 'Y') return out = XValue::number(p.y), true;
        if (c == 'z' || c == 'Z') return out = XValue::number(p.z), true;
      }
      break;
    case ValueKind::Object: out = object_entry(*target.as_object(), name); return true;
    case ValueKind::Instance: {
      XInstance& inst = *target.as_instance();
      if (auto v = value::get_instance_field(inst, name)) return out = std::move(*v), true;
      if (auto fn = value::find_method(*inst.cls, name)) {
        out = XValue::bound_method(target.as_instance(), std::move(*fn));
        return true;
      }
      return fail(line, fmt::format("`{}` has no field `{}`", inst.cls->name().view(), name));
    }
    case ValueKind::Module: return call_member(std::move(target), name, arg_base(), line, out);
    case ValueKind::Feature: {
      auto r = host.get_script_field(*target.as_feature(), name);
      if (!r) return fail(line, fmt::format("{}.{}: {}", target.as_feature()->name.view(), name, r.error()));
      out = std::move(*r);
      return true;
    }
    default: break;
  }
  auto r = value::builtin_method(target, name, {});
  if (!r) return fail(line, std::move(r.error()));
  out = std::move(*r);
  return true;
}

bool Engine::eval_index(const expr::Index& x, std::uint32_t line, Frame& f, XValue& out) {
  XValue target, index;
  if (!eval(*x.target, f, target) || !eval(*x.index, f, index)) return false;
  switch (target.kind()) {
    case ValueKind::String: {
      std::string_view s = target.as_string().view();
      auto pos = value::list_index(index, unicode::count_chars(s), line);
      if (!pos) return fail_with(std::move(pos.error()));
      std::size_t at = 0;
      for (std::size_t i = 0; i < *pos; ++i) unicode::decode_utf8(s, at);
      std::size_t start = at;
      unicode::decode_utf8(s, at);
      out = XValue::string(std::string(s.substr(start, at - start)));
      return true;
    }
    case ValueKind::Vector: {
      auto pos = value::list_index(index, 3, line);
      if (!pos) return fail_with(std::move(pos.error()));
      Vec3 p = target.as_vector();
      out = XValue::number(*pos == 0 ? p.x : *pos == 1 ? p.y : p.z);
      return true;
    }
    case ValueKind::Index: {
      XList& l = *target.as_list();
      value::ReadBorrow read(l.borrow);
      auto pos = value::list_index(index, l.items.size(), line);
      if (!pos) return fail_with(std::move(pos.error()));
      out = l.items[*pos];
      return true;
    }
    case ValueKind::Object: {
      if (index.is(ValueKind::String))
        out = object_entry(*target.as_object(), index.as_string().view());
      else
        out = object_entry(*target.as_object(), value::value_display(index));
      return true;
    }
    default: return fail(line, fmt::format("cannot index into {}", value::xvalue_type_name(target)));
  }
}

bool Engine::eval_type_call(const expr::TypeCall& t, std::uint32_t line, Frame& f, XValue& out) {
  std::size_t base = arg_base();
  if (!eval_args(t.args, f)) {
    pop_args(base);
    return false;
  }
  std::vector<XValue> args = take_args(base);
  std::string type = type_text(t.type);
  switch (t.type.kind) {
    case TypeKind::String:
    case TypeKind::Integer:
    case TypeKind::Float:
    case TypeKind::Bool: {
      if (args.size() != 1) return fail(line, fmt::format("{}(x) takes one argument", type));
      const XValue& x = args[0];
      if (t.type.kind == TypeKind::String) {
        out = XValue::string(value::value_display(x));
        return true;
      }
      if (t.type.kind == TypeKind::Bool) {
        out = XValue::boolean(value::truthy(x));
        return true;
      }
      if (t.type.kind == TypeKind::Integer) {
        switch (x.kind()) {
          case ValueKind::Bool: out = XValue::integer(x.as_bool() ? 1 : 0); return true;
          case ValueKind::Integer: out = x; return true;
          case ValueKind::Float: out = XValue::integer(value::saturate_to_integer(x.as_float())); return true;
          case ValueKind::String: {
            auto n = parse_integer(unicode::trim(x.as_string().view()));
            if (!n) return fail(line, fmt::format("cannot convert \"{}\" to INTEGER", x.as_string().view()));
            out = XValue::integer(*n);
            return true;
          }
          default: return fail(line, fmt::format("cannot convert {} to INTEGER", value::xvalue_type_name(x)));
        }
      }
      switch (x.kind()) {
        case ValueKind::Integer: out = XValue::number(static_cast<double>(x.as_integer())); return true;
        case ValueKind::Float: out = x; return true;
        case ValueKind::String: {
          auto d = parse_float(unicode::trim(x.as_string().view()));
          if (!d) return fail(line, fmt::format("cannot convert \"{}\" to FLOAT", x.as_string().view()));
          out = XValue::number(*d);
          return true;
        }
        default: return fail(line, fmt::format("cannot convert {} to FLOAT", value::xvalue_type_name(x)));
      }
    }
    case TypeKind::Index: out = value::value_list(std::move(args)); return true;
    case TypeKind::Object:
      if (!args.empty()) break;
      out = value::value_object({});
      return true;
    case TypeKind::Vector: {
      if (args.empty()) {
        out = XValue::vector(0, 0, 0);
        return true;
      }
      if (args.size() == 1) {
        if (args[0].is_number()) {
          double n = args[0].to_float();
          out = XValue::vector(n, n, n);
          return true;
        }
        if (args[0].is(ValueKind::Vector)) {
          out = args[0];
          return true;
        }
        return fail(line, "VECTOR takes (x, y, z)");
      }
      if (args.size() > 3) return fail(line, "VECTOR takes (x, y, z)");
      double c[3] = {0, 0, 0};
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i].is_number())
          return fail(line, fmt::format("expected a number, got {}", value::xvalue_type_name(args[i])));
        c[i] = args[i].to_float();
      }
      out = XValue::vector(c[0], c[1], c[2]);
      return true;
    }
    default: break;
  }
  return fail(line, fmt::format("cannot convert to {}", type));
}

}  // namespace zem_x::interp::detail
