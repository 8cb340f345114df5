// The bodies of the Particle Emitter, Fog Emitter, Light, Shadows and
// Shadow Settings sections, and the light's shadow block.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_editor_inspector/component_bodies.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_fog/fog.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gui/text.hpp"
#include "zem_particles/particles.hpp"

namespace zem_editor {

namespace {

using zem_gamesys::fog::FogEmitter;
using zem_gamesys::particles::ParticleEmitter;

// A whole number edited through a float row: rounded half away from zero,
// saturated to u32, then held within [min, max]. Stored every frame.
void integer_row(const EmitterNumberRow& row, std::uint32_t& value, std::uint32_t min, std::uint32_t max) {
  // A float holds whole numbers exactly up to 2^24, so values within the callers' limits (at most
  // 10000) survive the trip through the row unchanged.
  float edited = static_cast<float>(value);
  emitter_number_row(row, edited);
  const double rounded = std::round(static_cast<double>(edited));
  // A NaN becomes 0 first, because clamp would let it through and turning a NaN or an out-of-range
  // double into an unsigned integer is undefined. The work is done in double since a float cannot
  // hold the u32 maximum exactly.
  const double saturated = std::clamp(std::isnan(rounded) ? 0.0 : rounded, 0.0,
                                      static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  // With limits 1 and 16, an edited 2.5 is stored as 3, -4 saturates to 0 and is stored as 1, and
  // 20 is stored as 16.
  value = std::clamp(static_cast<std::uint32_t>(saturated), min, max);
}

// The index is the numeric value of ShadowTechnique, both when the current name is shown and when
// enum_choices casts an index back. Names and enumerators must therefore keep the same order.
constexpr std::array<const char*, 5> kTechniqueNames = {"Scene default", "Disabled", "Shadow Mapping",
                                                        "Volumetric (stencil volumes)", "Ray-Traced (Radiant)"};
// Indexed by SceneShadowTechnique in the same way. The scene section's choice uses it, and so does
// the muted line a light shows while it inherits the scene's technique.
constexpr std::array<const char*, 5> kSceneTechniqueNames = {"Per light (classic)", "Disabled", "Shadow Mapping",
                                                             "Volumetric (stencil volumes)", "Ray-Traced (Radiant)"};
// Indexed by ShadowDebug, so a new debug view needs its name at the matching position.
constexpr std::array<const char*, 10> kDebugNames = {"Off",
                                                     "Shadow volumes",
                                                     "Volume wireframe",
                                                     "Silhouette edges",
                                                     "Light-facing triangles",
                                                     "Back-facing triangles",
                                                     "Extrusion",
                                                     "Stencil coverage",
                                                     "Caster bounds",
                                                     "Light influence"};
// Indexed by LightKind, for the shown name as well as for the entries.
constexpr std::array<const char*, 3> kLightKindNames = {"Directional", "Point (Orb)", "Spot"};

// One entry per name; choosing another than the current sets it.
template <typename E, std::size_t N>
bool enum_choices(E& value, const std::array<const char*, N>& names) {
  // Returns true only in a pass where an entry was chosen, which is what the choice callbacks hand
  // on to their caller.
  bool changed = false;
  for (std::size_t i = 0; i < N; ++i) {
    // The comparison reads the value as it stands now, so after a pick the later entries of the
    // same pass are compared with the new value.
    if (choice_entry(names[i], static_cast<std::size_t>(value) == i)) {
      // The cast relies on the enumerators running from 0 without gaps, one for each name.
      value = static_cast<E>(i);
      changed = true;
    }
  }
  return changed;
}

// A plain label: ordinary text as wide as itself, on the current row.
void plain_label(std::string_view text) {
  // Lowers the text to the baseline of framed widgets, so it lines up with the field that follows
  // on the same row.
  ImGui::AlignTextToFramePadding();
  const std::string shown = zem_gui::to_gui_text(text);
  ImGui::TextUnformatted(shown.c_str());
  // Leaves the cursor on this row: the caller must draw the labelled widget next.
  ImGui::SameLine();
}

}  // namespace

// ---------------------------------------------------------------- emitters

void emitter_number_row(const EmitterNumberRow& row, float& value) {
  // The number rows of both emitters end here, integer_row's included. The tooltip is set between
  // the label and the field, so it goes with the label and not with the number.
  field_label(row.label, row.label_width);
  item_tooltip(row.tooltip);
  NumberField field;
  field.speed = static_cast<float>(row.speed);
  field.min = row.min;
  field.max = row.max;
  field.decimals = -1;
  field.suffix = row.suffix;
  field.height = 22.0f;
  // The label also names the field. It is copied into a string because the field takes a C string.
  number_field(std::string(row.label).c_str(), value, field);
}

// Edits the emitter it is given and stores nothing in the world; emitter_body passes a copy and
// writes it back after all the rows.
void particle_emitter_section(Files image_files, ParticleEmitter& e) {
  emitter_number_row({"Rate", "Particles per second (0 = none)", 0.5, " /s", 0.0f, 10000.0f}, e.rate);
  // The range appears twice: the floats limit the row, the integers limit what is stored. Change
  // both together.
  integer_row({"Burst", "Particles at once when it starts", 1.0, "", 0.0f, 10000.0f}, e.burst, 0, 10000);
  emitter_number_row({"Lifetime", "Seconds each particle lives (it fades out)", 0.02, " s", 0.01f, 60.0f}, e.lifetime);
  emitter_number_row({"Speed", "Launch speed", 0.05, "", 0.0f, 1000.0f}, e.speed);
  vec3_row("Direction", e.direction, 0.02f);
  emitter_number_row({"Spread", "Cone around the direction (0 = a line, 180 = all around)", 0.5, "°", 0.0f, 180.0f},
                     e.spread_degrees);
  vec3_row("Gravity", e.gravity, 0.05f);
  emitter_number_row({"Size", "Width of a particle", 0.005, "", 0.0f, 100.0f}, e.size);
  color_row("Color", e.color);
  texture_row("particle_tex", image_files, e.texture);
}

void fog_emitter_section(Files image_files, FogEmitter& e) {
  // Passed as the last value of each number row so that their fields start in one column; the
  // longer names here, such as "Shadow softness", are the ones to check when it changes.
  constexpr float kFogLabel = 72.0f;
  field_label("Style", kFogLabel);
  // The position of a name is the value of its FogKind. A new kind needs a name here and a higher
  // loop bound below.
  static constexpr const char* kKinds[] = {"Mist", "Dust", "Smog", "Ghost", "Radiance"};
  for (int i = 0; i < 5; ++i) {
    // Each button but the first continues the row; without this ImGui would start a new line for
    // every style.
    if (i > 0) ImGui::SameLine();
    if (selectable_button(kKinds[i], static_cast<int>(e.kind) == i)) e.kind = static_cast<zem_gamesys::fog::FogKind>(i);
    mark_row_item(std::string("Style ") + kKinds[i]);
  }
  emitter_number_row({"Rate", "Clouds emitted per second", 0.25, " /s", 0.0f, 1000.0f, kFogLabel}, e.rate);
  integer_row({"Burst", "Clouds created when the emitter starts", 1.0, "", 0.0f, 1000.0f, kFogLabel}, e.burst, 0, 1000);
  emitter_number_row({"Lifetime", "Seconds each cloud remains visible", 0.05, " s", 0.05f, 120.0f, kFogLabel},
                     e.lifetime);
  emitter_number_row({"Size", "Diameter of each cloud", 0.02, "", 0.01f, 100.0f, kFogLabel}, e.size);
  emitter_number_row({"Variation", "Random size variation", 0.01, "", 0.0f, 1.0f, kFogLabel}, e.size_variation);
  vec3_row("Drift", e.drift, 0.02f);
  emitter_number_row({"Turbulence", "Soft wandering motion", 0.02, "", 0.0f, 20.0f, kFogLabel}, e.turbulence);
  emitter_number_row({"Density", "Opacity of each cloud", 0.01, "", 0.0f, 4.0f, kFogLabel}, e.density);
  // The lower limit is 1, not 0. A stored 0 becomes 1 as soon as the row is drawn, and
  // emitter_body then stores the changed copy without any click.
  integer_row({"Shadow samples", "More samples give smoother volumetric shadowing but cost more GPU time", 1.0, "",
               1.0f, 16.0f, kFogLabel},
              e.shadow_samples, 1, 16);
  emitter_number_row(
      {"Shadow softness", "Depth range used to sample shadowing through each cloud", 0.02, "", 0.0f, 3.0f, kFogLabel},
      e.shadow_softness);
  color_row("Color", e.color);
  texture_row("fog_tex", image_files, e.texture);
}

namespace {

// The emitter bodies: the field block on a copy, then "Emitting",
// "↻ Restart" and the live count, each row after `indent` points; the copy
// is stored back when it differs.
struct EmitterBody {
  // Fog passes 76, four points more than its 72-point label column; particles pass the common
  // indent for rows without a label.
  float indent;
  // A view, so the text must live through the call; both callers pass literals.
  std::string_view restart_tooltip;
  const char* restart_mark;  // null: none
};

// Works for any component with an `enabled` flag. The section callback draws the fields on the
// copy, and the count callback returns the text of the live count.
template <typename Emitter, typename Section, typename Count>
void emitter_body(zem_ecs::World& world, zem_ecs::Entity object, bool& restart, const EmitterBody& body,
                  Section&& section, Count&& count) {
  // Without the component nothing is drawn and `restart` keeps the value it came with, so the
  // caller must set it beforehand.
  const auto read = world.get_cloned<Emitter>(object);
  if (!read) return;
  // All rows edit this copy, so the world sees at most one store per frame, made after the last
  // row.
  Emitter copy = *read;
  body_start();
  section(copy);
  // Read before this frame's restart takes effect.
  const std::string counted = count();
  row_space(body.indent);
  check_box("Emitting", copy.enabled);
  ImGui::SameLine();
  const std::string label = zem_gui::to_gui_text("↻ Restart");
  // Assigned on every drawn frame, so it is true only on the frame of the click. Nothing is
  // restarted here: the caller has to act on the flag in that same frame.
  restart = ImGui::Button(label.c_str());
  item_tooltip(body.restart_tooltip);
  mark_row_item("Restart");
  // Both marks refer to the button, so no other widget may be drawn between it and this line.
  if (body.restart_mark) mark_last_item(body.restart_mark);
  row_space(body.indent);
  note(counted);
  // Must come after the section and the "Emitting" box, or their edits to the copy would be lost.
  write_back(world, object, copy);
  body_end();
}

}  // namespace

// The callbacks capture by reference, which holds because emitter_body runs them before it
// returns.
void particle_emitter_inspector(zem_ecs::World& world, zem_ecs::Entity object, Files image_files, bool& restart) {
  emitter_body<ParticleEmitter>(
      world, object, restart, {kUnlabelledIndent, "Start over with a fresh burst", "particles_restart"},
      [&](ParticleEmitter& copy) { particle_emitter_section(image_files, copy); },
      [&] {
        // The live particles sit in a component of their own. An emitter that has no such state
        // yet shows 0.
        std::size_t live = 0;
        if (auto state = world.get<zem_particles::ParticleState>(object)) live = state->live_particles.size();
        return fmt::format("{} live (at most {})", live, zem_particles::kParticlesPerEmitter);
      });
}

void fog_emitter_inspector(zem_ecs::World& world, zem_ecs::Entity object, Files image_files, bool& restart) {
  emitter_body<FogEmitter>(
      world, object, restart, {76.0f, "Start over with a fresh cloud burst", nullptr},
      [&](FogEmitter& copy) { fog_emitter_section(image_files, copy); },
      [&] {
        // Zero stays when the object has no FogState. Unlike the particle count, this text names
        // no upper limit.
        std::size_t visible = 0;
        if (auto state = world.get<zem_fog::FogState>(object)) visible = state->clouds.size();
        return fmt::format("{} visible clouds", visible);
      });
}

// Removes only the running particles' component; the ParticleEmitter with its settings stays on
// the object.
void drop_particle_state(zem_ecs::World& world, zem_ecs::Entity object) {
  world.remove<zem_particles::ParticleState>(object);
}

void drop_fog_state(zem_ecs::World& world, zem_ecs::Entity object) { world.remove<zem_fog::FogState>(object); }

// ---------------------------------------------------------------- layers and choices

bool layer_mask_field(const char* salt, std::uint32_t& mask) {
  // The buttons are labelled 1 to 16 in every mask, so the salt keeps their ids apart when one
  // card draws two masks, as the light does for casters and receivers.
  ImGui::PushID(salt);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f, ImGui::GetStyle().ItemSpacing.y));
  // The right edge is taken in screen coordinates because GetItemRectMax, compared with it below,
  // is in screen coordinates too.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  bool changed = false;
  // Shows bits 0 to 15 only. Higher bits of the mask are neither shown nor changed, since a click
  // flips a single bit.
  for (int i = 0; i < 16; ++i) {
    const std::string number = std::to_string(i + 1);
    if (i > 0) {
      // Flow on along the row while the next button fits, else wrap.
      ImGui::PushFont(zem_gui::Context::current().font({zem_gui::Family::Proportional, 10.5f}));
      // Measured at the 10.5 size the button is drawn with, plus 12 points beside the text. At
      // another font size the wrapping would be judged on the wrong width.
      const float width = ImGui::CalcTextSize(number.c_str()).x + 12.0f;
      ImGui::PopFont();
      // If the last button ends at 300, the next is 20 wide and the edge is at 320, then 322 does
      // not fit: SameLine is skipped and ImGui starts a new line.
      if (ImGui::GetItemRectMax().x + 2.0f + width <= right) ImGui::SameLine(0.0f, 2.0f);
    }
    // Layers are counted from 1 for the user and from 0 in the mask: layer 5 is bit 4, value 16.
    const std::uint32_t bit = 1u << i;
    if (selectable_button(number, (mask & bit) != 0, 10.5f)) {
      mask ^= bit;
      changed = true;
    }
    item_tooltip(fmt::format("Layer {}", i + 1));
    mark_row_item(std::string(salt) + " " + number);
  }
  // The style and the id are pushed once before the loop, so a return from inside the loop would
  // leave both stacks unbalanced.
  ImGui::PopStyleVar();
  ImGui::PopID();
  return changed;
}

