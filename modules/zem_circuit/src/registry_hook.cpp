// Hook catalogue records and the Hook SDK's manifest, capability and schema
// records as registry replies carry them in JSON.
#include <array>

#include "registry_json.hpp"
#include "zem_hook/manifest.hpp"
#include "zem_hook/schema.hpp"

namespace zem_circuit {
namespace registry_json {

namespace hk = zem_hook;

template <typename E, std::size_t N, typename F>
std::array<std::string_view, N> names_of(F&& name) {
  std::array<std::string_view, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = name(static_cast<E>(i));
  return out;
}

const std::array<std::string_view, 8>& field_type_names() {
  static const auto n = names_of<hk::FieldType, 8>(hk::field_type_name);
  return n;
}
const std::array<std::string_view, 3>& fulfilment_names() {
  static const auto n = names_of<hk::Fulfilment, 3>(hk::fulfilment_name);
  return n;
}
const std::array<std::string_view, 5>& publishing_mode_names() {
  static const auto n = names_of<hk::PublishingMode, 5>(hk::publishing_mode_name);
  return n;
}

struct FieldTypeCodec {
  static bool read(Reader& r, hk::FieldType& out) {
    int i = 0;
    if (!read_choice(r, i, field_type_names(), "FieldType")) return false;
    out = static_cast<hk::FieldType>(i);
    return true;
  }
};

struct FulfilmentCodec {
  static bool read(Reader& r, std::optional<hk::Fulfilment>& out) {
    bool is_null = false;
    if (!r.read_null(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    int i = 0;
    if (!read_choice(r, i, fulfilment_names(), "Fulfilment")) return false;
    out = static_cast<hk::Fulfilment>(i);
    return true;
  }
};

struct ModeCodec {
  static bool read(Reader& r, hk::PublishingMode& out) {
    int i = 0;
    if (!read_choice(r, i, publishing_mode_names(), "PublishingMode")) return false;
    out = static_cast<hk::PublishingMode>(i);
    return true;
  }
};

// A length of text: "usize" in messages.
struct UsizeCodec {
  static bool read(Reader& r, std::optional<std::uint64_t>& out) {
    bool is_null = false;
    if (!r.read_null(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    zem_json::Number n;
    if (!r.read_number(n, "usize")) return false;
    if (n.kind == zem_json::Number::Kind::I64) return r.invalid_value(n.describe(), "usize");
    if (n.kind == zem_json::Number::Kind::F64) return r.invalid_type_found(n.describe(), "usize");
    out = n.u;
    return true;
  }
};

// A field's initial value, held as the settings value the Hook SDK keeps.
struct DefaultCodec {
  static bool read(Reader& r, std::optional<zem_toml::Value>& out) { return read_toml_value_json(r, out); }
};

struct FieldOptionJson {
  using Base = hk::FieldOption;
  static constexpr std::string_view kRecordName = "FieldOption";
  static constexpr auto kFields =
      std::tuple{zem_json::field("value", &Base::value), zem_json::field("label", &Base::label)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_hook::FieldOption> : zem_circuit::registry_json::FieldOptionJson {};

namespace zem_circuit {
namespace registry_json {

struct FieldJson {
  using Base = hk::Field;
  static constexpr std::string_view kRecordName = "Field";
  static constexpr auto kFields = std::tuple{zem_json::field("id", &Base::id),
                                             zem_json::field("label", &Base::label),
                                             zem_json::field_via<FieldTypeCodec>("type", &Base::type),
                                             zem_json::field("help", &Base::help),
                                             zem_json::field("placeholder", &Base::placeholder),
                                             zem_json::field("required", &Base::required),
                                             zem_json::field("format", &Base::format),
                                             zem_json::field("min", &Base::min),
                                             zem_json::field("max", &Base::max),
                                             zem_json::field_via<UsizeCodec>("max_length", &Base::max_length),
                                             zem_json::field("options", &Base::options),
                                             zem_json::field_via<DefaultCodec>("default", &Base::default_value),
                                             zem_json::field("default_from", &Base::default_from),
                                             zem_json::field_via<FulfilmentCodec>("fulfilment", &Base::fulfilment),
                                             zem_json::field("url", &Base::url),
                                             zem_json::field("visible_if", &Base::visible_if)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_hook::Field> : zem_circuit::registry_json::FieldJson {};

namespace zem_circuit {
namespace registry_json {

struct SectionJson {
  using Base = hk::Section;
  static constexpr std::string_view kRecordName = "Section";
  static constexpr auto kFields =
      std::tuple{zem_json::field("id", &Base::id), zem_json::field("title", &Base::title),
                 zem_json::field("description", &Base::description), zem_json::field("field", &Base::field)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_hook::Section> : zem_circuit::registry_json::SectionJson {};

namespace zem_circuit {
namespace registry_json {

struct ConfigSchemaJson {
  using Base = hk::ConfigSchema;
  static constexpr std::string_view kRecordName = "ConfigSchema";
  static constexpr auto kFields = std::tuple{zem_json::field("section", &Base::section)};
};

struct ExportCapabilitiesJson {
  using Base = hk::ExportCapabilities;
  static constexpr std::string_view kRecordName = "ExportCapabilities";
  static constexpr auto kFields =
      std::tuple{zem_json::field("targets", &Base::targets), zem_json::field("formats", &Base::formats)};
};

struct AuthenticationCapabilitiesJson {
  using Base = hk::AuthenticationCapabilities;
  static constexpr std::string_view kRecordName = "AuthenticationCapabilities";
  static constexpr auto kFields =
      std::tuple{zem_json::field("orvo", &Base::orvo), zem_json::field("platform_identity", &Base::platform_identity),
                 zem_json::field("publishing", &Base::publishing)};
};

struct RuntimeCapabilitiesJson {
  using Base = hk::RuntimeCapabilities;
  static constexpr std::string_view kRecordName = "RuntimeCapabilities";
  static constexpr auto kFields = std::tuple{zem_json::field("services", &Base::services)};
};

struct PublishingActionJson {
  using Base = hk::PublishingAction;
  static constexpr std::string_view kRecordName = "PublishingAction";
  static constexpr auto kFields = std::tuple{zem_json::field("id", &Base::id, kRequired),
                                             zem_json::field_via<ModeCodec>("mode", &Base::mode, kRequired),
                                             zem_json::field("description", &Base::description, kRequired)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_hook::ConfigSchema> : zem_circuit::registry_json::ConfigSchemaJson {};
template <>
struct zem_json::Describe<zem_hook::ExportCapabilities> : zem_circuit::registry_json::ExportCapabilitiesJson {};
template <>
struct zem_json::Describe<zem_hook::AuthenticationCapabilities>
    : zem_circuit::registry_json::AuthenticationCapabilitiesJson {};
template <>
struct zem_json::Describe<zem_hook::RuntimeCapabilities> : zem_circuit::registry_json::RuntimeCapabilitiesJson {};
template <>
struct zem_json::Describe<zem_hook::PublishingAction> : zem_circuit::registry_json::PublishingActionJson {};

namespace zem_circuit {
namespace registry_json {

struct PublishingCapabilitiesJson {
  using Base = hk::PublishingCapabilities;
  static constexpr std::string_view kRecordName = "PublishingCapabilities";
  static constexpr auto kFields = std::tuple{zem_json::field("actions", &Base::actions)};
};

struct EditorContributionsJson {
  using Base = hk::EditorContributions;
  static constexpr std::string_view kRecordName = "EditorContributions";
  static constexpr auto kFields =
      std::tuple{zem_json::field("workspaces", &Base::workspaces), zem_json::field("panels", &Base::panels),
                 zem_json::field("asset_templates", &Base::asset_templates)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_hook::PublishingCapabilities> : zem_circuit::registry_json::PublishingCapabilitiesJson {};
template <>
struct zem_json::Describe<zem_hook::EditorContributions> : zem_circuit::registry_json::EditorContributionsJson {};

namespace zem_circuit {
namespace registry_json {

struct CapabilitiesJson {
  using Base = hk::Capabilities;
  static constexpr std::string_view kRecordName = "Capabilities";
  static constexpr auto kFields =
      std::tuple{zem_json::field("export", &Base::export_), zem_json::field("authentication", &Base::authentication),
                 zem_json::field("runtime", &Base::runtime), zem_json::field("publishing", &Base::publishing),
                 zem_json::field("editor", &Base::editor)};
};

struct ExportCommandJson {
  using Base = hk::ExportCommand;
  static constexpr std::string_view kRecordName = "ExportCommand";
  static constexpr auto kFields =
      std::tuple{zem_json::field("command", &Base::command), zem_json::field("args", &Base::args),
                 zem_json::field("protocol", &Base::protocol), zem_json::field("builds", &Base::builds),
                 zem_json::field("builds_setting", &Base::builds_setting)};
};

struct DependencyJson {
  using Base = hk::Dependency;
  static constexpr std::string_view kRecordName = "Dependency";
  static constexpr auto kFields =
      std::tuple{zem_json::field("id", &Base::id, kRequired), zem_json::field("version", &Base::version),
                 zem_json::field("description", &Base::description), zem_json::field("url", &Base::url)};
};

struct DetailedJson {
  using Base = hk::Permission::Detailed;
  static constexpr std::string_view kRecordName = "variant Permission::Detailed";
  static constexpr bool kObjectOnly = true;
  static constexpr auto kFields =
      std::tuple{zem_json::field("id", &Base::id, kRequired), zem_json::field("reason", &Base::reason),
                 zem_json::field("sensitive", &Base::sensitive)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_hook::Capabilities> : zem_circuit::registry_json::CapabilitiesJson {};
template <>
struct zem_json::Describe<zem_hook::ExportCommand> : zem_circuit::registry_json::ExportCommandJson {};
template <>
struct zem_json::Describe<zem_hook::Dependency> : zem_circuit::registry_json::DependencyJson {};
template <>
struct zem_json::Codec<zem_hook::Permission> {
  static bool read(Reader& r, zem_hook::Permission& out) { return zem_circuit::read_permission(r, out); }
};

namespace zem_circuit {
namespace registry_json {

struct HookManifestJson {
  using Base = hk::HookManifest;
  static constexpr std::string_view kRecordName = "HookManifest";
  static constexpr auto kFields = std::tuple{zem_json::field("schema", &Base::schema),
                                             zem_json::field("id", &Base::id),
                                             zem_json::field("name", &Base::name),
                                             zem_json::field("icon", &Base::icon),
                                             zem_json::field("group", &Base::group),
                                             zem_json::field("access", &Base::access),
                                             zem_json::field("summary", &Base::summary),
                                             zem_json::field("request_url", &Base::request_url),
                                             zem_json::field("request_label", &Base::request_label),
                                             zem_json::field("requirements", &Base::requirements),
                                             zem_json::field("version", &Base::version),
                                             zem_json::field("zem", &Base::zem),
                                             zem_json::field("hook_manager", &Base::hook_manager),
                                             zem_json::field("category", &Base::category),
                                             zem_json::field("platforms", &Base::platforms),
                                             zem_json::field("architectures", &Base::architectures),
                                             zem_json::field("dependencies", &Base::dependencies),
                                             zem_json::field("optional_dependencies", &Base::optional_dependencies),
                                             zem_json::field("permissions", &Base::permissions),
                                             zem_json::field("capabilities", &Base::capabilities),
                                             zem_json::field("config_schema", &Base::config_schema),
                                             zem_json::field("export", &Base::export_)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_hook::HookManifest> : zem_circuit::registry_json::HookManifestJson {};

namespace zem_circuit {
namespace registry_json {

struct HookReleaseSummaryJson {
  using Base = HookReleaseSummary;
  static constexpr std::string_view kRecordName = "HookReleaseSummary";
  static constexpr auto kFields = std::tuple{zem_json::field("version", &Base::version, kRequired),
                                             zem_json::field("channel", &Base::channel),
                                             zem_json::field("zem", &Base::zem, kRequired),
                                             zem_json::field("platforms", &Base::platforms, kRequired),
                                             zem_json::field("published_at", &Base::published_at, kRequired),
                                             zem_json::field("yanked", &Base::yanked)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_circuit::HookReleaseSummary> : zem_circuit::registry_json::HookReleaseSummaryJson {};

namespace zem_circuit {
namespace registry_json {

struct HookJson {
  using Base = Hook;
  static constexpr std::string_view kRecordName = "Hook";
  static constexpr auto kFields = std::tuple{zem_json::field("id", &Base::id, kRequired),
                                             zem_json::field("name", &Base::name, kRequired),
                                             zem_json::field("description", &Base::description, kRequired),
                                             zem_json::field("publisher", &Base::publisher, kRequired),
                                             zem_json::field("official", &Base::official),
                                             zem_json::field("category", &Base::category),
                                             zem_json::field("documentation", &Base::documentation),
                                             zem_json::field("latest", &Base::latest),
                                             zem_json::field("release_count", &Base::release_count)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_circuit::Hook> : zem_circuit::registry_json::HookJson {};

namespace zem_circuit {
namespace registry_json {

struct HookPageJson {
  using Base = HookPage;
  static constexpr std::string_view kRecordName = "HookPage";
  static constexpr auto kFields = std::tuple{
      zem_json::field("hooks", &Base::hooks, kRequired), zem_json::field("total", &Base::total, kRequired),
      zem_json::field("page", &Base::page, kRequired), zem_json::field("per_page", &Base::per_page, kRequired)};
};

struct HookReleaseManifestJson {
  using Base = HookReleaseManifest;
  static constexpr std::string_view kRecordName = "HookReleaseManifest";
  static constexpr auto kFields = std::tuple{
      zem_json::field("manifest", &Base::manifest, kRequired), zem_json::field("package", &Base::package, kRequired),
      zem_json::field("notes", &Base::notes), zem_json::field("config_schema", &Base::config_schema)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_circuit::HookReleaseManifest> : zem_circuit::registry_json::HookReleaseManifestJson {};
template <>
struct zem_json::Codec<zem_circuit::HookRelease> {
  static bool read(Reader& r, zem_circuit::HookRelease& out) { return zem_circuit::read_hook_release(r, out); }
};

namespace zem_circuit {
namespace registry_json {

struct HookReleaseListJson {
  std::vector<HookRelease> releases;
  static constexpr std::string_view kRecordName = "R";
  static constexpr auto kFields = std::tuple{zem_json::field("releases", &HookReleaseListJson::releases, kRequired)};
};

}  // namespace registry_json
}  // namespace zem_circuit

template <>
struct zem_json::Describe<zem_hook::Permission::Detailed> : zem_circuit::registry_json::DetailedJson {};
template <>
struct zem_json::Describe<zem_circuit::HookPage> : zem_circuit::registry_json::HookPageJson {};

namespace zem_circuit {

using registry_json::Codec;
using zem_json::Reader;
namespace rj = registry_json;
namespace hk = zem_hook;

// ---------------------------------------------------------------- catalogue

bool read_hook_page(Reader& r, HookPage& out) { return Codec<HookPage>::read(r, out); }
bool visit_hook_list(Reader& r, std::vector<Hook>& out) { return Codec<std::vector<Hook>>::read(r, out); }
bool read_hook(Reader& r, Hook& out) { return Codec<Hook>::read(r, out); }
bool read_hook_release_summary(Reader& r, HookReleaseSummary& out) { return Codec<HookReleaseSummary>::read(r, out); }
bool read_optional_hook_release_summary(Reader& r, std::optional<HookReleaseSummary>& out) {
  return Codec<std::optional<HookReleaseSummary>>::read(r, out);
}
bool read_hook_release_manifest(Reader& r, HookReleaseManifest& out) {
  return Codec<HookReleaseManifest>::read(r, out);
}

bool read_hook_release_summary_content(Reader& r, const HeldPairs& held, HookReleaseSummary& out) {
  return rj::read_content<HookReleaseSummary>(r, held, out);
}

bool read_hook_release(Reader& r, HookRelease& out) {
  return rj::read_release_object(r, "struct HookRelease", out.summary, out.release, read_hook_release_manifest,
                                 read_hook_release_summary_content, rj::is_summary_key);
}

bool visit_hook_release_list(Reader& r, std::vector<HookRelease>& out) {
  return Codec<std::vector<HookRelease>>::read(r, out);
}

bool read_hook_release_list(Reader& r, std::vector<HookRelease>& out) {
  rj::HookReleaseListJson list;
  if (!Codec<rj::HookReleaseListJson>::read(r, list)) return false;
  out = std::move(list.releases);
  return true;
}

// ---------------------------------------------------------------- manifest

bool read_hook_manifest(Reader& r, hk::HookManifest& out) { return Codec<hk::HookManifest>::read(r, out); }
bool read_export_command(Reader& r, hk::ExportCommand& out) { return Codec<hk::ExportCommand>::read(r, out); }
bool read_optional_export_command(Reader& r, std::optional<hk::ExportCommand>& out) {
  return Codec<std::optional<hk::ExportCommand>>::read(r, out);
}
bool visit_dependency_list(Reader& r, std::vector<hk::Dependency>& out) {
  return Codec<std::vector<hk::Dependency>>::read(r, out);
}
bool read_dependency(Reader& r, hk::Dependency& out) { return Codec<hk::Dependency>::read(r, out); }
bool visit_permission_list(Reader& r, std::vector<hk::Permission>& out) {
  return Codec<std::vector<hk::Permission>>::read(r, out);
}

zem_json::ReadResult<hk::Permission> read_permission_detailed_content(std::string_view value_text) {
  Reader sub(value_text);
  hk::Permission::Detailed d;
  if (!Codec<hk::Permission::Detailed>::read(sub, d) || !sub.finish()) return std::unexpected(sub.take_error());
  return hk::Permission::detailed(std::move(d));
}

bool read_permission(Reader& r, hk::Permission& out) {
  int c = r.peek_value();
  if (c == Reader::kEof) return false;
  if (c == '"') {
    std::string id;
    if (!r.read_string(id)) return false;
    out = hk::Permission::plain(std::move(id));
    return true;
  }
  // Buffered whole (its depth counts), then tried as the detailed form.
  std::string text;
  if (!r.skip_value(&text)) return false;
  auto detailed = read_permission_detailed_content(text);
  if (!detailed) return r.fail_here("data did not match any variant of untagged enum Permission");
  out = std::move(*detailed);
  return true;
}

// ---------------------------------------------------------------- schema

bool read_config_schema(Reader& r, hk::ConfigSchema& out) { return Codec<hk::ConfigSchema>::read(r, out); }
bool read_optional_config_schema(Reader& r, std::optional<hk::ConfigSchema>& out) {
  return Codec<std::optional<hk::ConfigSchema>>::read(r, out);
}
bool read_schema_section(Reader& r, hk::Section& out) { return Codec<hk::Section>::read(r, out); }
bool read_schema_field(Reader& r, hk::Field& out) { return Codec<hk::Field>::read(r, out); }
bool read_schema_field_option(Reader& r, hk::FieldOption& out) { return Codec<hk::FieldOption>::read(r, out); }
bool read_schema_field_type_json(Reader& r, hk::FieldType& out) { return rj::FieldTypeCodec::read(r, out); }
bool read_optional_fulfilment(Reader& r, std::optional<hk::Fulfilment>& out) {
  return rj::FulfilmentCodec::read(r, out);
}

// ---------------------------------------------------------------- capabilities

bool read_capabilities(Reader& r, hk::Capabilities& out) { return Codec<hk::Capabilities>::read(r, out); }
bool read_export_capabilities(Reader& r, hk::ExportCapabilities& out) {
  return Codec<hk::ExportCapabilities>::read(r, out);
}
bool read_authentication_capabilities(Reader& r, hk::AuthenticationCapabilities& out) {
  return Codec<hk::AuthenticationCapabilities>::read(r, out);
}
bool read_runtime_capabilities(Reader& r, hk::RuntimeCapabilities& out) {
  return Codec<hk::RuntimeCapabilities>::read(r, out);
}
bool read_publishing_capabilities(Reader& r, hk::PublishingCapabilities& out) {
  return Codec<hk::PublishingCapabilities>::read(r, out);
}
bool visit_publishing_action_list(Reader& r, std::vector<hk::PublishingAction>& out) {
  return Codec<std::vector<hk::PublishingAction>>::read(r, out);
}
bool read_publishing_action(Reader& r, hk::PublishingAction& out) { return Codec<hk::PublishingAction>::read(r, out); }
bool read_publishing_mode_json(Reader& r, hk::PublishingMode& out) { return rj::ModeCodec::read(r, out); }
bool read_editor_contributions(Reader& r, hk::EditorContributions& out) {
  return Codec<hk::EditorContributions>::read(r, out);
}

// ---------------------------------------------------------------- entries

zem_json::ReadResult<HookPage> read_hook_page_stream(zem_json::ByteSource& source) {
  Reader r(source);
  return rj::read_whole<HookPage>(r, read_hook_page);
}
zem_json::ReadResult<HookPage> read_hook_page_slice(std::string_view bytes) {
  Reader r(bytes, Reader::Kind::Bytes);
  return rj::read_whole<HookPage>(r, read_hook_page);
}
zem_json::ReadResult<std::vector<HookRelease>> read_hook_releases_stream(zem_json::ByteSource& source) {
  Reader r(source);
  return rj::read_whole<std::vector<HookRelease>>(r, read_hook_release_list);
}
zem_json::ReadResult<std::vector<HookRelease>> read_hook_releases_slice(std::string_view bytes) {
  Reader r(bytes, Reader::Kind::Bytes);
  return rj::read_whole<std::vector<HookRelease>>(r, read_hook_release_list);
}

// ---------------------------------------------------------------- key lookups

std::optional<int> visit_hook_key(std::string_view key) { return rj::visit_key<Hook>(key); }
std::optional<int> visit_hook_manifest_key(std::string_view key) { return rj::visit_key<hk::HookManifest>(key); }
std::optional<int> visit_export_command_key(std::string_view key) { return rj::visit_key<hk::ExportCommand>(key); }
std::optional<int> visit_dependency_key(std::string_view key) { return rj::visit_key<hk::Dependency>(key); }
std::optional<int> visit_schema_field_key(std::string_view key) { return rj::visit_key<hk::Field>(key); }
std::optional<int> visit_capabilities_key(std::string_view key) { return rj::visit_key<hk::Capabilities>(key); }

zem::Result<hk::FieldType> visit_schema_field_type(std::string_view name) { return hk::field_type_from_name(name); }
zem::Result<hk::Fulfilment> visit_fulfilment_name(std::string_view name) { return hk::fulfilment_from_name(name); }
zem::Result<hk::PublishingMode> visit_publishing_mode_name(std::string_view name) {
  return hk::publishing_mode_from_name(name);
}

// ---------------------------------------------------------------- equality

namespace {

bool fields_equal(const hk::Field& a, const hk::Field& b) {
  bool defaults = a.default_value.has_value() == b.default_value.has_value() &&
                  (!a.default_value || toml_values_equal(*a.default_value, *b.default_value));
  return defaults && a.id == b.id && a.label == b.label && a.type == b.type && a.help == b.help &&
         a.placeholder == b.placeholder && a.required == b.required && a.format == b.format && a.min == b.min &&
         a.max == b.max && a.max_length == b.max_length && a.options == b.options && a.default_from == b.default_from &&
         a.fulfilment == b.fulfilment && a.url == b.url && a.visible_if == b.visible_if;
}

bool sections_equal(const hk::Section& a, const hk::Section& b) {
  if (a.id != b.id || a.title != b.title || a.description != b.description || a.field.size() != b.field.size())
    return false;
  for (std::size_t i = 0; i < a.field.size(); ++i)
    if (!fields_equal(a.field[i], b.field[i])) return false;
  return true;
}

}  // namespace

bool config_schemas_equal(const hk::ConfigSchema& a, const hk::ConfigSchema& b) {
  if (a.section.size() != b.section.size()) return false;
  for (std::size_t i = 0; i < a.section.size(); ++i)
    if (!sections_equal(a.section[i], b.section[i])) return false;
  return true;
}

bool operator==(const HookReleaseManifest& a, const HookReleaseManifest& b) {
  if (a.config_schema.has_value() != b.config_schema.has_value()) return false;
  if (a.config_schema && !config_schemas_equal(*a.config_schema, *b.config_schema)) return false;
  return a.manifest == b.manifest && a.package == b.package && a.notes == b.notes;
}

}  // namespace zem_circuit
