// The Hook manifest `hook.toml`: what a Hook is, what it needs, what its
// exporter program is, and the rules a manifest must meet before the editor
// offers or installs it.
//
// The records are plain values with no tie to any text format: `hook.toml`
// fills them here, and the registry's release records fill the very same
// types from JSON, with the same keys, kinds and defaults. Equality is
// member by member (lists in order, optional values both absent or both
// equal), which is how an installer tells that a package's `hook.toml`
// matches the manifest its release announced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_base/error.hpp"

namespace zem_hook {

// ---------------------------------------------------------------- capabilities

// How a publishing step is carried out; files write the text form.
enum class PublishingMode : std::uint8_t {
  OfficialApi,       // "official-api"
  OfficialCommand,   // "official-command"
  LocalPreparation,  // "local-preparation"
  GuidedAction,      // "guided-action"
  Unsupported,       // "unsupported"
};

// The text form ("official-api").
std::string_view publishing_mode_name(PublishingMode mode);
// The wording shown to the user ("official API", "prepared locally").
std::string_view publishing_mode_label(PublishingMode mode);
// Exact, case-sensitive match of a text form; otherwise
// "unknown variant `{}`, expected one of `official-api`, ...".
zem::Result<PublishingMode> publishing_mode_from_name(std::string_view name);

struct ExportCapabilities {
  std::vector<std::string> targets;
  std::vector<std::string> formats;
  friend bool operator==(const ExportCapabilities&, const ExportCapabilities&) = default;
};

struct AuthenticationCapabilities {
  bool orvo = false;
  bool platform_identity = false;
  bool publishing = false;
  friend bool operator==(const AuthenticationCapabilities&, const AuthenticationCapabilities&) = default;
};

struct RuntimeCapabilities {
  std::vector<std::string> services;
  friend bool operator==(const RuntimeCapabilities&, const RuntimeCapabilities&) = default;
};

// All three keys are required when read.
struct PublishingAction {
  std::string id;
  PublishingMode mode = PublishingMode::OfficialApi;
  std::string description;
  friend bool operator==(const PublishingAction&, const PublishingAction&) = default;
};

struct PublishingCapabilities {
  std::vector<PublishingAction> actions;
  friend bool operator==(const PublishingCapabilities&, const PublishingCapabilities&) = default;
};

struct EditorContributions {
  std::vector<std::string> workspaces;
  std::vector<std::string> panels;
  std::vector<std::string> asset_templates;
  friend bool operator==(const EditorContributions&, const EditorContributions&) = default;
};

// What a Hook offers besides its exporter program.
struct Capabilities {
  ExportCapabilities export_;  // key "export"
  AuthenticationCapabilities authentication;
  RuntimeCapabilities runtime;
  PublishingCapabilities publishing;
  EditorContributions editor;
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// ---------------------------------------------------------------- manifest

// An outside tool the Hook needs or can use; `id` is required when read.
struct Dependency {
  std::string id;
  std::string version;
  std::string description;
  std::optional<std::string> url;
  friend bool operator==(const Dependency&, const Dependency&) = default;
};

// A permission is either its id alone or a detailed entry. The two forms
// never compare equal, even with the same id.
struct Permission {
  struct Detailed {
    std::string id;  // required when read
    std::string reason;
    bool sensitive = false;
    friend bool operator==(const Detailed&, const Detailed&) = default;
  };

  std::variant<std::string, Detailed> value;

  static Permission plain(std::string id) { return Permission{std::move(id)}; }
  static Permission detailed(Detailed d) { return Permission{std::move(d)}; }

  // The id of either form.
  const std::string& id() const;
  bool is_plain() const { return value.index() == 0; }
  friend bool operator==(const Permission&, const Permission&) = default;
};

// The Hook's exporter program. "{target}" in `command` stands for the build
// target (see `export_program_for_target`).
struct ExportCommand {
  std::string command;
  std::vector<std::string> args;
  std::uint32_t protocol = 0;
  std::vector<std::string> builds;
  std::string builds_setting;
  friend bool operator==(const ExportCommand&, const ExportCommand&) = default;
};

// The whole `hook.toml`. No key is required; absent keys keep these values.
struct HookManifest {
  std::uint32_t schema = 0;
  std::string id;
  std::string name;
  std::string icon;
  std::string group;
  std::string access;
  std::string summary;
  std::optional<std::string> request_url;
  std::optional<std::string> request_label;
  std::vector<std::string> requirements;
  std::string version;
  std::string zem;
  std::string hook_manager;
  std::string category;
  std::vector<std::string> platforms;
  std::vector<std::string> architectures;
  std::vector<Dependency> dependencies;
  std::vector<Dependency> optional_dependencies;
  std::vector<Permission> permissions;
  Capabilities capabilities;
  std::optional<std::string> config_schema;
  std::optional<ExportCommand> export_;  // key "export"; none: no exporter
  friend bool operator==(const HookManifest&, const HookManifest&) = default;
};

// ---------------------------------------------------------------- reading

// Reads a manifest text held in memory. Reading checks the form only (kinds
// of values, required keys of nested records); keys it does not know are
// skipped. Errors read "hook.toml: " and the TOML reader's report (line,
// column, the line itself with the value marked, then the message).
zem::Result<HookManifest> parse_hook_manifest(std::string_view text);

// Reads FOLDER/hook.toml. A file that can't be read as UTF-8 text fails with
// "reading {path}: {cause}"; the text is then read as by parse_hook_manifest.
zem::Result<HookManifest> load_hook_manifest(const std::filesystem::path& folder);

// ---------------------------------------------------------------- rules

// The basic rules every manifest meets (id, name, group, access, the export
// command, its protocol and builds, config_schema). The message of the first
// rule that fails; the manifest is never changed.
zem::Result<void> validate_hook_manifest(const HookManifest& manifest);

// The basic rules, then the rules for installing (schema 1, version and
// engine requirement present, known platforms, architectures and
// permissions, "process.spawn" declared by a Hook with an exporter).
zem::Result<void> check_hook_manifest(const HookManifest& manifest);

// Whether a relative path, written with "/" only, stays inside the folder it
// is relative to: not empty, not absolute, no backslash or ":", and no part
// that is empty, "." or "..".
//
// The test is textual: it resolves nothing and follows no link. A caller that
// touches files confines the path again on disk (zem::fs::join_inside and a
// check of what it finds there).
bool is_path_inside(std::string_view path);

// This build's platform name for Hooks.
constexpr std::string_view hook_platform_name() { return "linux-x86_64"; }

// The exporter program's path, relative to the Hook folder: every
// "{target}" in the command replaced by `target`, and ".exe" added for a
// target beginning with "windows" unless already there. A command without
// "{target}" is returned as written.
std::string export_program_for_target(const ExportCommand& command, std::string_view target);

bool has_process_spawn(std::span<const Permission> permissions);
// The first entry, in list order, that is not known; none when all are.
std::optional<Permission> find_unknown_permission(std::span<const Permission> permissions);
std::optional<std::string> find_unknown_architecture(std::span<const std::string> architectures);
std::optional<std::string> find_unknown_build(std::span<const std::string> builds);

// The per-user Hook folder, where installs put Hooks and the registry looks
// for them: zem/hook in the settings folder (XDG_CONFIG_HOME when set and
// not empty, else HOME/.config); none when neither is set.
std::optional<std::filesystem::path> hook_install_dir();

}  // namespace zem_hook
