// TOML values as JSON values: Circuit settings and presets are kept as JSON,
// and a Hook's settings reach the Hook as JSON.
#pragma once

#include <optional>

#include "zem_json/value.hpp"
#include "zem_toml/document.hpp"
#include "zem_toml/value.hpp"

namespace zem_json {
class Reader;
class TextWriter;
}  // namespace zem_json

namespace zem_toml {

// How the values JSON has no form for are given.
struct JsonForm {
  // A date-time tagged as {"$__toml_private_datetime": text}, which reads
  // back as a date-time; else its TOML text as a string.
  bool tagged_date_times = true;
  // A NaN or an infinity as null; else refused.
  bool non_finite_as_null = true;
};

// The value as JSON. An integer beyond 64 bits fails with "JSON number out of
// range", a refused float with "JSON number is not finite", placed at the
// value and keyed by its path below `v`.
Read<zem_json::Value> to_json(const Value& v, JsonForm form = {});

// The JSON form of a settings value, as Circuit manifests and Hook schemas
// carry TOML values inside JSON records: a date-time is the tagged object
// above, a float without a number form is null. Reading gives what writing
// wrote; null at the top leaves `out` empty; an integer beyond the signed
// 64-bit range fails with "u64 value was too large".
bool read_json_form(zem_json::Reader& r, std::optional<Value>& out);
void write_json_form(zem_json::TextWriter& w, const Value& v);

}  // namespace zem_toml
