// The Inspector panel and its body: which cards show and in what order, the
// card over a copy of its component that is stored back when changed, the
// requests the cards raise, "⚛ Add Physics" and the Add component button.
#include "zem_editor/ui/inspector.hpp"
#include "zem_editor_model/objects.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <imgui.h>

#include "zem_base/text.hpp"
#include "zem_editor/stitched_terrain.hpp"
#include "zem_editor/ui/add_component.hpp"
#include "zem_editor/ui/circuit_panels.hpp"
#include "zem_editor/ui/terrain_section.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/panel_scroll.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_editor_rig/rig.hpp"
#include "zem_editor_rig/rig_target.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/text.hpp"

namespace zem_editor {

namespace {

using zem_ecs::Entity;
using zem_ecs::World;
namespace feature = zem_gamesys::feature;

// The header of one card of the body: all are removable, open by default
// and switched off under their feature name.
struct Card {
  // The views own nothing, so the text behind them must outlive the copy_card call. The first
  // three go to component_section, while `feature` is the name under which the off switch is read
  // and stored.
  std::string_view key, title, icon, feature;
};

// One card over a copy of T, in this order: the body edits the
// copy; the switched-off state is stored; `after_switch` runs (the card's
// requests that come before storing); the component is removed, or the
// copy stored when it still exists and differs; then `after_store`.
template <typename T, typename Body, typename AfterSwitch, typename AfterStore>
void copy_card(World& world, Entity entity, const Card& card, Body&& body, AfterSwitch&& after_switch,
               AfterStore&& after_store) {
  // An entity without a T draws nothing and runs no callback, so the callers below need no has<T>
  // test of their own.
  std::optional<T> read = world.get_cloned<T>(entity);
  if (!read) return;
  T copy = std::move(*read);
  bool off = zem_gamesys::is_feature_disabled(world, entity, card.feature);
  const bool keep = component_section(card.key, card.title, card.icon, true, true, &off, [&] { body(copy); });
  // A removed card stores the switch as on: off = true with keep = false gives false, so no off
  // state is left behind for a component that is gone.
  store_feature_switch(world, entity, card.feature, off && keep);
  // Gets the copy by non-const reference and runs while the world still holds the old component. A
  // callback can therefore compare old with new, as the terrain card does, or change what is about
  // to be stored, as the script card does.
  after_switch(copy, keep);
  if (!keep) {
    world.remove<T>(entity);
  } else if (world.has<T>(entity)) {
    // The has<T> test above matters because the body and after_switch can reach the world
    // themselves; a component they took away is not written back.
    write_back(world, entity, copy);
  }
  // Runs after a removal too, with keep false, so each callback has to look at `keep` before it
  // acts on the component.
  after_store(copy, keep);
}

// Generic in its first parameter, so one object serves any T and either of the two callback
// places.
constexpr auto kNothing = [](const auto&, bool) {};

// The file lists the body's cards offer, taken once per frame (a card's
// action may refresh the editor's own list while they are in use).
struct BodyFiles {
  std::vector<std::string> sounds, diagrams, scripts;
};

// `extension` is given in lower case and without its dot; only the path's letters are lowered, and
// only A to Z. "Hit.WAV" matches "wav", but an extension written "WAV" would match nothing.
bool ends_with_extension(std::string_view path, std::string_view extension) {
  // The extra 1 is room for the dot. Without this test the unsigned subtractions below would wrap
  // round for a short path, such as "x" against "x".
  if (path.size() < extension.size() + 1) return false;
  const std::string_view tail = path.substr(path.size() - extension.size());
  // Keeps a longer extension from matching by its end: for "a.max" and "x" the character before
  // the tail is 'a', so the answer is false.
  if (path[path.size() - extension.size() - 1] != '.') return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (c != extension[i]) return false;
  }
  return true;
}

// The work is split over copy_card's two callbacks: changed heights can be noticed only before the
// copy is stored, and the seams can be joined only once the world holds the new heights.
void terrain_card(EditorState& state, Entity entity) {
  using zem_gamesys::terrain::Terrain;
  World& world = state.app->world;
  zem_gui::Context& gui = zem_gui::Context::current();
  // Carries the brush and the generator settings into the body and back out; whatever the body
  // changes in them lasts only because the next callback stores it.
  TerrainSectionValues io{state.terrain_brush, terrain_generator_settings(gui, entity),
                          has_stitch_partners(world, entity), entity};
  bool heights_changed = false;
  copy_card<Terrain>(
      world, entity, {"terrain", "Terrain", "⛰", feature::kTerrain},
      [&](Terrain& copy) { terrain_section_body(state, copy, io); },
      [&](const Terrain& copy, bool keep) {
        store_terrain_generator_settings(gui, entity, io.generator);
        state.terrain_brush = io.brush;
        // The world still has the heights from before this frame's edit. After write_back both
        // sides would be equal and no change would show.
        auto stored = world.get<Terrain>(entity);
        heights_changed = keep && stored && !same_bits(stored->heights, copy.heights);
      },
      [&](const Terrain&, bool keep) {
        if (!keep) {
          // With the terrain gone there is nothing left to sculpt, so the brush does not stay
          // switched on.
          state.terrain_brush.mode = SculptMode::Off;
        } else if (heights_changed && io.stitched) {
          // Where tiles meet, the border of the one being edited is kept.
          stitch_tile_seams(world, entity, stitch_group_tiles(world, entity));
        }
      });
}

// The Collider card has to come first. Its row may insert a RigidBody, which the Physics card then
// finds in the same frame, and has_collider must reflect a collider removed just now.
void collider_and_physics_cards(EditorState& state, Entity entity) {
  World& world = state.app->world;
  using zem_gamesys::physics::Collider;
  using zem_gamesys::physics::RigidBody;
  std::optional<zem_gamesys::MeshKind> mesh;
  // Stays empty for an entity without a Model; the collider body is given that empty value as it
  // is.
  if (auto model = world.get<zem_gamesys::Model>(entity)) mesh = model->mesh;
  copy_card<Collider>(
      world, entity, {"collider", "Collider", "⬚", feature::kCollider},
      [&](Collider& copy) { collider_section_body(copy, mesh); },
      [&](const Collider&, bool keep) {
        // Offered below the collider's own rows, and only while the collider stays and there is no
        // RigidBody yet.
        if (keep && !world.has<RigidBody>(entity)) add_physics_row(world, entity);
      },
      kNothing);

  PhysicsSectionInputs physics;
  physics.has_collider = world.has<Collider>(entity);
  // Outside play, or without a RigidBody or physics world, the velocity keeps its default value.
  if (state.playing && world.has<RigidBody>(entity)) {
    if (auto physics_world = world.try_resource<zem_gamesys::physics::PhysicsWorld>())
      physics.velocity = physics_world->object().linear_velocity(entity);
  }
  copy_card<RigidBody>(
      world, entity, {"rigid_body", "Physics", "⚛", feature::kPhysics},
      [&](RigidBody& copy) { rigid_body_section_body(copy, physics); },
      [&](const RigidBody&, bool) {
        // The body sets this flag through the captured reference. It is followed even when the
        // card was removed in the same frame.
        if (physics.world_settings_request) state.project_settings_requested = true;
      },
      kNothing);
}

void path_card(EditorState& state, Entity entity) {
  // Set by the body and acted on after it, whether or not the card was kept.
  bool sketch = false;
  copy_card<zem_gamesys::physics::PathFollow>(
      state.app->world, entity, {"path", "Path", "✏", feature::kPath},
      [&](zem_gamesys::physics::PathFollow& copy) { path_follow_section_body(copy, sketch); },
      [&](const auto&, bool) {
        if (sketch) state.canvas_mode = true;
      },
      kNothing);
}

void audio_card(EditorState& state, Entity entity, Files sound_files) {
  AudioSourceInputs io = audio_source_inputs(state, entity, sound_files);
  copy_card<zem_gamesys::audio::AudioSource>(
      state.app->world, entity, {"audio", "Audio Source", "♪", feature::kAudio},
      [&](zem_gamesys::audio::AudioSource& copy) { audio_source_inspector(copy, io); }, kNothing,
      [&](const zem_gamesys::audio::AudioSource& copy, bool keep) {
        // A removal drops both requests.
        if (keep) apply_audio_source(state, entity, copy, io);
      });
}

// A new script is made before the copy is stored, so that its path is saved in the same frame.
// Opening waits until after storing, when the world already has the component as edited.
void script_card(EditorState& state, Entity entity, Files script_files) {
  ScriptSectionInputs io{entity, script_files, std::nullopt, false};
  copy_card<zem_gamesys::Script>(
      state.app->world, entity, {"script", "Script", "✏", feature::kScript},
      [&](zem_gamesys::Script& copy) { script_section_body(state, copy, io); },
      [&](zem_gamesys::Script& copy, bool keep) {
        if (!keep || !io.new_script_request) return;
        const std::string name = new_script_name(object_display_name(state.app->world, entity));
        // When no path comes back, the copy keeps the path it had and the card goes on as usual.
        if (std::optional<std::string> path = new_script(state, name)) copy.path = std::move(*path);
      },
      [&](const zem_gamesys::Script&, bool keep) {
        if (keep && io.open_request) open_script(state, *io.open_request);
      });
}

}  // namespace

