// The Circuit manifest records, declared once: zem_json reads them from the
// manifest's JSON form and zem_toml from circuit.toml by the same keys,
// required flags and names. Members whose two forms differ name both readers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zem_circuit/manifest.hpp"
#include "zem_json/codec.hpp"
#include "zem_toml/described.hpp"

namespace zem_circuit {

// The TOML readers of members whose TOML form has rules of its own (maps in
// byte order that also take a date-time, settings values checked for range).
zem_toml::Read<std::optional<zem_toml::Value>> read_config_default_member(const zem_toml::Value& v);
zem_toml::Read<TextMap> read_string_map(const zem_toml::Value& v);
zem_toml::Read<JsonMap> read_json_value_map(const zem_toml::Value& v);
zem_toml::Read<std::vector<NamedField>> read_named_field_list(const zem_toml::Value& v);
zem_toml::Read<std::map<std::string, ConfigField, std::less<>>> read_config_map(const zem_toml::Value& v);

// The JSON writers of values JSON has no single form for: a settings value
// (a date-time as its tagged table), and floats without a number form as null.
void write_settings_value_json(zem_json::TextWriter& w, const zem_toml::Value& v);
void write_json_value_json(zem_json::TextWriter& w, const zem_json::Value& v);
void write_float_json(zem_json::TextWriter& w, double d);

}  // namespace zem_circuit

// The key beside the setting's own members, in one object.
template <>
struct zem_json::Codec<zem_circuit::NamedField> {
  static bool read(Reader& r, zem_circuit::NamedField& out) { return zem_circuit::read_named_field_json(r, out); }
  static void write(TextWriter& w, const zem_circuit::NamedField& f);
};

namespace zem_circuit::manifest_records {

// A field's initial value, kept as the settings value it is in circuit.toml.
struct DefaultCodec {
  static bool read(zem_json::Reader& r, std::optional<zem_toml::Value>& out) { return read_toml_value_json(r, out); }
  static auto read_toml(const zem_toml::Value& v) { return read_config_default_member(v); }
  // Written only when present (the field omits it otherwise).
  static void write(zem_json::TextWriter& w, const std::optional<zem_toml::Value>& v) {
    write_settings_value_json(w, *v);
  }
};
struct TextMapCodec : zem_json::MapCodec<std::string> {
  static auto read_toml(const zem_toml::Value& v) { return read_string_map(v); }
};
struct JsonMapCodec : zem_json::MapCodec<zem_json::Value> {
  static auto read_toml(const zem_toml::Value& v) { return read_json_value_map(v); }
  static void write(zem_json::TextWriter& w, const JsonMap& values) {
    w.begin_object();
    for (const auto& [key, value] : values) {
      w.key(key);
      write_json_value_json(w, value);
    }
    w.end_object();
  }
};
// A bound of a number setting.
struct BoundCodec : zem_json::Codec<double> {
  static void write(zem_json::TextWriter& w, double d) { write_float_json(w, d); }
};
using OptionalBoundCodec = zem_json::OptionalCodec<double, BoundCodec>;

// What every manifest record shares: unknown keys refused, TOML keys taken in
// byte order.
struct Rules {
  static constexpr bool kDenyUnknown = true;
  static constexpr bool kSortedKeys = true;
};
struct ConfigMapCodec : zem_json::MapCodec<ConfigField> {
  static auto read_toml(const zem_toml::Value& v) { return read_config_map(v); }
};
struct NamedFieldListCodec : zem_json::VectorCodec<NamedField> {
  static auto read_toml(const zem_toml::Value& v) { return read_named_field_list(v); }
};

}  // namespace zem_circuit::manifest_records

