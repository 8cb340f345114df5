// The body of the Post-Processing Volume section with its override and
// slider rows, and putting an image on the selected object.
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_editor_inspector/component_bodies.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/widgets.hpp"

namespace zem_editor {

namespace {

using namespace zem_gamesys::post;

// Shared by the row captions and the override buttons, so both keep the same text size.
constexpr float kRowTextSize = 11.5f;
constexpr float kRowIndent = 14.0f;

// A caption of a group's special row, drawn as the slider rows draw theirs.
void row_caption(std::string_view caption) {
  row_space(kRowIndent);
  boxed_label(caption, kRowTextSize, inspector_colors().label);
}

// Selectable buttons over an enumeration on the current row.
template <typename E, std::size_t N>
void enum_buttons(E& value, const std::pair<const char*, E> (&entries)[N], float text_size = 13.0f) {
  // N is deduced from the array, so a table can grow without touching a count. The comparison is
  // made before a click is stored, so the highlight can lag a frame: with None selected, a click
  // on Filmic draws Filmic still unselected, and None is then compared with the new value and is
  // unselected too.
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) ImGui::SameLine();
    if (selectable_button(entries[i].first, value == entries[i].second, text_size)) value = entries[i].second;
    mark_row_item(entries[i].first);
  }
}

}  // namespace

// Draws the three mode buttons and returns whether the mode is On after this frame's click, so a
// group's rows appear or vanish in the same frame as the click that asks for it.
bool post_override_row(std::string_view caption, std::string_view key, Override& mode) {
  boxed_label(caption, 12.0f, inspector_colors().strong);
  struct Entry {
    const char* label;
    Override value;
    const char* tooltip;
    const char* mark;
  };
  // Inherit has to stay first: the loop below starts the row with it and puts each other entry on
  // the same line.
  static constexpr Entry kEntries[] = {
      {"Inherit", Override::Inherit, "Keep what lower-priority volumes set", "inherit"},
      {"On", Override::On, "Use this volume's settings", "on"},
      {"Off", Override::Off, "Switch this effect off here", "off"},
  };
  // Both ends are passed because a string_view need not end in a null character.
  ImGui::PushID(key.data(), key.data() + key.size());
  for (const Entry& e : kEntries) {
    if (e.value != Override::Inherit) ImGui::SameLine();
    if (selectable_button(e.label, mode == e.value, kRowTextSize)) mode = e.value;
    item_tooltip(e.tooltip);
    // The key and the entry's mark make one name, for example "fx_glow_on".
    mark_last_item(fmt::format("fx_{}_{}", key, e.mark));
  }
  ImGui::PopID();
  return mode == Override::On;
}

// The caption doubles as the slider's ImGui id, so two rows with one caption need separate id
// scopes. It is copied into a std::string because c_str() needs a terminator that a string_view
// doesn't promise.
void post_slider_row(std::string_view caption, float& value, float lower, float upper) {
  row_caption(caption);
  slider_field(std::string(caption).c_str(), value,
               SliderField{.min = lower, .max = upper, .decimals = 2, .exact_decimals = true});
}

