// Reading circuit.toml records from parsed TOML values.
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "manifest_records.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_toml/json.hpp"
#include "zem_toml/read.hpp"

namespace zem_circuit {

using zem_toml::Read;
using zem_toml::Record;
using zem_toml::TomlError;
using zem_toml::Value;

namespace {

// Doubles as the expected-type text of the error for an integer that fits neither 64-bit form.
constexpr std::string_view kAnyToml = "any valid TOML value";

// Fills in a position only where the error has none. Callers apply it at each level while an error
// travels outwards, so the innermost span, the one nearest the fault, is kept.
TomlError placed(TomlError e, zem_toml::Span span) {
  if (!e.span) e.span = span;
  return e;
}

// Puts the entry's key in front of the path gathered so far. A fault at `b` inside table `a` first
// yields the keys [b] and then, one level up, [a, b], so the finished path reads from the outside
// in.
TomlError keyed(TomlError e, const zem_toml::Entry& entry) {
  e = placed(std::move(e), entry.value.span());
  e.keys.insert(e.keys.begin(), entry.key);
  return e;
}

// A list of records or texts: an array (sections or inline), each element
// read in order; the first failing element ends the read.
template <typename T, typename F>
Read<std::vector<T>> read_list(const Value& v, F&& element) {
  const zem_toml::Array* arr = v.array();
  if (!arr) return std::unexpected(zem_toml::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(arr->size());
  for (const Value& item : *arr) {
    auto r = element(item);
    // Only the span is added here and no key, so an error's key path does not tell which element
    // of the list failed; the position does.
    if (!r) return std::unexpected(placed(std::move(r.error()), item.span()));
    out.push_back(std::move(*r));
  }
  return out;
}

// A map from text to T, keys in ascending byte order. A date-time reads as
// the one-entry table it is handed over as.
template <typename Map, typename F>
Read<Map> read_map(const Value& v, F&& element) {
  Map out;
  if (const zem_toml::DateTime* dt = v.date_time()) {
    // The date-time's text is wrapped as a string value with the original span, so `element` sees
    // an ordinary text. A reader that wants a table fails on it, and that error gets kDateTimeKey
    // as its key.
    auto r = element(Value(dt->to_string(), v.span()));
    if (!r) {
      TomlError e = placed(std::move(r.error()), v.span());
      e.keys.insert(e.keys.begin(), std::string(zem_toml::kDateTimeKey));
      return std::unexpected(std::move(e));
    }
    out.emplace(std::string(zem_toml::kDateTimeKey), std::move(*r));
    return out;
  }
  const zem_toml::Table* t = v.table();
  if (!t) return std::unexpected(zem_toml::invalid_type(v, "a map"));
  // `index` maps each key to its position in `entries`. Walking it rather than `entries` means
  // that, with several bad values, the one whose key sorts first is reported, not the one written
  // first.
  for (const auto& [key, at] : t->index) {
    const zem_toml::Entry& e = t->entries[at];
    auto r = element(e.value);
    if (!r) return std::unexpected(keyed(std::move(r.error()), e));
    out.emplace(e.key, std::move(*r));
  }
  return out;
}

Read<std::string> read_text(const Value& v) { return zem_toml::read<std::string>(v); }

// Integers of a settings value must fit a signed 64-bit integer.
Read<void> check_settings_integers(const Value& v) {
  if (const zem_toml::Integer* i = v.integer()) {
    // Example: 9223372036854775807 passes, 9223372036854775808 no longer fits signed but fits
    // unsigned and gives the "too large" error, and anything beyond the unsigned range is reported
    // as an invalid type.
    if (i->fits_i64()) return {};
    if (i->fits_u64()) return std::unexpected(TomlError("u64 value was too large", v.span()));
    return std::unexpected(zem_toml::invalid_type(v, kAnyToml));
  }
  if (const zem_toml::Array* arr = v.array()) {
    for (const Value& item : *arr)
      if (auto r = check_settings_integers(item); !r) return r;
  } else if (const zem_toml::Table* t = v.table()) {
    // Each table level adds its own key on the way out, while array levels add nothing. Values
    // that are neither integer, array nor table fall through to the success return below.
    for (const auto& [key, at] : t->index)
      if (auto r = check_settings_integers(t->entries[at].value); !r)
        return std::unexpected(keyed(std::move(r.error()), t->entries[at]));
  }
  return {};
}

}  // namespace

// On success the optional is always engaged; an absent default is not something this reader can
// report.
Read<std::optional<Value>> read_config_default_member(const Value& v) {
  auto r = read_config_default_toml(v);
  if (!r) return zem::fail(std::move(r));
  return std::optional<Value>(std::move(*r));
}
Read<TextMap> read_string_map(const Value& v) { return read_map<TextMap>(v, read_text); }
Read<JsonMap> read_json_value_map(const Value& v) { return read_map<JsonMap>(v, read_json_value_toml); }
Read<std::vector<NamedField>> read_named_field_list(const Value& v) {
  return read_list<NamedField>(v, read_named_field_toml);
}
Read<std::map<std::string, ConfigField, std::less<>>> read_config_map(const Value& v) {
  return read_map<std::map<std::string, ConfigField, std::less<>>>(v, read_config_field_toml);
}

std::string default_channel() { return "stable"; }
std::vector<std::string> default_architectures() { return {"any"}; }

Read<Manifest> read_manifest_toml(const Value& v) { return zem_toml::described_record<Manifest>().read(v); }
Read<Info> read_info_toml(const Value& v) { return zem_toml::described_record<Info>().read(v); }
Read<Entry> read_entry_toml(const Value& v) { return zem_toml::described_record<Entry>().read(v); }
Read<ConfigField> read_config_field_toml(const Value& v) { return zem_toml::described_record<ConfigField>().read(v); }
Read<ComponentDef> read_component_def_toml(const Value& v) {
  return zem_toml::described_record<ComponentDef>().read(v);
}
Read<Preset> read_preset_toml(const Value& v) { return zem_toml::described_record<Preset>().read(v); }

// The check walks the whole value, nested arrays and tables included, before anything is returned,
// and the value itself is passed on unchanged. The outer span is used only if the failing integer
// left none.
Read<Value> read_config_default_toml(const Value& v) {
  if (auto r = check_settings_integers(v); !r) return std::unexpected(placed(std::move(r.error()), v.span()));
  return v;
}

Read<zem_json::Value> read_json_value_toml(const Value& v) { return zem_toml::to_json(v); }

// Splits `held` in two: entries whose key is in kKeys are copied into a temporary table and read
// as a ConfigField, the others stay in `held` in their old order. `held` is rewritten even when
// the read fails, and the caller relies on what is left there to find unknown fields.
Read<ConfigField> read_config_field_toml_content(std::vector<const zem_toml::Entry*>& held, zem_toml::Span span) {
  zem_toml::Table taken;
  std::vector<const zem_toml::Entry*> rest;
  for (const zem_toml::Entry* e : held) {
    bool known = false;
    for (std::string_view k : zem_json::Codec<ConfigField>::kKeys) known = known || e->key == k;
    if (!known) {
      rest.push_back(e);
      continue;
    }
    // The index entry must be added before the push, because the size at this moment is the
    // position the entry is about to take: 0 for the first, 1 for the second.
    taken.index.emplace(e->key, taken.entries.size());
    taken.entries.push_back(*e);
  }
  held = std::move(rest);
  auto r = zem_toml::described_record<ConfigField>().read_table(taken, span);
  if (!r) {
    // The setting part is read from held entries: its faults belong to the
    // whole field table.
    TomlError e = std::move(r.error());
    e.span = span;
    e.keys.clear();
    return std::unexpected(std::move(e));
  }
  return r;
}

// Reads one table that mixes `key` with the settings of a ConfigField. A date-time passes the type
// check but has no entries to walk, so it ends in the missing-key error instead of a type error.
Read<NamedField> read_named_field_toml(const Value& v) {
  const zem_toml::Table* t = v.table();
  if (!t && !v.date_time()) return std::unexpected(zem_toml::invalid_type(v, "struct NamedField"));
  NamedField out;
  bool have_key = false;
  std::vector<const zem_toml::Entry*> held;
  if (t) {
    for (const auto& [key, at] : t->index) {
      const zem_toml::Entry& e = t->entries[at];
      if (e.key != "key") {
        // These pointers refer to entries inside `v`, so they hold only as long as `v` is alive
        // and unchanged.
        held.push_back(&e);
        continue;
      }
      auto r = read_text(e.value);
      if (!r) return std::unexpected(keyed(std::move(r.error()), e));
      out.key = std::move(*r);
      have_key = true;
    }
  }
  // Comes before the settings are read, so a table that lacks `key` and also has a bad setting
  // reports the missing key.
  if (!have_key) return std::unexpected(TomlError("missing field `key`", v.span()));
  auto field = read_config_field_toml_content(held, v.span());
  if (!field) return zem::fail(std::move(field));
  // Has to follow the content read, which removes the known entries from `held`. A faulty setting
  // therefore wins over an unknown field, and of several unknown fields the first in index order
  // is named.
  if (!held.empty()) return std::unexpected(TomlError(fmt::format("unknown field `{}`", held.front()->key), v.span()));
  out.field = std::move(*field);
  return out;
}

}  // namespace zem_circuit
