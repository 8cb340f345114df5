// XValue, the one value type of the x language, and the operations every
// part of the language uses on values: display, equality, truth, fields,
// the declared-type check, two-operand operators and built-in methods.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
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
  Null,
  Bool,
  Integer,
  Float,
  String,
  Vector,
  Index,
  Object,
  Instance,
  Function,
  BoundMethod,
  Class,
  Module,
  Builtin,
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

// A tagged union rather than std::variant: values are copied, assigned and
// dropped on every step, and for the plain kinds (NULL, BOOL, INTEGER,
// FLOAT, VECTOR, builtins) that is now a copy of bytes with no dispatch.
class XValue {
public:
  XValue() : kind_(ValueKind::Null) {}
  // Plain values are handled inline; values holding a payload go out of line.
  XValue(const XValue& o) {
    if (o.plain())
      copy_bytes(o);
    else
      copy_held(o);
  }
  // A move hands the payload over as bytes: every payload (a counted or
  // shared pointer, or two) stays valid wherever its bytes go, so the
  // source only forgets it, by becoming NULL, and no holder count changes.
  XValue(XValue&& o) noexcept {
    copy_bytes(o);
    if (!o.plain()) o.kind_ = ValueKind::Null;
  }
  [[gnu::always_inline]] XValue& operator=(const XValue& o) {
    if (plain() && o.plain())
      copy_bytes(o);
    else
      assign_held(o);
    return *this;
  }
  [[gnu::always_inline]] XValue& operator=(XValue&& o) noexcept {
    if (plain()) {
      copy_bytes(o);
      if (!o.plain()) o.kind_ = ValueKind::Null;
    } else {
      assign_held(std::move(o));
    }
    return *this;
  }
  ~XValue() {
    if (!plain()) destroy();
  }

  static XValue null() { return XValue(); }
  static XValue boolean(bool b) {
    return plain_value(ValueKind::Bool, [&](Store& s) { s.b = b; });
  }
  static XValue integer(std::int64_t i) {
    return plain_value(ValueKind::Integer, [&](Store& s) { s.i = i; });
  }
  static XValue number(double d) {
    return plain_value(ValueKind::Float, [&](Store& s) { s.d = d; });
  }
  static XValue string(SharedText s) { return holding<&Store::text>(ValueKind::String, std::move(s)); }
  static XValue string(std::string s) { return string(SharedText(std::move(s))); }
  static XValue vector(Vec3 v) {
    return plain_value(ValueKind::Vector, [&](Store& s) { s.vec = v; });
  }
  static XValue vector(double x, double y, double z) { return vector(Vec3{x, y, z}); }
  static XValue index(Rc<XList> l) { return holding<&Store::list>(ValueKind::Index, std::move(l)); }
  static XValue object(Rc<XObject> o) { return holding<&Store::object>(ValueKind::Object, std::move(o)); }
  static XValue instance(Rc<XInstance> i) { return holding<&Store::inst>(ValueKind::Instance, std::move(i)); }
  static XValue function(FunctionRef f) { return holding<&Store::fn>(ValueKind::Function, std::move(f)); }
  static XValue bound_method(Rc<XInstance> i, FunctionRef f) {
    return holding<&Store::method>(ValueKind::BoundMethod, BoundMethod{std::move(i), std::move(f)});
  }
  static XValue class_value(Rc<XClass> c) { return holding<&Store::cls>(ValueKind::Class, std::move(c)); }
  static XValue module(SharedText name) {
    return holding<&Store::module>(ValueKind::Module, ModuleName{std::move(name)});
  }
  static XValue builtin(std::string_view name) {
    return plain_value(ValueKind::Builtin, [&](Store& s) { s.builtin = BuiltinName{name}; });
  }
  static XValue feature(Rc<FeatureHandle> f) { return holding<&Store::feature>(ValueKind::Feature, std::move(f)); }

  ValueKind kind() const { return kind_; }
  bool is(ValueKind k) const { return kind_ == k; }
  bool is_number() const { return is(ValueKind::Integer) || is(ValueKind::Float); }

  bool as_bool() const { return checked(ValueKind::Bool).b; }
  // False for values that are only their bytes (NULL, BOOL, numbers, VECTOR):
  // such a value needs no release.
  bool holds_payload() const { return !plain(); }
  // Makes a value that holds no payload NULL (there is nothing to release).
  void clear_plain() {
    assert(plain());
    kind_ = ValueKind::Null;
  }
  // Copies a value that holds no payload over one that holds none either:
  // only bytes move, so it needs no call.
  void assign_plain(const XValue& o) {
    assert(plain() && o.plain());
    copy_bytes(o);
  }
  std::int64_t as_integer() const { return checked(ValueKind::Integer).i; }
  double as_float() const { return checked(ValueKind::Float).d; }
  // INTEGER or FLOAT as a float (an INTEGER rounds to the nearest float).
  double to_float() const { return is(ValueKind::Integer) ? static_cast<double>(as_integer()) : as_float(); }
  const SharedText& as_string() const { return checked(ValueKind::String).text; }
  Vec3 as_vector() const { return checked(ValueKind::Vector).vec; }
  const Rc<XList>& as_list() const { return checked(ValueKind::Index).list; }
  const Rc<XObject>& as_object() const { return checked(ValueKind::Object).object; }
  const Rc<XInstance>& as_instance() const { return checked(ValueKind::Instance).inst; }
  const FunctionRef& as_function() const { return checked(ValueKind::Function).fn; }
  const BoundMethod& as_bound_method() const { return checked(ValueKind::BoundMethod).method; }
  const Rc<XClass>& as_class() const { return checked(ValueKind::Class).cls; }
  const SharedText& as_module() const { return checked(ValueKind::Module).module.name; }
  std::string_view as_builtin() const { return checked(ValueKind::Builtin).builtin.name; }
  const Rc<FeatureHandle>& as_feature() const { return checked(ValueKind::Feature).feature; }

