/*
 * Turns the project file's TOML into a ProjectConfig and back, and pairs that config with the
 * Resources its game files are read from. Reading is driven by the Describe tables, which tie keys
 * to members, while project_config_to_toml writes its keys by hand, so a key added or renamed in
 * one must be changed in the other. A project opens from a folder, from the project file itself or
 * from a GamePack, and in each case the text is checked as UTF-8 before it is parsed. Saving
 * builds the whole text first and then hands it to a single write.
 */
#include "zem_resource/project.hpp"

#include <fmt/format.h>

#include "file.hpp"
#include "zem_base/fs.hpp"
#include "zem_resource/text.hpp"
#include "zem_toml/described.hpp"
#include "zem_toml/read.hpp"
#include "zem_toml/write.hpp"

// ---- the format's records: keys and members ----

namespace zem_resource {
// zem.project's tables are read by key only.
struct TableOnly {
  static constexpr bool kObjectOnly = true;
};
}  // namespace zem_resource

template <>
struct zem_json::Describe<zem_resource::ProjectSection> : zem_resource::TableOnly {
  using R = zem_resource::ProjectSection;
  static constexpr std::string_view kRecordName = "ProjectSection";
  static constexpr auto kFields =
      std::tuple{field("title", &R::title), field("version", &R::version), field("main_scene", &R::main_scene)};
};

template <>
struct zem_json::Describe<zem_resource::DisplaySection> : zem_resource::TableOnly {
  using R = zem_resource::DisplaySection;
  static constexpr std::string_view kRecordName = "DisplaySection";
  static constexpr auto kFields = std::tuple{field("width", &R::width), field("height", &R::height),
                                             field("vsync", &R::vsync), field("fullscreen", &R::fullscreen)};
};

template <>
struct zem_json::Describe<zem_resource::PhysicsSection> : zem_resource::TableOnly {
  using R = zem_resource::PhysicsSection;
  static constexpr std::string_view kRecordName = "PhysicsSection";
  static constexpr auto kFields =
      std::tuple{field("enabled", &R::enabled), field("gravity", &R::gravity), field("rate", &R::rate)};
};

template <>
struct zem_json::Describe<zem_resource::OrvoSection> : zem_resource::TableOnly {
  using R = zem_resource::OrvoSection;
  static constexpr std::string_view kRecordName = "OrvoSection";
  static constexpr auto kFields = std::tuple{field("enabled", &R::enabled), field("friendly", &R::friendly)};
};

template <>
struct zem_json::Describe<zem_resource::McpSection> : zem_resource::TableOnly {
  using R = zem_resource::McpSection;
  static constexpr std::string_view kRecordName = "McpSection";
  static constexpr auto kFields = std::tuple{field("enabled", &R::enabled), field("auto_start", &R::auto_start)};
};

template <>
struct zem_json::Describe<zem_resource::EngineRequirement> : zem_resource::TableOnly {
  using R = zem_resource::EngineRequirement;
  static constexpr std::string_view kRecordName = "EngineRequirement";
  static constexpr auto kFields = std::tuple{field("version", &R::version)};
};

template <>
struct zem_json::Describe<zem_resource::ProjectRequirement> : zem_resource::TableOnly {
  using R = zem_resource::ProjectRequirement;
  static constexpr std::string_view kRecordName = "ProjectRequirement";
  static constexpr auto kFields = std::tuple{field("id", &R::id), field("version", &R::version),
                                             field("required", &R::required), field("phase", &R::phase)};
};

template <>
struct zem_json::Describe<zem_resource::ProjectRequirements> : zem_resource::TableOnly {
  using R = zem_resource::ProjectRequirements;
  static constexpr std::string_view kRecordName = "ProjectRequirements";
  static constexpr auto kFields = std::tuple{field("engine", &R::engine), field("modules", &R::modules),
                                             field("circuits", &R::circuits), field("hooks", &R::hooks)};
};