// Edits the volume in place while drawing. The shape is settled first because it decides whether
// the Affect and Blend controls are drawn; the seven effect groups follow the volume's own fields.
void post_volume_section_body(PostVolume& volume) {
  body_start();
  field_label("Shape");
  static constexpr std::pair<const char*, VolumeShape> kShapes[] = {
      {"Box", VolumeShape::Box}, {"Sphere", VolumeShape::Sphere}, {"Global", VolumeShape::Global}};
  for (std::size_t i = 0; i < std::size(kShapes); ++i) {
    if (i > 0) ImGui::SameLine();
    if (selectable_button(kShapes[i].first, volume.shape == kShapes[i].second)) volume.shape = kShapes[i].second;
    std::string mark = std::string("volume_shape_") + kShapes[i].first;
    // Lowers ASCII letters without asking the locale, so "volume_shape_Box" becomes
    // "volume_shape_box" on each machine.
    std::transform(mark.begin(), mark.end(), mark.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    mark_last_item(mark);
  }
  // Read after the shape buttons, so a click on Global hides the local controls in this same
  // frame. Their stored values aren't touched and show again when a local shape is chosen.
  const bool local = volume.shape != VolumeShape::Global;
  if (local) {
    field_label("Affect");
    if (selectable_button("Camera inside", volume.affect == VolumeAffect::Camera)) volume.affect = VolumeAffect::Camera;
    item_tooltip("The whole picture changes while the camera is inside or near");
    mark_row_item("Camera inside");
    ImGui::SameLine();
    if (selectable_button("Objects inside", volume.affect == VolumeAffect::Objects))
      volume.affect = VolumeAffect::Objects;
    item_tooltip("Only what's inside the volume changes, seen from anywhere");
    mark_row_item("Objects inside");
  }
  field_label("Priority");
  // Priority and Blend share the row: 50 pixels are set aside for the Blend caption and the gaps,
  // and the rest is halved. 250 pixels give 100 for the field; 100 pixels would give 25, so the
  // lower limit of 40 applies.
  const float half = std::max((ImGui::GetContentRegionAvail().x - 50.0f) / 2.0f, 40.0f);
  number_field("Priority", volume.priority,
               NumberField{.speed = 0.25f, .min = -1000.0f, .max = 1000.0f, .width = local ? half : -1.0f});
  item_tooltip("Higher wins where volumes overlap");
  // A Global volume has no outside to fade across, so Blend is left out.
  if (local) {
    ImGui::SameLine();
    // Lowers the plain text to the baseline of the framed number field beside it.
    ImGui::AlignTextToFramePadding();
    colored_text("Blend", 12.0f, inspector_colors().label);
    ImGui::SameLine();
    number_field("Blend", volume.blend_distance,
                 NumberField{.speed = 0.05f, .min = 0.0f, .max = 1000.0f, .suffix = " m"});
    item_tooltip("World units outside the shape over which it fades in");
  }
  field_label("Weight");
  slider_field("Weight", volume.weight, SliderField{.min = 0.0f, .max = 1.0f, .decimals = 2});
  note(local ? "Size, position and rotation come from the Transform. Invisible in the game."
             : "Applies everywhere: scene-wide defaults that local volumes build on.");
  ImGui::Dummy(ImVec2(0.0f, 4.0f));

  PostEffects& fx = volume.effects;
  // Each group's rows under an id scope of its own: "Radius" and
  // "Strength" stand in two groups.
  const auto group = [](const char* key, const char* title, Override& mode, auto&& rows) {
    // The rows run only while the group is On, but the id is popped on both paths, which keeps
    // ImGui's id stack balanced. Values of a group that isn't On are left as stored.
    ImGui::PushID(key);
    if (post_override_row(title, key, mode)) rows();
    ImGui::PopID();
  };
  group("color", "Color", fx.color.mode, [&] {
    // The Add component menu starts these three at 1, 1 and 0, the middle of each range.
    post_slider_row("Saturation", fx.color.saturation, 0.0f, 2.0f);
    post_slider_row("Contrast", fx.color.contrast, 0.5f, 1.5f);
    post_slider_row("Temperature", fx.color.temperature, -1.0f, 1.0f);
  });
  group("exposure", "Exposure", fx.exposure.mode, [&] {
    post_slider_row("EV", fx.exposure.ev, -5.0f, 5.0f);
    row_caption("Tone map");
    static constexpr std::pair<const char*, Tonemap> kTonemaps[] = {{"Filmic", Tonemap::Filmic},
                                                                    {"None", Tonemap::None}};
    enum_buttons(fx.exposure.tonemap, kTonemaps);
  });
  group("glow", "Glow", fx.glow.mode, [&] {
    post_slider_row("Threshold", fx.glow.threshold, 0.0f, 4.0f);
    post_slider_row("Intensity", fx.glow.intensity, 0.0f, 4.0f);
    post_slider_row("Radius", fx.glow.radius, 0.0f, 1.0f);
  });
  group("focus", "Focus", fx.focus.mode, [&] {
    post_slider_row("Distance", fx.focus.distance, 0.1f, 200.0f);
    post_slider_row("Range", fx.focus.range, 0.1f, 50.0f);
    post_slider_row("Strength", fx.focus.strength, 0.0f, 1.0f);
  });
  group("ambient", "Ambient", fx.ambient.mode, [&] {
    post_slider_row("Radius", fx.ambient.radius, 0.05f, 5.0f);
    post_slider_row("Strength", fx.ambient.strength, 0.0f, 4.0f);
    row_caption("Quality");
    static constexpr std::pair<const char*, AoQuality> kQualities[] = {
        {"Low", AoQuality::Low}, {"Medium", AoQuality::Medium}, {"High", AoQuality::High}};
    enum_buttons(fx.ambient.quality, kQualities);
  });
  group("image", "Image", fx.image.mode, [&] {
    // The check box has no caption in front of it, so it is indented by hand.
    row_space(80.0f);
    check_box("FXAA", fx.image.fxaa);
    item_tooltip("Smooths jagged edges (MSAA stays on)");
    post_slider_row("Sharpen", fx.image.sharpen, 0.0f, 1.0f);
  });
  group("fog", "Fog", fx.fog.mode, [&] {
    post_slider_row("Density", fx.fog.density, 0.0f, 4.0f);
    // The colour row edits four components while the tint has three: an alpha of 1 is added for
    // the row and dropped again when a change is stored.
    glm::vec4 tint(fx.fog.tint, 1.0f);
    if (color_row("Tint", tint)) fx.fog.tint = glm::vec3(tint);
    post_slider_row("Scattering", fx.fog.scattering, 0.0f, 2.0f);
    post_slider_row("Max distance", fx.fog.max_distance, 1.0f, 1000.0f);
    float samples = static_cast<float>(fx.fog.shadow_samples);
    post_slider_row("Shadow samples", samples, 1.0f, 32.0f);
    // The slider works on a float copy, which is rounded back to a whole count: 7.6 becomes 8.
    // This runs in each frame the fog rows are shown, so a stored 0 turns into 1 and a stored 40
    // into 32 without a click.
    fx.fog.shadow_samples = static_cast<std::uint32_t>(std::clamp(std::round(samples), 1.0f, 32.0f));
    post_slider_row("Shadow strength", fx.fog.shadow_strength, 0.0f, 8.0f);
    post_slider_row("Shadow density", fx.fog.shadow_density, 0.0f, 8.0f);
  });
  body_end();
}

// Stores the path as given, without checking that the file exists, and reports the result in the
// status text.
void apply_texture_to_selection(EditorState& state, std::string_view path) {
  zem_ecs::World& world = state.app->world;
  // The optional is tested before it is dereferenced, and the entity is then checked because a
  // selection can outlast its object.
  if (!state.selection || !world.is_alive(*state.selection)) {
    set_status_text(state, "Select a sprite or model first.");
    return;
  }
  const zem_ecs::Entity object = *state.selection;
  // Sprite is tried first, so an object with both components gets the texture on its Sprite and
  // its Model stays as it was.
  if (auto sprite = world.get_mut<zem_gamesys::Sprite>(object)) {
    sprite->texture = path;
  } else if (auto model = world.get_mut<zem_gamesys::Model>(object)) {
    model->texture = path;
  } else {
    set_status_text(state, "The selected object has no Sprite or Model to put a texture on");
    // Returns here so that the success message below can't replace this one.
    return;
  }
  set_status(state, fmt::format("Texture set to {}", path));
}

}  // namespace zem_editor
