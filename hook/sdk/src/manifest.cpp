// Reading `hook.toml` into the manifest records.
#include "zem_hook/manifest.hpp"

#include <array>

#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"
#include "zem_toml/read.hpp"

#include "toml_enum.hpp"

namespace zem_hook {
namespace {

constexpr std::array<std::string_view, 5> kModeNames = {"official-api", "official-command", "local-preparation",
                                                        "guided-action", "unsupported"};
constexpr std::array<std::string_view, 5> kModeLabels = {"official API", "official tool", "prepared locally",
                                                         "you finish it on the platform's site", "not supported"};

}  // namespace

std::string_view publishing_mode_name(PublishingMode mode) { return kModeNames[static_cast<std::size_t>(mode)]; }
std::string_view publishing_mode_label(PublishingMode mode) { return kModeLabels[static_cast<std::size_t>(mode)]; }

zem::Result<PublishingMode> publishing_mode_from_name(std::string_view name) {
  return detail::enum_from_name<PublishingMode>(name, kModeNames);
}

const std::string& Permission::id() const {
  if (const auto* d = std::get_if<Detailed>(&value)) return d->id;
  return std::get<std::string>(value);
}

}  // namespace zem_hook

// Readers for the values that are not records: a publishing mode by name and
// a permission in either of its forms.
namespace zem_toml {

template <>
struct Reader<zem_hook::PublishingMode> {
  static Read<zem_hook::PublishingMode> read(const Value& v) {
    return zem_hook::detail::read_enum<zem_hook::PublishingMode>(v, zem_hook::kModeNames);
  }
};

template <>
struct Reader<zem_hook::Permission> {
  static Read<zem_hook::Permission> read(const Value& v);
};

}  // namespace zem_toml

