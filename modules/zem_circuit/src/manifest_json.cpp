// circuit.toml records as JSON (inside a release record and the native
// receipt): readers on the shared JSON reading frame and compact writers.
#include <cmath>

#include <fmt/format.h>

#include "manifest_records.hpp"
#include "registry_json.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_json/codec.hpp"
#include "zem_toml/document.hpp"
#include "zem_toml/json.hpp"
#include "zem_toml/read.hpp"

namespace zem_circuit {

using zem_json::Reader;

namespace {

// Converts manifest records to and from JSON through the zem_json codecs, whose field lists are in
// manifest_records.hpp. Readers return false on failure and leave the error in the Reader, from
// which manifest_from_json takes it. Writers given a string append compact text to it, while those
// given a TextWriter add to a document in progress. A named field needs its own code, because its
// key shares one object with the members of its setting.
template <typename T>
void write_compact(const T& value, std::string& out) {
  zem_json::TextWriter w(false);
  zem_json::Codec<T>::write(w, value);
  out += w.take();
}

}  // namespace

// ---- writing ----

// A float without a number form is written as null.
void write_float_json(zem_json::TextWriter& w, double d) {
  if (std::isfinite(d))
    w.f64(d);
  else
    w.null();
}

void write_settings_value_json(zem_json::TextWriter& w, const zem_toml::Value& v) { zem_toml::write_json_form(w, v); }

// Walks arrays and objects itself so that a float that is not finite is caught at any depth: [1.5,
// inf] is written as [1.5, null].
void write_json_value_json(zem_json::TextWriter& w, const zem_json::Value& v) {
  if (v.type() == zem_json::Value::Type::F64 && !std::isfinite(v.as_f64()))
    w.null();
  else if (v.is_array()) {
    w.begin_array();
    for (const auto& item : v.as_array()) write_json_value_json(w, item);
    w.end_array();
  } else if (v.is_object()) {
    w.begin_object();
    for (const auto& [k, item] : v.as_object()) {
      w.key(k);
      write_json_value_json(w, item);
    }
    w.end_object();
  } else {
    w.value(v);
  }
}

bool read_toml_value_json(Reader& r, std::optional<zem_toml::Value>& out) { return zem_toml::read_json_form(r, out); }
bool read_manifest_json(Reader& r, Manifest& out) { return zem_json::Codec<Manifest>::read(r, out); }
bool read_info_json(Reader& r, Info& out) { return zem_json::Codec<Info>::read(r, out); }
bool read_entry_json(Reader& r, Entry& out) { return zem_json::Codec<Entry>::read(r, out); }
bool read_config_field_json(Reader& r, ConfigField& out) { return zem_json::Codec<ConfigField>::read(r, out); }
bool read_component_def_json(Reader& r, ComponentDef& out) { return zem_json::Codec<ComponentDef>::read(r, out); }
bool read_preset_json(Reader& r, Preset& out) { return zem_json::Codec<Preset>::read(r, out); }

// Members may come in any order, so the text of everything but "key" is held until the object
// ends. From {"type":"number","key":"speed","min":0}, out.key becomes "speed", and type and min
// are held.
bool read_named_field_json(Reader& r, NamedField& out) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c != '{') return r.invalid_type("struct NamedField");
  if (!r.begin_object()) return false;
  bool have_key = false;
  std::vector<std::pair<std::string, std::string>> held;  // key, the value's text
  bool members_read = zem_json::for_each_member(r, [&](std::string_view key_view) {
    std::string key(key_view);
    if (key == "key") {
      if (have_key) return r.fail_here("duplicate field `key`");
      if (!r.colon() || !r.read_string(out.key)) return false;
      have_key = true;
      return true;
    }
    std::string text;
    if (!r.colon() || !r.skip_value(&text)) return false;
    held.emplace_back(std::move(key), std::move(text));
    return true;
  });
  if (!members_read) return false;
  if (!have_key) return r.fail_here("missing field `key`");
  ConfigField field;
  if (!read_config_field_content(r, held, field)) return false;
  // What is still held matched no ConfigField member; the first such name is reported.
  if (!held.empty()) return r.fail_here(fmt::format("unknown field `{}`", held.front().first));
  // Set after all checks, so a failed read leaves out.field as it was, though out.key may already
  // have changed.
  out.field = std::move(field);
  return true;
}

// On success, held keeps just the unknown entries, in their order, for the caller to judge. On
// failure some entries may have been moved out, so held must not be used again.
bool read_config_field_content(Reader& r, std::vector<std::pair<std::string, std::string>>& held, ConfigField& out) {
  // The eight keys taken out of the held entries, each read as the
  // ConfigField member; faults are placed where the reader stands.
  using C = zem_json::Codec<ConfigField>;
  std::uint64_t seen = 0;
  std::vector<std::pair<std::string, std::string>> rest;
  ConfigField field;
  for (auto& [key, text] : held) {
    int i = C::find(key);
    if (i < 0) {
      rest.emplace_back(std::move(key), std::move(text));
      continue;
    }
    // One bit per position in the field list, to catch repeats. With type at 0 and min at 5, seen
    // becomes 1 + 32 = 33.
    std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return r.fail_here(fmt::format("duplicate field `{}`", key));
    seen |= bit;
    // Each held value gets a reader of its own, so its error has to be carried over to r.
    Reader sub(text);
    if (!C::read_field(sub, field, static_cast<std::size_t>(i))) return r.fail_from(sub.error());
  }
  // Bit 0 stands for "type" because it is first in ConfigField's field list; moving it there would
  // break this test.
  if (!(seen & 1)) return r.fail_here("missing field `type`");
  held = std::move(rest);
  out = std::move(field);
  return true;
}

// Checks the form of the records but not the rules in validate_manifest; a caller that needs those
// must run it on the result.
zem::Result<Manifest> manifest_from_json(std::string_view text) {
  Reader r(text, Reader::Kind::Text);
  Manifest m;
  if (!read_manifest_json(r, m) || !r.finish()) return std::unexpected(r.take_error().to_error());
  return m;
}

void write_manifest_json(const Manifest& m, std::string& out) { write_compact(m, out); }
void write_manifest_json(zem_json::TextWriter& w, const Manifest& m) { zem_json::Codec<Manifest>::write(w, m); }
void write_info_json(const Info& i, std::string& out) { write_compact(i, out); }
void write_entry_json(const Entry& e, std::string& out) { write_compact(e, out); }
void write_config_field_json(const ConfigField& f, std::string& out) { write_compact(f, out); }
void write_named_field_json(const NamedField& f, std::string& out) { write_compact(f, out); }
void write_component_def_json(const ComponentDef& c, std::string& out) { write_compact(c, out); }
void write_preset_json(const Preset& p, std::string& out) { write_compact(p, out); }

}  // namespace zem_circuit

void zem_json::Codec<zem_circuit::NamedField>::write(TextWriter& w, const zem_circuit::NamedField& f) {
  w.begin_object();
  w.key("key");
  w.string(f.key);
  // Adds the setting's members without braces of their own, giving
  // {"key":"speed","type":"number",...}, the flat form read_named_field_json expects.
  Codec<zem_circuit::ConfigField>::write_fields(w, f.field);
  w.end_object();
}
