// XValue, the one value type of the x language, and the operations every
// part of the language uses on values: display, equality, truth, fields,
// the declared-type check, two-operand operators and built-in methods.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zem_x/ast.hpp"
#include "zem_x/error.hpp"
#include "zem_x/rc.hpp"
#include "zem_x/text.hpp"

namespace zem_x::value {

// Tags in this fixed order wherever the language lists value kinds.
enum class ValueKind : std::uint8_t {
  Null, Bool, Integer, Float, String, Vector, Index, Object, Instance, Function, BoundMethod, Class, Module, Builtin,
  Feature,
};

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

struct XList;
struct XObject;
struct XInstance;
struct XClass;
struct FeatureHandle;
using FunctionRef = std::shared_ptr<const FunctionDecl>;

struct BoundMethod {
  Rc<XInstance> instance;
  FunctionRef function;
};
struct ModuleName {
  SharedText name;
};
// A built-in function's fixed name (constant text, never freed).
struct BuiltinName {
  std::string_view name;
};

class XValue {
 public:
  // Alternatives follow ValueKind, so the index is the tag.
  using Payload = std::variant<std::monostate, bool, std::int64_t, double, SharedText, Vec3, Rc<XList>, Rc<XObject>,
                               Rc<XInstance>, FunctionRef, BoundMethod, Rc<XClass>, ModuleName, BuiltinName,
                               Rc<FeatureHandle>>;

  XValue() = default;
  // Scalars are copied and moved directly rather than through the variant's
  // dispatch table: values are copied on every read.
  XValue(const XValue& o) : payload_(take_payload(o.payload_)) {}
  XValue(XValue&& o) noexcept : payload_(take_payload(std::move(o.payload_))) {}
  XValue& operator=(const XValue&) = default;
  XValue& operator=(XValue&&) noexcept = default;
  ~XValue() = default;
  static XValue null() { return XValue(); }
  static XValue boolean(bool b) { return XValue(Payload(std::in_place_index<1>, b)); }
  static XValue integer(std::int64_t i) { return XValue(Payload(std::in_place_index<2>, i)); }
  static XValue number(double d) { return XValue(Payload(std::in_place_index<3>, d)); }
  static XValue string(SharedText s) { return XValue(Payload(std::in_place_index<4>, std::move(s))); }
  static XValue string(std::string s) { return string(SharedText(std::move(s))); }
  static XValue vector(Vec3 v) { return XValue(Payload(std::in_place_index<5>, v)); }
  static XValue vector(double x, double y, double z) { return vector(Vec3{x, y, z}); }
  static XValue index(Rc<XList> l) { return XValue(Payload(std::in_place_index<6>, std::move(l))); }
  static XValue object(Rc<XObject> o) { return XValue(Payload(std::in_place_index<7>, std::move(o))); }
  static XValue instance(Rc<XInstance> i) { return XValue(Payload(std::in_place_index<8>, std::move(i))); }
  static XValue function(FunctionRef f) { return XValue(Payload(std::in_place_index<9>, std::move(f))); }
  static XValue bound_method(Rc<XInstance> i, FunctionRef f) {
    return XValue(Payload(std::in_place_index<10>, BoundMethod{std::move(i), std::move(f)}));
  }
  static XValue class_value(Rc<XClass> c) { return XValue(Payload(std::in_place_index<11>, std::move(c))); }
  static XValue module(SharedText name) { return XValue(Payload(std::in_place_index<12>, ModuleName{std::move(name)})); }
  static XValue builtin(std::string_view name) { return XValue(Payload(std::in_place_index<13>, BuiltinName{name})); }
  static XValue feature(Rc<FeatureHandle> f) { return XValue(Payload(std::in_place_index<14>, std::move(f))); }

  ValueKind kind() const { return static_cast<ValueKind>(payload_.index()); }
  bool is(ValueKind k) const { return kind() == k; }
  bool is_number() const { return is(ValueKind::Integer) || is(ValueKind::Float); }

  bool as_bool() const { return std::get<1>(payload_); }
  std::int64_t as_integer() const { return std::get<2>(payload_); }
  double as_float() const { return std::get<3>(payload_); }
  // INTEGER or FLOAT as a float (an INTEGER rounds to the nearest float).
  double to_float() const { return is(ValueKind::Integer) ? static_cast<double>(as_integer()) : as_float(); }
  const SharedText& as_string() const { return std::get<4>(payload_); }
  Vec3 as_vector() const { return std::get<5>(payload_); }
  const Rc<XList>& as_list() const { return std::get<6>(payload_); }
  const Rc<XObject>& as_object() const { return std::get<7>(payload_); }
  const Rc<XInstance>& as_instance() const { return std::get<8>(payload_); }
  const FunctionRef& as_function() const { return std::get<9>(payload_); }
  const BoundMethod& as_bound_method() const { return std::get<10>(payload_); }
  const Rc<XClass>& as_class() const { return std::get<11>(payload_); }
  const SharedText& as_module() const { return std::get<12>(payload_).name; }
  std::string_view as_builtin() const { return std::get<13>(payload_).name; }
  const Rc<FeatureHandle>& as_feature() const { return std::get<14>(payload_); }

  const Payload& payload() const { return payload_; }

  // Overwrites an INTEGER in place (no change of kind); false for other kinds.
  bool try_set_integer(std::int64_t i) {
    std::int64_t* slot = std::get_if<2>(&payload_);
    if (!slot) return false;
    *slot = i;
    return true;
  }

