// The x interpreter: a tree-walker over the syntax tree with its state, the
// operations the embedding program calls, and coroutines.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "zem_x/ast.hpp"
#include "zem_x/error.hpp"
#include "zem_x/host.hpp"
#include "zem_x/math.hpp"
#include "zem_x/value.hpp"

namespace zem_x::interp {

using value::FunctionRef;
using value::Rc;
using value::XClass;
using value::XInstance;

inline constexpr std::uint64_t kStepLimit = 5'000'000;
inline constexpr std::uint32_t kMaxDepth = 200;
inline constexpr std::int64_t kMaxRange = 10'000'000;

// A local variable. Its name points into the syntax tree, which the running
// function (or program) keeps alive for as long as the frame runs.
struct Var {
  std::string_view name;
  DeclaredType type;
  XValue value;
};

// The variables of running code: scopes stacked in one flat list, each scope
// starting at an offset, and the current script object (THIS).
struct Frame {
  std::vector<Var> vars;
  std::vector<std::uint32_t> scopes;  // start offsets, innermost last
  Rc<XInstance> self;
  // Set once the frame has held two variables of one name; until then a
  // variable found by name is the only one of that name.
  bool repeated_name = false;

  void push_scope() { scopes.push_back(static_cast<std::uint32_t>(vars.size())); }
  void pop_scope() {
    if (vars.size() != scopes.back()) vars.resize(scopes.back());
    scopes.pop_back();
  }
  void reset() {
    vars.clear();
    scopes.clear();
    self = Rc<XInstance>();
    repeated_name = false;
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
template <class T> using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

namespace detail {
struct Engine;
class HostEntry;
}

// Everything one running script owns. Globals, classes and taken files
// persist across calls from the host; steps restart at every such call.
class Interpreter {
 public:
  explicit Interpreter(std::string source_name);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  TextMap<Slot> globals;
  TextMap<std::shared_ptr<const ClassDecl>> class_decls;
  TextMap<Rc<XClass>> classes;
  SharedText source;
  TextSet loaded_modules;
  std::uint64_t steps = 0;
  std::uint64_t step_limit = kStepLimit;
  MathState math;  // random_state and noise_seed of the Math module
  std::uint32_t depth = 0;

 private:
  friend struct detail::Engine;
  friend class detail::HostEntry;
  // Reused per call depth so calls do not allocate frames.
  std::vector<std::unique_ptr<Frame>> frame_pool_;
  // Arguments being evaluated for calls in progress.
  std::vector<XValue> arg_stack_;
  XError error_;    // the pending error of a failed operation
  XValue flow_value_;  // the value a GIVE carries outwards

 public:
  // Longest list RANGE builds (embedders testing hostile input lower it).
  std::int64_t range_limit = kMaxRange;

 private:
  std::uintptr_t stack_limit_ = 0;  // native stack address evaluation must stay above
  // Recently found globals by the storage of the name's text (held here, so
  // the address cannot be reused): saves hashing on every call by name.
  // Globals are never removed and map nodes never move, so slots stay valid.
  struct GlobalHint {
    SharedText name;
    Slot* slot = nullptr;
  };
  std::array<GlobalHint, 64> global_hints_{};
  // Functions whose global was replaced: kept, because calls of a global
  // function run without holding it.
  std::vector<XValue> retired_functions_;
  std::uint32_t host_entries_ = 0;
  // Lists, objects and script objects made while this interpreter runs;
  // collects the cycles among them.
  std::unique_ptr<value::Heap> heap_ = std::make_unique<value::Heap>();

 public:
  // Frees unreachable cycles now (also done as records are made, and when
  // the interpreter is destroyed); gives the number of records freed.
  std::size_t collect_cycles() { return heap_->collect(); }
  // Lists, objects and script objects the collector watches.
  std::size_t tracked_records() const { return heap_->tracked(); }
};

// Clock-seeded interpreter for the script `source`.
Interpreter interpreter_new(std::string_view source);

// Declares the program's classes and functions, resolves RIDE, runs the rest.
// Errors leave the source name empty.
std::expected<void, XError> run_program(Interpreter& interp, const XProgram& program, ScriptHost& host);
XError with_source_name(const Interpreter& interp, XError error);

// Calls from the host: each restarts the step budget.
std::expected<XValue, XError> call_function(Interpreter& interp, std::string_view name, std::vector<XValue> args,
                                            ScriptHost& host);
std::expected<XValue, XError> call_method(Interpreter& interp, const XValue& target, std::string_view name,
                                          std::vector<XValue> args, ScriptHost& host);
std::expected<XValue, XError> new_instance(Interpreter& interp, std::string_view class_name, std::vector<XValue> args,
                                           ScriptHost& host);

bool has_function(const Interpreter& interp, std::string_view name);
bool instance_has_method(const XValue& target, std::string_view name);
// Resolved class names in byte order.
std::vector<std::string> classes_sorted(const Interpreter& interp);

struct EditFieldEntry {
  SharedText name;
  DeclaredType type;
  XValue value;
  FieldAccess access;
};
// Fields a script object of the program's main class will have, with literal
// initial values, found without running anything.
std::vector<EditFieldEntry> edit_fields(const XProgram& program, std::string_view preferred_name);

std::expected<Rc<XClass>, XError> find_class(const Interpreter& interp, std::string_view name, std::uint32_t line);

// --- coroutines ---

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

// A function or method running across several resumes. It holds the
// function, so the statements it points into outlive the parsed program.
struct Coroutine {
  Frame frame;
  FunctionRef function;
  std::vector<ResumeEntry> stack;
};

struct ResumeResult {
  bool finished = false;
  double wait = 0;  // seconds, when suspended
  static ResumeResult suspended(double seconds) { return {false, seconds}; }
  static ResumeResult done() { return {true, 0}; }
};

std::expected<Coroutine, XError> start_coroutine(Interpreter& interp, const XValue& target, std::string_view name,
                                                 std::vector<XValue> args);
// Runs until the next WAIT (Suspended), the end or a GIVE (Finished), or an error.
std::expected<ResumeResult, XError> resume_coroutine(Interpreter& interp, Coroutine& co, ScriptHost& host);

}  // namespace zem_x::interp
