// Exporter event lines, status labels and the masking of secrets.
#include "zem_hook/protocol.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "zem_base/text.hpp"
#include "zem_json/codec.hpp"

#include "names.hpp"

namespace zem_hook {
namespace {

using zem_json::Codec;
using zem_json::Reader;

constexpr std::array<std::string_view, 6> kEventTypes = {"progress", "log", "check", "artifact", "need", "result"};

// ---- enumerations: "name", or {"name": null} / {"name": {}} ----

bool read_enum_index(Reader& r, int& index, std::span<const std::string_view> names, std::string_view enum_name) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c == '"') return zem_json::read_variant_index(r, index, names.data(), names.size(), "variant identifier");
  if (c != '{') return r.invalid_type(fmt::format("enum {}", enum_name));
  if (!r.begin_object()) return false;
  bool first = true;
  int k = r.next_key(first);
  if (k < 0) return false;
  if (k == 0) return r.fail_peek("expected value");
  if (!zem_json::read_variant_index(r, index, names.data(), names.size(), "variant identifier") || !r.colon())
    return false;
  bool is_null;
  if (!r.read_null(is_null)) return false;
  if (!is_null) {
    if (r.peek_value() != '{') return r.invalid_type("unit");
    if (!r.begin_object()) return false;
    bool inner_first = true;
    int inner = r.next_key(inner_first);
    if (inner < 0) return false;
    if (inner > 0) return r.fail_peek("invalid type: map, expected unit");
    if (!r.end_object()) return false;
  }
  // Exactly one key.
  int end = r.peek_blank();
  if (end == '}') return r.end_object();
  if (end == Reader::kEof) return r.fail_peek("EOF while parsing an object");
  return r.fail_peek("expected value");
}

template <typename E, std::size_t N>
bool read_enum(Reader& r, E& out, const std::array<std::string_view, N>& names, std::string_view enum_name) {
  int index = 0;
  if (!read_enum_index(r, index, names, enum_name)) return false;
  out = static_cast<E>(index);
  return true;
}

bool read_status(Reader& r, Event::Check& v) { return read_enum(r, v.status, detail::kStatuses, "CheckStatus"); }
bool read_fulfilment(Reader& r, Event::Check& v) {
  return read_enum(r, v.fulfilment, detail::kFulfilments, "Fulfilment");
}
bool read_need(Reader& r, Event::Need& v) { return read_enum(r, v.need, detail::kNeedKinds, "NeedKind"); }

// ---- the keys of each kind of event ----

template <typename V>
struct Key {
  std::string_view name;
  bool required;
  bool (*read)(Reader&, V&);
};

// A member read by its type's JSON rules: strings, booleans, and optional
// values for which null means absent.
template <auto Member, typename V>
bool member(Reader& r, V& v) {
  return Codec<std::remove_cvref_t<decltype(v.*Member)>>::read(r, v.*Member);
}

using P = Event::Progress;
using L = Event::Log;
using C = Event::Check;
using A = Event::Artifact;
using N = Event::Need;
using R = Event::Result;

constexpr Key<P> kProgressKeys[] = {{"message", true, member<&P::message>}, {"fraction", false, member<&P::fraction>}};
constexpr Key<L> kLogKeys[] = {{"line", true, member<&L::line>}};
constexpr Key<C> kCheckKeys[] = {
    {"id", true, member<&C::id>},          {"section", true, member<&C::section>},
    {"label", true, member<&C::label>},    {"status", true, read_status},
    {"detail", false, member<&C::detail>}, {"fulfilment", false, read_fulfilment},
    {"field", false, member<&C::field>},   {"url", false, member<&C::url>},
};
constexpr Key<A> kArtifactKeys[] = {{"label", true, member<&A::label>}, {"path", true, member<&A::path>}};
constexpr Key<N> kNeedKeys[] = {
    {"need", true, read_need}, {"message", true, member<&N::message>}, {"url", false, member<&N::url>}};
constexpr Key<R> kResultKeys[] = {
    {"ok", true, member<&R::ok>},
    {"message", true, member<&R::message>},
    {"details", false, member<&R::details>},
    {"platform_build", false, member<&R::platform_build>},
    {"url", false, member<&R::url>},
};

