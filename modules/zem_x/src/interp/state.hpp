// The interpreter's private state: frames and their variables, the tables
// behind globals and classes, coroutine resume stacks.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "zem_x/interp.hpp"

namespace zem_x::interp {

// A local variable. Its name and declared type point into the syntax tree,
// which the running function (or program) keeps alive for as long as the
// frame runs.
// 64 bytes, so that finding a slot's variable is a shift, not a multiply.
struct Var {
  Var() = default;
  Var(std::string_view n, const DeclaredType* t, XValue v) : name(n), type(t), value(std::move(v)) {}
  std::string_view name;
  const DeclaredType* type = nullptr;
  XValue value;
  std::uint64_t unused_ = 0;
};
static_assert(sizeof(Var) == 64);

// The declared type of variables that take any value (GRAB items, functions
// declared in a block).
inline const DeclaredType kAnyType = DeclaredType::of(TypeKind::Any);

// A frame's variables, innermost last. Every place of the storage holds a
// variable: those past the last live one are empty, with no name, so a read
// at the place the parser fixed tests only that the place is in the storage
// (see fixed_places and find_local).
class VarStack {
public:
  VarStack() = default;
  VarStack(const VarStack&) = delete;
  VarStack& operator=(const VarStack&) = delete;
  VarStack(VarStack&& o) noexcept { take(o); }
  VarStack& operator=(VarStack&& o) noexcept {
    take(o);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Var* data() { return places_.get(); }
  Var* begin() { return places_.get(); }
  Var* end() { return places_.get() + size_; }
  Var& operator[](std::size_t i) { return places_[i]; }
  Var& back() { return places_[size_ - 1]; }

  // Places below this may be read where the parser fixed them: all of the
  // storage, or none once the variables may no longer sit where the parser
  // placed them (names are then looked up by name).
  std::uint32_t fixed_places() const { return fixed_; }
  bool irregular() const { return irregular_; }
  void set_irregular(bool irregular) {
    irregular_ = irregular;
    fixed_ = irregular ? 0 : capacity_;
  }

  Var& emplace_back(std::string_view name, const DeclaredType* type, XValue v) {
    Var& var = add_place(name, type);
    var.value = std::move(v);
    return var;
  }
  // The same with a NULL value.
  Var& push_null(std::string_view name, const DeclaredType* type) {
    Var& var = add_place(name, type);
    var.value.clear_plain();  // an empty place holds no payload
    return var;
  }
  // The same with a copy of a value, which may be one of these variables'
  // own only while there is room (growing moves them).
  bool has_room() const { return size_ < capacity_; }
  Var& push_copy(std::string_view name, const DeclaredType* type, const XValue& v) {
    Var& var = add_place(name, type);
    var.value = v;
    return var;
  }
  // The same for a value that holds no payload, while there is room (an
  // empty place holds none either).
  void push_plain(std::string_view name, const DeclaredType* type, const XValue& v) {
    assert(has_room());
    add_place(name, type).value.assign_plain(v);
  }
  void pop_back() { empty_place(places_[--size_]); }
  // Shrinks to n variables (never grows).
  void resize(std::size_t n) {
    while (size_ > n) pop_back();
  }
  void clear() { resize(0); }

private:
  // The next place, named; its value is still the empty place's.
  Var& add_place(std::string_view name, const DeclaredType* type) {
    if (size_ == capacity_) [[unlikely]]
      grow();
    Var& var = places_[size_++];
    var.name = name;
    var.type = type;
    return var;
  }
  // A place without a name is empty whatever its value; a value that is
  // only its bytes is left there, since nothing reads it again.
  static void empty_place(Var& var) {
    var.name = std::string_view();
    if (var.value.holds_payload()) XValue released = std::move(var.value);
  }
  void grow();
  void take(VarStack& o) {
    places_ = std::move(o.places_);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    fixed_ = std::exchange(o.fixed_, 0);
    irregular_ = std::exchange(o.irregular_, false);
  }

  std::unique_ptr<Var[]> places_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  std::uint32_t fixed_ = 0;
  bool irregular_ = false;
};

// The variables of running code: scopes stacked in one flat list, each scope
// starting at an offset, and the current script object (THIS).
struct Frame {
  VarStack vars;
  std::vector<std::uint32_t> scopes;  // start offsets, innermost last
  Rc<XInstance> self;

  bool irregular() const { return vars.irregular(); }
  // The variables may no longer sit where the parser placed them.
  void make_irregular() { vars.set_irregular(true); }

