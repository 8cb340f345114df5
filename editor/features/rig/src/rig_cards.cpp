// The inspector's rig elements: "Create rig", the Rig card over a model's
// rig and the Rig volume card over one of its volumes, their bodies and
// the lists of their drop-downs.
#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "rig_widgets.hpp"
#include "zem_base/text.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_rig/rig.hpp"
#include "zem_editor_rig/rig_mode.hpp"
#include "zem_editor_rig/rig_target.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gui/context.hpp"
#include "zem_rigg/clip.hpp"
#include "zem_rigg/deform.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {

namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::rig::Rig;
using zem_gamesys::rig::RigBox;
using zem_gamesys::rig::RigCapsule;
using zem_gamesys::rig::RigShape;
using zem_gamesys::rig::RigSphere;
using zem_gamesys::rig::RigVolume;

// The order follows the alternatives of RigShape, since rig_shape_name uses the variant's index as
// the index here: 0 is the sphere, 1 the capsule, 2 the box. convert_rig_shape compares against
// the same spellings, so an entry renamed here has to be renamed there too; a kind it does not
// match becomes a box.
constexpr std::string_view kShapeKinds[] = {"Sphere", "Capsule", "Box"};

// The pose name being typed, kept in the GUI's memory for every rig.
const ImGuiID kPoseNameId = ImHashStr("rig_pose_name");

std::string lower(std::string_view text) { return zem::text::to_lower(text); }

void caption(std::string_view text) {
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  colored_text(text, 10.5f, inspector_colors().muted);
}

void small_label(std::string_view text) { colored_text(text, 12.0f, inspector_colors().label); }

// The schematic of the shape kind: the same drawing whatever the sizes.
void shape_preview(const RigShape& shape) {
  const bool light = theme_is_light();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // Reserves the strip in the layout. Everything after it is painted through the draw list, which
  // does not move the ImGui cursor, so without this item the rows below would lie over the
  // drawing.
  ImGui::Dummy(ImVec2(width, 96.0f));
  const ImRect box(min, ImVec2(min.x + width, min.y + 96.0f));
  ImDrawList* list = ImGui::GetWindowDrawList();
  const Rgba background = theme_colour(ColourRole::InputFill, light);
  list->AddRectFilled(box.Min, box.Max, to_gui(background), 10.0f);
  // The drawing's origin sits 24 left of the strip's centre to leave room for the notes, which
  // start as far as 40 to the right of that origin.
  const ImVec2 c(box.GetCenter().x - 24.0f, box.GetCenter().y);
  const auto at = [&](float x, float y) { return ImVec2(c.x + x, c.y + y); };
  const ImU32 outline = to_gui(theme_colour(ColourRole::RigAccent));
  const ImU32 fill = to_gui(theme_colour(ColourRole::RigVolumeFill));
  const ImU32 note = to_gui(inspector_colors().label);
  const zem_gui::Context& gui = zem_gui::Context::current();
  const auto annotate = [&](std::string_view text, ImVec2 p) {
    paint_text(list, gui, text, 11.0f, note, p, {0.0f, 0.5f});
  };
  switch (shape.index()) {
    case 0:
      list->AddCircleFilled(c, 30.0f, fill);
      list->AddCircle(c, 30.0f, outline, 0, 1.5f);
      list->AddLine(c, at(30.0f, 0.0f), note, 1.0f);
      annotate("Radius", at(40.0f, 0.0f));
      break;
    case 1:
      // The rounding of 18 is half the width of 36, which turns both ends into half circles and
      // gives the capsule its outline.
      list->AddRectFilled(at(-18.0f, -39.0f), at(18.0f, 39.0f), fill, 18.0f);
      list->AddRect(at(-18.0f, -39.0f), at(18.0f, 39.0f), outline, 18.0f, 0, 1.5f);
      list->AddLine(at(-18.0f, 45.0f), at(18.0f, 45.0f), note, 1.0f);
      list->AddLine(at(30.0f, -39.0f), at(30.0f, 39.0f), note, 1.0f);
      annotate("Length", at(36.0f, 0.0f));
      annotate("Radius", at(24.0f, 43.0f));
      break;
    default:
      list->AddRectFilled(at(-30.0f, -25.0f), at(30.0f, 25.0f), fill, 4.0f);
      list->AddRect(at(-30.0f, -25.0f), at(30.0f, 25.0f), outline, 4.0f, 0, 1.5f);
      annotate("Size X \u00B7 Y \u00B7 Z", at(40.0f, 0.0f));
      break;
  }
}

