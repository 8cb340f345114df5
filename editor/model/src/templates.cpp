/*
 * Creates projects from six templates. create_project_from_template makes the project, saves its
 * settings, writes the script or diagram that the chosen kind needs and stores the main scene
 * last. The scene builders only assemble entities in memory and refer to scripts and diagrams by
 * path, so the path constants tie a scene to the file written beside it. Entity ids are set by
 * hand, with the camera at 0, and a builder that gains an entity needs an id its scene does not
 * use yet.
 */
#include "zem_editor_model/templates.hpp"

#include <system_error>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

#include "zem_base/embed.hpp"
#include "zem_base/text.hpp"
#include "zem_diagram/graph.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/terrain.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace gs = zem_gamesys;
using gs::scene_file::EntityData;

ZEM_EMBED_FILE(spinner_x, ZEM_EDITOR_TEMPLATES "/spinner.x")
ZEM_EMBED_FILE(free_camera_x, ZEM_EDITOR_TEMPLATES "/FreeCamera.x")
ZEM_EMBED_FILE(new_script_x, ZEM_EDITOR_TEMPLATES "/new_script.x")

constexpr std::string_view kSpinnerPath = "scripts/spinner.x";
constexpr std::string_view kFreeCameraPath = "scripts/FreeCamera.x";
constexpr std::string_view kPlayerPath = "scripts/player.x";
constexpr std::string_view kLiftPath = "diagrams/lift.zdiagram";
constexpr glm::vec4 kClearColor{0.063f, 0.063f, 0.09f, 1.0f};

// The rotation that turns the -Z forward axis from `eye` toward `target`,
// +Y up.
glm::quat looking_at(glm::vec3 eye, glm::vec3 target) {
  // `eye` and `target` must differ, since a zero vector has no direction, and the view must not
  // run straight up or down, where it is parallel to the up axis and the roll is undefined.
  return glm::quatLookAtRH(glm::normalize(target - eye), glm::vec3(0.0f, 1.0f, 0.0f));
}

EntityData entity(std::uint32_t id, std::string name, glm::vec3 position, glm::vec3 scale = glm::vec3(1.0f)) {
  EntityData e;
  e.id = id;
  e.name = std::move(name);
  e.transform.translation = position;
  e.transform.scale = scale;
  return e;
}

// The view drops 1.8 units over a distance of 7, which is about 14 degrees below the horizontal.
// The rotation is computed from `eye`, so moving the camera means computing it again, as
// terrain_starter_scene does.
EntityData camera_3d() {
  const glm::vec3 eye{0.0f, 2.4f, 7.0f};
  EntityData e = entity(0, "Camera", eye);
  e.transform.rotation = looking_at(eye, {0.0f, 0.6f, 0.0f});
  e.camera = gs::Camera{gs::Perspective{50.0f, 0.05f, 500.0f}, kClearColor, true};
  return e;
}

// The rotation stays at its default. The starter scene's sprites lie at z = 0, 10 units from the
// camera along Z.
EntityData camera_2d() {
  EntityData e = entity(0, "Camera", {0.0f, 0.0f, 10.0f});
  e.camera = gs::Camera{gs::Orthographic{10.0f, -100.0f, 100.0f}, kClearColor, true};
  return e;
}

// The angles are radians: a pitch of -0.9 tips the -Z axis about 52 degrees below the horizon, and
// a yaw of 0.6 swings it about 34 degrees sideways. A directional light is aimed by its rotation,
// so the position at the origin carries no meaning.
EntityData sun() {
  EntityData e = entity(1, "Sun", {0.0f, 0.0f, 0.0f});
  // Yaw, then pitch, then roll, each about the axes the one before left.
  e.transform.rotation = glm::angleAxis(0.6f, glm::vec3(0, 1, 0)) * glm::angleAxis(-0.9f, glm::vec3(1, 0, 0)) *
                         glm::angleAxis(0.0f, glm::vec3(0, 0, 1));
  gs::Light light;
  light.kind = gs::LightKind::Directional;
  light.color = {1.0f, 0.97f, 0.94f};
  light.intensity = 1.0f;
  light.range = 12.0f;
  light.cone_angle = 45.0f;
  light.cast_shadows = true;
  light.cast_rays = false;
  light.cast_volumetric_shadows = false;
  light.shadow_bias = 0.02f;
  light.shadow_strength = 1.0f;
  light.volumetric_shadow_strength = 1.0f;
  light.shadow = gs::LightShadow{};
  light.shadow.technique = gs::ShadowTechnique::Inherit;
  light.shadow.quality = gs::ShadowQuality::High;
  light.shadow.soft = gs::SoftShadow{false, 0.25f, 4};
  e.light = light;
  return e;
}

