// Expression evaluation.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "expr_parts.hpp"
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

// + - * / % of INTEGERs, with apply_binary's rules; false for a division
// by zero, which then takes the general path and its error. MIN / -1 wraps,
// as everywhere.
template <BinaryOp Op>
[[gnu::always_inline]] inline bool arith(std::int64_t l, std::int64_t r, std::int64_t& v) {
  switch (Op) {
    case BinaryOp::Add:
      v = wrap_add(l, r);
      return true;
    case BinaryOp::Sub:
      v = wrap_sub(l, r);
      return true;
    case BinaryOp::Mul:
      v = wrap_mul(l, r);
      return true;
    case BinaryOp::Div:
      if (r == 0) return false;
      v = r == -1 ? wrap_sub(0, l) : l / r;
      return true;
    default:
      if (r == 0) return false;
      v = r == -1 ? 0 : l % r;
      return true;
  }
}
template <BinaryOp Op>
[[gnu::always_inline]] inline bool compare(std::int64_t l, std::int64_t r) {
  switch (Op) {
    // Equality compares numbers as floats, like every other equality.
    case BinaryOp::Eq:
      return static_cast<double>(l) == static_cast<double>(r);
    case BinaryOp::Ne:
      return static_cast<double>(l) != static_cast<double>(r);
    case BinaryOp::Lt:
      return l < r;
    case BinaryOp::Gt:
      return l > r;
    case BinaryOp::Le:
      return l <= r;
    default:
      return l >= r;
  }
}
// Any INTEGER operator; false where the general path must decide.
[[gnu::always_inline]] inline bool fast_integers(BinaryOp op, std::int64_t a, std::int64_t b, XValue& out) {
  std::int64_t v = 0;
  auto number = [&](bool ok) {
    if (ok) out = XValue::integer(v);
    return ok;
  };
  auto truth = [&](bool t) {
    out = XValue::boolean(t);
    return true;
  };
  switch (op) {
    case BinaryOp::Add:
      return number(arith<BinaryOp::Add>(a, b, v));
    case BinaryOp::Sub:
      return number(arith<BinaryOp::Sub>(a, b, v));
    case BinaryOp::Mul:
      return number(arith<BinaryOp::Mul>(a, b, v));
    case BinaryOp::Div:
      return number(arith<BinaryOp::Div>(a, b, v));
    case BinaryOp::Rem:
      return number(arith<BinaryOp::Rem>(a, b, v));
    case BinaryOp::Eq:
      return truth(compare<BinaryOp::Eq>(a, b));
    case BinaryOp::Ne:
      return truth(compare<BinaryOp::Ne>(a, b));
    case BinaryOp::Lt:
      return truth(compare<BinaryOp::Lt>(a, b));
    case BinaryOp::Gt:
      return truth(compare<BinaryOp::Gt>(a, b));
    case BinaryOp::Le:
      return truth(compare<BinaryOp::Le>(a, b));
    case BinaryOp::Ge:
      return truth(compare<BinaryOp::Ge>(a, b));
    default:
      return false;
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

// The alternative a routine was chosen for, read without checking again.
template <class T>
const T& node_of(const Expr& e) {
  const T* node = std::get_if<T>(&e.node);
  if (!node) __builtin_unreachable();
  return *node;
}

bool is_local(const Expr& e) {
  return e.kind() == ExprKind::Name && node_of<expr::Name>(e).slot.get() < LocalSlot::kNotLocal;
}

// --- INTEGERs found without evaluating anything ---

[[gnu::always_inline]] inline bool read_local_integer(const Expr& e, Frame& f, std::int64_t& v) {
  const Var* var = find_local_fixed(f, node_of<expr::Name>(e));
  if (!var || !var->value.is(ValueKind::Integer)) [[unlikely]]
    return false;
  v = var->value.as_integer();
  return true;
}
bool local_integer(const Expr& e, Frame& f, std::int64_t& v) { return read_local_integer(e, f, v); }
bool literal_integer(const Expr& e, Frame&, std::int64_t& v) {
  v = node_of<expr::Integer>(e).value;
  return true;
}
// An INTEGER element of a local INDEX (or of an INDEX nested in one) at an
// index in range; anything else (including an index out of range) takes
// the general path and its errors.
bool element_integer(const Expr& e, Frame& f, std::int64_t& v) {
  const XValue* item = list_element(node_of<expr::Index>(e), f);
  if (!item || !item->is(ValueKind::Integer)) return false;
  v = item->as_integer();
  return true;
}
// The item at `at`, counted from the end when negative; null out of range.
// A count from the start is the common case: one comparison finds it.
[[gnu::always_inline]] inline const XValue* item_at(const std::vector<XValue>& items, std::int64_t at) {
  const std::size_t length = items.size();
  const XValue* item;
  if (static_cast<std::uint64_t>(at) < length) [[likely]]
    item = items.data() + at;
  else if (at < 0 && at >= -static_cast<std::int64_t>(length))
    item = items.data() + (static_cast<std::int64_t>(length) + at);
  else
    return nullptr;
  if (!item) __builtin_unreachable();
  return item;
}
// a[i] with a local list and a local or literal index: the commonest list
// read, found without further calls.
// The element of `list` at a local or literal index in range, or null.
[[gnu::always_inline]] inline const XValue* element_at(const XValue& list, const Expr& index, Frame& f) {
  if (!list.is(ValueKind::Index)) return nullptr;
  std::int64_t at;
  if (index.kind() == ExprKind::Integer) {
    at = node_of<expr::Integer>(index).value;
  } else if (!read_local_integer(index, f, at)) {
    return nullptr;
  }
  return item_at(list.as_list()->items, at);
}
[[gnu::always_inline]] inline const XValue* local_element(const expr::Index& x, Frame& f) {
  const Var* list = find_local_fixed(f, node_of<expr::Name>(*x.target));
  return list ? element_at(list->value, *x.index, f) : nullptr;
}
// o[k] with a local OBJECT and a local STRING key: the object and the key,
// found without copying either; null otherwise.
struct LocalEntry {
  value::XObject* object = nullptr;
  const SharedText* key = nullptr;
};
[[gnu::always_inline]] inline LocalEntry local_entry(const expr::Index& x, Frame& f) {
  const Var* target = find_local_fixed(f, node_of<expr::Name>(*x.target));
  if (!target || !target->value.is(ValueKind::Object) || x.index->kind() != ExprKind::Name) return {};
  const Var* key = find_local_fixed(f, node_of<expr::Name>(*x.index));
  if (!key || !key->value.is(ValueKind::String)) return {};
  return {target->value.as_object().get(), &key->value.as_string()};
}
bool is_local_element(const Expr& e) {
  if (e.kind() != ExprKind::Index) return false;
  const auto& x = node_of<expr::Index>(e);
  return is_local(*x.target) && (is_local(*x.index) || x.index->kind() == ExprKind::Integer);
}
[[gnu::always_inline]] inline bool read_element_integer(const Expr& e, Frame& f, std::int64_t& v) {
  const XValue* item = local_element(node_of<expr::Index>(e), f);
  if (!item || !item->is(ValueKind::Integer)) return false;
  v = item->as_integer();
  return true;
}
bool local_element_integer(const Expr& e, Frame& f, std::int64_t& v) { return read_element_integer(e, f, v); }

// a[i][j] with a local list of lists and local or literal indices, as
// matrices are read.
bool is_nested_element(const Expr& e) {
  if (e.kind() != ExprKind::Index) return false;
  const auto& x = node_of<expr::Index>(e);
  return is_local_element(*x.target) && (is_local(*x.index) || x.index->kind() == ExprKind::Integer);
}
[[gnu::always_inline]] inline const XValue* nested_element(const expr::Index& x, Frame& f) {
  const XValue* row = local_element(node_of<expr::Index>(*x.target), f);
  return row ? element_at(*row, *x.index, f) : nullptr;
}

// Where an integer operand comes from. Routines for operators are made for
// each pair of sources, so the commonest operands are read inline instead
// of through their own routines.
enum class From : std::uint8_t { Literal, Local, Element, Other };
From from_of(const Expr& e) {
  if (e.kind() == ExprKind::Integer) return From::Literal;
  if (is_local(e)) return From::Local;
  if (is_local_element(e)) return From::Element;
  return From::Other;
}
template <From K>
[[gnu::always_inline]] inline bool operand(const Expr& e, Frame& f, std::int64_t& v) {
  if constexpr (K == From::Literal) {
    v = node_of<expr::Integer>(e).value;
    return true;
  } else if constexpr (K == From::Local) {
    return read_local_integer(e, f, v);
  } else if constexpr (K == From::Element) {
    return read_element_integer(e, f, v);
  } else {
    return e.int_run(e, f, v);
  }
}
template <From L, From R>
[[gnu::always_inline]] inline bool operands(const expr::Binary& b, Frame& f, std::int64_t& l, std::int64_t& r) {
  return operand<L>(*b.left, f, l) && operand<R>(*b.right, f, r);
}
// The routine R<Op, left source, right source>::run for the operands of b.
template <template <BinaryOp, From, From> class R, BinaryOp Op>
auto for_operands(const expr::Binary& b) {
  auto right = [&]<From L>() {
    switch (from_of(*b.right)) {
      case From::Literal:
        return R<Op, L, From::Literal>::run;
      case From::Local:
        return R<Op, L, From::Local>::run;
      case From::Element:
        return R<Op, L, From::Element>::run;
      default:
        return R<Op, L, From::Other>::run;
    }
  };
  switch (from_of(*b.left)) {
    case From::Local:
      return right.template operator()<From::Local>();
    case From::Element:
      return right.template operator()<From::Element>();
    // A literal on the left is rare: read through its routine.
    default:
      return right.template operator()<From::Other>();
  }
}

// The routine R<op, left source, right source>::run for an arithmetic
// operator (+ - * / %); null for other operators.
template <template <BinaryOp, From, From> class R>
auto for_arithmetic(const expr::Binary& b) -> decltype(for_operands<R, BinaryOp::Add>(b)) {
  switch (b.op) {
    case BinaryOp::Add:
      return for_operands<R, BinaryOp::Add>(b);
    case BinaryOp::Sub:
      return for_operands<R, BinaryOp::Sub>(b);
    case BinaryOp::Mul:
      return for_operands<R, BinaryOp::Mul>(b);
    case BinaryOp::Div:
      return for_operands<R, BinaryOp::Div>(b);
    case BinaryOp::Rem:
      return for_operands<R, BinaryOp::Rem>(b);
    default:
      return nullptr;
  }
}
// The same for a comparison operator.
template <template <BinaryOp, From, From> class R>
auto for_comparison(const expr::Binary& b) -> decltype(for_operands<R, BinaryOp::Eq>(b)) {
  switch (b.op) {
    case BinaryOp::Eq:
      return for_operands<R, BinaryOp::Eq>(b);
    case BinaryOp::Ne:
      return for_operands<R, BinaryOp::Ne>(b);
    case BinaryOp::Lt:
      return for_operands<R, BinaryOp::Lt>(b);
    case BinaryOp::Gt:
      return for_operands<R, BinaryOp::Gt>(b);
    case BinaryOp::Le:
      return for_operands<R, BinaryOp::Le>(b);
    case BinaryOp::Ge:
      return for_operands<R, BinaryOp::Ge>(b);
    default:
      return nullptr;
  }
}

template <BinaryOp Op, From L, From R>
struct IntArith {
  static bool run(const Expr& e, Frame& f, std::int64_t& v) {
    std::int64_t l, r;
    return operands<L, R>(node_of<expr::Binary>(e), f, l, r) && arith<Op>(l, r, v);
  }
};

// Statements `local: value` whose value is an INTEGER operand or + - * / % of
// two, into a local that holds an INTEGER: the common case counts its step
// and updates the INTEGER in place without calling anything; every other
// case runs the complete routine.
[[gnu::always_inline]] inline Var* integer_target(const stmt::Assign& a, Frame& f) {
  Var* var = find_local_fixed(f, node_of<expr::Name>(a.target));
  if (!var || (var->type->kind != TypeKind::Integer && var->type->kind != TypeKind::Any) ||
      !var->value.is(ValueKind::Integer))
    return nullptr;
  return var;
}
template <From K>
struct AssignOperand {
  static Flow run(const Stmt& s, Engine& en, Frame& f) {
    const auto& a = chosen_node<stmt::Assign>(s);
    Var* var = integer_target(a, f);
    if (!var) return run_assign_local_num(s, en, f);
    if (std::int64_t v; en.step_is_quick() && operand<K>(a.value, f, v)) [[likely]] {
      en.quick_step();
      var->value.try_set_integer(v);
      return Flow::Normal;
    }
    return run_assign_local_int(s, en, f);
  }
};
template <BinaryOp Op, From L, From R>
struct AssignArith {
  static Flow run(const Stmt& s, Engine& en, Frame& f) {
    const auto& a = chosen_node<stmt::Assign>(s);
    Var* var = integer_target(a, f);
    // A FLOAT (or a local holding no INTEGER) takes the number path.
    if (!var) return run_assign_local_num(s, en, f);
    if (std::int64_t l, r, v; en.step_is_quick() && operands<L, R>(node_of<expr::Binary>(a.value), f, l, r) &&
                              arith<Op>(l, r, v)) [[likely]] {
      en.quick_step();
      var->value.try_set_integer(v);
      return Flow::Normal;
    }
    return run_assign_local_int(s, en, f);
  }
};

// Nesting of arithmetic and list reads below which int_run is used; deeper
// expressions take the general path, which watches the native stack.
constexpr int kIntDepth = 32;

int int_height(const Expr& e, int limit) {
  if (limit <= 0) return kIntDepth + 1;
  if (const auto* b = e.as<expr::Binary>())
    return 1 + std::max(int_height(*b->left, limit - 1), int_height(*b->right, limit - 1));
  if (const auto* x = e.as<expr::Index>())
    return 1 + std::max(int_height(*x->target, limit - 1), int_height(*x->index, limit - 1));
  return 0;
}

// Chosen after the operands' own.
IntRun choose_int(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Integer:
      return literal_integer;
    case ExprKind::Name:
      return node_of<expr::Name>(e).slot.get() == LocalSlot::kNotLocal ? nullptr : local_integer;
    case ExprKind::Index:
      if (is_local_element(e)) return local_element_integer;
      return int_height(e, kIntDepth) <= kIntDepth ? element_integer : nullptr;
    case ExprKind::Binary: {
      const auto& b = node_of<expr::Binary>(e);
      if (!b.left->int_run || !b.right->int_run || int_height(e, kIntDepth) > kIntDepth) return nullptr;
      return for_arithmetic<IntArith>(b);
    }
    default:
      return nullptr;
  }
}

// --- numbers (INTEGER or FLOAT) found without evaluating anything ---
//
// The same shapes as the INTEGER paths above, plus float literals and unary
// minus, for programs whose numbers are FLOATs or a mix of both kinds. Two
// INTEGERs follow the INTEGER rules; otherwise both operands are taken as
// floats, as apply_binary does.

[[gnu::always_inline]] inline bool number_of(const XValue& v, Number& n) {
  if (v.is(ValueKind::Float)) {
    n.is_float = true;
    n.d = v.as_float();
    return true;
  }
  if (v.is(ValueKind::Integer)) {
    n.is_float = false;
    n.i = v.as_integer();
    return true;
  }
  return false;
}

template <BinaryOp Op>
[[gnu::always_inline]] inline bool num_arith(const Number& l, const Number& r, Number& v) {
  if (!l.is_float && !r.is_float) [[unlikely]] {
    v.is_float = false;
    return arith<Op>(l.i, r.i, v.i);
  }
  const double a = l.to_float(), b = r.to_float();
  v.is_float = true;
  switch (Op) {
    case BinaryOp::Add:
      v.d = a + b;
      break;
    case BinaryOp::Sub:
      v.d = a - b;
      break;
    case BinaryOp::Mul:
      v.d = a * b;
      break;
    case BinaryOp::Div:
      v.d = a / b;
      break;
    default:
      v.d = std::fmod(a, b);
      break;
  }
  return true;
}
template <BinaryOp Op>
[[gnu::always_inline]] inline bool num_compare(const Number& l, const Number& r) {
  if (!l.is_float && !r.is_float) return compare<Op>(l.i, r.i);
  const double a = l.to_float(), b = r.to_float();
  switch (Op) {
    case BinaryOp::Eq:
      return a == b;
    case BinaryOp::Ne:
      return a != b;
    case BinaryOp::Lt:
      return a < b;
    case BinaryOp::Gt:
      return a > b;
    case BinaryOp::Le:
      return a <= b;
    default:
      return a >= b;
  }
}
// The value of a number operator's result.
[[gnu::always_inline]] inline XValue number_value(const Number& n) {
  return n.is_float ? XValue::number(n.d) : XValue::integer(n.i);
}

bool num_literal_integer(const Expr& e, Frame&, Number& n) {
  n.is_float = false;
  n.i = node_of<expr::Integer>(e).value;
  return true;
}
bool num_literal_float(const Expr& e, Frame&, Number& n) {
  n.is_float = true;
  n.d = node_of<expr::Float>(e).value;
  return true;
}
bool num_local(const Expr& e, Frame& f, Number& n) {
  const Var* var = find_local_fixed(f, node_of<expr::Name>(e));
  return var && number_of(var->value, n);
}
bool num_local_element(const Expr& e, Frame& f, Number& n) {
  const XValue* item = local_element(node_of<expr::Index>(e), f);
  return item && number_of(*item, n);
}
bool num_nested_element(const Expr& e, Frame& f, Number& n) {
  const XValue* item = nested_element(node_of<expr::Index>(e), f);
  return item && number_of(*item, n);
}
bool num_element(const Expr& e, Frame& f, Number& n) {
  const XValue* item = list_element(node_of<expr::Index>(e), f);
  return item && number_of(*item, n);
}
bool num_negate(const Expr& e, Frame& f, Number& n) {
  const Expr& operand = *node_of<expr::Unary>(e).operand;
  if (!operand.num_run(operand, f, n)) return false;
  if (n.is_float)
    n.d = -n.d;
  else
    n.i = wrap_sub(0, n.i);
  return true;
}

// Where a number operand comes from; the literal sources are known kinds.
enum class NumFrom : std::uint8_t { Integer, Float, Local, Element, Nested, Other };
NumFrom num_from_of(const Expr& e) {
  if (e.kind() == ExprKind::Integer) return NumFrom::Integer;
  if (e.kind() == ExprKind::Float) return NumFrom::Float;
  if (is_local(e)) return NumFrom::Local;
  if (is_local_element(e)) return NumFrom::Element;
  if (is_nested_element(e)) return NumFrom::Nested;
  return NumFrom::Other;
}
template <NumFrom K>
[[gnu::always_inline]] inline bool num_operand(const Expr& e, Frame& f, Number& n) {
  if constexpr (K == NumFrom::Integer) {
    return num_literal_integer(e, f, n);
  } else if constexpr (K == NumFrom::Float) {
    return num_literal_float(e, f, n);
  } else if constexpr (K == NumFrom::Local) {
    const Var* var = find_local_fixed(f, node_of<expr::Name>(e));
    return var && number_of(var->value, n);
  } else if constexpr (K == NumFrom::Element) {
    const XValue* item = local_element(node_of<expr::Index>(e), f);
    return item && number_of(*item, n);
  } else if constexpr (K == NumFrom::Nested) {
    const XValue* item = nested_element(node_of<expr::Index>(e), f);
    return item && number_of(*item, n);
  } else {
    // An operand with an INTEGER path may still lack this one: its nesting
    // is counted through unary minus here.
    return e.num_run && e.num_run(e, f, n);
  }
}
template <NumFrom L, NumFrom R>
[[gnu::always_inline]] inline bool num_operands(const expr::Binary& b, Frame& f, Number& l, Number& r) {
  return num_operand<L>(*b.left, f, l) && num_operand<R>(*b.right, f, r);
}
// The routine R<Op, left source, right source>::run for the operands of b.
template <template <BinaryOp, NumFrom, NumFrom> class R, BinaryOp Op>
auto for_num_operands(const expr::Binary& b) {
  auto right = [&]<NumFrom L>() {
    switch (num_from_of(*b.right)) {
      case NumFrom::Integer:
        return R<Op, L, NumFrom::Integer>::run;
      case NumFrom::Float:
        return R<Op, L, NumFrom::Float>::run;
      case NumFrom::Local:
        return R<Op, L, NumFrom::Local>::run;
      case NumFrom::Element:
        return R<Op, L, NumFrom::Element>::run;
      case NumFrom::Nested:
        return R<Op, L, NumFrom::Nested>::run;
      default:
        return R<Op, L, NumFrom::Other>::run;
    }
  };
  switch (num_from_of(*b.left)) {
    case NumFrom::Local:
      return right.template operator()<NumFrom::Local>();
    case NumFrom::Element:
      return right.template operator()<NumFrom::Element>();
    case NumFrom::Nested:
      return right.template operator()<NumFrom::Nested>();
    default:
      return right.template operator()<NumFrom::Other>();
  }
}
template <template <BinaryOp, NumFrom, NumFrom> class R>
auto for_num_arithmetic(const expr::Binary& b) -> decltype(for_num_operands<R, BinaryOp::Add>(b)) {
  switch (b.op) {
    case BinaryOp::Add:
      return for_num_operands<R, BinaryOp::Add>(b);
    case BinaryOp::Sub:
      return for_num_operands<R, BinaryOp::Sub>(b);
    case BinaryOp::Mul:
      return for_num_operands<R, BinaryOp::Mul>(b);
    case BinaryOp::Div:
      return for_num_operands<R, BinaryOp::Div>(b);
    case BinaryOp::Rem:
      return for_num_operands<R, BinaryOp::Rem>(b);
    default:
      return nullptr;
  }
}
template <template <BinaryOp, NumFrom, NumFrom> class R>
auto for_num_comparison(const expr::Binary& b) -> decltype(for_num_operands<R, BinaryOp::Eq>(b)) {
  switch (b.op) {
    case BinaryOp::Eq:
      return for_num_operands<R, BinaryOp::Eq>(b);
    case BinaryOp::Ne:
      return for_num_operands<R, BinaryOp::Ne>(b);
    case BinaryOp::Lt:
      return for_num_operands<R, BinaryOp::Lt>(b);
    case BinaryOp::Gt:
      return for_num_operands<R, BinaryOp::Gt>(b);
    case BinaryOp::Le:
      return for_num_operands<R, BinaryOp::Le>(b);
    case BinaryOp::Ge:
      return for_num_operands<R, BinaryOp::Ge>(b);
    default:
      return nullptr;
  }
}

template <BinaryOp Op, NumFrom L, NumFrom R>
struct NumArith {
  static bool run(const Expr& e, Frame& f, Number& v) {
    Number l, r;
    return num_operands<L, R>(node_of<expr::Binary>(e), f, l, r) && num_arith<Op>(l, r, v);
  }
};

// Nesting below which num_run is used, as for int_run.
int num_height(const Expr& e, int limit) {
  if (limit <= 0) return kIntDepth + 1;
  if (const auto* b = e.as<expr::Binary>())
    return 1 + std::max(num_height(*b->left, limit - 1), num_height(*b->right, limit - 1));
  if (const auto* x = e.as<expr::Index>())
    return 1 + std::max(num_height(*x->target, limit - 1), num_height(*x->index, limit - 1));
  if (const auto* u = e.as<expr::Unary>()) return 1 + num_height(*u->operand, limit - 1);
  return 0;
}

// Chosen after the operands' own.
NumRun choose_num(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Integer:
      return num_literal_integer;
    case ExprKind::Float:
      return num_literal_float;
    case ExprKind::Name:
      return node_of<expr::Name>(e).slot.get() == LocalSlot::kNotLocal ? nullptr : num_local;
    case ExprKind::Index:
      if (is_local_element(e)) return num_local_element;
      if (is_nested_element(e)) return num_nested_element;
      return num_height(e, kIntDepth) <= kIntDepth ? num_element : nullptr;
    case ExprKind::Unary: {
      const auto& u = node_of<expr::Unary>(e);
      if (u.op != UnaryOp::Neg || !u.operand->num_run || num_height(e, kIntDepth) > kIntDepth) return nullptr;
      return num_negate;
    }
    case ExprKind::Binary: {
      const auto& b = node_of<expr::Binary>(e);
      if (!b.left->num_run || !b.right->num_run || num_height(e, kIntDepth) > kIntDepth) return nullptr;
      return for_num_arithmetic<NumArith>(b);
    }
    default:
      return nullptr;
  }
}

