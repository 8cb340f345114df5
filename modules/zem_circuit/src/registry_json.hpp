// The JSON declarations shared by the Circuit and Hook registry readers and
// writers.
//
// The records are plain public structs of this module and the Hook SDK, so
// each is described beside it: a struct here declares the keys, and
// zem_json::Describe<T> names it, so zem_json reads and writes T itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "zem_circuit/registry.hpp"
#include "zem_json/codec.hpp"

namespace zem_circuit {

// The manifest as compact JSON, written inside a release record.
void write_manifest_json(zem_json::TextWriter& w, const Manifest& m);

}  // namespace zem_circuit

namespace zem_circuit::registry_json {

using zem_json::Codec;
using zem_json::kRequired;
using zem_json::Reader;

// The member number (from 1) of a key of record T.
template <typename T>
std::optional<int> visit_key(std::string_view key) {
  int i = Codec<T>::find(key);
  if (i < 0) return std::nullopt;
  return i + 1;
}

// Reads one whole input: the value, then only blanks.
template <typename T, typename F>
zem_json::ReadResult<T> read_whole(Reader& r, F&& read) {
  T out{};
  if (!read(r, out) || !r.finish()) return std::unexpected(r.take_error());
  return out;
}

// Members of record T taken from the held pairs of an object whose other
// keys belong to someone else; faults are placed where `r` stands.
template <typename T>
bool read_content(Reader& r, const HeldPairs& held, T& out) {
  using C = Codec<T>;
  T tmp{};
  std::uint64_t seen = 0;
  for (const auto& [key, text] : held) {
    int i = C::find(key);
    if (i < 0) continue;
    std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return r.fail_here(fmt::format("duplicate field `{}`", key));
    seen |= bit;
    Reader sub(text);
    if (!C::read_field(sub, tmp, static_cast<std::size_t>(i))) return r.fail_from(sub.error());
  }
  for (std::size_t i = 0; i < C::N; ++i) {
    if ((C::kFlags[i] & kRequired) && !(seen >> i & 1))
      return r.fail_here(fmt::format("missing field `{}`", C::kKeys[i]));
  }
  out = std::move(tmp);
  return true;
}

// An object of summary keys beside one `release` key: the body is read at
// once, every other key is buffered (counted against the nesting budget)
// and the summary is read from the buffer once the object has closed, after
// the test for `release`.
template <typename Summary, typename Body, typename ReadBody, typename ReadSummary>
bool read_release_object(Reader& r, std::string_view expected, Summary& summary, Body& body, ReadBody&& read_body,
                         ReadSummary&& read_summary, bool (*is_summary_key)(std::string_view)) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c != '{') return r.invalid_type(expected);
  if (!r.begin_object()) return false;
  HeldPairs held;
  std::string dropped;
  bool have_body = false;
  bool members_read = zem_json::for_each_member(r, [&](std::string_view key) {
    if (key == "release") {
      if (have_body) return r.fail_here("duplicate field `release`");
      if (!r.colon() || !read_body(r, body)) return false;
      have_body = true;
      return true;
    }
    if (is_summary_key(key)) {
      std::string owned(key);
      std::string text;
      if (!r.colon() || !r.skip_value(&text)) return false;
      held.emplace_back(std::move(owned), std::move(text));
      return true;
    }
    // Not kept, but buffered all the same: its depth counts.
    dropped.clear();
    return r.colon() && r.skip_value(&dropped);
  });
  if (!members_read) return false;
  if (!have_body) return r.fail_here("missing field `release`");
  return read_summary(r, held, summary);
}

// ---------------------------------------------------------------- shared twins

struct PublisherKeyJson {
  using Base = PublisherKey;
  static constexpr std::string_view kRecordName = "PublisherKey";
  static constexpr auto kFields = std::tuple{zem_json::field("key_id", &PublisherKey::key_id, kRequired),
                                             zem_json::field("public_key", &PublisherKey::public_key, kRequired)};
};

}  // namespace zem_circuit::registry_json

template <>
struct zem_json::Describe<zem_circuit::PublisherKey> : zem_circuit::registry_json::PublisherKeyJson {};

namespace zem_circuit::registry_json {

struct PublisherJson {
  using Base = Publisher;
  static constexpr std::string_view kRecordName = "Publisher";
  static constexpr auto kFields =
      std::tuple{zem_json::field("id", &Publisher::id, kRequired), zem_json::field("name", &Publisher::name, kRequired),
                 zem_json::field("verified", &Publisher::verified), zem_json::field("official", &Publisher::official),
                 zem_json::field("keys", &Publisher::keys)};
};

struct PackageInfoJson {
  using Base = PackageInfo;
  static constexpr std::string_view kRecordName = "PackageInfo";
  static constexpr auto kFields =
      std::tuple{zem_json::field("file", &PackageInfo::file, kRequired),
                 zem_json::field("sha256", &PackageInfo::sha256, kRequired),
                 zem_json::field("size", &PackageInfo::size, kRequired),
                 zem_json::field("signature", &PackageInfo::signature, zem_json::kOmitEmpty),
                 zem_json::field("key_id", &PackageInfo::key_id, zem_json::kOmitEmpty)};
};

// The six summary keys, shared by Circuit and Hook release summaries.
inline constexpr std::array<std::string_view, 6> kSummaryKeys = {"version",   "channel",      "zem",
                                                                 "platforms", "published_at", "yanked"};
inline bool is_summary_key(std::string_view key) {
  for (auto k : kSummaryKeys)
    if (k == key) return true;
  return false;
}

}  // namespace zem_circuit::registry_json

template <>
struct zem_json::Describe<zem_circuit::Publisher> : zem_circuit::registry_json::PublisherJson {};
template <>
struct zem_json::Describe<zem_circuit::PackageInfo> : zem_circuit::registry_json::PackageInfoJson {};