// Keys in text order in JSON and in byte order in TOML; the values by
// position also accepted. Written as compact JSON, leaving out
// what is empty or absent where the flags say so.
template <>
struct zem_json::Describe<zem_circuit::ConfigField> : zem_circuit::manifest_records::Rules {
  using R = zem_circuit::ConfigField;
  using M = zem_circuit::manifest_records::DefaultCodec;
  static constexpr std::string_view kRecordName = "ConfigField";
  static constexpr bool kDenyUnknown = true;
  static constexpr bool kSortedKeys = true;
  using Bound = zem_circuit::manifest_records::OptionalBoundCodec;
  static constexpr auto kFields =
      std::tuple{field("type", &R::type, kRequired),           field_via<M>("default", &R::default_value, kOmitEmpty),
                 field("label", &R::label, kOmitEmpty),        field("description", &R::description),
                 field("options", &R::options, kOmitEmpty),    field_via<Bound>("min", &R::min, kOmitEmpty),
                 field_via<Bound>("max", &R::max, kOmitEmpty), field("secret", &R::secret, kOmitDefault)};
};

template <>
struct zem_json::Describe<zem_circuit::ComponentDef> : zem_circuit::manifest_records::Rules {
  using R = zem_circuit::ComponentDef;
  using Fields = zem_circuit::manifest_records::NamedFieldListCodec;
  static constexpr std::string_view kRecordName = "ComponentDef";
  static constexpr auto kFields =
      std::tuple{field("id", &R::id, kRequired), field("name", &R::name, kRequired),
                 field("description", &R::description), field_via<Fields>("fields", &R::fields)};
};

template <>
struct zem_json::Describe<zem_circuit::Preset> : zem_circuit::manifest_records::Rules {
  using R = zem_circuit::Preset;
  using Values = zem_circuit::manifest_records::JsonMapCodec;
  static constexpr std::string_view kRecordName = "Preset";
  static constexpr auto kFields = std::tuple{field("id", &R::id, kRequired), field("name", &R::name, kRequired),
                                             field_via<Values>("values", &R::values)};
};

template <>
struct zem_json::Describe<zem_circuit::Entry> : zem_circuit::manifest_records::Rules {
  using R = zem_circuit::Entry;
  using Texts = zem_circuit::manifest_records::TextMapCodec;
  static constexpr std::string_view kRecordName = "Entry";
  static constexpr auto kFields =
      std::tuple{field("runtime", &R::runtime, kOmitEmpty), field("server", &R::server, kOmitEmpty),
                 field("editor", &R::editor, kOmitEmpty), field_via<Texts>("native", &R::native, kOmitEmpty)};
};

template <>
struct zem_json::Describe<zem_circuit::Info> : zem_circuit::manifest_records::Rules {
  using R = zem_circuit::Info;
  static constexpr std::string_view kRecordName = "Info";
  static constexpr auto kFields = std::tuple{field("id", &R::id, kRequired),
                                             field("name", &R::name, kRequired),
                                             field("publisher", &R::publisher, kRequired),
                                             field("description", &R::description, kRequired),
                                             field("tags", &R::tags, kOmitEmpty),
                                             field("version", &R::version, kRequired),
                                             field("channel", &R::channel),
                                             field("license", &R::license, kRequired),
                                             field("zem", &R::zem, kRequired),
                                             field("platforms", &R::platforms, kRequired),
                                             field("architectures", &R::architectures),
                                             field("permissions", &R::permissions, kOmitEmpty),
                                             field("documentation", &R::documentation, kOmitEmpty),
                                             field("repository", &R::repository, kOmitEmpty),
                                             field("homepage", &R::homepage, kOmitEmpty),
                                             field("icon", &R::icon, kOmitEmpty),
                                             field("release_notes", &R::release_notes, kOmitEmpty),
                                             field("dashboard", &R::dashboard, kOmitEmpty)};
};

template <>
struct zem_json::Describe<zem_circuit::Manifest> : zem_circuit::manifest_records::Rules {
  using R = zem_circuit::Manifest;
  using Texts = zem_circuit::manifest_records::TextMapCodec;
  using Config = zem_circuit::manifest_records::ConfigMapCodec;
  static constexpr std::string_view kRecordName = "Manifest";
  static constexpr auto kFields = std::tuple{field("schema", &R::schema, kRequired),
                                             field("circuit", &R::circuit, kRequired),
                                             field_via<Texts>("dependencies", &R::dependencies, kOmitEmpty),
                                             field("entry", &R::entry),
                                             field_via<Config>("config", &R::config, kOmitEmpty),
                                             field("component", &R::component, kOmitEmpty),
                                             field("presets", &R::presets, kOmitEmpty)};
};