// Where the value of a local (Local) or of an element of a local list
// (Element) already is; null when the general path must decide.
template <From Source>
[[gnu::always_inline]] inline const XValue* place_of(const Expr& e, Frame& f) {
  if constexpr (Source == From::Local) {
    const Var* var = find_local_fixed(f, node_of<expr::Name>(e));
    return var ? &var->value : nullptr;
  } else {
    return local_element(node_of<expr::Index>(e), f);
  }
}
// `a[i]: value` with a local list and a local or literal index (or a local
// OBJECT and a local STRING key): an element in range (or the entry) is
// replaced without going through the general assignment.
[[gnu::noinline]] Flow assign_local_element_by_value(const stmt::Assign& a, Engine& en, Frame& f);
// The same for a value that is a local or an element, once the quick path
// has declined it: its step is counted first.
template <From Source>
[[gnu::noinline]] Flow assign_local_element_counted(const stmt::Assign& a, Engine& en, Frame& f) {
  if (!en.count_step(a.line)) return Flow::Error;
  // A value that is itself a local or an element of a local list is
  // copied straight from where it is (copying a value onto itself changes
  // nothing).
  if (const XValue* source = place_of<Source>(a.value, f)) [[likely]] {
    if (const XValue* item = local_element(node_of<expr::Index>(a.target), f)) [[likely]] {
      *const_cast<XValue*>(item) = *source;
      return Flow::Normal;
    }
  }
  return assign_local_element_by_value(a, en, f);
}
// `Source`: the value is a local (Local), an element of a local list
// (Element), or anything else (Other), as the parser left it. A value
// with no payload replacing another is only bytes copied, here; the rest
// goes out of line, so that this path saves few registers.
template <From Source>
Flow run_assign_local_element(const Stmt& s, Engine& en, Frame& f) {
  const auto& a = chosen_node<stmt::Assign>(s);
  if constexpr (Source == From::Other) {
    if (!en.count_step(a.line)) return Flow::Error;
    return assign_local_element_by_value(a, en, f);
  } else {
    if (en.step_is_quick()) [[likely]] {
      const XValue* source = place_of<Source>(a.value, f);
      const XValue* item =
          source && !source->holds_payload() ? local_element(node_of<expr::Index>(a.target), f) : nullptr;
      if (item && !item->holds_payload()) [[likely]] {
        en.quick_step();
        const_cast<XValue*>(item)->assign_plain(*source);
        return Flow::Normal;
      }
    }
    return assign_local_element_counted<Source>(a, en, f);
  }
}
Flow assign_local_element_by_value(const stmt::Assign& a, Engine& en, Frame& f) {
  const auto& x = node_of<expr::Index>(a.target);
  XValue v;
  if (!en.eval(a.value, f, v)) return Flow::Error;
  if (const XValue* item = local_element(x, f)) [[likely]] {
    XValue old = std::exchange(*const_cast<XValue*>(item), std::move(v));
    return Flow::Normal;
  }
  if (LocalEntry entry = local_entry(x, f); entry.object) {
    set_object_entry(*entry.object, entry.key->view(), std::move(v), entry.key);
    return Flow::Normal;
  }
  return en.assign(a.target, std::move(v), a.line, f) ? Flow::Normal : Flow::Error;
}

}  // namespace