bool layer_mask_buttons(const char* id, std::uint32_t& mask) { return layer_mask_field(id, mask); }

// Draws the entries inside an opened choice and returns whether the technique changed;
// light_shadow_settings passes it on as the callback.
bool shadow_technique_choices(zem_gamesys::ShadowTechnique& technique) {
  return enum_choices(technique, kTechniqueNames);
}

bool shadow_debug_choices(zem_gamesys::ShadowDebug& debug) { return enum_choices(debug, kDebugNames); }

// ---------------------------------------------------------------- light

void light_shadow_settings(zem_gamesys::Light& light, const zem_gamesys::shadow::ShadowSettings& scene) {
  using zem_gamesys::SceneShadowTechnique;
  using zem_gamesys::ShadowTechnique;
  const InspectorColors& colors = inspector_colors();
  // A reference into the caller's light, so the edits land in light_inspector's copy and are
  // stored with the rest of the light.
  zem_gamesys::LightShadow& shadow = light.shadow;
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  colored_text("SHADOWS", 10.5f, colors.muted, zem_gui::Family::SemiBold);
  field_label("Technique");
  // The shown name is looked up before the entries run, but the switch below already sees a
  // technique picked in this frame.
  choice("light_shadow_technique", kTechniqueNames[static_cast<std::size_t>(shadow.technique)], -1.0f,
         [&] { return shadow_technique_choices(shadow.technique); });

  // What follows the Technique row: the "Cast shadows" box, the volume
  // parameters, or nothing.
  bool cast_row = false, volume_rows = false;
  switch (shadow.technique) {
    case ShadowTechnique::Disabled:
      break;
    case ShadowTechnique::Inherit:
      // Tells the user which technique the light ends up with, as its own choice only says that it
      // inherits.
      colored_text(fmt::format("Scene default: {}", kSceneTechniqueNames[static_cast<std::size_t>(scene.technique)]),
                   11.0f, colors.muted);
      switch (scene.technique) {
        case SceneShadowTechnique::PerLight:
          break;
        // Here the box stays even when ticked; in the other cases that offer it, it disappears
        // once the light casts.
        case SceneShadowTechnique::Disabled:
          cast_row = true;
          break;
        // The same rule as for a light that chooses Volume itself, so inheriting it gives the same
        // rows.
        case SceneShadowTechnique::Volume:
          cast_row = !light.cast_shadows;
          volume_rows = light.cast_shadows;
          break;
        default:
          cast_row = !light.cast_shadows;
          break;
      }
      break;
    case ShadowTechnique::Volume:
      cast_row = !light.cast_shadows;
      volume_rows = light.cast_shadows;
      break;
    default:
      cast_row = !light.cast_shadows;
      break;
  }
  // The part after ## keeps this box's id apart from the "Cast shadows" box light_inspector draws
  // in the same body. Ticking it brings up the volume parameters on the next frame, because the
  // flags are already settled.
  if (cast_row) check_box("Cast shadows##block", light.cast_shadows);
  if (!volume_rows) return;

  field_label("Intensity");
  // Named "Shadow intensity" because the light's own slider in the same body is already called
  // "Intensity".
  slider_field("Shadow intensity", shadow.intensity, SliderField{.min = 0.0f, .max = 1.0f, .decimals = 2});
  item_tooltip("How much direct light shadowed pixels lose (ambient is never shadowed)");
  field_label("Distance");
  number_field("Distance", shadow.max_distance,
               NumberField{.speed = 0.5f, .min = 0.0f, .max = 100000.0f, .suffix = " m"});
  item_tooltip("Casters farther than this from the camera are skipped (0 = no limit)");
  field_label("Extrusion");
  number_field("Extrusion", shadow.extrusion_distance,
               NumberField{.speed = 0.5f, .min = 0.0f, .max = 100000.0f, .suffix = " m"});
  item_tooltip("Volume length; 0 extrudes to infinity (exact). Orthographic cameras always use a finite length");
  field_label("Quality");
  // The position of a name is the value of its ShadowQuality, as in the name tables above.
  static constexpr const char* kQualities[] = {"Low", "Medium", "High"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine();
    if (selectable_button(kQualities[i], static_cast<int>(shadow.quality) == i))
      shadow.quality = static_cast<zem_gamesys::ShadowQuality>(i);
    item_tooltip("Low/Medium coarsen terrain casters and skip small distant casters");
    mark_row_item(std::string("Quality ") + kQualities[i]);
  }
  field_label("Bias");
  // Three fixed decimals match the drag speed of 0.001, so a single step is visible.
  number_field("Volume bias", shadow.volume_bias,
               NumberField{.speed = 0.001f, .min = 0.0f, .max = 1.0f, .decimals = 3, .exact_decimals = true});
  item_tooltip("Pushes volumes away from the light so lit surfaces never shadow themselves");
  row_space(kUnlabelledIndent);
  check_box("Dynamic updates", shadow.dynamic_updates);
  item_tooltip("Animated, deformed and moving objects cast; off = static geometry only");
  row_space(kUnlabelledIndent);
  check_box("Static caching", shadow.static_caching);
  item_tooltip("Keep unchanged static volumes on the GPU instead of regenerating them each frame");
  field_label("Casters");
  layer_mask_field("light_caster_layers", shadow.caster_layers);
  field_label("Receivers");
  layer_mask_field("light_receiver_layers", shadow.receiver_layers);
  row_space(kUnlabelledIndent);
  check_box("Soft (area light)", shadow.soft.enabled);
  item_tooltip("Average the volumes of several points on the light: physically based penumbrae");
  // Turning softness off hides the size and the samples but leaves their values, so they return
  // when it is turned on again.
  if (shadow.soft.enabled) {
    field_label("Size");
    // Only the unit changes with the kind, the number is not converted: a size of 2 reads 2 m on a
    // Point light and 2° once the light is Directional.
    const bool directional = light.kind == zem_gamesys::LightKind::Directional;
    number_field(
        "Soft size", shadow.soft.light_size,
        NumberField{.speed = 0.01f, .min = 0.0f, .max = 20.0f, .suffix = directional ? "°" : " m", .width = 90.0f});
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    colored_text("Samples", 12.0f, colors.label);
    ImGui::SameLine();
    slider_field("Soft samples", shadow.soft.samples, 2, 8);
  }
  field_label("Debug");
  choice("light_shadow_debug", kDebugNames[static_cast<std::size_t>(shadow.debug)], -1.0f,
         [&] { return shadow_debug_choices(shadow.debug); });
}

