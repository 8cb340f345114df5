// The rules a Hook manifest must meet, and the paths it names.
#include <algorithm>
#include <array>

#include "zem_base/text.hpp"
#include "zem_hook/manifest.hpp"

namespace zem_hook {
namespace {

// Decides whether a manifest that has been read is acceptable, in two levels:
// validate_hook_manifest tests the basics, and check_hook_manifest runs it first and then adds the
// schema number, versions, platforms, architectures and permissions. Both stop at the first
// problem and return it as an error. Names are compared exactly with the fixed lists below, so
// "Linux" does not match "linux". The path test and the lookups for unknown names can also be
// called by themselves, and export_program_for_target turns an export command into the program
// path for one target.
constexpr std::array<std::string_view, 4> kGroups = {"desktop", "web", "mobile", "console"};
constexpr std::array<std::string_view, 3> kAccess = {"open", "request", "planned"};
constexpr std::array<std::string_view, 3> kBuilds = {"mac", "linux", "windows"};
constexpr std::array<std::string_view, 3> kPlatforms = {"linux", "macos", "windows"};
constexpr std::array<std::string_view, 2> kArchitectures = {"x86_64", "aarch64"};
constexpr std::array<std::string_view, 6> kPermissions = {"editor.ui",     "project.read",   "project.write",
                                                          "process.spawn", "network.client", "credentials.platform"};

template <std::size_t N>
bool known(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Reports the first offender in the order the manifest lists them. An empty list has none and
// passes, so a caller that needs at least one entry tests for that itself.
template <std::size_t N>
std::optional<std::string> first_unknown(std::span<const std::string> names,
                                         const std::array<std::string_view, N>& allowed) {
  for (const std::string& n : names)
    if (!known(allowed, n)) return n;
  return std::nullopt;
}

// Lowercase ASCII letters, digits, "-" and "_", at least one. Any byte
// outside ASCII belongs to a character that is not allowed.
bool valid_hook_id(std::string_view id) {
  // all_of is true for an empty range, so the empty id has to be refused separately.
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; });
}

bool blank(std::string_view s) { return zem::text::trim_white_space(s).empty(); }

}  // namespace

zem::Result<void> validate_hook_manifest(const HookManifest& m) {
  if (!valid_hook_id(m.id)) return zem::fail("Hook id must contain lowercase letters, digits, '-' or '_'");
  if (blank(m.name)) return zem::fail("Hook name is required");
  if (!known(kGroups, m.group)) return zem::fail("unknown Hook group `{}`", m.group);
  if (!known(kAccess, m.access)) return zem::fail("unknown Hook access `{}`", m.access);
  // The exporter is optional; its rules apply only when the manifest has one.
  if (m.export_) {
    if (!is_path_inside(m.export_->command))
      return zem::fail("a Hook's export command must be a program inside its folder");
    // Protocols 0 and 1 both pass.
    if (m.export_->protocol > 1) return zem::fail("Hook protocol {} needs a newer Zem", m.export_->protocol);
    if (auto build = find_unknown_build(m.export_->builds)) return zem::fail("unknown Zem build `{}`", *build);
  }
  if (m.config_schema && !is_path_inside(*m.config_schema))
    return zem::fail("config_schema must be a file inside the Hook");
  return {};
}

zem::Result<void> check_hook_manifest(const HookManifest& m) {
  if (auto basic = validate_hook_manifest(m); !basic) return basic;
  if (m.schema != 1) return zem::fail("unsupported Hook manifest schema {}", m.schema);
  if (blank(m.version) || blank(m.zem)) return zem::fail("Hook version and Zem compatibility are required");
  // Needed because an empty list would pass the lookup on the next line. An empty architecture
  // list, by contrast, is accepted.
  if (m.platforms.empty()) return zem::fail("Hook must declare at least one platform");
  if (auto p = first_unknown(m.platforms, kPlatforms)) return zem::fail("unknown Hook platform `{}`", *p);
  if (auto a = find_unknown_architecture(m.architectures)) return zem::fail("unknown Hook architecture `{}`", *a);
  if (auto p = find_unknown_permission(m.permissions)) return zem::fail("unknown Hook permission `{}`", p->id());
  // Either form of the permission counts, since has_process_spawn compares ids.
  if (m.export_ && !has_process_spawn(m.permissions))
    return zem::fail("a Hook with an exporter must declare the process.spawn permission");
  return {};
}

bool is_path_inside(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // Refuses Windows separators and drive prefixes on every platform, so "bin\run" and "C:run" fail
  // even where those characters are legal in file names.
  if (path.find_first_of("\\:") != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view part = slash == std::string_view::npos ? path.substr(start) : path.substr(start, slash - start);
    // An empty part comes from a doubled or trailing slash, so "bin//run" and "bin/" fail too. For
    // "bin/../run" the first round accepts "bin" and the second stops at "..".
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string export_program_for_target(const ExportCommand& command, std::string_view target) {
  constexpr std::string_view kPlaceholder = "{target}";
  const std::string& c = command.command;
  // A command without the placeholder is returned as written, and no ".exe" is added to it even
  // for a Windows target.
  if (c.find(kPlaceholder) == std::string::npos) return c;
  std::string out;
  std::size_t at = 0;
  // The search resumes after the placeholder in the original command, so text coming from target
  // is never expanded again.
  for (std::size_t hit; (hit = c.find(kPlaceholder, at)) != std::string::npos; at = hit + kPlaceholder.size()) {
    out.append(c, at, hit - at);
    out += target;
  }
  out.append(c, at);
  // With target "windows-x64", "bin/{target}/run" becomes "bin/windows-x64/run.exe".
  if (target.starts_with("windows") && !out.ends_with(".exe")) out += ".exe";
  return out;
}

bool has_process_spawn(std::span<const Permission> permissions) {
  return std::any_of(permissions.begin(), permissions.end(),
                     [](const Permission& p) { return p.id() == "process.spawn"; });
}

// Returns a copy, so the result does not depend on the manifest staying alive.
std::optional<Permission> find_unknown_permission(std::span<const Permission> permissions) {
  for (const Permission& p : permissions)
    if (!known(kPermissions, p.id())) return p;
  return std::nullopt;
}

std::optional<std::string> find_unknown_architecture(std::span<const std::string> architectures) {
  return first_unknown(architectures, kArchitectures);
}

std::optional<std::string> find_unknown_build(std::span<const std::string> builds) {
  return first_unknown(builds, kBuilds);
}

}  // namespace zem_hook