// Edits whichever alternative the shape holds in place and returns true when one of its fields
// reported a change. The kind itself stays as it is; only rig_shape_choices replaces it.
bool dimension_rows(RigShape& shape) {
  const NumberField radius{.speed = 0.005f, .min = 0.005f, .max = 100.0f, .suffix = " m"};
  bool changed = false;
  if (auto* sphere = std::get_if<RigSphere>(&shape)) {
    rig_row_label("Radius");
    changed = number_field("rig_radius", sphere->radius, radius);
  } else if (auto* capsule = std::get_if<RigCapsule>(&shape)) {
    rig_row_label("Radius");
    changed = number_field("rig_radius", capsule->radius, radius);
    rig_row_label("Length");
    // The field stands left of the `||` so that it runs even when the radius has already changed.
    // With `changed` first, short-circuiting would skip drawing the field for that frame. The
    // box's loop below keeps the same order for its three fields.
    changed =
        number_field("rig_length", capsule->length, {.speed = 0.01f, .min = 0.0f, .max = 100.0f, .suffix = " m"}) ||
        changed;
  } else if (auto* box = std::get_if<RigBox>(&shape)) {
    rig_row_label("Size");
    static constexpr const char* kIds[3] = {"rig_size_x", "rig_size_y", "rig_size_z"};
    static constexpr std::string_view kPrefixes[3] = {"X ", "Y ", "Z "};
    // Three fields share the row with two gaps of 4 between them: 188 available gives (188 - 8) /
    // 3 = 60 each. In a narrow panel each keeps at least 30 and the row runs over instead.
    const float w = std::max((ImGui::GetContentRegionAvail().x - 8.0f) / 3.0f, 30.0f);
    for (int i = 0; i < 3; ++i) {
      if (i > 0) ImGui::SameLine(0.0f, 4.0f);
      changed = number_field(kIds[i], box->size[i],
                             {.speed = 0.01f, .min = 0.01f, .max = 100.0f, .prefix = kPrefixes[i], .width = w}) ||
                changed;
    }
  }
  return changed;
}

// Answers only for a direct parent that is alive and itself a volume. A volume hanging straight
// from the rig therefore gives none, which the card's Follow row shows as "None".
std::optional<Entity> volume_parent(const World& world, Entity volume) {
  auto parent = world.get<zem_scene::Parent>(volume);
  if (!parent || !world.is_alive(parent->entity) || !world.has<RigVolume>(parent->entity)) return std::nullopt;
  return parent->entity;
}

}  // namespace

// ---------------------------------------------------------------- choices

bool play_on_start_choices(std::string& autoplay, std::span<const zem_gamesys::rig::RigClip> clips) {
  // The choice is stored as the clip's name, not its index, and an empty string means that no clip
  // plays on start.
  bool changed = false;
  if (choice_entry("None", autoplay.empty())) {
    autoplay.clear();
    changed = true;
  }
  for (std::size_t i = 0; i < clips.size(); ++i) {
    // The index keeps the entries' ImGui ids apart even when two clips share a name.
    ImGui::PushID(static_cast<int>(i));
    if (choice_entry(clips[i].name, autoplay == clips[i].name)) {
      autoplay = clips[i].name;
      changed = true;
    }
    ImGui::PopID();
  }
  return changed;
}

std::string_view rig_shape_name(const RigShape& shape) { return kShapeKinds[shape.index()]; }

