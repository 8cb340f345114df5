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
#include <variant>

#include "zem_hook/schema.hpp"
#include "zem_json/reader.hpp"

namespace zem_hook {

// What a Hook is waiting for.
enum class NeedKind : std::uint8_t { SignIn, Authorization, Tool };

std::string_view need_kind_name(NeedKind kind);  // "sign-in", "authorization", "tool"

// The display label of a status; "requires-platform" reads "Requires {platform}".
std::string check_status_label(CheckStatus status, std::string_view platform);

struct Event {
  struct Progress {
    std::string message;
    std::optional<float> fraction;  // none: no fraction
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  struct Log {
    std::string line;
    friend bool operator==(const Log&, const Log&) = default;
  };
  struct Check {
    std::string id;
    std::string section;
    std::string label;
    CheckStatus status = CheckStatus::Ready;
    std::string detail;
    Fulfilment fulfilment = Fulfilment::Local;
    std::optional<std::string> field;
    std::optional<std::string> url;
    friend bool operator==(const Check&, const Check&) = default;
  };
  struct Artifact {
    std::string label;
    std::string path;  // a file the exporter made
    friend bool operator==(const Artifact&, const Artifact&) = default;
  };
  struct Need {
    NeedKind need = NeedKind::SignIn;
    std::string message;
    std::optional<std::string> url;
    friend bool operator==(const Need&, const Need&) = default;
  };
  struct Result {
    bool ok = false;
    std::string message;
    std::string details;
    std::optional<std::string> platform_build;
    std::optional<std::string> url;
    friend bool operator==(const Result&, const Result&) = default;
  };

  // In the order of the "type" names: "progress", "log", "check",
  // "artifact", "need", "result".
  std::variant<Progress, Log, Check, Artifact, Need, Result> value;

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
