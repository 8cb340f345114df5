// libFuzzer target: any bytes go through the lexer, the parser and, when
// they parse, the interpreter with a small step budget: every function is
// called, every class constructed, and every function started as a
// coroutine. Any crash, sanitizer report or hang is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zem_x/interp.hpp"
#include "zem_x/lexer.hpp"
#include "zem_x/parser.hpp"

namespace {

using namespace zem_x;
using interp::XValue;

// Answers from its arguments and the source alone, with no disk, scene or clock, so a failing
// input behaves the same when replayed.
class FuzzHost : public interp::ScriptHost {
public:
  explicit FuzzHost(std::string_view source) : source_(source) {}
  bool is_module(std::string_view name) override { return name == "Time" || name == "Physics"; }
  value::TextResult<XValue> call_module(std::string_view, std::string_view function,
                                        std::span<const XValue> args) override {
    // The name Fail lets a script reach the interpreter's handling of host errors; other names
    // echo their first argument, so values of many types come back.
    if (function == "Fail") return std::unexpected(std::string("failed"));
    return args.empty() ? XValue::number(0.5) : args[0];
  }
  void display(std::string_view text) override { shown_ += text.size(); }
  std::optional<std::string> read_module_source(std::string_view path) override {
    // Taking a file takes the input itself (once, like any file) or nothing.
    if (path.empty() || path[0] == 'n') return std::nullopt;
    return std::string(source_);
  }
  value::TextResult<XValue> instantiate(std::span<const XValue>, bool) override {
    return std::unexpected(std::string("no scene"));
  }
  value::TextResult<XValue> call_object(std::string_view function, std::span<const XValue>) override {
    // Hands scripts a feature handle, which invoke and the script field calls need before they can
    // be reached.
    if (function == "GetFeature") return XValue::feature(value::make_rc<value::FeatureHandle>(SharedText("Light"), 1));
    return XValue::boolean(true);
  }
  value::TextResult<XValue> invoke(const value::FeatureHandle&, std::string_view method,
                                   std::span<const XValue> args) override {
    if (method == "Fail") return std::unexpected(std::string("failed"));
    return XValue::integer(static_cast<std::int64_t>(args.size()));
  }
  value::TextResult<XValue> get_script_field(const value::FeatureHandle&, std::string_view) override {
    return XValue::number(1.0);
  }
  value::TextResult<void> set_script_field(const value::FeatureHandle&, std::string_view, XValue) override {
    return {};
  }

private:
  // Views the fuzzer's own buffer, so a host must not outlive the LLVMFuzzerTestOneInput call that
  // made it.
  std::string_view source_;
  std::size_t shown_ = 0;
};

constexpr std::uint64_t kFuzzSteps = 20'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Returning -1 tells libFuzzer to keep the input out of its corpus; exactly 16384 bytes still
  // runs.
  if (size > 16 * 1024) return -1;
  std::string_view source(reinterpret_cast<const char*>(data), size);
  (void)lexer::tokenize(source);
  auto program = parser::parse_program(source);
  if (!program) return 0;
  (void)interp::edit_fields(*program, "main");

  FuzzHost host(source);
  interp::Interpreter in("fuzz.x");
  in.step_limit = kFuzzSteps;
  in.range_limit = 100'000;  // keeps many RANGE lists within the fuzzer's memory limit
  (void)interp::run_program(in, *program, host);

  // Holds top-level functions only, and a name declared twice is listed and run twice.
  std::vector<std::string> functions;
  for (const auto& s : *program)
    if (const auto* f = s.as<stmt::FunctionDecl>()) functions.push_back(f->decl->name.str());
  // The result of run_program is dropped, so these calls happen even after a script that stopped
  // with an error partway.
  for (const auto& name : functions) {
    in.step_limit = kFuzzSteps;
    (void)interp::call_function(in, name, {XValue::integer(2)}, host);
    (void)interp::call_function(in, name, {}, host);
    auto co = interp::start_coroutine(in, XValue(), name, {});
    // A failed start leaves co empty and skips the loop; a coroutine still unfinished after four
    // resumes is dropped, which bounds scripts that never end.
    for (int i = 0; co && i < 4; ++i) {
      auto r = interp::resume_coroutine(in, *co, host);
      if (!r || r->finished) break;
    }
  }
  for (const auto& cls : interp::classes_sorted(in)) {
    auto obj = interp::new_instance(in, cls, {}, host);
    // Construction passes no arguments, so a class whose construction fails that way is skipped
    // together with its methods.
    if (!obj) continue;
    // Tries the top-level function names as methods, which also exercises lookups of names the
    // class does not declare.
    for (const auto& name : functions) (void)interp::call_method(in, *obj, name, {}, host);
    // Walks the methods in the class's own declaration, which refers to its parent only by name.
    for (const auto& m : (*obj).as_instance()->cls->decl->methods) {
      (void)interp::call_method(in, *obj, m->name.view(), {}, host);
      auto co = interp::start_coroutine(in, *obj, m->name.view(), {});
      for (int i = 0; co && i < 4; ++i) {
        auto r = interp::resume_coroutine(in, *co, host);
        if (!r || r->finished) break;
      }
    }
  }
  return 0;
}