// Reads the object as one kind of event. "type" was checked before and is
// passed over; unknown keys are skipped; a known key may appear once.
template <typename V>
bool read_fields(Reader& s, V& out, std::span<const Key<V>> keys) {
  if (s.peek_value() != '{' || !s.begin_object()) return false;
  std::uint32_t seen = 0;
  bool first = true;
  for (;;) {
    int k = s.next_key(first);
    if (k < 0) return false;
    if (k == 0) break;
    std::string_view key;
    if (!s.read_key(key)) return false;
    std::size_t i = 0;
    while (i < keys.size() && keys[i].name != key) ++i;
    if (i == keys.size()) {
      if (!s.colon() || !s.skip_value()) return false;
      continue;
    }
    if (seen >> i & 1u) return s.fail_here(fmt::format("duplicate field `{}`", keys[i].name));
    seen |= 1u << i;
    if (!s.colon() || !keys[i].read(s, out)) return false;
  }
  if (!s.end_object()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i].required && !(seen >> i & 1u)) return s.fail_here(fmt::format("missing field `{}`", keys[i].name));
  return true;
}

template <typename V>
bool read_kind(Reader& s, Event& out, std::span<const Key<V>> keys) {
  V v{};
  if (!read_fields(s, v, keys)) return false;
  out.value = std::move(v);
  return true;
}

// Finds the one "type" of a buffered object.
bool read_tag(Reader& s, int& index) {
  if (!s.begin_object()) return false;
  index = -1;
  bool first = true;
  for (;;) {
    int k = s.next_key(first);
    if (k < 0) return false;
    if (k == 0) break;
    std::string_view key;
    if (!s.read_key(key)) return false;
    bool is_tag = key == "type";
    if (is_tag && index >= 0) return s.fail_here("duplicate field `type`");
    if (!s.colon()) return false;
    if (is_tag) {
      if (!zem_json::read_variant_index(s, index, kEventTypes.data(), kEventTypes.size(), "variant identifier"))
        return false;
    } else if (!s.skip_value()) {
      return false;
    }
  }
  if (!s.end_object()) return false;
  if (index < 0) return s.fail_here("missing field `type`");
  return true;
}

bool read_event(Reader& s, int index, Event& out) {
  switch (index) {
    case 0: return read_kind<P>(s, out, kProgressKeys);
    case 1: return read_kind<L>(s, out, kLogKeys);
    case 2: return read_kind<C>(s, out, kCheckKeys);
    case 3: return read_kind<A>(s, out, kArtifactKeys);
    case 4: return read_kind<N>(s, out, kNeedKeys);
    default: return read_kind<R>(s, out, kResultKeys);
  }
}

}  // namespace

std::string_view need_kind_name(NeedKind kind) { return detail::kNeedKinds[static_cast<std::size_t>(kind)]; }

std::string check_status_label(CheckStatus status, std::string_view platform) {
  switch (status) {
    case CheckStatus::Ready: return "Ready";
    case CheckStatus::NeedsAttention: return "Needs attention";
    case CheckStatus::Missing: return "Missing";
    case CheckStatus::RequiresPlatform: return fmt::format("Requires {}", platform);
    case CheckStatus::NotApplicable: return "Not applicable";
  }
  return {};
}

zem_json::ReadResult<Event> parse_hook_event(Reader& r) {
  int c = r.peek_value();
  if (c != Reader::kEof && c != '{') r.invalid_type("internally tagged enum Event");
  // The object is buffered, its nesting counted against the reader's
  // budget, because "type" may come after the fields it decides.
  std::string text;
  if (r.failed() || !r.skip_value(&text)) return std::unexpected(r.take_error());
  Reader scan(text);
  int index = -1;
  Event out;
  if (!read_tag(scan, index)) {
    r.fail_from(scan.error());
    return std::unexpected(r.take_error());
  }
  Reader again(text);
  if (!read_event(again, index, out)) {
    r.fail_from(again.error());
    return std::unexpected(r.take_error());
  }
  return out;
}

zem_json::ReadResult<Event> parse_event_json(std::string_view text) {
  Reader r(text, Reader::Kind::Text);
  auto event = parse_hook_event(r);
  if (event && !r.finish()) return std::unexpected(r.take_error());
  return event;
}

Event parse_event_line(std::string_view line) {
  std::string_view trimmed = zem::text::trim_white_space(line);
  if (!trimmed.empty() && trimmed.front() == '{') {
    if (auto event = parse_event_json(trimmed)) return std::move(*event);
  }
  // Leading white space stays; trailing white space (a carriage return
  // included) goes.
  std::size_t keep = trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() + trimmed.size() - line.data());
  return Event{Event::Log{std::string(line.substr(0, keep))}};
}

std::string redact_secrets(std::string_view line, std::span<const std::string> secrets) {
  static constexpr std::string_view kWords[] = {"password", "passwd",    "token",     "secret",
                                                "authcode", "auth_code", "guard code"};
  static constexpr std::string_view kMask = "***";
  std::string r(line);
  for (const std::string& secret : secrets) {
    if (secret.size() < 4) continue;
    for (std::size_t at = 0; (at = r.find(secret, at)) != std::string::npos; at += kMask.size())
      r.replace(at, secret.size(), kMask);
  }
  std::string lower = r;
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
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