StmtRun choose_assign_element(const stmt::Assign& a) {
  if (!is_local_element(a.target)) return nullptr;
  if (is_local(a.value)) return run_assign_local_element<From::Local>;
  if (is_local_element(a.value)) return run_assign_local_element<From::Element>;
  return run_assign_local_element<From::Other>;
}

namespace {

// `local: local op value`, the commonest update (counters, sums, running
// products): the variable is found once for both its roles. An INTEGER
// (where INTEGER or ANY is declared) and a FLOAT (where FLOAT is) are
// updated in place as the routines for other operands do; everything else,
// and the step that brings the collector's turn, takes the routine those
// would fall back on. `Ints`: the value has an INTEGER path.
template <BinaryOp Op, From R, bool Ints>
struct AssignToItself {
  // The INTEGER case needs no native frame; a FLOAT goes out of line.
  static Flow run(const Stmt& s, Engine& en, Frame& f) {
    const auto& a = chosen_node<stmt::Assign>(s);
    Var* var = find_local_fixed(f, node_of<expr::Name>(a.target));
    if (var && en.step_is_quick()) [[likely]] {
      XValue& x = var->value;
      if constexpr (Ints) {
        const TypeKind type = var->type->kind;
        if (std::int64_t r, v; x.is(ValueKind::Integer) && (type == TypeKind::Integer || type == TypeKind::Any) &&
                               operand<R>(*node_of<expr::Binary>(a.value).right, f, r) &&
                               arith<Op>(x.as_integer(), r, v)) {
          en.quick_step();
          x.try_set_integer(v);
          return Flow::Normal;
        }
      }
      if (x.is(ValueKind::Float) && var->type->kind == TypeKind::Float) return run_float(s, en, f, x);
    }
    return fall_back(s, en, f);
  }
  // With a FLOAT in a FLOAT variable, while the step is quick.
  [[gnu::noinline]] static Flow run_float(const Stmt& s, Engine& en, Frame& f, XValue& x) {
    const Expr& right = *node_of<expr::Binary>(std::get_if<stmt::Assign>(&s.node)->value).right;
    if (Number l, r, v; right.num_run && right.num_run(right, f, r)) {
      l.is_float = true;
      l.d = x.as_float();
      if (num_arith<Op>(l, r, v)) {
        en.quick_step();
        x.try_set_float(v.d);
        return Flow::Normal;
      }
    }
    return fall_back(s, en, f);
  }
  static Flow fall_back(const Stmt& s, Engine& en, Frame& f) {
    return Ints ? run_assign_local_int(s, en, f) : run_assign_local_num(s, en, f);
  }
};
template <BinaryOp Op>
StmtRun assign_to_itself_for(const stmt::Assign& a, const expr::Binary& b) {
  if (!a.value.int_run) return AssignToItself<Op, From::Other, false>::run;
  switch (from_of(*b.right)) {
    case From::Literal:
      return AssignToItself<Op, From::Literal, true>::run;
    case From::Local:
      return AssignToItself<Op, From::Local, true>::run;
    case From::Element:
      return AssignToItself<Op, From::Element, true>::run;
    default:
      return AssignToItself<Op, From::Other, true>::run;
  }
}

}  // namespace

