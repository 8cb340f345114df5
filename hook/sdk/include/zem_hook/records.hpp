// The Hook SDK's manifest and schema records, described once: hook.toml and
// schema files are read by these descriptions through zem_toml, and registry
// replies carry the same records in JSON through zem_json. Keys a record does
// not name are passed over unread in both.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "zem_hook/manifest.hpp"
#include "zem_hook/schema.hpp"
#include "zem_json/codec.hpp"
#include "zem_toml/described.hpp"

namespace zem_hook::records {

// The enumerations by name: a string, or in JSON also {"name": null}.
struct FieldTypeCodec {
  // The Field description names this reader for "type" through field_via, so it is chosen for that
  // entry and not from the member's type.
  static bool read(zem_json::Reader& r, FieldType& out);
};
struct FulfilmentCodec {
  // The output is the optional itself, because Field::fulfilment is optional. The bare enumeration
  // has its own zem_json::Codec, defined in protocol.cpp.
  static bool read(zem_json::Reader& r, std::optional<Fulfilment>& out);
};
struct PublishingModeCodec {
  // JSON only. In hook.toml a mode is read by zem_toml::Reader<PublishingMode> in manifest.cpp, so
  // a change to the accepted forms has to be made on both sides.
  static bool read(zem_json::Reader& r, PublishingMode& out);
};

// A count of characters: "usize" in messages.
struct MaxLengthCodec {
  // Kept as an unsigned 64-bit integer, whereas the min and max of the same field are doubles.
  static bool read(zem_json::Reader& r, std::optional<std::uint64_t>& out);
  // The TOML side gets an already parsed value and hands its error back in the result. The JSON
  // side above consumes a reader and answers with a bool.
  static zem_toml::Read<std::optional<std::uint64_t>> read_toml(const zem_toml::Value& v);
};

// A field's initial value, kept as the settings value it is in the file.
struct DefaultValueCodec {
  // Values from JSON end up as zem_toml::Value too, so a default has the same type as the settings
  // that find_setting returns, whichever format the schema came from.
  static bool read(zem_json::Reader& r, std::optional<zem_toml::Value>& out);
  static zem_toml::Read<std::optional<zem_toml::Value>> read_toml(const zem_toml::Value& v);
};

// Base of the descriptions below. The constant reaches a description only by inheritance, so a new
// record has to derive from this as well to treat unknown keys the same way.
struct Rules {
  // The price of this leniency is that a misspelt key raises no error: `acess = "open"` is passed
  // over and the access member keeps its initial value, leaving it to the later checks to notice.
  static constexpr bool kSkipUnknown = true;
};

// A whole JSON value read as the detailed form of a permission.
zem_json::ReadResult<Permission> read_detailed_permission(std::string_view value_text);

}  // namespace zem_hook::records

// A permission is its id alone, or a table with the id and why it is asked.
template <>
struct zem_json::Codec<zem_hook::Permission> {
  // JSON counterpart of zem_toml::Reader<Permission>: both "process.spawn" and {"id":
  // "process.spawn", "reason": "..."} are accepted. Permission::id() gives the same answer for
  // either form, so the permission checks need not know which one was written.
  static bool read(Reader& r, zem_hook::Permission& out);
};

// Like the other specializations here, this has to be declared before any code that would
// instantiate the primary template for the record, so a source file that reads these records
// includes this header first.
template <>
struct zem_json::Describe<zem_hook::FieldOption> : zem_hook::records::Rules {
  using R = zem_hook::FieldOption;
  static constexpr std::string_view kRecordName = "FieldOption";
  static constexpr auto kFields = std::tuple{field("value", &R::value), field("label", &R::label)};
};