RigShape convert_rig_shape(const RigShape& shape, std::string_view kind) {
  float r = 0.0f;
  if (auto* sphere = std::get_if<RigSphere>(&shape)) {
    r = sphere->radius;
  } else if (auto* capsule = std::get_if<RigCapsule>(&shape)) {
    r = capsule->radius;
  } else {
    const glm::vec3 size = std::get<RigBox>(shape).size;
    r = std::min({size.x, size.y, size.z}) * 0.5f;
  }
  // The test is negated because a comparison with NaN is false: `r < 0.001f` would let NaN
  // through, while this form replaces it along with zero and negative radii.
  if (!(r >= 0.001f)) r = 0.001f;  // NaN too
  if (kind == "Sphere") return RigSphere{r};
  if (kind == "Capsule") return RigCapsule{r, 3.0f * r};
  return RigBox{glm::vec3(2.0f * r)};
}

bool rig_shape_choices(RigShape& shape) {
  // The name is a view into the static kShapeKinds, so it stays valid, and keeps marking the kind
  // held at the start, when the loop replaces the shape.
  const std::string_view current = rig_shape_name(shape);
  bool changed = false;
  for (std::string_view kind : kShapeKinds) {
    const bool picked = choice_entry(kind, kind == current);
    mark_last_item("volume_shape_" + lower(kind));
    if (picked) {
      shape = convert_rig_shape(shape, kind);
      changed = true;
    }
  }
  return changed;
}

void follow_choices(std::optional<Entity> parent_volume, std::optional<Entity>& follow, const World& world, Entity rig,
                    std::span<const Entity> excluded) {
  // Nothing is reparented here: the pick only goes into `follow`, which stays untouched when no
  // entry is chosen. "None" stands for the rig itself, so the volume then hangs directly from the
  // rig.
  if (choice_entry("None", !parent_volume)) follow = rig;
  int i = 0;
  for (Entity v : rig_volume_list(world, rig)) {
    // The caller passes the volume's own descendants here. Following one of them would close a
    // loop in the hierarchy.
    if (std::ranges::find(excluded, v) != excluded.end()) continue;
    ImGui::PushID(i++);
    if (choice_entry(object_display_name(world, v), parent_volume == v)) follow = v;
    ImGui::PopID();
  }
}

// ---------------------------------------------------------------- bodies

void rig_card_body(Rig& rig, RigCardIo& io, std::string& pose_name) {
  // Switches and the autoplay name are edited directly in the caller's copy and reported through
  // io.changed. Whatever has to touch the world or the editor's mode is only noted in `io`, and
  // rig_card carries it out once the card has been drawn.
  const InspectorColors& colors = inspector_colors();
  rig_row_label("Volumes");
  colored_text(fmt::format("{}", io.volume_count), ImGui::GetFontSize(), colors.strong);
  if (!io.rig_mode) {
    ImGui::SameLine();
    if (rig_button("Edit in Rig mode (9)", "rig_card_edit_in_rig_mode")) io.enter_rig_mode = true;
  }
  // The preset is offered only while the rig has no volumes, so from the card it cannot be laid
  // over ones already placed.
  if (io.volume_count == 0) {
    ImGui::SameLine();
    if (rig_button("Humanoid preset", "rig_card_humanoid")) io.apply_humanoid = true;
  }

  ImGui::Dummy(ImVec2(86.0f, 22.0f));
  ImGui::SameLine();
  if (check_box("Deform mesh", rig.enabled)) io.changed = true;
  ImGui::SameLine();
  if (check_box("Preserve volume", rig.preserve_volume)) io.changed = true;
  item_tooltip("Smoother bends and twists (dual-quaternion blending)");

  rig_row_label("Play on start");
  // A separate string rather than a view of rig.autoplay, because the list's callback may rewrite
  // rig.autoplay while the drop-down is still being handled.
  const std::string shown = rig.autoplay.empty() ? std::string("None") : rig.autoplay;
  if (choice("rig_play_on_start", shown, -1.0f, [&] { return play_on_start_choices(rig.autoplay, rig.clips); }))
    io.changed = true;

  caption("POSES");
  for (std::size_t i = 0; i < rig.poses.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    small_label(rig.poses[i].name);
    ImGui::SameLine();
    // The `false` asks rig_card to apply the named pose; "Save pose" below sends `true` with the
    // typed name.
    if (rig_button("Apply", "rig_pose_apply_" + rig.poses[i].name))
      io.pose_action = PoseAction{rig.poses[i].name, false};
    ImGui::PopID();
  }
  hinted_text_field("rig_pose_name", pose_name, "Pose name", 120.0f);
  mark_last_item("rig_pose_name");
  ImGui::SameLine();
  // A view into pose_name, which is why the action below makes its own string from it. A name of
  // white space only trims to nothing, and the button is then handed `false`.
  const std::string_view trimmed = zem::text::trim_white_space(pose_name);
  if (rig_button("Save pose", "rig_save_pose", !trimmed.empty()))
    io.pose_action = PoseAction{std::string(trimmed), true};
}