namespace {

// A declaration whose value is a local or an element of a local list, new
// in its block in a frame laid out as the parser placed it and with room
// for it (adding a variable to a full frame moves the others): the value
// is copied from where it is into the variable's place and checked there.
// Everything else, and the step that brings the collector's turn, takes
// the complete routine.
[[gnu::noinline]] Flow declare_copy(const stmt::VarDecl& d, Engine& en, Frame& f, const XValue& source) {
  en.quick_step();
  PendingVar pending(f, d.name.view(), d.type, source);
  if (!en.accept(d.type, pending.value(), d.line, d.name)) return Flow::Error;
  pending.keep();
  return Flow::Normal;
}
template <From Source>
Flow run_var_decl_from(const Stmt& s, Engine& en, Frame& f) {
  const auto& d = chosen_node<stmt::VarDecl>(s);
  if (d.fresh.get() && !f.irregular() && !f.scopes.empty() && f.vars.has_room() && en.step_is_quick()) [[likely]] {
    if (const XValue* source = place_of<Source>(*d.init, f)) [[likely]] {
      // A value with no payload that the type takes as it is: only bytes
      // are copied, here; the rest goes out of line.
      if (!source->holds_payload() && Engine::accepts_as_it_is(d.type, *source)) [[likely]] {
        en.quick_step();
        f.vars.push_plain(d.name.view(), &d.type, *source);
        return Flow::Normal;
      }
      return declare_copy(d, en, f, *source);
    }
  }
  return run_var_decl(s, en, f);
}

}  // namespace