void light_inspector(zem_ecs::World& world, zem_ecs::Entity object) {
  using zem_gamesys::LightKind;
  // Does nothing for an object without a Light; otherwise every row below works on a copy.
  const auto read = world.get_cloned<zem_gamesys::Light>(object);
  if (!read) return;
  zem_gamesys::Light copy = *read;
  body_start();
  // The kind is chosen first, so the rows that depend on it follow the new kind in the same frame.
  choice("light_kind", kLightKindNames[static_cast<std::size_t>(copy.kind)], -1.0f,
         [&] { return enum_choices(copy.kind, kLightKindNames); });
  {
    // The light has no alpha: one chosen in the row is dropped.
    glm::vec4 color(copy.color, 1.0f);
    if (color_row("Color", color)) copy.color = glm::vec3(color);
  }
  field_label("Intensity");
  slider_field("Intensity", copy.intensity, SliderField{.min = 0.0f, .max = 4.0f, .decimals = 2});
  // A hidden Range or Cone keeps its value, so switching the kind back and forth loses nothing.
  if (copy.kind != LightKind::Directional) {
    plain_label("Range");
    number_field("Range", copy.range, NumberField{.speed = 0.1f, .min = 0.1f, .max = 1000.0f});
  }
  if (copy.kind == LightKind::Spot) {
    plain_label("Cone");
    number_field("Cone", copy.cone_angle, NumberField{.speed = 1.0f, .min = 1.0f, .max = 170.0f, .suffix = "°"});
  }
  // A Point light gets no box here, though the shadow block may still offer its own for the same
  // flag.
  if (copy.kind != LightKind::Point) check_box("Cast shadows", copy.cast_shadows);
  check_box("Radiant Shadow", copy.cast_rays);
  item_tooltip("Use ray-traced direct shadow visibility for this light when supported");
  check_box("Volumetric Shadows", copy.cast_volumetric_shadows);
  item_tooltip("Shadow global fog and Fog Emitter clouds from this light");
  plain_label("Shadow bias");
  number_field("Shadow bias", copy.shadow_bias,
               NumberField{.speed = 0.001f, .min = 0.001f, .max = 0.5f, .decimals = 3, .exact_decimals = true});
  item_tooltip("Offsets the visibility ray origin to prevent surface acne");
  plain_label("Shadow strength");
  slider_field("Shadow strength", copy.shadow_strength, SliderField{.min = 0.0f, .max = 4.0f, .decimals = 2});
  item_tooltip("1 is full shadow; higher values intensify soft or partial occlusion");
  if (copy.cast_volumetric_shadows) {
    plain_label("Volumetric shadow strength");
    slider_field("Volumetric shadow strength", copy.volumetric_shadow_strength,
                 SliderField{.min = 0.0f, .max = 8.0f, .decimals = 2});
    item_tooltip("1 is full volumetric shadow; higher values deepen partial fog occlusion");
  }
  // Comes after the boxes above, so the block decides its rows from this frame's `cast_shadows`.
  // The scene settings are only read, to resolve an inherited technique.
  light_shadow_settings(copy, zem_gamesys::scene_shadow_settings(world));
  // One store for all the rows and the shadow block, so edits to several fields arrive together.
  write_back(world, object, copy);
  body_end();
}

