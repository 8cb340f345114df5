// The top of the inspected object: the header (enable box, name, the
// switched-off notice, tags) and the first cards with what follows each.
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "inspector_cards.hpp"
#include "zem_base/text.hpp"
#include "zem_editor_inspector/inspector.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/position_drag.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {

namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::shadow::ShadowCaster;
using zem_gamesys::shadow::ShadowSettings;
namespace feature = zem_gamesys::feature;

// A removable card whose body stores its own edits; true when kept.
template <typename Body>
bool switchable_card(World& world, Entity entity, std::string_view key, std::string_view title, std::string_view icon,
                     std::string_view feature_name, Body&& body) {
  // The body stores its own component edits while the card is drawn. This function adds only the
  // on/off switch, which goes through a local bool because the state is kept per entity and
  // feature name, not in the component.
  bool off = zem_gamesys::is_feature_disabled(world, entity, feature_name);
  const bool keep = component_section(key, title, icon, true, true, &off, body);
  // Removing the card also clears the switch: with off true and keep false it stores false, so a
  // component added again later does not start out disabled.
  store_feature_switch(world, entity, feature_name, off && keep);
  // The caller removes the component on false. By then the body has run and the switch is stored,
  // so the removal has the last word.
  return keep;
}

// Enabled is stored as the absence of the Inactive marker, so the check box shows the negation of
// has<Inactive>, and ticking it removes the marker.
void header_row(World& world, Entity entity) {
  bool enabled = !world.has<zem_scene::Inactive>(entity);
  if (ImGui::Checkbox("##enabled", &enabled) && world.is_alive(entity)) {
    // The marker is looked up again at the click, so it is inserted only when absent and removed
    // only when present.
    const bool inactive = world.has<zem_scene::Inactive>(entity);
    if (enabled && inactive) world.remove<zem_scene::Inactive>(entity);
    if (!enabled && !inactive) world.insert(entity, zem_scene::Inactive{});
  }
  item_tooltip("Enabled: switch the whole object, its components and its children on or off");
  mark_last_item("inspector_enabled");
  // The field edits a copy and assigns it back on a change. An entity without a Name keeps just
  // the check box; returning here, before the font is pushed, also keeps PushFont and PopFont
  // paired.
  std::optional<zem_scene::Name> name = world.get_cloned<zem_scene::Name>(entity);
  if (!name) return;
  ImGui::SameLine();
  ImGui::PushFont(zem_gui::Context::current().font({zem_gui::Family::Proportional, 15.0f}));
  // Each keystroke is the stored name.
  if (zem_gui::input_text("##name", name->text, std::max(1.0f, ImGui::GetContentRegionAvail().x)).changed)
    world.get_mut<zem_scene::Name>(entity)->text = name->text;
  ImGui::PopFont();
  mark_last_item("inspector_name");
}

// The entity's own marker is tested before its parents. When both the object and a parent are
// disabled, only the first text shows, which is the one the check box above can change.
void switched_off_notice(const World& world, Entity entity) {
  const Rgba color = theme_colour(ColourRole::WarningText);
  if (world.has<zem_scene::Inactive>(entity)) {
    colored_text("Disabled: this object, its components and its children are off.", 11.0f, color);
  } else if (!zem_scene::is_active_in_hierarchy(world, entity)) {
    colored_text("Off because a parent object is disabled.", 11.0f, color);
  } else {
    // Return instead of falling through: with no text drawn, the mark below would land on whatever
    // item came before the notice.
    return;
  }
  mark_last_item("inspector_disabled_notice");
}

// Builds the text that commit_tags takes apart again, so the separator must stay a comma. Names
// Enemy and Pickup give "Enemy, Pickup"; a missing Tags component and an empty list both give an
// empty string.
std::string joined_tags(const World& world, Entity entity) {
  std::string text;
  if (auto tags = world.get<zem_gamesys::Tags>(entity)) {
    for (const std::string& tag : tags->names) {
      if (!text.empty()) text += ", ";
      text += tag;
    }
  }
  return text;
}

// Splits at commas, trims each piece and drops the blank ones; order and duplicates stay as typed.
// "Enemy, , Pickup" yields the pieces "Enemy", " " and " Pickup", and stores Enemy and Pickup.
void commit_tags(World& world, Entity entity, std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    // find returns npos when no comma is left. Capping it at the text size makes the next start
    // size + 1, which ends the loop; uncapped, npos + 1 would wrap to 0 and the scan would begin
    // again.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view tag = zem::text::trim_white_space(text.substr(start, comma - start));
    if (!tag.empty()) names.emplace_back(tag);
    start = comma + 1;
  }
  if (!world.is_alive(entity)) return;
  // No tags means no component, so clearing the field removes Tags rather than storing an empty
  // list.
  if (names.empty()) {
    world.remove<zem_gamesys::Tags>(entity);
  } else {
    write_back(world, entity, zem_gamesys::Tags{std::move(names)});
  }
}

