/*
 * Builds the menu for playing and authoring cinematics, and the scene edits behind it. A cinematic
 * is an ordinary object marked by a JSON entry in its ExtraData, and its shots are camera objects
 * below it marked by another key, so listing and counting are searches through the world. Edits
 * create objects, fill in default settings from the project's circuits and place the camera to
 * match the scene view. Playback is requested by queueing commands on the CinematicControl
 * resource.
 */
#include "zem_editor_scene_view/cinematic_tools.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <glm/gtc/quaternion.hpp>

#include "zem_base/text.hpp"
#include "zem_circuit/settings.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_scene_view/gizmos.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::scene_file::ExtraData;

namespace {

// These strings serve both as ExtraData keys on objects and as the component ids looked up for
// default settings, so the two uses must stay the same.
constexpr std::string_view kCinematicKey = "cinematic";
constexpr std::string_view kShotKey = "cinematic_shot";
constexpr std::string_view kCinematicsCircuit = "zem.cinematics";

Rgba muted(bool light) { return theme_colour(ColourRole::CaptionText, light); }

void muted_label(std::string_view text, float size) {
  zem_gui::RichText rich;
  rich.append(text, text_format(zem_gui::Family::Proportional, size, muted(theme_is_light())));
  zem_gui::rich_label(rich, false);
}

bool holds_key(const World& world, Entity e, std::string_view key) {
  const auto extra = world.get<ExtraData>(e);
  return extra && extra->entries.contains(key);
}

// The object's ExtraData with `key` set to the value.
void put_extra(World& world, Entity e, std::string_view key, zem_json::Object value) {
  // Works on a copy of the whole component, so entries under other keys survive. An existing value
  // under this key is replaced as a whole, not merged.
  ExtraData extra = world.get_cloned<ExtraData>(e).value_or(ExtraData{});
  extra.entries.insert_or_assign(std::string(key), zem_json::Value(std::move(value)));
  (void)world.insert(e, std::move(extra));
}

// A button that may be disabled, with a tooltip shown over it either way.
bool menu_button(const char* label, bool enabled, std::string_view tooltip) {
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(label);
  if (!enabled) ImGui::EndDisabled();
  // A disabled item does not count as hovered by default; the flag lets the tooltip explain a
  // button that cannot be pressed.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%.*s", int(tooltip.size()), tooltip.data());
  return clicked && enabled;
}

}  // namespace