  // Overwrites an INTEGER in place (no change of kind); false for other kinds.
  bool try_set_integer(std::int64_t i) {
    if (!is(ValueKind::Integer)) return false;
    store_.i = i;
    return true;
  }
  // Overwrites a FLOAT in place; false for other kinds.
  bool try_set_float(double d) {
    if (!is(ValueKind::Float)) return false;
    store_.d = d;
    return true;
  }

private:
  union Store {
    Store() : i(0) {}
    ~Store() {}
    bool b;
    std::int64_t i;
    double d;
    Vec3 vec;
    BuiltinName builtin;
    SharedText text;
    Rc<XList> list;
    Rc<XObject> object;
    Rc<XInstance> inst;
    FunctionRef fn;
    BoundMethod method;
    Rc<XClass> cls;
    ModuleName module;
    Rc<FeatureHandle> feature;
  };

  // Kinds whose payload is plain bytes: copied without constructors.
  static constexpr std::uint32_t kPlainKinds =
      1u << static_cast<unsigned>(ValueKind::Null) | 1u << static_cast<unsigned>(ValueKind::Bool) |
      1u << static_cast<unsigned>(ValueKind::Integer) | 1u << static_cast<unsigned>(ValueKind::Float) |
      1u << static_cast<unsigned>(ValueKind::Vector) | 1u << static_cast<unsigned>(ValueKind::Builtin);
  bool plain() const { return (kPlainKinds >> static_cast<unsigned>(kind_)) & 1u; }

  template <class F>
  static XValue plain_value(ValueKind k, F&& set) {
    XValue v;
    v.kind_ = k;
    set(v.store_);
    return v;
  }
  template <auto Member, class T>
  static XValue holding(ValueKind k, T&& payload) {
    XValue v;
    std::construct_at(&(v.store_.*Member), std::forward<T>(payload));
    v.kind_ = k;
    return v;
  }
  // A wrong kind is a programming fault, as std::get's was.
  const Store& checked(ValueKind k) const {
    if (kind_ != k) [[unlikely]]
      throw std::bad_variant_access();
    return store_;
  }
  // Values are often copied right after being made; reading more bytes than
  // the maker wrote stalls the processor's store forwarding, so each kind
  // copies the words its payload has (one for most, two for texts, shared
  // functions and builtin names, three for vectors and bound methods).
  static constexpr std::uint64_t kTwoWords =
      1u << static_cast<unsigned>(ValueKind::String) | 1u << static_cast<unsigned>(ValueKind::Function) |
      1u << static_cast<unsigned>(ValueKind::Module) | 1u << static_cast<unsigned>(ValueKind::Builtin);
  static constexpr std::uint64_t kThreeWords =
      1u << static_cast<unsigned>(ValueKind::Vector) | 1u << static_cast<unsigned>(ValueKind::BoundMethod);
  static_assert(sizeof(Store) == 3 * sizeof(std::int64_t));
  void copy_bytes(const XValue& o) {
    kind_ = o.kind_;
    const unsigned k = static_cast<unsigned>(o.kind_);
    // Fixed sizes in each branch: a computed size becomes a call.
    if ((kThreeWords >> k) & 1u) [[unlikely]]
      std::memcpy(static_cast<void*>(&store_), static_cast<const void*>(&o.store_), 3 * sizeof(std::int64_t));
    else if ((kTwoWords >> k) & 1u)
      std::memcpy(static_cast<void*>(&store_), static_cast<const void*>(&o.store_), 2 * sizeof(std::int64_t));
    else
      std::memcpy(static_cast<void*>(&store_), static_cast<const void*>(&o.store_), sizeof(std::int64_t));
  }
  // Copies or moves another value's payload (not plain) into this one, whose
  // own payload is not alive; a moved-from source is left NULL.
  template <class V>
  void take_held(V&& o);
  void copy_held(const XValue& o);
  // Assignments where either side holds a payload.
  void assign_held(const XValue& o);
  void assign_held(XValue&& o);
  void destroy();

  ValueKind kind_;
  Store store_;
};

class Heap;