// The slider works on a copy, and the value is written only when the slider reported a change, the
// user is holding or has just finished editing it, and the bits differ. A stored value outside 0
// to 1, or finer than two decimals, thus survives merely being shown.
bool volume_property_row(const char* id, float& value, std::string_view suffix, std::string_view tooltip) {
  float copy = value;
  const bool reported =
      slider_field(id, copy, {.min = 0.0f, .max = 1.0f, .decimals = 2, .exact_decimals = true, .suffix = suffix});
  // Both ImGui calls ask about the last item, so they have to follow the slider directly, before
  // the tooltip or anything else is submitted.
  const bool by_user = ImGui::IsItemActive() || ImGui::IsItemDeactivatedAfterEdit();
  if (!tooltip.empty()) item_tooltip(tooltip);
  if (!reported || !by_user || same_bits(copy, value)) return false;
  value = copy;
  return true;
}

void rig_volume_card_body(RigVolume& volume, RigVolumeCardIo& io, EditorState& state, Entity entity,
                          std::optional<Entity> rig_target, bool rig_posing) {
  // Shape, influence and falloff are edited in the caller's copy, while following and mirroring
  // are left in `io` for rig_volume_card to do after the write. The "Rig mode (9)" button is the
  // exception and switches the editor's mode at once.
  const World& world = state.app->world;
  rig_row_label("Shape");
  if (choice("rig_volume_shape", rig_shape_name(volume.shape), -1.0f, [&] { return rig_shape_choices(volume.shape); }))
    io.changed = true;
  shape_preview(volume.shape);
  if (dimension_rows(volume.shape)) io.changed = true;
  rig_row_label("Influence");
  if (volume_property_row("rig_influence", volume.influence, "")) io.changed = true;
  rig_row_label("Falloff");
  if (volume_property_row("rig_falloff", volume.falloff, " m",
                          "How far past its surface the volume still pulls the mesh"))
    io.changed = true;

  caption("CONNECTED TO");
  const std::optional<Entity> parent = volume_parent(world, entity);
  // The parent can be changed only in Rig mode's Fit step and with a rig target. Otherwise a
  // parent volume is shown as a plain line.
  if (rig_target && state.rig_mode && !rig_posing) {
    rig_row_label("Follow");
    const std::string shown = parent ? object_display_name(world, *parent) : std::string("None");
    const std::vector<Entity> excluded = zem_scene::collect_descendants(world, entity);
    // The callback returns false because a pick changes the hierarchy, not the RigVolume. It
    // travels in io.follow and must not set io.changed.
    choice("rig_volume_follow", shown, -1.0f, [&] {
      follow_choices(parent, io.follow, world, *rig_target, excluded);
      return false;
    });
  } else if (parent) {
    small_label(fmt::format("\u2191 {} (fixed length)", object_display_name(world, *parent)));
  }
  // Lists direct children only; volumes deeper in the chain appear on the cards of their own
  // parents.
  for (Entity child : zem_scene::children_of(world, entity))
    if (world.is_alive(child) && world.has<RigVolume>(child))
      small_label(fmt::format("\u2193 {}", object_display_name(world, child)));
  for (const std::string& link : volume.links) small_label(fmt::format("\u2194 {}", link));

  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  if (rig_button("Mirror L\u2194R", "rig_volume_mirror")) io.mirror = true;
  if (!state.rig_mode) {
    ImGui::SameLine();
    if (rig_button("Rig mode (9)", "rig_volume_rig_mode")) enter_rig_mode(state);
  }
}

// ---------------------------------------------------------------- cards

