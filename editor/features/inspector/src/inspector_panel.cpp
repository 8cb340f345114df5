// The Inspector panel and its body: the card rows drawn in their order, the
// built-in cards over a copy of their component that is stored back when
// changed, the requests the cards raise, "⚛ Add Physics" and the Add
// component button.
#include "zem_editor_inspector/inspector.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <imgui.h>

#include "inspector_cards.hpp"
#include "zem_base/text.hpp"
#include "zem_editor_inspector/add_component.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/cards.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/panel_scroll.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/text.hpp"

namespace zem_editor {

namespace {

using zem_ecs::Entity;
using zem_ecs::World;
namespace feature = zem_gamesys::feature;

}  // namespace

// Shows the pattern of the cards below: copy_card gets the component's title data, a body that
// edits a copy, and two follow-up steps. `keep` is false when the user removed the component.
void collider_card(EditorContext& ctx) {
  World& world = ctx.world();
  const Entity entity = inspected(ctx);
  using zem_gamesys::physics::Collider;
  using zem_gamesys::physics::RigidBody;
  // Read before the card because the collider's rows depend on the model's shape; it stays empty
  // for an object without a model.
  std::optional<zem_gamesys::MeshKind> mesh;
  if (auto model = world.get<zem_gamesys::Model>(entity)) mesh = model->mesh;
  copy_card<Collider>(
      world, entity, {"collider", "Collider", "⬚", feature::kCollider},
      [&](Collider& copy) { collider_section_body(copy, mesh); },
      [&](const Collider&, bool keep) {
        // Offered only while the collider stays and the object has no body, so the row vanishes
        // once physics is added.
        if (keep && !world.has<RigidBody>(entity)) add_physics_row(world, entity);
      },
      kNoCardStep);
}

void physics_card(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  World& world = ctx.world();
  const Entity entity = inspected(ctx);
  using zem_gamesys::physics::Collider;
  using zem_gamesys::physics::RigidBody;
  // Carries facts into the body and a request back out; it must outlive the card because both
  // callbacks use it by reference.
  PhysicsSectionInputs physics;
  physics.has_collider = world.has<Collider>(entity);
  // A velocity is asked for only during play and only for an object with a body. Otherwise the
  // field keeps its initial value.
  if (state.playing && world.has<RigidBody>(entity)) {
    if (auto physics_world = world.try_resource<zem_gamesys::physics::PhysicsWorld>())
      physics.velocity = physics_world->object().linear_velocity(entity);
  }
  copy_card<RigidBody>(
      world, entity, {"rigid_body", "Physics", "⚛", feature::kPhysics},
      [&](RigidBody& copy) { rigid_body_section_body(copy, physics); },
      [&](const RigidBody&, bool) {
        // The body only raises the request; the editor's state changes here, after the rows are
        // drawn.
        if (physics.world_settings_request) state.project_settings_requested = true;
      },
      kNoCardStep);
}

void path_card(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  // Set by the body and read by the step after it, so the switch to canvas mode does not happen
  // halfway through the rows.
  bool sketch = false;
  copy_card<zem_gamesys::physics::PathFollow>(
      state.app->world, inspected(ctx), {"path", "Path", "✏", feature::kPath},
      [&](zem_gamesys::physics::PathFollow& copy) { path_follow_section_body(copy, sketch); },
      [&](const auto&, bool) {
        if (sketch) state.canvas_mode = true;
      },
      kNoCardStep);
}

void audio_card(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  const Entity entity = inspected(ctx);
  // Taken once: a card's action may refresh the editor's own list.
  const std::vector<std::string> sounds = loadable_files(state.files, AssetKind::Sounds);
  // Gathers the inputs before the body runs and brings the body's requests to the last step, which
  // acts on them.
  AudioSourceInputs io = audio_source_inputs(state, entity, sounds);
  copy_card<zem_gamesys::audio::AudioSource>(
      state.app->world, entity, {"audio", "Audio Source", "♪", feature::kAudio},
      [&](zem_gamesys::audio::AudioSource& copy) { audio_source_inspector(copy, io); }, kNoCardStep,
      [&](const zem_gamesys::audio::AudioSource& copy, bool keep) {
        // A removal drops both requests.
        if (keep) apply_audio_source(state, entity, copy, io);
      });
}

// This body raises no requests, so both follow-up steps are empty.
void post_volume_card(EditorContext& ctx) {
  copy_card<zem_gamesys::post::PostVolume>(
      ctx.world(), inspected(ctx), {"post_volume", "Post-Processing Volume", "✨", feature::kPostVolume},
      [](zem_gamesys::post::PostVolume& copy) { post_volume_section_body(copy); }, kNoCardStep, kNoCardStep);
}

void diagram_card(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  const std::vector<std::string> diagrams = loadable_files(state.files, AssetKind::Diagrams);
  copy_card<zem_gamesys::bridge::Diagram>(
      state.app->world, inspected(ctx), {"diagram", "Diagram", "◫", feature::kDiagram},
      [&](zem_gamesys::bridge::Diagram& copy) {
        // The last two arguments come from the editor's state, not from the Diagram component, so
        // they are no part of the copy.
        diagram_section_body(copy, diagrams, state.diagram_visible, state.controls);
      },
      kNoCardStep, kNoCardStep);
}

void script_card(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  const Entity entity = inspected(ctx);
  const std::vector<std::string> scripts = loadable_files(state.files, AssetKind::Scripts);
  // Starts without any request. The body fills in what the user asked for, and the two steps below
  // carry it out.
  ScriptSectionInputs io{entity, scripts, std::nullopt, false};
  copy_card<zem_gamesys::Script>(
      state.app->world, entity, {"script", "Script", "✏", feature::kScript},
      [&](zem_gamesys::Script& copy) { script_section_body(state, copy, io); },
      [&](zem_gamesys::Script& copy, bool keep) {
        // A script component being removed must not create a new file.
        if (!keep || !io.new_script_request) return;
        const std::string name = new_script_name(object_display_name(state.app->world, entity));
        // When no script could be made the result is empty and the copy keeps its old path. This
        // step takes the copy as mutable so that the new path can be put into it.
        if (std::optional<std::string> path = new_script(state, name)) copy.path = std::move(*path);
      },
      [&](const zem_gamesys::Script&, bool keep) {
        // Opening waits for the last step and is dropped when the component was removed.
        if (keep && io.open_request) open_script(state, *io.open_request);
      });
}

// "Red Crate 2" becomes "red_crate_2". Only spaces are replaced; other punctuation stays, and an
// empty name stays empty.
std::string new_script_name(std::string_view display_name) {
  std::string name = zem::text::to_lower(display_name);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

void add_physics_row(World& world, Entity entity) {
  row_space(kUnlabelledIndent);
  // Inserts directly, as there is no component yet whose copy could be edited. On the next frame
  // the object has a body and collider_card leaves the row out.
  if (ImGui::Button(zem_gui::to_gui_text("⚛ Add Physics").c_str())) world.insert(entity, default_rigid_body());
  item_tooltip("Make it fall, bounce and get pushed");
  mark_last_item("add_physics_row");
  ImGui::Separator();
}

void add_component_button(EditorContext& ctx) {
  const std::string label = "+  Add component";
  // The width ImGui gives a button: its text plus the padding on both sides. The ## part added
  // below is not shown and so is not measured.
  const float width = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
  // Centres the button: with 300 available and a width of 120 it moves 90 to the right. The lower
  // limit of 0 keeps it from moving left in a narrow panel.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - width) * 0.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, to_gui(inspector_colors().accent));
  if (ImGui::Button((label + "##add_component").c_str())) ImGui::OpenPopup("add_component_popup");
  // Popped before the popup is drawn, so the menu's entries keep their normal text colour.
  ImGui::PopStyleColor();
  mark_last_item("add_component_menu");
  // Must use the same name at the same id level as OpenPopup. EndPopup belongs inside the branch,
  // as ImGui allows it only when BeginPopup returned true.
  if (ImGui::BeginPopup("add_component_popup")) {
    add_component_menu(ctx);
    ImGui::EndPopup();
  }
}

void inspector_body(EditorContext& ctx) {
  // A copy taken before the loop, against which each step notices that a card has changed the
  // selection.
  const std::optional<Entity> entity = ctx.doc().selection;
  for (const CardSpec* card : ctx.registry().cards()) {
    // A card that selected another object, or removed this one, ends the
    // body: the next frame draws the new selection.
    if (ctx.doc().selection != entity || !entity || !ctx.world().is_alive(*entity)) return;
    // A card without a test always gets its turn; the built-in cards set none and decide for
    // themselves whether to draw.
    if (card->applies && !card->applies(ctx)) continue;
    card->draw(ctx);
    // An exclusive card takes the whole rest of the body, including the Add component button.
    if (card->exclusive) return;
  }
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  add_component_button(ctx);
}

void inspector_panel(EditorContext& ctx) {
  section_label("INSPECTOR");
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  const EditorState& state = ctx.doc();
  const World& world = state.app->world;
  // The selection is tested before it is dereferenced. One that points to a removed object counts
  // as nothing selected.
  if (!state.selection || !world.is_alive(*state.selection)) {
    ImGui::Dummy(ImVec2(0.0f, 20.0f));
    const Rgba muted = inspector_colors().muted;
    const auto centred = [&](std::string_view text, float size) {
      ImFont* font = zem_gui::Context::current().font({zem_gui::Family::Proportional, size});
      const std::string shown = zem_gui::to_gui_text(text);
      // Measured with the font size the text is drawn in and with no wrap width, so the centring
      // uses the full length of the line.
      const float width = font->CalcTextSizeA(size, FLT_MAX, 0.0f, shown.c_str()).x;
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - width) * 0.5f));
      colored_text(text, size, muted);
    };
    centred("Nothing selected", ImGui::GetFontSize());
    // Has to follow the first line at once, since it marks the last item drawn.
    mark_last_item("inspector_empty");
    centred("Click an object in the viewport or the scene list.", 11.0f);
    return;
  }
  // The side panels' delayed scroll bar, as the Assets panel has it.
  const bool bar = panel_scroll_bar_visible(zem_gui::Context::current(), "inspector");
  if (ImGui::BeginChild("inspector_scroll", ImVec2(0.0f, 0.0f), false, bar ? 0 : ImGuiWindowFlags_NoScrollbar)) {
    inspector_body(ctx);
  }
  // ImGui requires EndChild whatever BeginChild returned, so it stands outside the branch.
  ImGui::EndChild();
}

}  // namespace zem_editor