StmtRun choose_var_decl(const stmt::VarDecl& d) {
  if (d.init && is_local(*d.init)) return run_var_decl_from<From::Local>;
  if (d.init && is_local_element(*d.init)) return run_var_decl_from<From::Element>;
  return run_var_decl;
}

StmtRun choose_assign_to_itself(const stmt::Assign& a) {
  const auto* b = a.value.as<expr::Binary>();
  const auto* target = a.target.as<expr::Name>();
  const auto* left = b ? b->left->as<expr::Name>() : nullptr;
  if (!left || !target || !is_local(a.target) || left->slot.get() != target->slot.get() ||
      left->slot.text() != target->slot.text() || (!a.value.int_run && !a.value.num_run))
    return nullptr;
  switch (b->op) {
    case BinaryOp::Add:
      return assign_to_itself_for<BinaryOp::Add>(a, *b);
    case BinaryOp::Sub:
      return assign_to_itself_for<BinaryOp::Sub>(a, *b);
    case BinaryOp::Mul:
      return assign_to_itself_for<BinaryOp::Mul>(a, *b);
    case BinaryOp::Div:
      return assign_to_itself_for<BinaryOp::Div>(a, *b);
    case BinaryOp::Rem:
      return assign_to_itself_for<BinaryOp::Rem>(a, *b);
    default:
      return nullptr;
  }
}

StmtRun choose_assign_integer(const stmt::Assign& a) {
  switch (from_of(a.value)) {
    case From::Literal:
      return AssignOperand<From::Literal>::run;
    case From::Local:
      return AssignOperand<From::Local>::run;
    case From::Element:
      return AssignOperand<From::Element>::run;
    default:
      break;
  }
  const auto* b = a.value.as<expr::Binary>();
  return b ? for_arithmetic<AssignArith>(*b) : nullptr;
}

bool assign_number(Var& var, const Expr& value, Frame& f) {
  Number n;
  if (!value.num_run || !value.num_run(value, f, n)) return false;
  switch (var.type->kind) {
    case TypeKind::Float:
      // A FLOAT slot takes an INTEGER as the float nearest to it.
      if (!var.value.try_set_float(n.to_float())) var.value = XValue::number(n.to_float());
      return true;
    case TypeKind::Integer:
      if (n.is_float) return false;
      var.value = XValue::integer(n.i);
      return true;
    case TypeKind::Any:
      if (n.is_float ? !var.value.try_set_float(n.d) : !var.value.try_set_integer(n.i)) var.value = number_value(n);
      return true;
    default:
      return false;
  }
}

const XValue* list_element(const expr::Index& x, Frame& f, int depth) {
  if (depth > kIntDepth) return nullptr;
  const XValue* list = nullptr;
  if (const auto* name = x.target->as<expr::Name>()) {
    const Var* var = find_local(f, *name);
    if (!var) return nullptr;
    list = &var->value;
  } else if (const auto* inner = x.target->as<expr::Index>()) {
    list = list_element(*inner, f, depth + 1);
  }
  std::int64_t at;
  if (!list || !list->is(ValueKind::Index) || !int_expr(*x.index, f, at)) return nullptr;
  return item_at(list->as_list()->items, at);
}