template <>
struct zem_json::Describe<zem_resource::ProjectConfig> : zem_resource::TableOnly {
  using R = zem_resource::ProjectConfig;
  static constexpr std::string_view kRecordName = "ProjectConfig";
  static constexpr auto kFields =
      std::tuple{field("project", &R::project), field("display", &R::display), field("physics", &R::physics),
                 field("orvo", &R::orvo),       field("mcp", &R::mcp),         field("requirements", &R::requirements)};
};

namespace zem_resource {

// The array is static because the returned span still points into it after the call ends.
// phase_name searches the same table, so a new phase needs a row here or it is saved as "open".
std::span<const zem_toml::Variant<RequirementPhase>> variants_of(std::type_identity<RequirementPhase>) {
  static const zem_toml::Variant<RequirementPhase> v[] = {
      {"open", RequirementPhase::Open},     {"editor", RequirementPhase::Editor},
      {"run", RequirementPhase::Run},       {"multiplayer", RequirementPhase::Multiplayer},
      {"export", RequirementPhase::Export}, {"optional", RequirementPhase::Optional},
  };
  return v;
}

ProjectSection default_project_section() { return ProjectSection{}; }

// ---- reading ----

zem::Result<ProjectConfig> project_config_from_toml(std::string_view text) {
  return zem_toml::read_document<ProjectConfig>(text);
}

zem::Result<ProjectConfig> load_project_config(const std::filesystem::path& path) {
  auto bytes = file::read_regular(path);
  if (!bytes) return zem::fail(std::move(bytes), fmt::format("reading {}", path.string()));
  // chars is a view into *bytes, so bytes must stay alive until parsing is done.
  std::string_view chars = text::as_chars(*bytes);
  // The test is for the presence of an offset, not its value, so a bad first byte, reported at
  // offset 0, is refused too. Checking here makes bad encoding a reading error rather than a
  // parsing one.
  if (text::invalid_utf8_at(chars))
    return std::unexpected(
        zem::Error("stream did not contain valid UTF-8").context(fmt::format("reading {}", path.string())));
  auto config = project_config_from_toml(chars);
  if (!config) return zem::fail(std::move(config), fmt::format("parsing {}", path.string()));
  return config;
}

// ---- writing ----

namespace {

std::string_view phase_name(RequirementPhase p) {
  for (const auto& v : variants_of(std::type_identity<RequirementPhase>{}))
    if (v.value == p) return v.name;
  return "open";
}

// The value goes in as it stands, so callers must pass finished TOML: strings through
// zem_toml::quote, booleans through boolean, numbers already formatted.
void line(std::string& out, std::string_view key, std::string_view value) {
  out += fmt::format("{} = {}\n", key, value);
}
std::string_view boolean(bool b) { return b ? "true" : "false"; }

// Writes nothing for an empty list; project_config_to_toml has by then written that key as an
// empty array. Each entry repeats the double-bracket header, which in TOML appends one more table
// to the list, so the order of entries is kept.
void requirement_entries(std::string& out, std::string_view list, const std::vector<ProjectRequirement>& entries) {
  for (const ProjectRequirement& r : entries) {
    out += fmt::format("\n[[requirements.{}]]\n", list);
    line(out, "id", zem_toml::quote(r.id));
    // TOML has no null, so an unset version is shown by leaving the key out.
    if (r.version) line(out, "version", zem_toml::quote(*r.version));
    line(out, "required", boolean(r.required));
    line(out, "phase", zem_toml::quote(phase_name(r.phase)));
  }
}

}  // namespace

std::string project_config_to_toml(const ProjectConfig& c) {
  using zem_toml::format_float;
  using zem_toml::quote;
  std::string out;
  out += "[project]\n";
  line(out, "title", quote(c.project.title));
  line(out, "version", quote(c.project.version));
  line(out, "main_scene", quote(c.project.main_scene));

  out += "\n[display]\n";
  line(out, "width", fmt::format("{}", c.display.width));
  line(out, "height", fmt::format("{}", c.display.height));
  line(out, "vsync", boolean(c.display.vsync));
  line(out, "fullscreen", boolean(c.display.fullscreen));

  out += "\n[physics]\n";
  line(out, "enabled", boolean(c.physics.enabled));
  out += "gravity = [\n";
  for (float g : c.physics.gravity) out += fmt::format("    {},\n", format_float(g));
  out += "]\n";
  line(out, "rate", fmt::format("{}", c.physics.rate));

  out += "\n[orvo]\n";
  line(out, "enabled", boolean(c.orvo.enabled));
  line(out, "friendly", boolean(c.orvo.friendly));

  out += "\n[mcp]\n";
  line(out, "enabled", boolean(c.mcp.enabled));
  line(out, "auto_start", boolean(c.mcp.auto_start));

  const ProjectRequirements& req = c.requirements;
  // Empty lists are written inline here; lists with entries become entry tables below.
  std::string empty_lists;
  // Plain keys of [requirements] have to come before [requirements.engine], since a TOML key
  // belongs to the latest header above it. A list must not appear in both forms either: TOML
  // forbids adding [[...]] entries to an inline array. With one hook and nothing else, this writes
  // modules and circuits as [], and the hook follows as a [[requirements.hooks]] table.
  if (req.modules.empty()) line(empty_lists, "modules", "[]");
  if (req.circuits.empty()) line(empty_lists, "circuits", "[]");
  if (req.hooks.empty()) line(empty_lists, "hooks", "[]");
  // When all three lists have entries the header is left out, as [requirements.engine] creates its
  // parent table implicitly.
  if (!empty_lists.empty()) out += "\n[requirements]\n" + empty_lists;

  out += "\n[requirements.engine]\n";
  if (req.engine.version) line(out, "version", quote(*req.engine.version));

  requirement_entries(out, "modules", req.modules);
  requirement_entries(out, "circuits", req.circuits);
  requirement_entries(out, "hooks", req.hooks);
  return out;
}

zem::Result<void> save_project_config(const ProjectConfig& config, const std::filesystem::path& path) {
  if (auto r = zem::fs::write_atomic(path, project_config_to_toml(config)); !r)
    return std::unexpected(zem::Error(r.error().message()).context(fmt::format("writing {}", path.string())));
  return {};
}

// ---- projects ----

zem::Result<Project> load_project(const std::filesystem::path& path) {
  std::error_code ec;
  // The path may name the folder or the project file. With the error_code overload a missing path
  // gives false instead of throwing, so it is taken as a file and load_project_config reports the
  // failure.
  std::filesystem::path file = std::filesystem::is_directory(path, ec) ? path / kProjectFileName : path;
  // An empty path is not a directory, stays empty and is refused here, whereas "/" is a directory
  // and becomes the project file directly under it.
  if (file.empty() || file == file.root_path()) return zem::fail("project path has no folder");
  auto config = load_project_config(file);
  if (!config) return zem::fail(std::move(config));
  // The folder holding the file becomes the resource root. A bare file name has an empty parent,
  // the case that files_with_extension handles by walking ".".
  return Project{Resources(file.parent_path()), std::move(*config)};
}

zem::Result<Project> create_project(const std::filesystem::path& folder, std::string_view title) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return zem::fail("{}", ec.message());
  ProjectConfig config;
  // Only the title is set; the other values are the defaults of ProjectConfig. They are saved
  // before the project is returned, so memory and file start out alike.
  config.project.title = std::string(title);
  if (auto r = save_project_config(config, folder / kProjectFileName); !r) return zem::fail(std::move(r));
  return Project{Resources(folder), std::move(config)};
}

zem::Result<void> save_project(const Project& project) {
  return save_project_config(project.config, project.resources.root() / kProjectFileName);
}

}  // namespace zem_resource

namespace zem_resource {

zem::Result<Project> parse_project_bytes(GamePack pack) {
  // With a pack present, read_text answers from its entries alone, so "/game" only names the root
  // and is not opened here.
  Resources resources("/game", std::make_shared<const GamePack>(std::move(pack)));
  auto text = resources.read_text(kProjectFileName);
  if (!text) return zem::fail(std::move(text.error()));
  auto config = project_config_from_toml(*text);
  if (!config) return zem::fail(std::move(config.error()).context("parsing zem.project"));
  return Project{std::move(resources), std::move(*config)};
}

}  // namespace zem_resource