void cinematic_toolbar(std::optional<std::string_view> playing, EditorState& state, const EditorView& view) {
  // An empty item that gives the menu a minimum width.
  ImGui::Dummy(ImVec2(230.0f, 0.0f));
  if (playing) {
    muted_label(fmt::format("Playing {}", *playing), 11.0f);
    if (ImGui::Button(zem_gui::to_gui_text("\u23ED  Skip").c_str())) {
      send_cinematic_command(state, zem_gamesys::SkipCinematic{});
      ImGui::CloseCurrentPopup();
    }
    if (ImGui::Button(zem_gui::to_gui_text("\u25A0  Stop cinematic").c_str())) {
      send_cinematic_command(state, zem_gamesys::StopCinematic{});
      ImGui::CloseCurrentPopup();
    }
    ImGui::Separator();
  }
  // A copied list, so adding a shot inside the loop does not disturb the iteration.
  const std::vector<CinematicEntry> cinematics = list_cinematics(state);
  zem_gui::Context& gui = zem_gui::Context::current();
  for (const CinematicEntry& entry : cinematics) {
    // The shot button has the same label in each row. ImGui tells widgets apart by id, so the
    // entity index is pushed to keep the rows separate.
    ImGui::PushID(static_cast<int>(entry.entity.index));
    const std::size_t shots = cinematic_shot_count(state.app->world, entry.entity);
    cinematic_row(shots, entry, state);
    ImGui::PushFont(gui.font(zem_gui::TextStyle{zem_gui::Family::Proportional, 11.5f}));
    if (menu_button("     + Shot from this view", !state.playing,
                    "A camera framed like the Scene View right now, as the next shot")) {
      (void)add_cinematic_shot(state, view, entry.entity);
      state.game_camera = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::PopFont();
    ImGui::PopID();
  }
  if (cinematics.empty()) muted_label("No cinematics in this scene yet.", 11.0f);
  ImGui::Separator();
  const bool create = menu_button("+ New cinematic", !state.playing,
                                  "An Empty with a Cinematic, and a first shot framed like the Scene View");
  // Marks the item drawn last, so it has to come straight after the button; the click is kept in
  // create and handled afterwards.
  mark_last_item("cinematic_new");
  if (create) {
    (void)new_cinematic(state, view);
    state.game_camera = false;
    ImGui::CloseCurrentPopup();
  }
  muted_label("Tip: select a shot and press 5 to draw its camera move.", 10.5f);
}

// Draws the play button and shot count for one cinematic. With no shots the button is disabled and
// its tooltip says what to do first.
void cinematic_row(std::size_t shots, const CinematicEntry& entry, EditorState& state) {
  const std::string label = zem_gui::to_gui_text(fmt::format("\u25B6  {}", entry.name));
  if (menu_button(label.c_str(), shots != 0,
                  shots != 0 ? "Play it (starts the game if it isn't running)" : "Add a shot first")) {
    // Play is started before the command is sent, so the command goes into the world as it stands
    // once play has begun. It identifies the cinematic by name, not by entity.
    if (!state.playing) start_play(state);
    state.game_camera = true;
    send_cinematic_command(state, zem_gamesys::PlayCinematic{entry.name});
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  muted_label(fmt::format("{} shot{}", shots, shots == 1 ? "" : "s"), 11.0f);
}

// Sorts by entity first and then, with a stable sort, by lower-case name. Cinematics with equal
// names, such as "Intro" and "intro", therefore stay in entity order, and the rows do not swap
// places between frames.
std::vector<CinematicEntry> list_cinematics(const EditorState& state) {
  const World& world = state.app->world;
  std::vector<Entity> holders;
  for (const auto& [e, extra] : world.iter<ExtraData>()) holders.push_back(e);
  std::ranges::sort(
      holders, [](Entity a, Entity b) { return std::pair(a.index, a.generation) < std::pair(b.index, b.generation); });
  std::vector<std::pair<std::string, CinematicEntry>> keyed;
  for (Entity e : holders)
    if (auto entry = cinematic_entry(world, e)) keyed.emplace_back(zem::text::to_lower(entry->name), std::move(*entry));
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CinematicEntry> out;
  out.reserve(keyed.size());
  for (auto& [key, entry] : keyed) out.push_back(std::move(entry));
  return out;
}

// Returns nothing for an object without the cinematic key. The name comes from the settings unless
// it is missing, not a string or blank, then from the object's Name, and is otherwise empty.
std::optional<CinematicEntry> cinematic_entry(const World& world, Entity entity) {
  const auto extra = world.get<ExtraData>(entity);
  if (!extra) return std::nullopt;
  const auto settings = extra->entries.find(kCinematicKey);
  if (settings == extra->entries.end()) return std::nullopt;
  if (const zem_json::Value* name = settings->second.find("name");
      name && name->is_string() && !zem::text::trim_white_space(name->as_string()).empty())
    return CinematicEntry{entity, name->as_string()};
  if (const auto object_name = world.get<zem_scene::Name>(entity)) return CinematicEntry{entity, object_name->text};
  return CinematicEntry{entity, ""};
}

// Counts the entities that carry the shot key, leaving out skip, so a cinematic that also holds
// the key is not counted as its own shot.
std::size_t next_cinematic_shot(std::span<const Entity> entities, Entity skip, const World& world) {
  return static_cast<std::size_t>(
      std::ranges::count_if(entities, [&](Entity e) { return e != skip && holds_key(world, e, kShotKey); }));
}

std::size_t cinematic_shot_count(const World& world, Entity cinematic) {
  return next_cinematic_shot(zem_scene::collect_descendants(world, cinematic), cinematic, world);
}

// Creates the cinematic together with its first shot. The name uses the count taken before the
// object is added: none gives "Cinematic", two give "Cinematic 3".
Entity new_cinematic(EditorState& state, const EditorView& view) {
  const std::size_t n = list_cinematics(state).size();
  const std::string name = n == 0 ? std::string("Cinematic") : fmt::format("Cinematic {}", n + 1);
  const Entity e = add_object(state, ObjectKind::Entity, std::nullopt, view_place(view));
  World& world = state.app->world;
  zem_json::Object settings = cinematic_component_values(load_project_circuits(state), kCinematicKey);
  // Set after the defaults are loaded, so it wins over any name among them.
  settings.insert_or_assign("name", zem_json::Value(name));
  (void)world.insert(e, zem_scene::Name{name});
  if (auto transform = world.get_mut<zem_scene::Transform>(e)) transform->translation = glm::vec3(0.0f);
  put_extra(world, e, kCinematicKey, std::move(settings));
  // add_cinematic_shot reads this object's GlobalTransform, so the move to the origin must reach
  // it first. Otherwise the shot would be placed against an outdated matrix.
  zem_scene::propagate_transforms(world);
  (void)add_cinematic_shot(state, view, e);
  // add_cinematic_shot selects the shot it made; this puts the selection on the cinematic instead.
  state.selection = e;
  return e;
}

// Adds a camera below the cinematic, framed like the current view, and selects it. Both failure
// cases, a dead cinematic and a matrix that cannot be inverted, return before anything is created.
std::optional<Entity> add_cinematic_shot(EditorState& state, const EditorView& view, Entity cinematic) {
  World& world = state.app->world;
  if (!world.is_alive(cinematic)) return std::nullopt;
  // Counted before the new camera exists, so the first shot is number 1.
  const std::size_t number = cinematic_shot_count(world, cinematic) + 1;
  const auto parent_world = world.get_cloned<zem_scene::GlobalTransform>(cinematic);
  // An object without a GlobalTransform is treated as sitting at the origin, unrotated and
  // unscaled.
  const std::optional<glm::mat4> inverse =
      parent_world ? checked_inverse(parent_world->matrix) : std::optional<glm::mat4>(glm::mat4(1.0f));
  if (!inverse) {
    set_status(state, fmt::format("Can't add a shot: {} is scaled to 0", object_display_name(world, cinematic)));
    return std::nullopt;
  }
  zem_scene::Transform placed{editor_eye(view.camera)};
  zem_scene::look_at(placed, view.camera.target, glm::vec3(0.0f, 1.0f, 0.0f));
  // Turns the world placement into one relative to the parent. With the parent only moved to (10,
  // 0, 0) and the eye at (12, 3, 0), the local position is (2, 3, 0).
  zem_scene::Transform local = zem_scene::transform_from_matrix(*inverse * zem_scene::transform_to_matrix(placed));
  // Going through matrices can leave the quaternion slightly off unit length.
  local.rotation = glm::normalize(local.rotation);

  const Entity shot = add_object(state, ObjectKind::Camera, cinematic, view_place(view));
  (void)world.insert(shot, local);
  // Left inactive, so a new shot does not act as the game's active camera.
  if (auto camera = world.get_mut<zem_gamesys::Camera>(shot)) camera->active = false;
  (void)world.insert(shot, zem_scene::Name{fmt::format("Shot {}", number)});
  zem_json::Object settings = cinematic_component_values(load_project_circuits(state), kShotKey);
  // Only later shots get the blend, as the first has no earlier shot to blend from; it keeps the
  // default transition.
  if (number > 1) settings.insert_or_assign("transition", zem_json::Value("blend"));
  put_extra(world, shot, kShotKey, std::move(settings));
  zem_scene::propagate_transforms(world);
  state.selection = shot;
  return shot;
}

// Appends to a queue, so commands keep the order in which they were sent. Without the resource the
// command is dropped silently.
void send_cinematic_command(EditorState& state, zem_gamesys::CinematicCommand command) {
  if (auto control = state.app->world.try_resource_mut<zem_gamesys::CinematicControl>())
    control->commands.push_back(std::move(command));
}

// Default settings for one component of the cinematics circuit. An unknown circuit or component
// gives an empty object; callers still store it under their key, so the object counts as a
// cinematic or shot even without defaults.
zem_json::Object cinematic_component_values(std::span<const zem_circuit::Manifest> circuits,
                                            std::string_view component) {
  const auto circuit =
      std::ranges::find_if(circuits, [](const zem_circuit::Manifest& m) { return m.circuit.id == kCinematicsCircuit; });
  if (circuit == circuits.end()) return {};
  // By id first: the ids are the ExtraData keys the runtime reads, while a
  // manifest may spell the display name otherwise.
  const auto& defs = circuit->component;
  auto def = std::ranges::find_if(defs, [&](const zem_circuit::ComponentDef& d) { return d.id == component; });
  if (def == defs.end())
    def = std::ranges::find_if(defs, [&](const zem_circuit::ComponentDef& d) { return d.name == component; });
  if (def == defs.end()) return {};
  zem_circuit::SettingValues values = zem_circuit::default_component_values(def->fields);
  return zem_json::Object(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
}

}  // namespace zem_editor