namespace zem_hook {

using zem_toml::Record;
using zem_toml::UnknownKeys;

// The records' keys in declared order. They live in this namespace so that
// the typed reader finds them by argument-dependent lookup. Keys a record
// does not name are skipped unread, whatever they hold.

static const Record<ExportCapabilities>& record_of(std::type_identity<ExportCapabilities>) {
  static const auto r = Record<ExportCapabilities>("ExportCapabilities")
                            .field("targets", &ExportCapabilities::targets)
                            .field("formats", &ExportCapabilities::formats)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct ExportCapabilities with 2 elements");
  return r;
}

static const Record<AuthenticationCapabilities>& record_of(std::type_identity<AuthenticationCapabilities>) {
  static const auto r = Record<AuthenticationCapabilities>("AuthenticationCapabilities")
                            .field("orvo", &AuthenticationCapabilities::orvo)
                            .field("platform_identity", &AuthenticationCapabilities::platform_identity)
                            .field("publishing", &AuthenticationCapabilities::publishing)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct AuthenticationCapabilities with 3 elements");
  return r;
}

static const Record<RuntimeCapabilities>& record_of(std::type_identity<RuntimeCapabilities>) {
  static const auto r = Record<RuntimeCapabilities>("RuntimeCapabilities")
                            .field("services", &RuntimeCapabilities::services)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct RuntimeCapabilities with 1 element");
  return r;
}

static const Record<PublishingAction>& record_of(std::type_identity<PublishingAction>) {
  static const auto r = Record<PublishingAction>("PublishingAction")
                            .field("id", &PublishingAction::id, true)
                            .field("mode", &PublishingAction::mode, true)
                            .field("description", &PublishingAction::description, true)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct PublishingAction with 3 elements");
  return r;
}

static const Record<PublishingCapabilities>& record_of(std::type_identity<PublishingCapabilities>) {
  static const auto r = Record<PublishingCapabilities>("PublishingCapabilities")
                            .field("actions", &PublishingCapabilities::actions)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct PublishingCapabilities with 1 element");
  return r;
}

static const Record<EditorContributions>& record_of(std::type_identity<EditorContributions>) {
  static const auto r = Record<EditorContributions>("EditorContributions")
                            .field("workspaces", &EditorContributions::workspaces)
                            .field("panels", &EditorContributions::panels)
                            .field("asset_templates", &EditorContributions::asset_templates)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct EditorContributions with 3 elements");
  return r;
}

static const Record<Capabilities>& record_of(std::type_identity<Capabilities>) {
  static const auto r = Record<Capabilities>("Capabilities")
                            .field("export", &Capabilities::export_)
                            .field("authentication", &Capabilities::authentication)
                            .field("runtime", &Capabilities::runtime)
                            .field("publishing", &Capabilities::publishing)
                            .field("editor", &Capabilities::editor)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct Capabilities with 5 elements");
  return r;
}

static const Record<Dependency>& record_of(std::type_identity<Dependency>) {
  static const auto r = Record<Dependency>("Dependency")
                            .field("id", &Dependency::id, true)
                            .field("version", &Dependency::version)
                            .field("description", &Dependency::description)
                            .field("url", &Dependency::url)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct Dependency with 4 elements");
  return r;
}

// Tables only: a detailed permission has no array form.
static const Record<Permission::Detailed>& detailed_record() {
  static const auto r = Record<Permission::Detailed>("Detailed")
                            .field("id", &Permission::Detailed::id, true)
                            .field("reason", &Permission::Detailed::reason)
                            .field("sensitive", &Permission::Detailed::sensitive)
                            .unknown_keys(UnknownKeys::Skip);
  return r;
}

static const Record<ExportCommand>& record_of(std::type_identity<ExportCommand>) {
  static const auto r = Record<ExportCommand>("ExportCommand")
                            .field("command", &ExportCommand::command)
                            .field("args", &ExportCommand::args)
                            .field("protocol", &ExportCommand::protocol)
                            .field("builds", &ExportCommand::builds)
                            .field("builds_setting", &ExportCommand::builds_setting)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct ExportCommand with 5 elements");
  return r;
}

static const Record<HookManifest>& record_of(std::type_identity<HookManifest>) {
  static const auto r = Record<HookManifest>("HookManifest")
                            .field("schema", &HookManifest::schema)
                            .field("id", &HookManifest::id)
                            .field("name", &HookManifest::name)
                            .field("icon", &HookManifest::icon)
                            .field("group", &HookManifest::group)
                            .field("access", &HookManifest::access)
                            .field("summary", &HookManifest::summary)
                            .field("request_url", &HookManifest::request_url)
                            .field("request_label", &HookManifest::request_label)
                            .field("requirements", &HookManifest::requirements)
                            .field("version", &HookManifest::version)
                            .field("zem", &HookManifest::zem)
                            .field("hook_manager", &HookManifest::hook_manager)
                            .field("category", &HookManifest::category)
                            .field("platforms", &HookManifest::platforms)
                            .field("architectures", &HookManifest::architectures)
                            .field("dependencies", &HookManifest::dependencies)
                            .field("optional_dependencies", &HookManifest::optional_dependencies)
                            .field("permissions", &HookManifest::permissions)
                            .field("capabilities", &HookManifest::capabilities)
                            .field("config_schema", &HookManifest::config_schema)
                            .field("export", &HookManifest::export_)
                            .unknown_keys(UnknownKeys::Skip)
                            .positional("struct HookManifest with 22 elements");
  return r;
}

zem::Result<HookManifest> parse_hook_manifest(std::string_view text) {
  auto doc = zem_toml::parse(text);
  if (!doc) return std::unexpected(doc.error().to_error(text).context("hook.toml"));
  auto manifest = zem_toml::read<HookManifest>(doc->root);
  if (!manifest) return std::unexpected(manifest.error().to_error(doc->text).context("hook.toml"));
  return std::move(*manifest);
}

zem::Result<HookManifest> load_hook_manifest(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "hook.toml";
  auto text = zem::fs::read_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (zem::text::invalid_utf8_at(*text))
    return std::unexpected(zem::Error("stream did not contain valid UTF-8").context("reading " + path.string()));
  return parse_hook_manifest(*text);
}

}  // namespace zem_hook

namespace zem_toml {

// A string is the plain form; a table that reads as a detailed entry is the
// other; why a table did not fit is not reported.
Read<zem_hook::Permission> Reader<zem_hook::Permission>::read(const Value& v) {
  if (const std::string* s = v.string()) return zem_hook::Permission::plain(*s);
  if (v.table()) {
    if (auto d = zem_hook::detailed_record().read(v)) return zem_hook::Permission::detailed(std::move(*d));
  }
  return std::unexpected(TomlError("data did not match any variant of untagged enum Permission", v.span()));
}

}  // namespace zem_toml

namespace zem_hook {

std::optional<std::filesystem::path> hook_install_dir() {
  auto dir = zem::fs::settings_dir();
  if (!dir) return std::nullopt;
  return *dir / "hook";
}

}  // namespace zem_hook