std::vector<XValue> Engine::take_args(std::size_t base) {
  std::vector<XValue> out(std::make_move_iterator(st.arg_stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                          std::make_move_iterator(st.arg_stack_.end()));
  pop_args(base);
  return out;
}

namespace {

// The routines that run expressions, one per shape. Each gets the node it
// was chosen for, so its alternative is known.

bool run_integer(const Expr& e, Engine&, Frame&, XValue& out) {
  out = XValue::integer(node_of<expr::Integer>(e).value);
  return true;
}
bool run_float(const Expr& e, Engine&, Frame&, XValue& out) {
  out = XValue::number(node_of<expr::Float>(e).value);
  return true;
}
bool run_string(const Expr& e, Engine&, Frame&, XValue& out) {
  out = XValue::string(node_of<expr::String>(e).text);
  return true;
}
bool run_bool(const Expr& e, Engine&, Frame&, XValue& out) {
  out = XValue::boolean(node_of<expr::Bool>(e).value);
  return true;
}
bool run_null(const Expr&, Engine&, Frame&, XValue& out) {
  out = XValue::null();
  return true;
}
bool run_this(const Expr& e, Engine& en, Frame& f, XValue& out) {
  if (!f.self) return en.fail(e.line, "THIS is only available inside a class");
  out = XValue::instance(f.self);
  return true;
}
// A name the parser found to be a local variable; one not where the parser
// placed it is looked for out of line, so that the common case needs few
// registers.
[[gnu::noinline]] bool run_local_elsewhere(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& n = node_of<expr::Name>(e);
  if (const Var* var = find_local(f, n)) {
    out = var->value;
    return true;
  }
  return en.eval_name(n, e.line, f, out);
}
bool run_local(const Expr& e, Engine& en, Frame& f, XValue& out) {
  if (const Var* var = find_local_fixed(f, node_of<expr::Name>(e))) [[likely]] {
    out = var->value;
    return true;
  }
  return run_local_elsewhere(e, en, f, out);
}
bool run_name(const Expr& e, Engine& en, Frame& f, XValue& out) {
  return en.eval_name(node_of<expr::Name>(e), e.line, f, out);
}
bool run_list(const Expr& e, Engine& en, Frame& f, XValue& out) {
  std::size_t base = en.arg_base();
  if (!en.eval_args(node_of<expr::List>(e).items, f)) {
    en.pop_args(base);
    return false;
  }
  out = value::value_list(en.take_args(base));
  return true;
}
bool run_object(const Expr& e, Engine& en, Frame& f, XValue& out) {
  std::vector<std::pair<SharedText, XValue>> entries;
  const auto& o = node_of<expr::Object>(e);
  entries.reserve(o.entries.size());
  for (const auto& entry : o.entries) {
    XValue v;
    if (!en.eval(entry.value, f, v)) return false;
    entries.emplace_back(entry.key, std::move(v));
  }
  out = XValue::object(value::make_rc<XObject>(std::move(entries)));
  return true;
}
bool run_unary(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& u = node_of<expr::Unary>(e);
  XValue v;
  if (!en.eval(*u.operand, f, v)) return false;
  if (u.op == UnaryOp::Not) {
    out = XValue::boolean(!value::truthy(v));
    return true;
  }
  switch (v.kind()) {
    case ValueKind::Integer:
      out = XValue::integer(wrap_sub(0, v.as_integer()));
      return true;
    case ValueKind::Float:
      out = XValue::number(-v.as_float());
      return true;
    case ValueKind::Vector: {
      Vec3 p = v.as_vector();
      out = XValue::vector(-p.x, -p.y, -p.z);
      return true;
    }
    default:
      return en.fail(e.line, fmt::format("cannot negate {}", value::xvalue_type_name(v)));
  }
}
// AND and OR: the right operand only when the left does not decide.
bool run_logic(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& b = node_of<expr::Binary>(e);
  XValue left;
  if (!en.eval(*b.left, f, left)) return false;
  bool l = value::truthy(left);
  if (l == (b.op == BinaryOp::Or)) {
    out = XValue::boolean(l);
    return true;
  }
  XValue right;
  if (!en.eval(*b.right, f, right)) return false;
  out = XValue::boolean(value::truthy(right));
  return true;
}
// An operator applied to its evaluated operands.
bool binary_values(const Expr& e, Engine& en, const XValue& left, const XValue& right, XValue& out) {
  const auto& b = node_of<expr::Binary>(e);
  if (left.is(ValueKind::Integer) && right.is(ValueKind::Integer) &&
      fast_integers(b.op, left.as_integer(), right.as_integer(), out))
    return true;
  // Equality never fails: no result text to build.
  if (b.op == BinaryOp::Eq || b.op == BinaryOp::Ne) {
    out = XValue::boolean(value::values_equal(left, right) == (b.op == BinaryOp::Eq));
    return true;
  }
  auto r = value::apply_binary(b.op, left, right);
  if (!r) return en.fail(e.line, std::move(r.error()));
  out = std::move(*r);
  return true;
}
bool run_binary(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& b = node_of<expr::Binary>(e);
  XValue left, right;
  if (!en.eval(*b.left, f, left) || !en.eval(*b.right, f, right)) return false;
  return binary_values(e, en, left, right, out);
}
// + - * < > <= >= of operands evaluated the general way (such as two
// calls): two INTEGERs are worked out in place, anything else as above.
template <BinaryOp Op>
bool run_binary_op(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& b = node_of<expr::Binary>(e);
  XValue left, right;
  if (!en.eval(*b.left, f, left) || !en.eval(*b.right, f, right)) return false;
  if (left.is(ValueKind::Integer) && right.is(ValueKind::Integer)) [[likely]] {
    if constexpr (Op == BinaryOp::Add || Op == BinaryOp::Sub || Op == BinaryOp::Mul) {
      std::int64_t v;
      arith<Op>(left.as_integer(), right.as_integer(), v);
      out = XValue::integer(v);
    } else {
      out = XValue::boolean(compare<Op>(left.as_integer(), right.as_integer()));
    }
    return true;
  }
  return binary_values(e, en, left, right, out);
}
// Integer operators whose operands may be INTEGERs found without
// evaluating anything, for each operator and pair of operand sources; an
// operand that turns out not to be an INTEGER takes the general path.
// A number operator whose operands turned out not to be two INTEGERs: the
// number paths, else the general one.
template <BinaryOp Op>
bool run_number_binary(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& b = node_of<expr::Binary>(e);
  if (Number l, r; num_operands<NumFrom::Other, NumFrom::Other>(b, f, l, r)) {
    if constexpr (Op == BinaryOp::Eq || Op == BinaryOp::Ne || Op == BinaryOp::Lt || Op == BinaryOp::Gt ||
                  Op == BinaryOp::Le || Op == BinaryOp::Ge) {
      out = XValue::boolean(num_compare<Op>(l, r));
      return true;
    } else if (Number v; num_arith<Op>(l, r, v)) {
      out = number_value(v);
      return true;
    }
  }
  return run_binary(e, en, f, out);
}
template <BinaryOp Op, From L, From R>
struct Ints {
  static bool run(const Expr& e, Engine& en, Frame& f, XValue& out) {
    if (std::int64_t l, r; operands<L, R>(node_of<expr::Binary>(e), f, l, r) && fast_integers(Op, l, r, out)) [[likely]]
      return true;
    return run_number_binary<Op>(e, en, f, out);
  }
};
// Number operators with an operand that has no INTEGER path (a float
// literal, a unary minus); numbers are read in place, anything else takes
// the general path.
template <BinaryOp Op, NumFrom L, NumFrom R>
struct Nums {
  static bool run(const Expr& e, Engine& en, Frame& f, XValue& out) {
    if (Number l, r; num_operands<L, R>(node_of<expr::Binary>(e), f, l, r)) [[likely]] {
      if constexpr (Op == BinaryOp::Eq || Op == BinaryOp::Ne || Op == BinaryOp::Lt || Op == BinaryOp::Gt ||
                    Op == BinaryOp::Le || Op == BinaryOp::Ge) {
        out = XValue::boolean(num_compare<Op>(l, r));
        return true;
      } else if (Number v; num_arith<Op>(l, r, v)) [[likely]] {
        out = number_value(v);
        return true;
      }
    }
    return run_binary(e, en, f, out);
  }
};
template <BinaryOp Op>
int number_truth(const Expr& e, Frame& f) {
  Number l, r;
  if (!num_operands<NumFrom::Other, NumFrom::Other>(node_of<expr::Binary>(e), f, l, r)) return -1;
  return num_compare<Op>(l, r) ? 1 : 0;
}
template <BinaryOp Op, From L, From R>
struct Truth {
  static int run(const Expr& e, Frame& f) {
    std::int64_t l, r;
    if (!operands<L, R>(node_of<expr::Binary>(e), f, l, r)) return number_truth<Op>(e, f);
    return compare<Op>(l, r) ? 1 : 0;
  }
};
template <BinaryOp Op, NumFrom L, NumFrom R>
struct NumTruth {
  static int run(const Expr& e, Frame& f) {
    Number l, r;
    if (!num_operands<L, R>(node_of<expr::Binary>(e), f, l, r)) return -1;
    return num_compare<Op>(l, r) ? 1 : 0;
  }
};
// `local == NULL` and `local != NULL` (either way round), the test of a
// missing entry: only NULL equals NULL.
template <bool Equal, bool NullOnLeft>
int local_is_null(const Expr& e, Frame& f) {
  const auto& b = node_of<expr::Binary>(e);
  const Var* var = find_local_fixed(f, node_of<expr::Name>(NullOnLeft ? *b.right : *b.left));
  if (!var) [[unlikely]]
    return -1;
  return var->value.is(ValueKind::Null) == Equal ? 1 : 0;
}
TruthRun choose_null_test(const expr::Binary& b) {
  if (b.op != BinaryOp::Eq && b.op != BinaryOp::Ne) return nullptr;
  bool equal = b.op == BinaryOp::Eq;
  if (b.right->kind() == ExprKind::Null && is_local(*b.left))
    return equal ? local_is_null<true, false> : local_is_null<false, false>;
  if (b.left->kind() == ExprKind::Null && is_local(*b.right))
    return equal ? local_is_null<true, true> : local_is_null<false, true>;
  return nullptr;
}
// Chosen after the operands' own.
TruthRun choose_truth(const Expr& e) {
  const auto* b = e.as<expr::Binary>();
  if (!b) return nullptr;
  if (b->left->int_run && b->right->int_run) return for_comparison<Truth>(*b);
  if (b->left->num_run && b->right->num_run) return for_num_comparison<NumTruth>(*b);
  return choose_null_test(*b);
}
ExprRun choose_ints(const expr::Binary& b) {
  if (ExprRun run = for_arithmetic<Ints>(b)) return run;
  if (ExprRun run = for_comparison<Ints>(b)) return run;
  return run_binary;
}
ExprRun choose_nums(const expr::Binary& b) {
  if (ExprRun run = for_num_arithmetic<Nums>(b)) return run;
  if (ExprRun run = for_num_comparison<Nums>(b)) return run;
  return run_binary;
}
// The module a global name such as `Transform` holds, as the target of
// `Transform.Move(...)`; false where the general path must decide (a local,
// a field or method of the running class, anything but a module).
bool global_module(const expr::Member& m, Engine& en, Frame& f, XValue& target) {
  const auto* n = m.target->as<expr::Name>();
  if (!n || f.irregular() || n->slot.get() != LocalSlot::kNotLocal) return false;
  if (f.self) {
    const value::XClass& cls = *f.self->cls;
    if (cls.parent) return false;
    expr::HostCallSite& site = m.host_call.site();
    if (site.unshadowed_in != cls.decl.get()) {
      if (value::get_instance_field(*f.self, n->name.view()) || value::find_method(cls, n->name.view())) return false;
      site.unshadowed_in = cls.decl.get();
    }
  }
  const Slot* slot = en.find_global(*n);
  if (!slot || !slot->value.is(ValueKind::Module)) return false;
  target = slot->value;
  return true;
}

bool run_call_member(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& c = node_of<expr::Call>(e);
  const auto& m = node_of<expr::Member>(*c.callee);
  XValue target;
  if (!global_module(m, en, f, target) && !en.eval(*m.target, f, target)) return false;
  std::size_t base = en.arg_base();
  if (!en.eval_args(c.args, f)) {
    en.pop_args(base);
    return false;
  }
  return en.call_member(std::move(target), m.name.view(), base, e.line, out, &m);
}
}  // namespace

bool run_call_value(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& c = node_of<expr::Call>(e);
  XValue callee;
  if (!en.eval(*c.callee, f, callee)) return false;
  std::size_t base = en.arg_base();
  if (!en.eval_args(c.args, f)) {
    en.pop_args(base);
    return false;
  }
  return en.call_value(callee, base, e.line, out);
}
// A call by a name that may be a global function: that runs without
// copying its value (replaced global functions are kept alive by the
// interpreter).
bool run_call_name(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& c = node_of<expr::Call>(e);
  const auto& n = node_of<expr::Name>(*c.callee);
  if (!find_local(f, n)) {
    bool hidden = f.self && (value::instance_field_type(*f.self, n.name.view()) ||
                             value::find_method(*f.self->cls, n.name.view()));
    const Slot* slot = hidden ? nullptr : en.find_global(n);
    if (slot && slot->value.is(ValueKind::Function)) [[likely]] {
      const FunctionDecl& fn = *slot->value.as_function();
      std::size_t base = en.arg_base();
      if (!en.eval_args(c.args, f)) {
        en.pop_args(base);
        return false;
      }
      return en.call_function_decl(fn, {}, base, e.line, out);
    }
  }
  return run_call_value(e, en, f, out);
}

namespace {

// A call of a built-in function by its name: unless a local, THIS or a
// global takes the name, the arguments go straight to the built-in.
bool run_call_builtin(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& c = node_of<expr::Call>(e);
  const auto& n = node_of<expr::Name>(*c.callee);
  if (find_local(f, n) || f.self || en.find_global(n)) [[unlikely]]
    return run_call_name(e, en, f, out);
  std::size_t base = en.arg_base();
  if (!en.eval_args(c.args, f)) {
    en.pop_args(base);
    return false;
  }
  return en.call_builtin(n.name.view(), base, e.line, out);
}

// LENGTH(x) of a local variable: a list's length is read in place; anything
// else (and a LENGTH the script defined) takes the general path.
bool run_length_of_local(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& c = node_of<expr::Call>(e);
  const auto& n = node_of<expr::Name>(*c.callee);
  if (find_local(f, n) || f.self || en.find_global(n)) [[unlikely]]
    return run_call_name(e, en, f, out);
  if (const Var* var = find_local_fixed(f, node_of<expr::Name>(c.args.front())); var && var->value.is(ValueKind::Index))
      [[likely]] {
    std::size_t length;
    {
      value::XList& list = *var->value.as_list();
      value::ReadBorrow read(list.borrow);
      length = list.items.size();
    }
    out = XValue::integer(static_cast<std::int64_t>(length));
    return true;
  }
  return run_call_builtin(e, en, f, out);
}

// list.Add(value) on a local list, the commonest method call: the value is
// appended without finding the method by name. As on the general path the
// list is taken before the argument is evaluated; any other receiver takes
// the general path.
bool run_add_to_local(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& c = node_of<expr::Call>(e);
  const auto& m = node_of<expr::Member>(*c.callee);
  const Var* var = find_local_fixed(f, node_of<expr::Name>(*m.target));
  if (!var || !var->value.is(ValueKind::Index)) [[unlikely]]
    return run_call_member(e, en, f, out);
  Rc<value::XList> list = var->value.as_list();
  XValue item;
  if (!en.eval(c.args.front(), f, item)) return false;
  {
    value::WriteBorrow write(list->borrow);
    list->items.push_back(std::move(item));
  }
  out = XValue::null();
  return true;
}

// True for an argument whose evaluation cannot run any function: literals,
// local variables, elements of local lists and operators on those.
bool calls_nothing(const Expr& e, int depth = 0) {
  if (depth > kIntDepth) return false;
  switch (e.kind()) {
    case ExprKind::Integer:
    case ExprKind::Float:
    case ExprKind::String:
    case ExprKind::Bool:
    case ExprKind::Null:
      return true;
    case ExprKind::Name:
      return is_local(e);
    case ExprKind::Index:
      return is_local_element(e);
    case ExprKind::Unary:
      return calls_nothing(*node_of<expr::Unary>(e).operand, depth + 1);
    case ExprKind::Binary: {
      const auto& b = node_of<expr::Binary>(e);
      return calls_nothing(*b.left, depth + 1) && calls_nothing(*b.right, depth + 1);
    }
    default:
      return false;
  }
}
bool run_member(const Expr& e, Engine& en, Frame& f, XValue& out) {
  return en.eval_member(node_of<expr::Member>(e), e.line, f, out);
}
bool run_index(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& x = node_of<expr::Index>(e);
  // An element of a local list (or of a list in one) is read without
  // copying the lists on the way.
  if (const XValue* item = list_element(x, f, 0)) {
    XValue copy = *item;
    out = std::move(copy);
    return true;
  }
  return en.eval_index(x, e.line, f, out);
}
// The rest of the routine below, out of line as for run_local.
[[gnu::noinline]] bool run_local_entry_or_index(const Expr& e, Engine& en, Frame& f, XValue& out);
bool run_local_element(const Expr& e, Engine& en, Frame& f, XValue& out) {
  if (const XValue* item = local_element(node_of<expr::Index>(e), f)) [[likely]] {
    XValue copy = *item;
    out = std::move(copy);
    return true;
  }
  return run_local_entry_or_index(e, en, f, out);
}
bool run_local_entry_or_index(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& x = node_of<expr::Index>(e);
  if (LocalEntry entry = local_entry(x, f); entry.object) {
    out = object_entry(*entry.object, entry.key->view());
    return true;
  }
  return run_index(e, en, f, out);
}
bool run_new(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& n = node_of<expr::New>(e);
  auto cls = find_class(en.in, n.class_name.view(), e.line);
  if (!cls) return en.fail_with(std::move(cls.error()));
  std::size_t base = en.arg_base();
  if (!en.eval_args(n.args, f)) {
    en.pop_args(base);
    return false;
  }
  return en.construct_instance(*cls, base, e.line, out);
}
bool run_type_call(const Expr& e, Engine& en, Frame& f, XValue& out) {
  return en.eval_type_call(node_of<expr::TypeCall>(e), e.line, f, out);
}
bool run_spawn(const Expr& e, Engine& en, Frame& f, XValue& out) {
  const auto& s = node_of<expr::Spawn>(e);
  std::size_t base = en.arg_base();
  if (!en.eval_args(s.args, f)) {
    en.pop_args(base);
    return false;
  }
  auto args = en.take_args(base);
  auto r = en.host.instantiate(args, s.invoke);
  if (!r) return en.fail(e.line, fmt::format("{}: {}", s.invoke ? "INVOKE" : "INSTANTIATE", r.error()));
  out = std::move(*r);
  return true;
}
bool run_exist(const Expr& e, Engine& en, Frame& f, XValue& out) {
  XValue v;
  if (!en.eval(*node_of<expr::Exist>(e).operand, f, v)) return false;
  out = XValue::boolean(!v.is(ValueKind::Null));
  return true;
}

ExprRun choose(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Integer:
      return run_integer;
    case ExprKind::Float:
      return run_float;
    case ExprKind::String:
      return run_string;
    case ExprKind::Bool:
      return run_bool;
    case ExprKind::Null:
      return run_null;
    case ExprKind::This:
      return run_this;
    case ExprKind::Name:
      return node_of<expr::Name>(e).slot.get() < LocalSlot::kNotLocal ? run_local : run_name;
    case ExprKind::List:
      return run_list;
    case ExprKind::Object:
      return run_object;
    case ExprKind::Unary:
      return run_unary;
    case ExprKind::Binary: {
      const auto& b = node_of<expr::Binary>(e);
      if (b.op == BinaryOp::And || b.op == BinaryOp::Or) return run_logic;
      if (b.left->int_run && b.right->int_run) return choose_ints(b);
      if (b.left->num_run && b.right->num_run) return choose_nums(b);
      switch (b.op) {
        case BinaryOp::Add:
          return run_binary_op<BinaryOp::Add>;
        case BinaryOp::Sub:
          return run_binary_op<BinaryOp::Sub>;
        case BinaryOp::Mul:
          return run_binary_op<BinaryOp::Mul>;
        case BinaryOp::Lt:
          return run_binary_op<BinaryOp::Lt>;
        case BinaryOp::Gt:
          return run_binary_op<BinaryOp::Gt>;
        case BinaryOp::Le:
          return run_binary_op<BinaryOp::Le>;
        case BinaryOp::Ge:
          return run_binary_op<BinaryOp::Ge>;
        default:
          return run_binary;
      }
    }
    case ExprKind::Call: {
      const Expr& callee = *node_of<expr::Call>(e).callee;
      if (callee.kind() == ExprKind::Member) {
        const auto& m = node_of<expr::Member>(callee);
        if (m.name.view() == "Add" && node_of<expr::Call>(e).args.size() == 1 && is_local(*m.target))
          return run_add_to_local;
        return run_call_member;
      }
      if (callee.kind() == ExprKind::Name) {
        std::string_view name = node_of<expr::Name>(callee).name.view();
        if (std::find(std::begin(kBuiltins), std::end(kBuiltins), name) != std::end(kBuiltins)) {
          const auto& args = node_of<expr::Call>(e).args;
          if (name == "LENGTH" && args.size() == 1 && is_local(args.front())) return run_length_of_local;
          return run_call_builtin;
        }
        const auto& args = node_of<expr::Call>(e).args;
        bool direct = std::all_of(args.begin(), args.end(), [](const Expr& a) { return calls_nothing(a); });
        return direct ? choose_direct_call(args.size()) : run_call_name;
      }
      return run_call_value;
    }
    case ExprKind::Member:
      return run_member;
    case ExprKind::Index:
      return is_local_element(e) ? run_local_element : run_index;
    case ExprKind::New:
      return run_new;
    case ExprKind::TypeCall:
      return run_type_call;
    case ExprKind::Spawn:
      return run_spawn;
    case ExprKind::Exist:
      return run_exist;
  }
  return nullptr;
}

}  // namespace