// Keeps the order of `files` and lists a file once even if several extensions fit. The extensions
// must be lower case and have no dot.
std::vector<std::string> files_with_extensions(Files files, std::initializer_list<std::string_view> extensions) {
  std::vector<std::string> out;
  for (const std::string& file : files)
    if (std::any_of(extensions.begin(), extensions.end(),
                    [&](std::string_view extension) { return ends_with_extension(file, extension); }))
      out.push_back(file);
  return out;
}

// "Big Door 2" becomes "big_door_2". Only spaces are replaced, other characters stay, and an empty
// name gives an empty result.
std::string new_script_name(std::string_view display_name) {
  std::string name = zem::text::to_lower(display_name);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

// Draws the button without testing for a RigidBody; that test is the caller's.
void add_physics_row(World& world, Entity entity) {
  row_space(kUnlabelledIndent);
  if (ImGui::Button(zem_gui::to_gui_text("⚛ Add Physics").c_str())) world.insert(entity, default_rigid_body());
  // The tooltip and the mark belong to the last item drawn, so both have to come before the
  // separator.
  item_tooltip("Make it fall, bounce and get pushed");
  mark_last_item("add_physics_row");
  ImGui::Separator();
}

void add_component_button(EditorState& state, Entity entity) {
  const std::string label = "+  Add component";
  // Text plus padding on both sides is the width ImGui gives the button, needed here before the
  // button is drawn.
  const float width = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
  // Moves right by half the spare width: 300 available and a button of 140 give 80. In a panel
  // narrower than the button the shift is 0, not negative.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - width) * 0.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, to_gui(inspector_colors().accent));
  if (ImGui::Button((label + "##add_component").c_str())) ImGui::OpenPopup("add_component_popup");
  // Popped before the popup begins, so the accent colour stays on the button and does not tint the
  // menu.
  ImGui::PopStyleColor();
  mark_last_item("add_component_menu");
  bool diagram_request = false, canvas_request = false;
  if (ImGui::BeginPopup("add_component_popup")) {
    add_component_menu(state, entity, diagram_request, canvas_request);
    ImGui::EndPopup();
  }
  // The menu only raises flags, and they are acted on after the popup has ended. The diagram view
  // is shown only if the diagram was really created.
  if (diagram_request && create_object_diagram(state, entity)) state.diagram_visible = true;
  if (canvas_request) state.canvas_mode = true;
}

void inspector_body(const InspectorContext& context) {
  EditorState& state = context.state;
  World& world = state.app->world;
  const Entity entity = context.entity;

  if (can_enter_rig_mode(state) && world.has<zem_gamesys::rig::RigVolume>(entity)) {
    inspector_sections(state, entity, context.image_files, context.model_files, context.rig_posing);
    // For a rig volume the rig cards are the whole body.
    rig_volume_card(state, entity, context.rig_posing);
    return;
  }
  // Built after the early return, as the rig volume's body uses none of these lists.
  BodyFiles files;
  files.sounds = files_with_extensions(state.files, {"wav", "mp3", "ogg", "oga", "flac", "aac", "m4a"});
  files.diagrams = files_with_extensions(state.files, {"zdiagram"});
  files.scripts = files_with_extensions(state.files, {"x"});

  // At most one of the two shows. An entity that has a Rig but is not the selected rig target gets
  // neither the card nor the create button.
  if (can_enter_rig_mode(state) && selected_rig_target(state) == entity && world.has<zem_gamesys::rig::Rig>(entity)) {
    rig_card(state, entity);
  } else if (!state.playing && state.selection == entity && world.is_alive(entity) &&
             world.has<zem_gamesys::Model>(entity) && !world.has<zem_gamesys::rig::Rig>(entity)) {
    create_rig_button(state, entity);
  }
  inspector_sections(state, entity, context.image_files, context.model_files, context.rig_posing);
  terrain_card(state, entity);
  collider_and_physics_cards(state, entity);
  path_card(state, entity);
  audio_card(state, entity, files.sounds);
  copy_card<zem_gamesys::post::PostVolume>(
      world, entity, {"post_volume", "Post-Processing Volume", "✨", feature::kPostVolume},
      [](zem_gamesys::post::PostVolume& copy) { post_volume_section_body(copy); }, kNothing, kNothing);
  copy_card<zem_gamesys::bridge::Diagram>(
      world, entity, {"diagram", "Diagram", "◫", feature::kDiagram},
      [&](zem_gamesys::bridge::Diagram& copy) {
        diagram_section_body(copy, files.diagrams, state.diagram_visible, state.controls);
      },
      kNothing, kNothing);
  script_card(state, entity, files.scripts);
  circuit_components_section(zem_gui::Context::current(), state, entity);
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  add_component_button(state, entity);
}

void inspector_panel(EditorState& state, bool rig_posing) {
  section_label("INSPECTOR");
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  const World& world = state.app->world;
  // A selection can outlive its entity, so a dead one is treated like none.
  if (!state.selection || !world.is_alive(*state.selection)) {
    ImGui::Dummy(ImVec2(0.0f, 20.0f));
    const Rgba muted = inspector_colors().muted;
    const auto centred = [&](std::string_view text, float size) {
      ImFont* font = zem_gui::Context::current().font({zem_gui::Family::Proportional, size});
      const std::string shown = zem_gui::to_gui_text(text);
      // Measured with the font and size asked for above; ImGui::CalcTextSize would use the current
      // font and put the smaller line off centre.
      const float width = font->CalcTextSizeA(size, FLT_MAX, 0.0f, shown.c_str()).x;
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - width) * 0.5f));
      colored_text(text, size, muted);
    };
    centred("Nothing selected", ImGui::GetFontSize());
    // Placed between the two lines so that the mark falls on the first.
    mark_last_item("inspector_empty");
    centred("Click an object in the viewport or the scene list.", 11.0f);
    return;
  }
  // Kept in locals here because the body receives them through its context and uses them until it
  // returns.
  const std::vector<std::string> images = files_with_extensions(state.files, {"png", "jpg", "jpeg"});
  const std::vector<std::string> models = files_with_extensions(state.files, {"obj", "zmodel"});
  // The side panels' delayed scroll bar, as the Assets panel has it.
  const bool bar = panel_scroll_bar_visible(zem_gui::Context::current(), "inspector");
  // The flag hides the bar only; the mouse wheel still scrolls the child window.
  if (ImGui::BeginChild("inspector_scroll", ImVec2(0.0f, 0.0f), false, bar ? 0 : ImGuiWindowFlags_NoScrollbar)) {
    inspector_body({state, *state.selection, images, models, rig_posing});
  }
  // Unlike EndPopup, EndChild is required even when BeginChild returned false.
  ImGui::EndChild();
}

}  // namespace zem_editor
