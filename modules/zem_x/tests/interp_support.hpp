// A recording ScriptHost and a runner that turns an x script and the
// directives in its "#>" comment lines into a transcript.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zem_x/interp.hpp"
#include "zem_x/parser.hpp"

namespace zem_x::interp::testing {

using value::ValueKind;

// Modules Time and Physics exist; "Broken" fails every call. TAKE'n files
// come from a map (tests) or a folder.
class MockHost : public ScriptHost {
public:
  // Host calls, displayed text and the results added by run_script share this one list, so its
  // order is the order in which things happened.
  std::vector<std::string> lines;
  // Keyed by the exact path text the script gives, and consulted before `folder`.
  std::map<std::string, std::string> files;
  // Left empty, it turns file reading off and only `files` can answer.
  std::filesystem::path folder;

  bool is_module(std::string_view name) override { return name == "Time" || name == "Physics" || name == "Broken"; }
  value::TextResult<XValue> call_module(std::string_view module, std::string_view function,
                                        std::span<const XValue> args) override {
    // Fails before anything is recorded, so a call to Broken shows up in the transcript only
    // through its error.
    if (module == "Broken") return std::unexpected(std::string("module is broken"));
    lines.push_back(fmt::format("[host] {}.{}({})", module, function, join(args)));
    // The function name alone decides: Physics.Now gives 1.5 just as Time.Now does, and other
    // functions give NULL.
    if (function == "Now") return XValue::number(1.5);
    return XValue::null();
  }
  void display(std::string_view text) override { lines.emplace_back(text); }
  std::optional<std::string> read_module_source(std::string_view path) override {
    // Recorded before the lookup, so a read that finds nothing still leaves its line.
    lines.push_back(fmt::format("[host] read {}", path));
    if (auto it = files.find(std::string(path)); it != files.end()) return it->second;
    // The test looks for two dots anywhere, so a file named "a..b" is refused as well. Entries of
    // `files` have been answered by now and are not subject to it.
    if (folder.empty() || path.find("..") != std::string_view::npos) return std::nullopt;
    // Binary mode hands the parser the bytes as they are on disk, without newline translation.
    std::ifstream f(folder / std::string(path), std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  value::TextResult<XValue> instantiate(std::span<const XValue> args, bool invoke) override {
    // Recorded first because the call then fails whatever it is given; the line is how a test sees
    // which arguments arrived.
    lines.push_back(fmt::format("[host] {}({})", invoke ? "INVOKE" : "INSTANTIATE", join(args)));
    return std::unexpected(std::string("no such template"));
  }
  value::TextResult<XValue> call_object(std::string_view function, std::span<const XValue> args) override {
    lines.push_back(fmt::format("[host] {}({})", function, join(args)));
    if (function == "GetFeature") return XValue::feature(value::make_rc<value::FeatureHandle>(SharedText("Light"), 7));
    // Comes after the recording, so the refused call is in the transcript, followed by whatever
    // the script makes of the error.
    if (function == "RemoveFeature") return std::unexpected(std::string("not allowed"));
    return XValue::boolean(true);
  }
  value::TextResult<XValue> invoke(const value::FeatureHandle& handle, std::string_view method,
                                   std::span<const XValue> args) override {
    lines.push_back(fmt::format("[host] {}.{}({})", handle.name.view(), method, join(args)));
    if (method == "Explode") return std::unexpected(std::string("cannot explode"));
    // Giving back the argument count lets a script show how many arguments reached the host.
    return XValue::integer(static_cast<std::int64_t>(args.size()));
  }
  value::TextResult<XValue> get_script_field(const value::FeatureHandle& handle, std::string_view name) override {
    // Checked before recording, unlike the failures of call_object and invoke: a missing field
    // leaves no "[host] get" line.
    if (name == "Missing") return std::unexpected(std::string("no such field"));
    lines.push_back(fmt::format("[host] get {}.{}", handle.name.view(), name));
    return XValue::number(2.5);
  }
  value::TextResult<void> set_script_field(const value::FeatureHandle& handle, std::string_view name,
                                           XValue v) override {
    if (name == "Missing") return std::unexpected(std::string("no such field"));
    lines.push_back(fmt::format("[host] set {}.{} = {}", handle.name.view(), name, value::value_display(v)));
    return {};
  }

private:
  static std::string join(std::span<const XValue> args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i) out += ", ";
      out += value::value_display(args[i]);
    }
    return out;
  }
};

// The program of a source the test expects to parse; empty (and a failed
// expectation naming the source) when it does not.
inline XProgram parse_or_fail(std::string_view source) {
  auto p = parser::parse_program(source);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void.
  EXPECT_TRUE(p.has_value()) << (p ? "" : xerror_display(p.error())) << "\n" << source;
  return p ? std::move(*p) : XProgram{};
}

// Built anew: replacing in place trips a false overlap warning of g++ 12
// at -O3.
inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  // `text` is cut to what follows each match, so inserted text is not searched again: replacing
  // "a" with "aa" in "aba" gives "aabaa" and ends. `from` must not be empty, as an empty match
  // would never shorten `text`.
  for (std::size_t at; (at = text.find(from)) != std::string_view::npos; text.remove_prefix(at + from.size())) {
    out.append(text.substr(0, at));
    out.append(to);
  }
  out.append(text);
  return out;
}