ExprRun prepare(const Expr& root) {
  // Parts first, since a node's choice looks at its operands' routines; a
  // work list keeps long operator chains off the native stack.
  std::vector<const Expr*> order{&root};
  for (std::size_t i = 0; i < order.size(); ++i) {
    for_each_part(*order[i], [&](const Expr& x) { order.push_back(&x); });
  }
  for (std::size_t i = order.size(); i-- > 0;) {
    const Expr& e = *order[i];
    e.int_run = choose_int(e);
    e.num_run = choose_num(e);
    e.truth_run = choose_truth(e);
    e.run = choose(e);
  }
  return root.run;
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
      out = XValue::bound_method(f.self, *m);
      return true;
    }
  }
  if (const Slot* slot = find_global(n)) {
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
    case ValueKind::Object:
      out = object_entry(*target.as_object(), name);
      return true;
    case ValueKind::Instance: {
      XInstance& inst = *target.as_instance();
      if (auto v = value::get_instance_field(inst, name)) return out = std::move(*v), true;
      if (auto fn = value::find_method(*inst.cls, name)) {
        out = XValue::bound_method(target.as_instance(), *fn);
        return true;
      }
      return fail(line, fmt::format("`{}` has no field `{}`", inst.cls->name().view(), name));
    }
    case ValueKind::Module:
      return call_member(std::move(target), name, arg_base(), line, out);
    case ValueKind::Feature: {
      auto r = host.get_script_field(*target.as_feature(), name);
      if (!r) return fail(line, fmt::format("{}.{}: {}", target.as_feature()->name.view(), name, r.error()));
      out = std::move(*r);
      return true;
    }
    default:
      break;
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
      out = XValue::string(SharedText(s.substr(start, at - start)));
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
    default:
      return fail(line, fmt::format("cannot index into {}", value::xvalue_type_name(target)));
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
          case ValueKind::Bool:
            out = XValue::integer(x.as_bool() ? 1 : 0);
            return true;
          case ValueKind::Integer:
            out = x;
            return true;
          case ValueKind::Float:
            out = XValue::integer(value::saturate_to_integer(x.as_float()));
            return true;
          case ValueKind::String: {
            auto n = parse_integer(unicode::trim(x.as_string().view()));
            if (!n) return fail(line, fmt::format("cannot convert \"{}\" to INTEGER", x.as_string().view()));
            out = XValue::integer(*n);
            return true;
          }
          default:
            return fail(line, fmt::format("cannot convert {} to INTEGER", value::xvalue_type_name(x)));
        }
      }
      switch (x.kind()) {
        case ValueKind::Integer:
          out = XValue::number(static_cast<double>(x.as_integer()));
          return true;
        case ValueKind::Float:
          out = x;
          return true;
        case ValueKind::String: {
          auto d = parse_float(unicode::trim(x.as_string().view()));
          if (!d) return fail(line, fmt::format("cannot convert \"{}\" to FLOAT", x.as_string().view()));
          out = XValue::number(*d);
          return true;
        }
        default:
          return fail(line, fmt::format("cannot convert {} to FLOAT", value::xvalue_type_name(x)));
      }
    }
    case TypeKind::Index:
      out = value::value_list(std::move(args));
      return true;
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
    default:
      break;
  }
  return fail(line, fmt::format("cannot convert to {}", type));
}

}  // namespace zem_x::interp::detail