  void push_scope() { scopes.push_back(static_cast<std::uint32_t>(vars.size())); }
  void pop_scope() {
    if (vars.size() != scopes.back()) vars.resize(scopes.back());
    scopes.pop_back();
  }
  void reset() {
    vars.clear();
    scopes.clear();
    if (self) self = Rc<XInstance>();
    if (vars.irregular()) vars.set_irregular(false);
  }
  // The state of a frame of the call pool between calls: no variables, no
  // THIS, and the one scope every call begins with (its parameters'). Such
  // a frame is never irregular.
  void reset_for_calls() {
    vars.clear();
    if (scopes.size() != 1) scopes.assign(1, 0);
    if (self) self = Rc<XInstance>();
  }
};

struct Slot {
  DeclaredType type;
  XValue value;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

struct BlockEntry {
  const Block* stmts;
  std::size_t next = 0;
  bool scope_pushed = false;
};
struct LoopEntry {
  const Expr* cond;
  const Block* body;
  std::uint32_t line;
};
// Items of a GRAB, fixed when it starts. An INTEGER count and the characters
// of a STRING (which never changes) are produced one at a time, so a huge
// count or text costs nothing up front.
class GrabItems {
public:
  static GrabItems of_list(std::vector<XValue> items) {
    GrabItems g;
    g.items_ = std::move(items);
    return g;
  }
  static GrabItems of_count(std::int64_t n) {
    GrabItems g;
    g.kind_ = Kind::Count;
    g.count_ = n < 0 ? 0 : static_cast<std::uint64_t>(n);
    return g;
  }
  static GrabItems of_text(SharedText text) {
    GrabItems g;
    g.kind_ = Kind::Text;
    g.text_ = std::move(text);
    return g;
  }
  // The next item, or false when none remains.
  bool next(XValue& out);
  // For a count, the number of items (0, 1, ... n - 1), none taken yet.
  std::optional<std::uint64_t> whole_count() const {
    if (kind_ != Kind::Count || pos_ != 0) return std::nullopt;
    return count_;
  }

private:
  enum class Kind : std::uint8_t { List, Count, Text };
  Kind kind_ = Kind::List;
  std::vector<XValue> items_;
  std::uint64_t count_ = 0;
  SharedText text_;
  std::size_t pos_ = 0;  // item, number or byte offset
};
struct GrabEntry {
  GrabItems items;
  std::string_view var;
  const Block* body;
  std::uint32_t line;
  bool scope_pushed = false;
};
using ResumeEntry = std::variant<BlockEntry, LoopEntry, GrabEntry>;

namespace detail {

// Names from one parse share their text's storage: its address picks the
// hint, mixed so that neighbouring names spread over the table.
inline constexpr unsigned kGlobalHintBits = 7;
inline std::size_t global_hint_index(const char* text) {
  return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(text) * 0x9E3779B97F4A7C15ull) >>
                                  (64 - kGlobalHintBits));
}

// A number no other interpreter of this process had (never 0).
std::uint64_t next_interpreter_id();

struct InterpreterState {
  // First member, so it is destroyed last: records still reach it as they
  // are freed.
  std::unique_ptr<value::Heap> heap_ = std::make_unique<value::Heap>();
  // Names keep the globals they were found as under this number.
  const std::uint64_t id_ = next_interpreter_id();
  TextMap<Slot> globals;
  TextMap<std::shared_ptr<const ClassDecl>> class_decls;
  TextMap<Rc<XClass>> classes;
  TextSet loaded_modules;
  // Reused per call depth so calls do not allocate frames; made as calls
  // first reach each depth (calls stop before kMaxDepth).
  std::array<std::unique_ptr<Frame>, kMaxDepth> frame_pool_;
  // Arguments being evaluated for calls in progress.
  std::vector<XValue> arg_stack_;
  XError error_;                    // the pending error of a failed operation
  XValue flow_value_;               // where a GIVE outside any function puts its value
  std::uintptr_t stack_limit_ = 0;  // native stack address evaluation must stay above
  // Recently looked-up names (found or missing) by the storage of their text (held here, so
  // the address cannot be reused): saves hashing on every call by name.
  // Globals are never removed and map nodes never move, so slots stay valid.
  struct GlobalHint {
    const char* text = nullptr;  // the bytes of `name`, compared without reading it
    SharedText name;
    Slot* slot = nullptr;
  };
  std::array<GlobalHint, std::size_t{1} << kGlobalHintBits> global_hints_{};
  // Functions whose global was replaced: kept, because calls of a global
  // function run without holding it.
  std::vector<XValue> retired_functions_;
  std::uint32_t host_entries_ = 0;

  InterpreterState() = default;
  InterpreterState(const InterpreterState&) = delete;
  InterpreterState& operator=(const InterpreterState&) = delete;
  ~InterpreterState();
};

struct CoroutineState {
  Frame frame;
  FunctionRef function;
  std::vector<ResumeEntry> stack;
};

}  // namespace detail
}  // namespace zem_x::interp