// Splits at runs of whitespace; a blank line gives an empty vector, which run_script checks for
// before reading the first word.
inline std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

inline std::string result_text(const XResult<XValue>& r) {
  return r ? value::value_display(*r) : "error: " + xerror_display(r.error());
}

// Runs a script, then its directives in order:
//   #> steps N                 step limit for what follows
//   #> call F [ARG...]          call_function with INTEGER arguments
//   #> method CLASS M          new_instance CLASS, then call_method M
//   #> resume F N              start_coroutine F, resume N times
//   #> resume-method CLASS M N  the same on a new instance of CLASS
inline std::string run_script(std::string_view name, std::string_view source, MockHost& host) {
  auto program = parser::parse_program(source);
  if (!program) return "parse error: " + xerror_display(program.error()) + "\n";
  // One interpreter serves the program and its directives, so a global changed by one directive is
  // seen by the next.
  Interpreter interp(std::string{name});
  std::vector<std::string> directives;
  std::istringstream lines{std::string(source)};
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("#> ")) directives.push_back(line.substr(3));
  // Limits are set before the program runs, so they cover its top-level code and the directives
  // wherever they stand; of several, the last counts.
  for (const auto& d : directives) {
    auto w = words_of(d);
    if (w.size() == 2 && w[0] == "steps") interp.step_limit = std::stoull(w[1]);
  }
  auto ran = run_program(interp, *program, host);
  // A failed run is noted but does not end the transcript: the directives still run on the state
  // it left.
  if (!ran) host.lines.push_back("error: " + xerror_display(with_source_name(interp, ran.error())));
  for (const auto& d : directives) {
    auto w = words_of(d);
    if (w.empty() || w[0] == "steps") continue;
    host.lines.push_back("> " + d);
    if (w[0] == "call") {
      std::vector<XValue> args;
      // Arguments start at the third word: "call F 3 4" passes 3 and 4.
      for (std::size_t i = 2; i < w.size(); ++i) args.push_back(XValue::integer(std::stoll(w[i])));
      host.lines.push_back("= " + result_text(call_function(interp, w[1], std::move(args), host)));
    } else if (w[0] == "method") {
      auto obj = new_instance(interp, w[1], {}, host);
      if (!obj) {
        host.lines.push_back("= " + result_text(obj));
        continue;
      }
      host.lines.push_back("= " + result_text(call_method(interp, *obj, w[2], {}, host)));
    } else if (w[0] == "resume" || w[0] == "resume-method") {
      bool method = w[0] == "resume-method";
      XValue target;
      if (method) {
        auto obj = new_instance(interp, w[1], {}, host);
        if (!obj) {
          host.lines.push_back("= " + result_text(obj));
          continue;
        }
        target = *obj;
      }
      // The class name shifts the rest by one word: "resume F 3" has its function at 1 and count
      // at 2, "resume-method C M 3" at 2 and 3.
      auto co = start_coroutine(interp, target, w[method ? 2 : 1], {});
      if (!co) {
        host.lines.push_back("= error: " + xerror_display(co.error()));
        continue;
      }
      int times = std::stoi(w[method ? 3 : 2]);
      // Neither an error nor finishing ends the loop, so a larger count shows what resuming a
      // finished coroutine gives.
      for (int i = 0; i < times; ++i) {
        auto r = resume_coroutine(interp, *co, host);
        if (!r)
          host.lines.push_back("= error: " + xerror_display(r.error()));
        else if (r->finished)
          host.lines.push_back("= finished");
        else
          host.lines.push_back("= suspended " + value::float_display(r->wait));
      }
    } else {
      host.lines.push_back("= unknown directive");
    }
  }
  std::string out;
  for (const auto& l : host.lines) out += l + "\n";
  return out;
}

}  // namespace zem_x::interp::testing
