// The project file `zem.project` (TOML) and the project folder around it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_resource/resources.hpp"

namespace zem_resource {

enum class RequirementPhase { Open, Editor, Run, Multiplayer, Export, Optional };

// The member initialisers are the defaults a missing key or record takes.
struct ProjectSection {
  std::string title = "Untitled";
  std::string version = "0.0.1";
  std::string main_scene = "main.zscene";
  friend bool operator==(const ProjectSection&, const ProjectSection&) = default;
};

struct DisplaySection {
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  bool vsync = true;
  bool fullscreen = false;
  friend bool operator==(const DisplaySection&, const DisplaySection&) = default;
};

struct PhysicsSection {
  bool enabled = true;
  std::array<float, 3> gravity{0.0f, -9.81f, 0.0f};
  std::uint32_t rate = 60;
  friend bool operator==(const PhysicsSection&, const PhysicsSection&) = default;
};

struct OrvoSection {
  bool enabled = true;
  bool friendly = true;
  friend bool operator==(const OrvoSection&, const OrvoSection&) = default;
};

struct McpSection {
  bool enabled = true;
  bool auto_start = true;
  friend bool operator==(const McpSection&, const McpSection&) = default;
};

struct EngineRequirement {
  std::optional<std::string> version;
  friend bool operator==(const EngineRequirement&, const EngineRequirement&) = default;
};

struct ProjectRequirement {
  std::string id;
  std::optional<std::string> version;
  bool required = false;
  RequirementPhase phase = RequirementPhase::Open;
  friend bool operator==(const ProjectRequirement&, const ProjectRequirement&) = default;
};

struct ProjectRequirements {
  EngineRequirement engine;
  std::vector<ProjectRequirement> modules;
  std::vector<ProjectRequirement> circuits;
  std::vector<ProjectRequirement> hooks;
  friend bool operator==(const ProjectRequirements&, const ProjectRequirements&) = default;
};

struct ProjectConfig {
  ProjectSection project;
  DisplaySection display;
  PhysicsSection physics;
  OrvoSection orvo;
  McpSection mcp;
  ProjectRequirements requirements;
  friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

ProjectSection default_project_section();

// Reads a project file: "reading {}" when it can't be read or isn't UTF-8,
// "parsing {}" over the TOML report when its text breaks a rule.
zem::Result<ProjectConfig> load_project_config(const std::filesystem::path& path);
// The same reading rules on text held in memory (the player reads the
// `zem.project` entry of a pack); the error is the TOML report alone.
zem::Result<ProjectConfig> project_config_from_toml(std::string_view text);
// The file's text in its fixed layout.
std::string project_config_to_toml(const ProjectConfig& config);
// Writes the text atomically; "writing {}" on failure.
zem::Result<void> save_project_config(const ProjectConfig& config, const std::filesystem::path& path);

// A project folder's files with its configuration.
struct Project {
  Resources resources;
  ProjectConfig config;
};

// A folder (its zem.project) or the path of a project file.
zem::Result<Project> load_project(const std::filesystem::path& path);
// Creates the folder and writes a default zem.project with this title.
zem::Result<Project> create_project(const std::filesystem::path& folder, std::string_view title);
zem::Result<void> save_project(const Project& project);

// The game inside a loaded pack: read-only Resources rooted at "/game" over
// the pack, and the configuration read from its zem.project.
zem::Result<Project> parse_project_bytes(GamePack pack);

}  // namespace zem_resource
