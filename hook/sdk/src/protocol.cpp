// Exporter event lines, status labels and the masking of secrets.
#include "zem_hook/protocol.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "zem_base/text.hpp"

#include "names.hpp"

namespace zem_hook {
namespace {

using zem_json::Reader;

// An enumeration's index from its name, or from {"name": null} / {"name": {}}.
bool read_enum_index(Reader& r, int& index, std::span<const std::string_view> names, std::string_view enum_name) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c == '"') return zem_json::read_variant_index(r, index, names.data(), names.size(), "variant identifier");
  if (c != '{') return r.invalid_type(fmt::format("enum {}", enum_name));
  // The object is read whole first, because the number of its keys has to be known before its one
  // name is accepted.
  zem_json::Value v;
  if (!r.read_any(v)) return false;
  const zem_json::Object& object = v.as_object();
  if (object.size() != 1) return r.fail_here(fmt::format("expected enum {} as a string or one key", enum_name));
  const auto& [name, content] = *object.begin();
  auto at = std::find(names.begin(), names.end(), name);
  if (at == names.end()) {
    return r.fail_here(
        fmt::format("unknown variant `{}`, expected {}", name, zem_json::list_names(names.data(), names.size())));
  }
  // With the status names, {"missing": null} and {"missing": {}} both give index 2, while
  // {"missing": 1} is refused.
  bool unit = content.is_null() || (content.is_object() && content.as_object().empty());
  if (!unit) return r.fail_here("invalid type: value, expected unit");
  index = static_cast<int>(at - names.begin());
  return true;
}

// The cast is right only while the name array keeps the order in which the enumerators are
// declared. On failure out is left untouched.
template <typename E, std::size_t N>
bool read_enum(Reader& r, E& out, const std::array<std::string_view, N>& names, std::string_view enum_name) {
  int index = 0;
  if (!read_enum_index(r, index, names, enum_name)) return false;
  out = static_cast<E>(index);
  return true;
}

}  // namespace

// The value is used as an index without a range check, so kind must be a declared enumerator.
std::string_view need_kind_name(NeedKind kind) { return detail::kNeedKinds[static_cast<std::size_t>(kind)]; }

// The platform name appears only in the RequiresPlatform label, for example "Requires macOS".
std::string check_status_label(CheckStatus status, std::string_view platform) {
  switch (status) {
    case CheckStatus::Ready:
      return "Ready";
    case CheckStatus::NeedsAttention:
      return "Needs attention";
    case CheckStatus::Missing:
      return "Missing";
    case CheckStatus::RequiresPlatform:
      return fmt::format("Requires {}", platform);
    case CheckStatus::NotApplicable:
      return "Not applicable";
  }
  // Reached only for a value outside the declared enumerators, which gets an empty label.
  return {};
}

zem_json::ReadResult<Event> parse_hook_event(Reader& r) {
  // Only the object form; the reader buffers it, counting its nesting
  // against the budget, since "type" may come after the fields it decides.
  int c = r.peek_value();
  // The result is not tested here: the failure stays in the reader, and r.failed() below sees it
  // before the codec gets to run.
  if (c != Reader::kEof && c != '{') r.invalid_type("internally tagged enum Event");
  Event out;
  if (r.failed() || !zem_json::Codec<Event>::read(r, out)) return std::unexpected(r.take_error());
  return out;
}

zem_json::ReadResult<Event> parse_event_json(std::string_view text) {
  Reader r(text, Reader::Kind::Text);
  auto event = parse_hook_event(r);
  // A complete object is not enough; the reader must also finish without error, or the event is
  // dropped in favour of that error.
  if (event && !r.finish()) return std::unexpected(r.take_error());
  return event;
}

// Every line yields an event. One that does not start with "{", or does but fails to parse,
// becomes a Log with its text, and the parse error is discarded.
Event parse_event_line(std::string_view line) {
  std::string_view trimmed = zem::text::trim_white_space(line);
  if (!trimmed.empty() && trimmed.front() == '{') {
    if (auto event = parse_event_json(trimmed)) return std::move(*event);
  }
  // Leading white space stays; trailing white space (a carriage return
  // included) goes.
  std::size_t keep = trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() + trimmed.size() - line.data());
  // The trimmed view points into line, so the pointer difference gives the end of the kept text.
  // For "  hi \r" the trimmed part starts at 2 and is 2 long, so keep is 4 and the log reads "
  // hi".
  return Event{Event::Log{std::string(line.substr(0, keep))}};
}

// Works in two passes: known secrets are replaced wherever they occur, then a line that names a
// credential loses what follows the next ":" or "=".
std::string redact_secrets(std::string_view line, std::span<const std::string> secrets) {
  static constexpr std::string_view kWords[] = {"password", "passwd",    "token",     "secret",
                                                "authcode", "auth_code", "guard code"};
  static constexpr std::string_view kMask = "***";
  std::string r(line);
  for (const std::string& secret : secrets) {
    // This also keeps out the empty string, which find would match at every position, so the loop
    // below would never end.
    if (secret.size() < 4) continue;
    for (std::size_t at = 0; (at = r.find(secret, at)) != std::string::npos; at += kMask.size())
      r.replace(at, secret.size(), kMask);
  }
  // Only ASCII letters are changed, byte for byte, so a position found in the lowercase copy is
  // valid in r as well.
  std::string lower = r;
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  // Words are tried in the order of the list, not of the line, and one with no separator after it
  // gives way to the next. "Login token: abc" becomes "Login token: ***".
  for (std::string_view word : kWords) {
    std::size_t at = lower.find(word);
    if (at == std::string::npos) continue;
    std::size_t separator = r.find_first_of(":=", at + word.size());
    if (separator == std::string::npos) continue;
    return r.substr(0, separator + 1) + " ***";
  }
  return r;
}

}  // namespace zem_hook

namespace zem_json {

bool Codec<zem_hook::CheckStatus>::read(Reader& r, zem_hook::CheckStatus& out) {
  return zem_hook::read_enum(r, out, zem_hook::detail::kStatuses, "CheckStatus");
}
bool Codec<zem_hook::Fulfilment>::read(Reader& r, zem_hook::Fulfilment& out) {
  return zem_hook::read_enum(r, out, zem_hook::detail::kFulfilments, "Fulfilment");
}
// Uses the same table as need_kind_name, so a name that is written out reads back as the same
// kind.
bool Codec<zem_hook::NeedKind>::read(Reader& r, zem_hook::NeedKind& out) {
  return zem_hook::read_enum(r, out, zem_hook::detail::kNeedKinds, "NeedKind");
}

}  // namespace zem_json