// The text is rebuilt every frame, so a half-typed edit must be kept between frames. While a
// buffer exists it wins over the stored tags; otherwise typing "Enemy," would at once be shown
// without its comma.
void tags_row(World& world, Entity entity) {
  zem_gui::Context& gui = zem_gui::Context::current();
  // The edit in progress lives under an id of this area and the entity
  // until it is committed.
  const std::uint32_t key[2] = {entity.index, entity.generation};
  // The generation is hashed along with the index, so a new entity that reuses an index does not
  // pick up the unfinished text of the old one.
  const ImGuiID buffer_id = ImHashData(key, sizeof key, ImGui::GetID("tag_edit"));
  const std::string current = joined_tags(world, entity);
  const std::string* buffer = gui.find<std::string>(buffer_id);
  std::string edit = buffer ? *buffer : current;

  ImGui::AlignTextToFramePadding();
  colored_text("Tags", 11.0f, inspector_colors().muted);
  ImGui::SameLine();
  const zem_gui::Response field = hinted_text_field("##tags", edit, "Enemy, Pickup");
  // Both states describe the item drawn last, so they must be read directly after the field and
  // before anything else is drawn.
  const bool lost_focus = ImGui::IsItemDeactivated();
  const bool focused = ImGui::IsItemActive();
  mark_last_item("inspector_tags");
  if (field.changed) gui.put(buffer_id, edit);
  // Commits when the field loses focus, and also when an unfocused field still holds text that
  // differs from the stored tags. The second case picks up an edit whose loss of focus was not
  // seen here, for example because another object was inspected meanwhile.
  if (lost_focus || (!focused && !field.changed && edit != current)) {
    // Without this the old buffer would go on hiding the stored tags in later frames.
    gui.erase(buffer_id);
    commit_tags(world, entity, edit);
  }
}

// The body can ask for a restart through the captured flag. The particle state is dropped only
// after the card is drawn, and dropped as well on removal so that none outlives the component.
void emitter_card(World& world, Entity entity, Files image_files) {
  if (!world.has<zem_gamesys::particles::ParticleEmitter>(entity)) return;
  bool restart = false;
  const bool keep = switchable_card(world, entity, "particles", "Particle Emitter", "✨", feature::kParticles,
                                    [&] { particle_emitter_inspector(world, entity, image_files, restart); });
  if (restart) drop_particle_state(world, entity);
  if (!keep) {
    world.remove<zem_gamesys::particles::ParticleEmitter>(entity);
    drop_particle_state(world, entity);
  }
}

// Follows the same steps as emitter_card, with the fog state in place of the particle state.
void fog_card(World& world, Entity entity, Files image_files) {
  if (!world.has<zem_gamesys::fog::FogEmitter>(entity)) return;
  bool restart = false;
  const bool keep = switchable_card(world, entity, "fog", "Fog Emitter", "☁", feature::kFog,
                                    [&] { fog_emitter_inspector(world, entity, image_files, restart); });
  if (restart) drop_fog_state(world, entity);
  if (!keep) {
    world.remove<zem_gamesys::fog::FogEmitter>(entity);
    drop_fog_state(world, entity);
  }
}

// The Camera card, then the Interface card of its attachment; a removed
// Camera goes after both and leaves the attachment.
void camera_cards(World& world, Entity entity, Files interface_files) {
  if (!world.has<zem_gamesys::Camera>(entity)) return;
  const bool keep = switchable_card(world, entity, "camera", "Camera", "🎥", feature::kCamera,
                                    [&] { camera_inspector(world, entity); });
  // The body edits this local string, in which empty stands for no attachment. The value it
  // started with is kept so that the world is written only after a real change.
  std::string asset;
  if (auto attachment = world.get<zem_gamesys::InterfaceAttachment>(entity)) asset = attachment->asset;
  const std::string started = asset;
  bool off = zem_gamesys::is_feature_disabled(world, entity, feature::kInterface);
  // This card cannot be removed; choosing no asset is what takes the attachment away, through
  // store_interface_attachment.
  component_section("camera_interface", "Interface", "▤", false, true, &off,
                    [&] { interface_attachment_inspector(asset, interface_files); });
  store_feature_switch(world, entity, feature::kInterface, off);
  if (asset != started && world.is_alive(entity)) store_interface_attachment(world, entity, asset);
  if (!keep) world.remove<zem_gamesys::Camera>(entity);
}

}  // namespace

void object_header_card(EditorContext& ctx) {
  World& world = ctx.world();
  const Entity entity = inspected(ctx);
  // Index and generation scope the widget ids below to this entity, so a text edit active in
  // "##name" or "##tags" is not carried over to the next inspected object. tags_row also derives
  // its buffer id inside this scope, and both pushes need their PopID.
  ImGui::PushID(static_cast<int>(entity.index));
  ImGui::PushID(static_cast<int>(entity.generation));
  header_row(world, entity);
  switched_off_notice(world, entity);
  tags_row(world, entity);
  ImGui::PopID();
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
}

