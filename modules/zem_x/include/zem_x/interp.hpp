// The x interpreter as the embedding program sees it: creating one, running
// a program's top level, calling functions and methods, coroutines and the
// EDIT fields of a script; its inner state lives in src/interp.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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

class Interpreter;
namespace detail {
struct InterpreterState;
struct CoroutineState;
InterpreterState& state_of(Interpreter& interp);
const InterpreterState& state_of(const Interpreter& interp);
}  // namespace detail

// Everything one running script owns. Globals, classes and taken files
// persist across calls from the host; steps restart at every such call.
class Interpreter {
public:
  explicit Interpreter(std::string source_name);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  SharedText source;
  std::uint64_t steps = 0;
  std::uint64_t step_limit = kStepLimit;
  MathState math;  // random_state and noise_seed of the Math module
  std::uint32_t depth = 0;
  // Longest list RANGE builds (embedders testing hostile input lower it).
  std::int64_t range_limit = kMaxRange;

  // Frees unreachable cycles now (also done as records are made, and when
  // the interpreter is destroyed); gives the number of records freed.
  std::size_t collect_cycles();
  // Lists, objects and script objects the cycle collector watches.
  std::size_t tracked_records() const;

private:
  friend detail::InterpreterState& detail::state_of(Interpreter& interp);
  friend const detail::InterpreterState& detail::state_of(const Interpreter& interp);
  // Globals, classes, taken files, frames and the collector's heap.
  std::unique_ptr<detail::InterpreterState> state_;
};

// Clock-seeded interpreter for the script `source`.
Interpreter interpreter_new(std::string_view source);

// Declares the program's classes and functions, resolves RIDE, runs the rest.
// Errors leave the source name empty.
XResult<void> run_program(Interpreter& interp, const XProgram& program, ScriptHost& host);
XError with_source_name(const Interpreter& interp, XError error);

// Calls from the host: each restarts the step budget.
XResult<XValue> call_function(Interpreter& interp, std::string_view name, std::vector<XValue> args, ScriptHost& host);
XResult<XValue> call_method(Interpreter& interp, const XValue& target, std::string_view name, std::vector<XValue> args,
                            ScriptHost& host);
// A method the host found once (find_method on the target's class chain):
// no lookup by name, and the arguments are copied onto the interpreter's own
// stack instead of handed over in a fresh list.
XResult<XValue> call_method(Interpreter& interp, const XValue& target, const FunctionDecl& method,
                            std::span<const XValue> args, ScriptHost& host);
XResult<XValue> new_instance(Interpreter& interp, std::string_view class_name, std::vector<XValue> args,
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

XResult<Rc<XClass>> find_class(const Interpreter& interp, std::string_view name, std::uint32_t line);

// --- coroutines ---

// A function or method running across several resumes (made by
// start_coroutine). It holds the function, so the statements it runs outlive
// the parsed program. Move-only; a moved-from coroutine counts as finished.
class Coroutine {
public:
  Coroutine();
  explicit Coroutine(std::unique_ptr<detail::CoroutineState> state);
  Coroutine(Coroutine&&) noexcept;
  Coroutine& operator=(Coroutine&&) noexcept;
  ~Coroutine();
  detail::CoroutineState* state() const { return state_.get(); }

private:
  std::unique_ptr<detail::CoroutineState> state_;
};

struct ResumeResult {
  bool finished = false;
  double wait = 0;  // seconds, when suspended
  static ResumeResult suspended(double seconds) { return {false, seconds}; }
  static ResumeResult done() { return {true, 0}; }
};

XResult<Coroutine> start_coroutine(Interpreter& interp, const XValue& target, std::string_view name,
                                   std::vector<XValue> args);
// Runs until the next WAIT (Suspended), the end or a GIVE (Finished), or an error.
XResult<ResumeResult> resume_coroutine(Interpreter& interp, Coroutine& co, ScriptHost& host);

}  // namespace zem_x::interp
