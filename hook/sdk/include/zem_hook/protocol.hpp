// The event protocol of Hook exporter programs: one JSON object per line on
// the program's standard output, tagged by the key "type".
//
// Event lines come from outside programs. Their JSON is read by the shared
// streaming reader, which never recurses on the input's depth and refuses
// nesting beyond its budget; a line that can't be read is kept as log text.
//
// Secrets: callers pass every text they show or store (log lines, messages,
// details) through `redact_secrets` first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "zem_hook/schema.hpp"
#include "zem_json/codec.hpp"

namespace zem_hook {

// What a Hook is waiting for.
enum class NeedKind : std::uint8_t { SignIn, Authorization, Tool };

std::string_view need_kind_name(NeedKind kind);  // "sign-in", "authorization", "tool"

}  // namespace zem_hook

namespace zem_json {

// The enumerations of events: the name as a string, or an object whose one
// key is the name and whose value is null or {}.
template <>
struct Codec<zem_hook::CheckStatus> {
  static bool read(Reader& r, zem_hook::CheckStatus& out);
  template <typename W>
  static void write(W& w, zem_hook::CheckStatus v) {
    w.string(zem_hook::check_status_name(v));
  }
};
template <>
struct Codec<zem_hook::Fulfilment> {
  static bool read(Reader& r, zem_hook::Fulfilment& out);
  template <typename W>
  static void write(W& w, zem_hook::Fulfilment v) {
    w.string(zem_hook::fulfilment_name(v));
  }
};
template <>
struct Codec<zem_hook::NeedKind> {
  static bool read(Reader& r, zem_hook::NeedKind& out);
  template <typename W>
  static void write(W& w, zem_hook::NeedKind v) {
    w.string(zem_hook::need_kind_name(v));
  }
};

}  // namespace zem_json

namespace zem_hook {

// The display label of a status; "requires-platform" reads "Requires {platform}".
std::string check_status_label(CheckStatus status, std::string_view platform);

// The kinds of event, each a record whose keys are declared once.
namespace event {

using zem_json::field;
using zem_json::kRequired;

struct Progress {
  static constexpr std::string_view kRecordName = "Progress";
  std::string message;
  std::optional<float> fraction;  // null or absent: no fraction
  friend bool operator==(const Progress&, const Progress&) = default;
  static constexpr auto kFields =
      std::tuple{field("message", &Progress::message, kRequired), field("fraction", &Progress::fraction)};
};

struct Log {
  static constexpr std::string_view kRecordName = "Log";
  std::string line;
  friend bool operator==(const Log&, const Log&) = default;
  static constexpr auto kFields = std::tuple{field("line", &Log::line, kRequired)};
};

struct Check {
  static constexpr std::string_view kRecordName = "Check";
  std::string id;
  std::string section;
  std::string label;
  CheckStatus status = CheckStatus::Ready;
  std::string detail;
  Fulfilment fulfilment = Fulfilment::Local;
  std::optional<std::string> field;
  std::optional<std::string> url;
  friend bool operator==(const Check&, const Check&) = default;
  static constexpr auto kFields = std::tuple{zem_json::field("id", &Check::id, kRequired),
                                             zem_json::field("section", &Check::section, kRequired),
                                             zem_json::field("label", &Check::label, kRequired),
                                             zem_json::field("status", &Check::status, kRequired),
                                             zem_json::field("detail", &Check::detail),
                                             zem_json::field("fulfilment", &Check::fulfilment),
                                             zem_json::field("field", &Check::field),
                                             zem_json::field("url", &Check::url)};
};

struct Artifact {
  static constexpr std::string_view kRecordName = "Artifact";
  std::string label;
  std::string path;  // a file the exporter made
  friend bool operator==(const Artifact&, const Artifact&) = default;
  static constexpr auto kFields =
      std::tuple{field("label", &Artifact::label, kRequired), field("path", &Artifact::path, kRequired)};
};

struct Need {
  static constexpr std::string_view kRecordName = "Need";
  NeedKind need = NeedKind::SignIn;
  std::string message;
  std::optional<std::string> url;
  friend bool operator==(const Need&, const Need&) = default;
  static constexpr auto kFields = std::tuple{field("need", &Need::need, kRequired),
                                             field("message", &Need::message, kRequired), field("url", &Need::url)};
};

struct Result {
  static constexpr std::string_view kRecordName = "Result";
  bool ok = false;
  std::string message;
  std::string details;
  std::optional<std::string> platform_build;
  std::optional<std::string> url;
  friend bool operator==(const Result&, const Result&) = default;
  static constexpr auto kFields = std::tuple{
      field("ok", &Result::ok, kRequired), field("message", &Result::message, kRequired),
      field("details", &Result::details), field("platform_build", &Result::platform_build), field("url", &Result::url)};
};

}  // namespace event

// One event, tagged by "type"; the kinds in declared order.
struct Event : std::variant<event::Progress, event::Log, event::Check, event::Artifact, event::Need, event::Result> {
  using variant::variant;
  using Progress = event::Progress;
  using Log = event::Log;
  using Check = event::Check;
  using Artifact = event::Artifact;
  using Need = event::Need;
  using Result = event::Result;
  static constexpr zem_json::TaggedInfo<6> kTagged{
      "Event", "type", {"progress", "log", "check", "artifact", "need", "result"}};
  friend bool operator==(const Event&, const Event&) = default;
};

// One JSON object tagged by "type" at the reader's place. "type" may stand
// anywhere; keys the event does not know are skipped; a known key or "type"
// given twice, a missing required key, null where null is not allowed and a
// value of the wrong kind are errors. Enumerated values are strings, or an
// object whose one key is the name and whose value is null or {}.
zem_json::ReadResult<Event> parse_hook_event(zem_json::Reader& reader);

// The event a whole text holds; only white space may follow the object.
zem_json::ReadResult<Event> parse_event_json(std::string_view text);

// One line of an exporter's output. Never fails: a line that is not a
// well-formed event becomes a Log event holding the line with trailing
// white space removed.
Event parse_event_line(std::string_view line);

// Masks secrets in a line: every occurrence of each secret text of at least
// 4 bytes becomes "***"; then, at the first secret word ("password",
// "passwd", "token", "secret", "authcode", "auth_code", "guard code", any
// letter case, in that order) with a ":" or "=" somewhere after it, the line
// is cut after that separator and " ***" appended.
std::string redact_secrets(std::string_view line, std::span<const std::string> secrets);

}  // namespace zem_hook