void transform_card(EditorContext& ctx) {
  World& world = ctx.world();
  const Entity entity = inspected(ctx);
  if (!world.has<zem_scene::Transform>(entity)) return;
  // Stays empty unless a PositionDrag state exists, has its rig_of callback set and that callback
  // returns a rig. transform_inspector then sends position edits to the rig instead of storing
  // them.
  std::optional<Entity> rig;
  if (ctx.has_state<PositionDrag>())
    if (const PositionDrag& drag = ctx.state<PositionDrag>(); drag.rig_of) rig = drag.rig_of(ctx, entity);
  component_section("transform", "Transform", "⛶", false, true, nullptr,
                    [&] { transform_inspector(world, entity, rig); });
}

void model_card(EditorContext& ctx) {
  World& world = ctx.world();
  const Entity entity = inspected(ctx);
  if (!world.has<zem_gamesys::Model>(entity)) return;
  const std::vector<std::string> images = loadable_files(ctx.doc().files, AssetKind::Sprites);
  const std::vector<std::string> models = loadable_files(ctx.doc().files, AssetKind::Models);
  if (!switchable_card(world, entity, "model", "Model", "◆", feature::kModel,
                       [&] { model_inspector(world, entity, models, images); }))
    world.remove<zem_gamesys::Model>(entity);
}

void sprite_card(EditorContext& ctx) {
  World& world = ctx.world();
  const Entity entity = inspected(ctx);
  if (!world.has<zem_gamesys::Sprite>(entity)) return;
  const std::vector<std::string> images = loadable_files(ctx.doc().files, AssetKind::Sprites);
  if (!switchable_card(world, entity, "sprite", "Sprite", "▣", feature::kSprite,
                       [&] { sprite_inspector(world, entity, images); }))
    world.remove<zem_gamesys::Sprite>(entity);
}

void particle_emitter_card(EditorContext& ctx) {
  // The file list is a temporary that lives until the end of this full statement, so it stays
  // valid for the whole emitter_card call.
  emitter_card(ctx.world(), inspected(ctx), loadable_files(ctx.doc().files, AssetKind::Sprites));
}

void fog_emitter_card(EditorContext& ctx) {
  fog_card(ctx.world(), inspected(ctx), loadable_files(ctx.doc().files, AssetKind::Sprites));
}

void camera_card(EditorContext& ctx) {
  camera_cards(ctx.world(), inspected(ctx), loadable_files(ctx.doc().files, AssetKind::Interface));
}

void light_card(EditorContext& ctx) {
  World& world = ctx.world();
  const Entity entity = inspected(ctx);
  // The has test comes first and short-circuits, so an entity without a Light draws no card and
  // reaches no removal.
  if (world.has<zem_gamesys::Light>(entity) &&
      !switchable_card(world, entity, "light", "Light", "☀", feature::kLight, [&] { light_inspector(world, entity); }))
    world.remove<zem_gamesys::Light>(entity);
}

void shadow_caster_card(EditorContext& ctx) {
  World& world = ctx.world();
  const Entity entity = inspected(ctx);
  const bool has_caster = world.has<ShadowCaster>(entity);
  // A Model or Terrain without a ShadowCaster still gets the card, so that its shadow values can
  // be changed from the defaults.
  if (!has_caster && !world.has<zem_gamesys::Model>(entity) && !world.has<zem_gamesys::terrain::Terrain>(entity))
    return;
  const ShadowCaster started = world.get_cloned<ShadowCaster>(entity).value_or(ShadowCaster{true, true, 1});
  ShadowCaster copy = started;
  // Without a ShadowCaster the card edits the defaults, which can be
  // neither switched off nor removed.
  bool off = has_caster && zem_gamesys::is_feature_disabled(world, entity, feature::kShadows);
  const bool keep = component_section("shadow_caster", "Shadows", "◐", has_caster, true, has_caster ? &off : nullptr,
                                      [&] { shadow_caster_inspector(world, entity, copy); });
  // Without a caster this stores false, so no disabled switch is left behind for a component that
  // does not exist; removing the card clears it in the same way.
  store_feature_switch(world, entity, feature::kShadows, has_caster && off && keep);
  if (!keep) {
    world.remove<ShadowCaster>(entity);
  } else {
    // The comparison is against the values the card started from. Defaults that were merely shown
    // therefore do not count as a change and add no ShadowCaster.
    insert_if_changed(world, entity, started, copy);
  }
}

void shadow_settings_card(EditorContext& ctx) {
  World& world = ctx.world();
  const Entity entity = inspected(ctx);
  auto read = world.get_cloned<ShadowSettings>(entity);
  if (!read) return;
  // This body gets only the copy, not the world, so the edits have to be stored here after the
  // card returns, and only when the card is kept.
  ShadowSettings copy = *read;
  const bool keep = switchable_card(world, entity, "shadow_settings", "Shadow Settings", "🌓", feature::kShadowSettings,
                                    [&] { shadow_settings_inspector(copy); });
  if (!keep) {
    world.remove<ShadowSettings>(entity);
  } else {
    insert_if_changed(world, entity, *read, copy);
  }
}

}  // namespace zem_editor
