/*
 * Reads Value and ValueType from JSON, where a variant name selects what follows. Both readers
 * share the helpers for the single-key object: begin_single_key turns the key into an index, the
 * payload is read by that index, and end_single_key demands the closing brace. The index serves as
 * ValueKind, as position in kValueKindNames and as variant alternative, so the three orders must
 * agree.
 */
#include "zem_gamedata/value.hpp"

#include <fmt/format.h>

namespace zem_json {
namespace {

using zem_gamedata::kValueKindNames;
using zem_gamedata::ValueKind;

template <std::size_t I>
using Alternative = std::variant_alternative_t<I, zem_gamedata::Value::variant>;

// Fills a local payload first, so a failed payload read leaves out untouched.
template <std::size_t I>
bool read_payload_at(Reader& r, zem_gamedata::Value& out) {
  Alternative<I> payload{};
  if (!Codec<Alternative<I>>::read(r, payload)) return false;
  out.emplace<I>(std::move(payload));
  return true;
}

// Turns the run-time index into a compile-time one. For index 3 the tests for 0, 1 and 2 yield
// false, then read_payload_at<3> runs. The comma makes that step true even when the read fails,
// which ends the fold, while ok keeps the outcome. An index past the last kind reads nothing and
// returns false.
bool read_payload(Reader& r, std::size_t index, zem_gamedata::Value& out) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool ok = false;
    (void)((index == I ? (ok = read_payload_at<I>(r, out), true) : false) || ...);
    return ok;
  }(std::make_index_sequence<kValueKindNames.size()>{});
}

// After the one variant key and its payload only the closing brace may come.
bool end_single_key(Reader& r, std::string_view what) {
  int c = r.peek_blank();
  if (c == '}') return r.end_object();
  if (c == Reader::kEof) return r.fail_peek("EOF while parsing an object");
  return r.fail_peek(fmt::format("{} holds exactly one variant key", what));
}

// The opening brace and the variant name key, then the colon.
bool begin_single_key(Reader& r, int& index, std::string_view what) {
  if (!r.begin_object()) return false;
  bool first = true;
  int k = r.next_key(first);
  if (k < 0) return false;
  if (k == 0) return r.fail_peek(fmt::format("{} needs a variant key", what));
  return read_variant_index(r, index, kValueKindNames.data(), kValueKindNames.size(), "variant identifier") &&
         r.colon();
}

}  // namespace

bool Codec<zem_gamedata::Value>::read(Reader& r, zem_gamedata::Value& out) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c != '{') return r.invalid_type("enum Value");
  int index = 0;
  if (!begin_single_key(r, index, "a Value")) return false;
  if (!read_payload(r, static_cast<std::size_t>(index), out)) return false;
  return end_single_key(r, "a Value");
}

bool Codec<zem_gamedata::ValueType>::read(Reader& r, zem_gamedata::ValueType& out) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  int index = 0;
  if (c == '"') {
    if (!read_variant_index(r, index, kValueKindNames.data(), kValueKindNames.size(), "variant identifier"))
      return false;
    // A bare "Row" is a known name but carries no dataset, so it gets its own error.
    if (static_cast<ValueKind>(index) == ValueKind::Row)
      return r.fail_here("the variant `Row` names its dataset: {\"Row\": \"dataset id\"}");
    out = {static_cast<ValueKind>(index), {}};
    return true;
  }
  if (c != '{') return r.invalid_type("enum ValueType");
  if (!begin_single_key(r, index, "a ValueType")) return false;
  // Set before the payload is read, so out may already be changed when this returns false.
  out = {static_cast<ValueKind>(index), {}};
  if (out.kind == ValueKind::Row) {
    if (!r.read_string(out.dataset, "a dataset id")) return false;
  } else {
    bool is_null = false;
    if (!r.read_null(is_null)) return false;
    if (!is_null) return r.invalid_type("unit");
  }
  return end_single_key(r, "a ValueType");
}

}  // namespace zem_json
