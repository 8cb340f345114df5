// The Circuit manifest (circuit.toml, and the same record as JSON inside a
// release): its records, their TOML and JSON readers, the compact JSON
// writers, equality, and the manifest rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_json/value.hpp"
#include "zem_semver/semver.hpp"
#include "zem_toml/document.hpp"
#include "zem_toml/value.hpp"

namespace zem_json {
class Reader;
}

namespace zem_circuit {

using TextMap = std::map<std::string, std::string, std::less<>>;
using JsonMap = std::map<std::string, zem_json::Value, std::less<>>;

// One declared setting (a value of `config`), or the setting part of a
// component field.
struct ConfigField {
  std::string type;
  // Any TOML value, date-times included; spans are meaningless here.
  std::optional<zem_toml::Value> default_value;  // key "default"
  std::string label;
  std::string description;
  std::vector<std::string> options;
  std::optional<double> min;
  std::optional<double> max;
  bool secret = false;
};
bool operator==(const ConfigField& a, const ConfigField& b);

// A component field: its key and, at the same level, the setting's keys.
struct NamedField {
  std::string key;
  ConfigField field;
  friend bool operator==(const NamedField&, const NamedField&) = default;
};

struct ComponentDef {
  std::string id;
  std::string name;
  std::string description;
  std::vector<NamedField> fields;
  friend bool operator==(const ComponentDef&, const ComponentDef&) = default;
};

struct Preset {
  std::string id;
  std::string name;
  JsonMap values;
};
// Values compare as JSON: 1 never equals 1.0.
bool operator==(const Preset& a, const Preset& b);

struct Entry {
  std::vector<std::string> runtime;
  std::vector<std::string> server;
  std::vector<std::string> editor;
  TextMap native;
  friend bool operator==(const Entry&, const Entry&) = default;
};

std::string default_channel();
std::vector<std::string> default_architectures();

struct Info {
  std::string id;
  std::string name;
  std::string publisher;
  std::string description;
  std::vector<std::string> tags;
  std::string version;
  std::string channel = default_channel();
  std::string license;
  std::string zem;
  std::vector<std::string> platforms;
  std::vector<std::string> architectures = default_architectures();
  std::vector<std::string> permissions;
  std::optional<std::string> documentation;
  std::optional<std::string> repository;
  std::optional<std::string> homepage;
  std::optional<std::string> icon;
  std::optional<std::string> release_notes;
  std::optional<std::string> dashboard;
  friend bool operator==(const Info&, const Info&) = default;
};

struct Manifest {
  std::uint32_t schema = 0;
  Info circuit;
  TextMap dependencies;
  Entry entry;
  std::map<std::string, ConfigField, std::less<>> config;
  std::vector<ComponentDef> component;
  std::vector<Preset> presets;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// ---- TOML ----
// Each reads one value of a parsed document; errors carry the byte range
// and the key path (the caller attaches the document text).
zem_toml::Read<Manifest> read_manifest_toml(const zem_toml::Value& v);
zem_toml::Read<Info> read_info_toml(const zem_toml::Value& v);
zem_toml::Read<Entry> read_entry_toml(const zem_toml::Value& v);
zem_toml::Read<ConfigField> read_config_field_toml(const zem_toml::Value& v);
zem_toml::Read<NamedField> read_named_field_toml(const zem_toml::Value& v);
zem_toml::Read<ComponentDef> read_component_def_toml(const zem_toml::Value& v);
zem_toml::Read<Preset> read_preset_toml(const zem_toml::Value& v);
// The value of `default`: any TOML value, integers within 64 bits.
zem_toml::Read<zem_toml::Value> read_config_default_toml(const zem_toml::Value& v);
// A TOML value as JSON: non-finite floats become null, a date-time becomes
// {"$__toml_private_datetime": text}; integers beyond u64 are refused.
zem_toml::Read<zem_json::Value> read_json_value_toml(const zem_toml::Value& v);
// The eight setting keys taken out of a component field's other entries
// (in the table's key order); `held` keeps those it did not take.
zem_toml::Read<ConfigField> read_config_field_toml_content(std::vector<const zem_toml::Entry*>& held,
                                                           zem_toml::Span table_span);

// ---- JSON ----
// Each reads one value at the reader's place; false with the reader's
// error set on failure.
bool read_manifest_json(zem_json::Reader& r, Manifest& out);
bool read_info_json(zem_json::Reader& r, Info& out);
bool read_entry_json(zem_json::Reader& r, Entry& out);
bool read_config_field_json(zem_json::Reader& r, ConfigField& out);
bool read_named_field_json(zem_json::Reader& r, NamedField& out);
bool read_component_def_json(zem_json::Reader& r, ComponentDef& out);
bool read_preset_json(zem_json::Reader& r, Preset& out);
// The eight setting keys taken out of a component field's other entries
// (key and the value's JSON text, in the object's order); `held` keeps
// those it did not take. Faults are placed where `r` stands.
bool read_config_field_content(zem_json::Reader& r, std::vector<std::pair<std::string, std::string>>& held,
                               ConfigField& out);
// A settings value (a `default`) from JSON as a TOML value: null gives none,
// a null inside an array or object is refused, as is an integer beyond i64.
bool read_toml_value_json(zem_json::Reader& r, std::optional<zem_toml::Value>& out);
// A whole JSON text holding one manifest (only blanks after it).
zem::Result<Manifest> manifest_from_json(std::string_view text);

// Compact JSON, members in key order, empty optional members left out.
void write_manifest_json(const Manifest& m, std::string& out);
void write_info_json(const Info& i, std::string& out);
void write_entry_json(const Entry& e, std::string& out);
void write_config_field_json(const ConfigField& f, std::string& out);
void write_named_field_json(const NamedField& f, std::string& out);
void write_component_def_json(const ComponentDef& c, std::string& out);
void write_preset_json(const Preset& p, std::string& out);

// ---- files and rules ----

// Parses a circuit.toml text, reads it and applies `validate_manifest`.
zem::Result<Manifest> parse_manifest(std::string_view text);
// The folder's circuit.toml, as `parse_manifest` reads it.
zem::Result<Manifest> read_manifest_file(const std::filesystem::path& folder);

zem::Result<void> validate_manifest(const Manifest& m);
zem::Result<void> validate_circuit_id(std::string_view id);
zem::Result<void> check_relative_path(std::string_view path);
zem::Result<void> validate_config_fields(std::string_view context, std::string_view key, const ConfigField& field);
// Success when the manifest fits the engine version and platform, else
// the error's message says why.
zem::Result<void> check_circuit_compatibility(const Manifest& m, const zem_semver::Version& engine,
                                              std::string_view platform);
zem_semver::Version engine_version();

// Equality of TOML values as settings defaults compare them: floats
// numerically, date-times in every part, tables by keys; spans ignored.
bool toml_values_equal(const zem_toml::Value& a, const zem_toml::Value& b);

}  // namespace zem_circuit