// Inside this struct the aliases Type and Fulfilment mean the codecs, not the enumerations of
// zem_hook. The id is not marked kRequired, because load_config_schema reports a missing id with
// its own message, for sections and fields alike.
template <>
struct zem_json::Describe<zem_hook::Field> : zem_hook::records::Rules {
  using R = zem_hook::Field;
  using Type = zem_hook::records::FieldTypeCodec;
  using Fulfilment = zem_hook::records::FulfilmentCodec;
  using MaxLength = zem_hook::records::MaxLengthCodec;
  using Default = zem_hook::records::DefaultValueCodec;
  static constexpr std::string_view kRecordName = "Field";
  // Four entries go through field_via because they need a codec of their own: the two
  // enumerations, the character count and the free-form default. The key "default" maps to
  // default_value, since the key itself is a reserved word in C++.
  static constexpr auto kFields = std::tuple{field("id", &R::id),
                                             field("label", &R::label),
                                             field_via<Type>("type", &R::type),
                                             field("help", &R::help),
                                             field("placeholder", &R::placeholder),
                                             field("required", &R::required),
                                             field("format", &R::format),
                                             field("min", &R::min),
                                             field("max", &R::max),
                                             field_via<MaxLength>("max_length", &R::max_length),
                                             field("options", &R::options),
                                             field_via<Default>("default", &R::default_value),
                                             field("default_from", &R::default_from),
                                             field_via<Fulfilment>("fulfilment", &R::fulfilment),
                                             field("url", &R::url),
                                             field("visible_if", &R::visible_if)};
};

// The key is the singular "field" because a schema file writes each one as a [[section.field]]
// block, which TOML attaches to the most recent [[section]]. A field block therefore has to follow
// the section it belongs to.
template <>
struct zem_json::Describe<zem_hook::Section> : zem_hook::records::Rules {
  using R = zem_hook::Section;
  static constexpr std::string_view kRecordName = "Section";
  static constexpr auto kFields = std::tuple{field("id", &R::id), field("title", &R::title),
                                             field("description", &R::description), field("field", &R::field)};
};

// Root of a separate schema file. The manifest's own "config_schema" key holds only the path of
// that file, not this record.
template <>
struct zem_json::Describe<zem_hook::ConfigSchema> : zem_hook::records::Rules {
  using R = zem_hook::ConfigSchema;
  static constexpr std::string_view kRecordName = "ConfigSchema";
  static constexpr auto kFields = std::tuple{field("section", &R::section)};
};

// What the Hook says it can export, under [capabilities.export]. The program that does it is the
// ExportCommand under the top-level [export], which is a different table with the same last name.
template <>
struct zem_json::Describe<zem_hook::ExportCapabilities> : zem_hook::records::Rules {
  using R = zem_hook::ExportCapabilities;
  static constexpr std::string_view kRecordName = "ExportCapabilities";
  static constexpr auto kFields = std::tuple{field("targets", &R::targets), field("formats", &R::formats)};
};

// The "publishing" key here belongs to authentication and is separate from the
// capabilities.publishing table, which lists the actions.
template <>
struct zem_json::Describe<zem_hook::AuthenticationCapabilities> : zem_hook::records::Rules {
  using R = zem_hook::AuthenticationCapabilities;
  static constexpr std::string_view kRecordName = "AuthenticationCapabilities";
  static constexpr auto kFields = std::tuple{field("orvo", &R::orvo), field("platform_identity", &R::platform_identity),
                                             field("publishing", &R::publishing)};
};

template <>
struct zem_json::Describe<zem_hook::RuntimeCapabilities> : zem_hook::records::Rules {
  using R = zem_hook::RuntimeCapabilities;
  static constexpr std::string_view kRecordName = "RuntimeCapabilities";
  static constexpr auto kFields = std::tuple{field("services", &R::services)};
};

// Here kRequired is set on all three keys, so an action without its id, mode or description fails
// while it is read and not in a later check. A mode is written by name, for example
// "guided-action".
template <>
struct zem_json::Describe<zem_hook::PublishingAction> : zem_hook::records::Rules {
  using R = zem_hook::PublishingAction;
  using Mode = zem_hook::records::PublishingModeCodec;
  static constexpr std::string_view kRecordName = "PublishingAction";
  static constexpr auto kFields =
      std::tuple{field("id", &R::id, kRequired), field_via<Mode>("mode", &R::mode, kRequired),
                 field("description", &R::description, kRequired)};
};