 private:
  explicit XValue(Payload p) : payload_(std::move(p)) {}
  // Copies (from an lvalue) or moves (from an rvalue) a payload.
  template <class P> static Payload take_payload(P&& p) {
    switch (p.index()) {
      case 0: return Payload();
      case 1: return Payload(std::in_place_index<1>, *std::get_if<1>(&p));
      case 2: return Payload(std::in_place_index<2>, *std::get_if<2>(&p));
      case 3: return Payload(std::in_place_index<3>, *std::get_if<3>(&p));
      case 5: return Payload(std::in_place_index<5>, *std::get_if<5>(&p));
      default: return Payload(std::forward<P>(p));
    }
  }
  Payload payload_;
};

// Lists, objects and instances free what they hold without recursing, so a
// value nested millions deep is released safely.
struct XList : RcRecord {
  XList() = default;
  explicit XList(std::vector<XValue> v) : items(std::move(v)) {}
  ~XList();
  std::vector<XValue> items;
  BorrowFlag borrow;
};

struct XObject : RcRecord {
  XObject() = default;
  explicit XObject(std::vector<std::pair<SharedText, XValue>> e) : entries(std::move(e)) {}
  ~XObject();
  std::vector<std::pair<SharedText, XValue>> entries;  // insertion order
  BorrowFlag borrow;
};

// A class after resolution: its declaration and its resolved RIDE parent.
struct XClass : RcRecord {
  XClass(std::shared_ptr<const ClassDecl> d, Rc<XClass> p) : decl(std::move(d)), parent(std::move(p)) {}
  std::shared_ptr<const ClassDecl> decl;
  Rc<XClass> parent;  // empty without RIDE
  const SharedText& name() const { return decl->name; }
};

struct XField {
  DeclaredType type;
  SharedText name;
  XValue value;
};

// A script object: its class and one field per distinct field name of the
// class chain, root ancestor's first.
struct XInstance : RcRecord {
  XInstance(Rc<XClass> c, std::vector<XField> f) : cls(std::move(c)), fields(std::move(f)) {}
  ~XInstance();
  Rc<XClass> cls;
  std::vector<XField> fields;
  BorrowFlag borrow;
};

// A handle on one feature of one engine object, made by the host. The
// entity holds its index in the low 32 bits and its generation in the high.
struct FeatureHandle : RcRecord {
  FeatureHandle(SharedText n, std::int64_t e) : name(std::move(n)), entity(e) {}
  SharedText name;
  std::int64_t entity;
};

// Error text of host operations, methods and operators; the asking construct
// turns it into an XError at its own line.
template <class T> using TextResult = std::expected<T, std::string>;

// Longest INDEX and STRING (in bytes) that operators and methods build; a
// longer result fails instead of exhausting memory.
inline constexpr std::size_t kMaxListLength = 10'000'000;
inline constexpr std::size_t kMaxTextBytes = 64u << 20;

// --- making values ---
XValue value_list(std::vector<XValue> values);
XValue value_object(std::vector<std::pair<std::string, XValue>> pairs);
inline XValue value_clone(const XValue& v) { return v; }

// --- reading values ---
// TYPEOF name: "NULL", "INTEGER", ..., or the class / feature name.
std::string xvalue_type_name(const XValue& v);
// Text form used by DISPLAY, STRING(x) and the host. A list or object that
// contains itself shows "[...]" or "{...}" where it recurs.
std::string value_display(const XValue& v);
// Float text: "3.0" for whole numbers below 1e15, else the shortest
// round-trip positional text; "NaN", "inf", "-inf".
std::string float_display(double d);
bool values_equal(const XValue& a, const XValue& b);
// Truth value used by conditions, NOT, AND, OR and BOOL(x).
bool truthy(const XValue& v);

// --- script objects ---
std::optional<DeclaredType> instance_field_type(XInstance& instance, std::string_view name);
std::optional<XValue> get_instance_field(XInstance& instance, std::string_view name);
bool set_instance_field(XInstance& instance, std::string_view name, XValue value);
std::optional<FunctionRef> find_method(const XClass& cls, std::string_view name);

struct EditField {
  SharedText name;
  DeclaredType type;
  XValue value;
  FieldAccess access;
};
// PUBLIC and EDIT fields in field order, for the host's inspector and saves.
std::vector<EditField> instance_edit_fields(XInstance& instance);

// --- declared types ---
// Accepts (possibly converting) a value for a typed slot, or names the slot,
// the type and what it got: "{label} is {type} but got {kind}{hint}".
std::expected<XValue, XError> check_declared(const DeclaredType& type, XValue value, std::uint32_t line,
                                             std::string_view label);
// The value a slot of that type starts with.
XValue default_value(const DeclaredType& type);
// Checked field assignment from outside the object (the host's setter).
TextResult<void> set_instance_field_checked(const XValue& target, std::string_view name, XValue value);

// --- operators and methods ---
// Meaning of a two-operand operator for every pair of kinds. And and Or are
// the evaluator's (short-circuit) and a programming fault here.
TextResult<XValue> apply_binary(BinaryOp op, const XValue& left, const XValue& right);
// The methods of STRING, VECTOR, INDEX and OBJECT values.
TextResult<XValue> builtin_method(const XValue& receiver, std::string_view name, std::span<const XValue> args);
// A list position from an index value; negative counts from the end.
std::expected<std::size_t, XError> list_index(const XValue& index, std::size_t length, std::uint32_t line);

// Saturating FLOAT to INTEGER: NaN gives 0, out-of-range values the nearest
// end, others truncate toward zero.
std::int64_t saturate_to_integer(double d);

}  // namespace zem_x::value