// Also the base for other shapes: the diagram scene's floor takes this model and replaces the mesh
// and the color, so a change to the remaining settings reaches the floor too.
gs::Model lavender_cube() {
  gs::Model m;
  m.mesh = gs::MeshKind::Cube;
  m.color = {0.76f, 0.66f, 1.0f, 1.0f};
  m.animation_speed = 1.0f;
  m.animation_loop = true;
  m.animation_enabled = true;
  m.unlit = false;
  m.visible = true;
  return m;
}

gs::Script script(std::string_view path) { return gs::Script{std::string(path), {}}; }

gs::Sprite sprite(glm::vec2 size, glm::vec4 color) {
  gs::Sprite s;
  s.size = size;
  s.color = color;
  return s;
}

SceneEntities empty_3d_scene() { return {camera_3d(), sun()}; }

// With sprites centered on their positions, the ground's top edge is at -3 + 0.5 = -2.5 and the
// player's bottom edge at -2 - 0.5 = -2.5, so the square starts out resting on the ground. Moving
// or resizing one means adjusting the other.
SceneEntities starter_2d_scene() {
  EntityData ground = entity(1, "Ground", {0.0f, -3.0f, 0.0f});
  ground.sprite = sprite({16.0f, 1.0f}, {0.3f, 0.26f, 0.42f, 1.0f});
  EntityData player = entity(2, "Player", {0.0f, -2.0f, 0.0f});
  player.sprite = sprite({1.0f, 1.0f}, {0.76f, 0.66f, 1.0f, 1.0f});
  player.script = script(kPlayerPath);
  return {camera_2d(), ground, player};
}

