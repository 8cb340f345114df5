// New projects made from templates, the starter scenes (also used for a new
// scene), the type-name rule of new x scripts and the starter script texts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_resource/project.hpp"

namespace zem_editor {

enum class ProjectTemplate : std::uint8_t { Starter3d, Empty3d, Explorer3d, DiagramStarter, Starter2d, Empty2d };

// What the New Project wizard shows for a template.
struct TemplateInfo {
  ProjectTemplate kind;
  std::string_view symbol;
  std::string_view label;
  std::string_view description;
};

// The six templates, in the wizard's order.
const std::array<TemplateInfo, 6>& project_templates();

struct NewProjectOptions {
  std::string title;  // trimmed before use
  std::uint32_t display_width = 1280;
  std::uint32_t display_height = 720;
  bool physics_enabled = true;
  ProjectTemplate kind = ProjectTemplate::Starter3d;
};

// Fills `folder` (missing or empty; created with its parents) with a
// working game made from the template and returns the project to open.
// A folder holding anything, hidden files included, is refused.
zem::Result<zem_resource::Project> create_project_from_template(const std::filesystem::path& folder,
                                                                const NewProjectOptions& options);

using SceneEntities = std::vector<zem_gamesys::scene_file::EntityData>;

// The 3D Starter scene: camera, sun and a spinning cube.
SceneEntities starter_scene();
// The 3D Explorer scene: a fly camera, the sun and generated hills.
SceneEntities terrain_starter_scene();
// The Diagram Starter scene: camera, sun, a lift cube run by a Diagram and a
// floor.
SceneEntities diagram_starter_scene();

// Gives the record the lavender cube model and scripts/spinner.x, replacing
// any model or script it had.
void add_spinner_components(zem_gamesys::scene_file::EntityData& entity);

// The x type name for a name the user typed: words split at every
// character that is neither a letter nor a digit, each word's first
// character upper-cased (Unicode, possibly several characters), joined;
// "Script" in front when that is empty or starts with a digit 0-9.
std::string script_type_name(std::string_view typed);

// The text of a new script declaring `type_name`.
std::string new_script_text(std::string_view type_name);

// The starter scripts, written as they are.
std::string_view spinner_script_text();
std::string_view free_camera_script_text();

}  // namespace zem_editor