template <>
struct zem_json::Describe<zem_hook::PublishingCapabilities> : zem_hook::records::Rules {
  using R = zem_hook::PublishingCapabilities;
  static constexpr std::string_view kRecordName = "PublishingCapabilities";
  static constexpr auto kFields = std::tuple{field("actions", &R::actions)};
};

template <>
struct zem_json::Describe<zem_hook::EditorContributions> : zem_hook::records::Rules {
  using R = zem_hook::EditorContributions;
  static constexpr std::string_view kRecordName = "EditorContributions";
  static constexpr auto kFields = std::tuple{field("workspaces", &R::workspaces), field("panels", &R::panels),
                                             field("asset_templates", &R::asset_templates)};
};

// The member is export_ because export is a C++ keyword; the key in the files stays "export".
// HookManifest does the same.
template <>
struct zem_json::Describe<zem_hook::Capabilities> : zem_hook::records::Rules {
  using R = zem_hook::Capabilities;
  static constexpr std::string_view kRecordName = "Capabilities";
  static constexpr auto kFields =
      std::tuple{field("export", &R::export_), field("authentication", &R::authentication),
                 field("runtime", &R::runtime), field("publishing", &R::publishing), field("editor", &R::editor)};
};

// Only the id must be present, so a dependency can be named without a version, description or
// link.
template <>
struct zem_json::Describe<zem_hook::Dependency> : zem_hook::records::Rules {
  using R = zem_hook::Dependency;
  static constexpr std::string_view kRecordName = "Dependency";
  static constexpr auto kFields = std::tuple{field("id", &R::id, kRequired), field("version", &R::version),
                                             field("description", &R::description), field("url", &R::url)};
};

// Tables only: a detailed permission has no array form.
template <>
struct zem_json::Describe<zem_hook::Permission::Detailed> : zem_hook::records::Rules {
  using R = zem_hook::Permission::Detailed;
  static constexpr std::string_view kRecordName = "variant Permission::Detailed";
  // Without this an array such as ["process.spawn", "to build", true] could stand for id, reason
  // and sensitive in that order.
  static constexpr bool kObjectOnly = true;
  static constexpr auto kFields =
      std::tuple{field("id", &R::id, kRequired), field("reason", &R::reason), field("sensitive", &R::sensitive)};
};

// The values are read as written. validate_hook_manifest later confines command to the Hook's
// folder, limits protocol to 1 and looks builds up in its list, and export_program_for_target
// fills in any "{target}" in command.
template <>
struct zem_json::Describe<zem_hook::ExportCommand> : zem_hook::records::Rules {
  using R = zem_hook::ExportCommand;
  static constexpr std::string_view kRecordName = "ExportCommand";
  static constexpr auto kFields =
      std::tuple{field("command", &R::command), field("args", &R::args), field("protocol", &R::protocol),
                 field("builds", &R::builds), field("builds_setting", &R::builds_setting)};
};

// No key is marked kRequired, so a manifest can be read with its id or name absent.
// validate_hook_manifest and check_hook_manifest then refuse it with messages meant for the Hook's
// author; parse_hook_manifest runs neither, so callers have to do so.
template <>
struct zem_json::Describe<zem_hook::HookManifest> : zem_hook::records::Rules {
  using R = zem_hook::HookManifest;
  static constexpr std::string_view kRecordName = "HookManifest";
  static constexpr auto kFields = std::tuple{field("schema", &R::schema),
                                             field("id", &R::id),
                                             field("name", &R::name),
                                             field("icon", &R::icon),
                                             field("group", &R::group),
                                             field("access", &R::access),
                                             field("summary", &R::summary),
                                             field("request_url", &R::request_url),
                                             field("request_label", &R::request_label),
                                             field("requirements", &R::requirements),
                                             field("version", &R::version),
                                             field("zem", &R::zem),
                                             field("hook_manager", &R::hook_manager),
                                             field("category", &R::category),
                                             field("platforms", &R::platforms),
                                             field("architectures", &R::architectures),
                                             field("dependencies", &R::dependencies),
                                             field("optional_dependencies", &R::optional_dependencies),
                                             field("permissions", &R::permissions),
                                             field("capabilities", &R::capabilities),
                                             field("config_schema", &R::config_schema),
                                             field("export", &R::export_)};
};