// Control runs from node 1 through node 2 to node 3. Links find their nodes by id and their pins
// by name, so renumbering a node means changing the links with it.
zem_diagram::Graph lift_diagram() {
  using zem_diagram::Link;
  using zem_diagram::Node;
  using zem_diagram::PinRef;
  namespace kinds = zem_diagram::kinds;
  zem_diagram::Graph g;
  Node start{1, kinds::OnStart{}, {0.0f, 0.0f}, {}, {}};
  Node move{2, kinds::MoveOverTime{}, {320.0f, 0.0f}, {}, {}};
  move.inputs.emplace("destination", zem_diagram::Value(glm::vec3(0.0f, 2.5f, 0.0f)));
  move.inputs.emplace("duration", zem_diagram::Value(2.0));
  Node tint{3, kinds::SetTint{}, {640.0f, 80.0f}, {}, {}};
  tint.inputs.emplace("color", zem_diagram::Value(glm::vec4(0.4f, 0.95f, 0.6f, 1.0f)));
  g.nodes = {start, move, tint};
  // The tint changes once the move has finished: Move Over Time's output
  // for that is "completed".
  g.links = {Link{PinRef{1, "then"}, PinRef{2, "exec"}}, Link{PinRef{2, "completed"}, PinRef{3, "exec"}}};
  g.next_id = 3;
  return g;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference may be
// kept. A new template needs a larger array size, an entry here and a case in
// create_project_from_template.
const std::array<TemplateInfo, 6>& project_templates() {
  static const std::array<TemplateInfo, 6> kTemplates = {{
      {ProjectTemplate::Starter3d, "◆", "3D Starter",
       "A camera, a sun and a spinning cube with an x script. The quickest way to start in 3D."},
      {ProjectTemplate::Empty3d, "◇", "Empty 3D", "A camera and a sun. Build everything yourself."},
      {ProjectTemplate::Explorer3d, "⛰", "3D Explorer",
       "Rolling hills and a camera you fly with WASD and the mouse (FreeCamera.x). Great for worlds and levels."},
      {ProjectTemplate::DiagramStarter, "◫", "Diagram Starter",
       "A cube that rises and changes color, built with a Diagram using nodes and wires."},
      {ProjectTemplate::Starter2d, "▣", "2D Starter",
       "A 2D camera, ground, and a player square that moves with the arrow keys."},
      {ProjectTemplate::Empty2d, "□", "Empty 2D", "A 2D (orthographic) camera only."},
  }};
  return kTemplates;
}

// Replaces the entity's model and script. The script is named by path only, so the project must
// also hold a file at kSpinnerPath, which the 3D starter writes from spinner_script_text.
void add_spinner_components(EntityData& entity) {
  entity.model = lavender_cube();
  entity.script = script(kSpinnerPath);
}

SceneEntities starter_scene() {
  EntityData cube = entity(2, "Cube", {0.0f, 0.75f, 0.0f}, glm::vec3(1.2f));
  add_spinner_components(cube);
  return {camera_3d(), sun(), cube};
}

SceneEntities terrain_starter_scene() {
  EntityData camera = camera_3d();
  const glm::vec3 eye{0.0f, 9.0f, 22.0f};
  // Position and rotation are replaced together, because the rotation from camera_3d was aimed
  // from the old position.
  camera.transform.translation = eye;
  camera.transform.rotation = looking_at(eye, {0.0f, 2.0f, 0.0f});
  camera.script = script(kFreeCameraPath);

  EntityData ground = entity(2, "Terrain", {0.0f, -0.5f, 0.0f});
  gs::terrain::Terrain terrain;
  terrain.size = 64.0f;
  terrain.resolution = 129;
  // The grid holds resolution times resolution heights, here 129 * 129 = 16641, so this size has
  // to change along with `resolution`. An odd 129 samples per side leave 128 gaps, which divide 64
  // units into steps of 0.5.
  terrain.heights.assign(129u * 129u, 0.0f);
  terrain.sand = {0.86f, 0.8f, 0.62f, 1.0f};
  terrain.grass = {0.42f, 0.62f, 0.36f, 1.0f};
  terrain.rock = {0.5f, 0.46f, 0.52f, 1.0f};
  terrain.snow = {0.96f, 0.96f, 1.0f, 1.0f};
  terrain.sand_height = -0.6f;
  terrain.snow_height = 7.0f;
  terrain.collide = true;
  // Runs once the size, the resolution and the height grid are set, since it is handed the terrain
  // to fill in.
  gs::terrain::generate_terrain_heights(terrain, 7, 7.0f, 0.55f, 0.0f, 0.0f);
  ground.terrain = std::move(terrain);
  return {camera, sun(), ground};
}

SceneEntities diagram_starter_scene() {
  EntityData lift = entity(2, "Lift", {0.0f, 0.5f, 0.0f});
  lift.model = lavender_cube();
  // The scene stores just the path; the graph itself is the file that the DiagramStarter case
  // writes from lift_diagram.
  lift.diagram = gs::bridge::Diagram{std::string(kLiftPath)};
  EntityData floor = entity(3, "Floor", {0.0f, 0.0f, 0.0f}, {8.0f, 1.0f, 8.0f});
  floor.model = lavender_cube();
  floor.model->mesh = gs::MeshKind::Plane;
  floor.model->color = {0.25f, 0.22f, 0.32f, 1.0f};
  return {camera_3d(), sun(), lift, floor};
}

// Turns typed text into a type name by joining its words, each with its first character in upper
// case: "my cool-script" becomes "MyCoolScript". Text without a letter or digit gives "Script",
// and "2d enemy" gives "Script2dEnemy", since a name must not start with a digit.
std::string script_type_name(std::string_view typed) {
  std::string out;
  bool word_start = true;
  zem::text::for_each_scalar(typed, [&](char32_t cp, std::size_t begin, std::size_t end) {
    // Anything but a letter or digit, an underscore included, is dropped and makes the next
    // character start a word.
    if (!zem::text::is_alphabetic(cp) && !zem::text::is_numeric(cp)) {
      word_start = true;
      return;
    }
    const std::string_view ch = typed.substr(begin, end - begin);
    // Later characters keep their case, so "myHTTPClient" becomes "MyHTTPClient".
    out += word_start ? zem::text::to_upper(ch) : std::string(ch);
    word_start = false;
  });
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(0, "Script");
  return out;
}

// The search runs over the template and not over the output, so a type name that itself contains
// NAME is inserted once and not expanded again.
std::string new_script_text(std::string_view type_name) {
  std::string body(zem::embedded_text(new_script_x()));
  std::string out = fmt::format("# {}: attach this script to an entity in the inspector.\n", type_name);
  // Every NAME of the template stands for the type name.
  for (std::size_t at = 0;;) {
    const std::size_t found = body.find("NAME", at);
    // When no NAME is left, the count is npos and the append copies the rest of the template.
    out.append(body, at, found == std::string::npos ? std::string::npos : found - at);
    if (found == std::string::npos) break;
    out += type_name;
    at = found + 4;
  }
  return out;
}

std::string_view spinner_script_text() { return zem::embedded_text(spinner_x()); }
std::string_view free_camera_script_text() { return zem::embedded_text(free_camera_x()); }

// The steps run in order and the first failure is returned at once; what earlier steps wrote stays
// in the folder.
zem::Result<zem_resource::Project> create_project_from_template(const fs::path& folder,
                                                                const NewProjectOptions& options) {
  std::error_code ec;
  // A missing folder or an empty one is accepted. The link itself is examined, not its target, so
  // a dangling link counts as existing and then fails to list, as does a plain file.
  if (fs::exists(fs::symlink_status(folder, ec))) {
    fs::directory_iterator listing(folder, ec);
    if (ec) return zem::fail(zem::Error(ec.message()));
    if (listing != fs::directory_iterator())
      return zem::fail("{} isn't empty. Pick a new folder name.", folder.string());
  }
  auto project = zem_resource::create_project(folder, zem::text::trim_white_space(options.title));
  if (!project) return project;
  project->config.display.width = options.display_width;
  project->config.display.height = options.display_height;
  project->config.physics.enabled = options.physics_enabled;
  // The options so far changed the config in memory; this save puts them into the project file.
  if (auto saved = zem_resource::save_project_config(project->config, folder / zem_resource::kProjectFileName); !saved)
    return zem::fail(std::move(saved));

  const zem_resource::Resources& files = project->resources;
  auto write = [&](std::string_view path, std::string_view text) { return files.write(path, text); };
  SceneEntities entities;
  // Starts out as success, so the kinds that write no extra file pass the check after the switch.
  zem::Result<void> written;
  switch (options.kind) {
    case ProjectTemplate::Starter3d:
      written = write(kSpinnerPath, spinner_script_text());
      entities = starter_scene();
      break;
    case ProjectTemplate::Empty3d:
      entities = empty_3d_scene();
      break;
    case ProjectTemplate::Explorer3d:
      written = write(kFreeCameraPath, free_camera_script_text());
      entities = terrain_starter_scene();
      break;
    case ProjectTemplate::DiagramStarter:
      written = write(kLiftPath, zem_diagram::write_diagram_json(lift_diagram()));
      entities = diagram_starter_scene();
      break;
    case ProjectTemplate::Starter2d:
      written = write(kPlayerPath, new_script_text("Player"));
      entities = starter_2d_scene();
      break;
    case ProjectTemplate::Empty2d:
      entities = {camera_2d()};
      break;
  }
  // Checked before the scene is stored, so that no main scene is written that refers to a script
  // or diagram whose write failed.
  if (!written) return zem::fail(std::move(written));
  gs::scene_file::SceneFile scene;
  scene.version = 1;
  scene.entities = std::move(entities);
  if (auto saved = write(project->config.project.main_scene, gs::scene_file::write_scene_file(scene)); !saved)
    return zem::fail(std::move(saved));
  return project;
}

}  // namespace zem_editor