// ---------------------------------------------------------------- shadows

void shadow_caster_inspector(zem_ecs::World& world, zem_ecs::Entity object, zem_gamesys::shadow::ShadowCaster& caster) {
  // Edits the caster it is given; storing it is up to the caller. The world is only read, for the
  // object's model.
  body_start();
  field_label("Cast");
  check_box("##cast", caster.cast);
  item_tooltip("Blocks light from lights whose caster layers include this object's layers");
  ImGui::SameLine(0.0f, 12.0f);
  ImGui::AlignTextToFramePadding();
  colored_text("Receive", 12.0f, inspector_colors().label);
  ImGui::SameLine();
  check_box("##receive", caster.receive);
  item_tooltip("Darkened where volume-shadowed lights are blocked");
  field_label("Layers");
  layer_mask_buttons("object_layers", caster.layers);
  // The limit lies just under 1 so that a tiny rounding error still counts as opaque: 0.9995 shows
  // no note, 0.99 does. An object without a model shows none.
  if (auto model = world.get<zem_gamesys::Model>(object); model && model->color.a < 0.999f)
    note("Transparent: casts no shadow volumes (other techniques still apply).");
  body_end();
}

// At 16 bytes per vertex a megabyte holds 65536 vertices. A budget of 1000000 vertices is 15.26 MB
// and shows as 15.
std::uint32_t vertex_budget_megabytes(std::uint32_t vertex_budget) {
  // In double, because the product with 16 could overflow 32 bits. Even the largest budget gives
  // only 65536 MB.
  const double megabytes = std::round(static_cast<double>(vertex_budget) * 16.0 / 1048576.0);
  return static_cast<std::uint32_t>(
      std::clamp(megabytes, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

void shadow_settings_inspector(zem_gamesys::shadow::ShadowSettings& settings) {
  body_start();
  field_label("Technique");
  choice("scene_shadow_technique", kSceneTechniqueNames[static_cast<std::size_t>(settings.technique)], -1.0f,
         [&] { return enum_choices(settings.technique, kSceneTechniqueNames); });
  note("Lights set to \"Scene default\" use this technique.");
  field_label("Lights");
  slider_field("Lights", settings.max_volume_lights, 1, 4);
  item_tooltip("Lights per view that may use shadow volumes (one shadow-mask channel each)");
  field_label("Budget");
  std::uint32_t megabytes = vertex_budget_megabytes(settings.vertex_budget);
  // Written only when the slider moves, so drawing the row never rounds a budget: 1000000 vertices
  // show as 15 MB and stay as they are until the user picks, say, 16, which stores 1048576. The
  // top value, 512, gives 33554432 and fits easily.
  if (slider_field("Budget", megabytes, 4, 512, " MB")) settings.vertex_budget = megabytes * 65536u;
  item_tooltip("GPU memory for generated volume geometry");
  field_label("Casters");
  number_field("Casters", settings.caster_budget, NumberField{.speed = 0.25f, .min = 1.0f, .max = 100000.0f});
  item_tooltip("Casters per light and view, nearest first");
  body_end();
}

}  // namespace zem_editor