void create_rig_button(EditorState& state, Entity entity) {
  // Neither liveness nor an existing Rig is checked here. The Inspector's card draws this button
  // only for a live model without a Rig while not playing, and another caller has to ensure the
  // same.
  if (rig_button("Create rig", "create_rig")) {
    state.app->world.insert(entity, new_rig());
    enter_rig_mode(state);
  }
}

// Draws the card over a clone of the Rig and then acts on what the body asked for. The edited copy
// is written first, then come the mode, the preset and the pose: written later, the copy would
// overwrite whatever those steps had changed in the Rig.
void rig_card(EditorState& state, Entity entity) {
  World& world = state.app->world;
  std::optional<Rig> read = world.get_cloned<Rig>(entity);
  if (!read) return;
  Rig copy = std::move(*read);
  const Rig before = copy;
  RigCardIo io;
  io.volume_count = rig_volume_list(world, entity).size();
  io.rig_mode = state.rig_mode;
  zem_gui::Context& gui = zem_gui::Context::current();
  std::string pose_name;
  if (const std::string* kept = gui.find<std::string>(kPoseNameId)) pose_name = *kept;

  bool off = zem_gamesys::is_feature_disabled(world, entity, zem_gamesys::feature::kRig);
  const bool keep = rig_section_card("rig", "Rig", &off, [&] { rig_card_body(copy, io, pose_name); });
  gui.put(kPoseNameId, pose_name);
  if (!keep) {
    world.remove<Rig>(entity);
  } else {
    // A widget may report a change that leaves the same bits, so the copy is compared with the one
    // taken before drawing, and the world is written only for a real difference.
    if (io.changed && !same_bits(copy, before) && world.has<Rig>(entity)) world.insert(entity, copy);
    if (io.enter_rig_mode) enter_rig_mode(state);
    if (io.apply_humanoid) apply_rig_humanoid(state, entity);
    if (io.pose_action && io.pose_action->save) {
      zem_rigg::save_rig_pose(world, entity, io.pose_action->name);
      set_status(state, fmt::format("Saved pose {}", io.pose_action->name));
    } else if (io.pose_action) {
      zem_rigg::apply_rig_pose(world, entity, io.pose_action->name);
    }
  }
  // When the card was removed this passes false whatever the switch showed, so the entity does not
  // keep a disabled mark for a Rig it no longer has.
  store_feature_switch(world, entity, zem_gamesys::feature::kRig, off && keep);
}

void rig_volume_card(EditorState& state, Entity entity, bool rig_posing) {
  World& world = state.app->world;
  std::optional<RigVolume> read = world.get_cloned<RigVolume>(entity);
  if (!read) return;
  RigVolume copy = std::move(*read);
  const RigVolume before = copy;
  // Looked up before the body runs because the removal below needs it afterwards: once the volume
  // is despawned, its ancestors can no longer be walked to find the rig.
  const std::optional<Entity> target = selected_rig_target(state);
  RigVolumeCardIo io;
  const bool keep = rig_section_card("rig_volume", "Rig volume", nullptr,
                                     [&] { rig_volume_card_body(copy, io, state, entity, target, rig_posing); });
  if (!keep) {
    // Removes the volume together with everything beneath it. The selection moves to the rig, or
    // to nothing without a target, and the early return keeps the steps below from using the dead
    // entity.
    zem_scene::despawn_recursive(world, entity);
    state.selection = target;
    return;
  }
  // Written before following and mirroring, which work from the world, so that both see this
  // frame's edits.
  if (io.changed && !same_bits(copy, before) && world.has<RigVolume>(entity)) world.insert(entity, copy);
  if (io.follow && target && world.is_alive(*io.follow)) {
    // The new parent's child count is the index just past its last child: with three children the
    // volume goes in at index 3, at the end.
    const auto index = static_cast<std::uint32_t>(zem_scene::children_of(world, *io.follow).size());
    reparent_object(state, entity, *io.follow, index);
    // Binding comes after the reparenting so that it works from the new hierarchy.
    zem_rigg::bind_rig_volumes(world, *target);
  }
  if (io.mirror && target) mirror_volume_or_report(state, *target, entity);
}

}  // namespace zem_editor