// The records that can form reference cycles: lists, objects and script
// objects. One made while an interpreter runs joins that interpreter's heap,
// whose collector frees cycles that nothing else holds; reference counts
// still free everything else at once.
class GcRecord : public RcRecord {
public:
  enum class Kind : std::uint8_t { None, List, Object, Instance };
  explicit GcRecord(Kind kind);
  GcRecord(const GcRecord&) = delete;
  GcRecord& operator=(const GcRecord&) = delete;
  bool tracked() const { return prev_ != nullptr; }

protected:
  ~GcRecord() { unlink(); }

private:
  friend class Heap;
  void unlink() {
    if (!prev_) return;
    prev_->next_ = next_;
    next_->prev_ = prev_;
    prev_ = next_ = nullptr;
  }
  GcRecord* prev_ = nullptr;
  GcRecord* next_ = nullptr;
  std::int64_t gc_refs_ = 0;  // used only during a collection
  Kind gc_kind_;
};

// Lists, objects and instances free what they hold without recursing, so a
// value nested millions deep is released safely.
struct XList : GcRecord {
  XList() : GcRecord(Kind::List) {}
  explicit XList(std::vector<XValue> v) : GcRecord(Kind::List), items(std::move(v)) {}
  ~XList();
  std::vector<XValue> items;
  BorrowFlag borrow;
};

// Entries keep their insertion order (display, Keys, equality and GRAB
// follow it); a hash index of the key texts beside them finds a key without
// comparing it against every entry. Keys change only through find, append,
// erase_at and clear; values may be changed in place.
struct XObject : GcRecord {
  using Entry = std::pair<SharedText, XValue>;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  XObject() : GcRecord(Kind::Object) {}
  explicit XObject(std::vector<Entry> e) : GcRecord(Kind::Object), entries(std::move(e)) {}
  ~XObject();
  // Position of the first entry with that key, or npos.
  std::size_t find(std::string_view key) const;
  void append(SharedText key, XValue v);
  void erase_at(std::size_t pos);
  void clear();

  std::vector<Entry> entries;  // insertion order
  BorrowFlag borrow;

private:
  // Small objects are searched front to back; larger ones index their keys.
  static constexpr std::size_t kIndexFrom = 8;
  // A search compares the key hash first and decides without reading any
  // text for a key of up to 8 bytes (kept in the slot) and after reading the
  // entry's text once, right where its bytes are, for a longer one.
  struct IndexSlot {
    std::uint32_t hash = 0;
    std::uint32_t pos = 0;   // entry position + 1; 0 marks an empty slot
    std::uint32_t size = 0;  // key length in bytes
    // The key's bytes when it has at most 8 (see key_word), else the address
    // of the entry's text.
    std::uint64_t word = 0;
  };
  void catch_up() const;
  // True when the occupied slot is the entry of that key (`word`: its
  // key_word).
  bool holds(const IndexSlot& slot, std::uint32_t hash, std::string_view key, std::uint64_t word) const;
  void index_entry(std::size_t pos) const;
  void rebuild(std::size_t capacity) const;
  mutable std::vector<IndexSlot> index_;  // open addressing, power-of-two size
  mutable std::size_t indexed_ = 0;       // entries [0, indexed_) are in index_
};

// The hash of an OBJECT key in the index of its entries.
std::uint32_t object_key_hash(std::string_view key);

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
struct XInstance : GcRecord {
  XInstance(Rc<XClass> c, std::vector<XField> f) : GcRecord(Kind::Instance), cls(std::move(c)), fields(std::move(f)) {}
  ~XInstance();
  Rc<XClass> cls;
  std::vector<XField> fields;
  BorrowFlag borrow;
};

// The cycle collector of one interpreter: the list of its lists, objects
// and script objects. A collection (trial deletion) counts, for every record,
// the holders that are not other records of the heap; records reached from
// one with such a holder are live, and the rest are cycles nothing else
// holds, which are emptied and freed.
class Heap {
public:
  Heap();
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // Collects now; returns the number of records freed.
  std::size_t collect();
  // True once enough records were made since the last collection.
  bool due() const { return made_ >= threshold_; }
  // Records currently in the heap.
  std::size_t tracked() const;
  // Records made on this thread from now on join `heap` (or none); gives
  // the heap that was current before.
  static Heap* make_current(Heap* heap);

private:
  friend class GcRecord;
  void link(GcRecord& r);
  GcRecord head_{GcRecord::Kind::None};  // sentinel of a circular list
  std::size_t made_ = 0;
  std::size_t threshold_;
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
template <class T>
using TextResult = zem::Expected<T, std::string>;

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
// The method of that name in the nearest class of the chain, or null; it
// lives as long as the class.
const FunctionRef* find_method(const XClass& cls, std::string_view name);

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
XResult<XValue> check_declared(const DeclaredType& type, XValue value, std::uint32_t line, std::string_view label);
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
XResult<std::size_t> list_index(const XValue& index, std::size_t length, std::uint32_t line);

// Saturating FLOAT to INTEGER: NaN gives 0, out-of-range values the nearest
// end, others truncate toward zero.
std::int64_t saturate_to_integer(double d);

}  // namespace zem_x::value
