// A Hook's configuration schema (the settings a user fills in for it, per
// project) and the validation of the values entered against it.
//
// The records are plain values: the schema file read here fills them, and
// the registry's release records fill the same types from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_toml/value.hpp"

namespace zem_hook {

// Kind of value a field takes, and of its input widget.
enum class FieldType : std::uint8_t { Text, Multiline, Number, Bool, Choice, MultiChoice, List, Path };

// Who completes a field's value or fulfils a readiness check.
enum class Fulfilment : std::uint8_t { Local, OfficialApi, Manual };

// The status of a readiness check, also given to each settings problem.
enum class CheckStatus : std::uint8_t { Ready, NeedsAttention, Missing, RequiresPlatform, NotApplicable };

// Names as files write them ("multi-choice", "official-api", "needs-attention").
std::string_view field_type_name(FieldType type);
std::string_view fulfilment_name(Fulfilment fulfilment);
std::string_view check_status_name(CheckStatus status);

// Exact, case-sensitive lookups; any other name fails with
// "unknown variant `{}`, expected one of `text`, `multiline`, ...".
zem::Result<FieldType> field_type_from_name(std::string_view name);
zem::Result<Fulfilment> fulfilment_from_name(std::string_view name);

struct FieldOption {
  std::string value;  // what is stored when chosen
  std::string label;  // what is shown
  friend bool operator==(const FieldOption&, const FieldOption&) = default;
};

struct Field {
  std::string id;
  std::string label;
  FieldType type = FieldType::Text;
  std::string help;
  std::string placeholder;
  bool required = false;
  std::string format;  // "id" or "digits" restrict a text; anything else nothing
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::uint64_t> max_length;
  std::vector<FieldOption> options;
  std::optional<zem_toml::Value> default_value;  // key "default"; any kind
  std::string default_from;
  std::optional<Fulfilment> fulfilment;
  std::string url;
  std::string visible_if;  // "section.field" of a boolean that shows this field
};

struct Section {
  std::string id;
  std::string title;
  std::string description;
  std::vector<Field> field;
};

struct ConfigSchema {
  std::vector<Section> section;
};

// Reads a schema file's text. Keys the records do not know are ignored;
// errors read "config schema: " and the TOML reader's report, and a section
// or field without an id fails with
// "config schema: every section and field needs an id".
zem::Result<ConfigSchema> load_config_schema(std::string_view text);

// The value key of a field: "{section id}.{field id}".
std::string value_key(const Section& section, const Field& field);

// Looks a value key up in a Hook's settings (a table of section tables):
// the part before the first "." names a table, the rest a key inside it.
const zem_toml::Value* find_setting(const zem_toml::Table& settings, std::string_view key);

// One problem with the entered settings, named by the field's value key.
struct ConfigIssue {
  std::string key;
  std::string message;
  CheckStatus status = CheckStatus::NeedsAttention;  // Missing for "{} is required."
  friend bool operator==(const ConfigIssue&, const ConfigIssue&) = default;
};

// Every problem of the settings against the schema, sections and fields in
// schema order; empty when the settings are complete. Hidden fields (their
// `visible_if` names no boolean true) are skipped whole.
//
// The "path" test is textual (no "..", no leading "/"); it follows no link,
// so whoever opens the path confines it again on disk.
std::vector<ConfigIssue> validate_config_values(const ConfigSchema& schema, const zem_toml::Table& settings);

}  // namespace zem_hook
