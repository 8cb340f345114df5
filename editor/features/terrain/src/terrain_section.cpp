/*
 * Draws the inspector body of a terrain in immediate mode, so each row shows a value and applies
 * its edit in the same pass. Shape, colours and heights are edited in place in the Terrain, brush
 * and generator values in TerrainSectionValues. The generator settings outlive a frame in the gui
 * context under an id made from the object. The body neither loads nor stores them, so its caller
 * has to do both around it. Both hill buttons end in generate, which picks the stitched or the
 * plain generator.
 */
#include "zem_editor_terrain/terrain_section.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_terrain/stitched_terrain.hpp"
#include "zem_gui/text.hpp"

namespace zem_editor {

namespace {

using zem_gamesys::terrain::Terrain;

// Hashes the generation along with the index, so an object that reuses the index of a removed one
// does not inherit its settings. The string seeds the hash and keeps these ids apart from other
// uses of the same entity.
ImGuiID generator_id(zem_ecs::Entity object) {
  const std::uint32_t parts[2] = {object.index, object.generation};
  return ImHashData(parts, sizeof parts, ImHashStr("terrain_generator"));
}

void heading(std::string_view text) { colored_text(text, 10.0f, inspector_colors().muted); }

bool text_button(std::string_view label) { return ImGui::Button(zem_gui::to_gui_text(label).c_str()); }

// The five mode buttons, flowing on along the row while the next fits.
void sculpt_mode_row(SculptMode& mode) {
  struct Entry {
    std::string_view label, mark;
    SculptMode mode;
  };
  static constexpr std::array<Entry, 5> kModes = {{{"Off", "", SculptMode::Off},
                                                   {"Raise", "sculpt_raise", SculptMode::Raise},
                                                   {"Lower", "sculpt_lower", SculptMode::Lower},
                                                   {"Smooth", "sculpt_smooth", SculptMode::Smooth},
                                                   {"Flatten", "sculpt_flatten", SculptMode::Flatten}}};
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    const Entry& entry = kModes[i];
    // The flow needs the width of the button about to be drawn, so it comes before the button. The
    // first entry starts the row and has nothing to flow after.
    if (i > 0) flow(text_width(entry.label) + 12.0f, 0.0f);
    if (selectable_button(entry.label, mode == entry.mode)) mode = entry.mode;
    // Off carries an empty mark and stays unmarked.
    if (!entry.mark.empty()) mark_last_item(entry.mark);
  }
}

std::string resolution_text(std::uint32_t r) { return fmt::format("{} \u00D7 {}", r, r); }

// Tiles of a stitch group must agree in size and resolution, so the whole row is disabled while
// the terrain is stitched.
void size_row(Terrain& terrain, bool stitched) {
  ImGui::BeginDisabled(stitched);
  field_label("Size");
  const float avail = ImGui::GetContentRegionAvail().x;
  // The list takes 60% of the row within 40 to 140, and the number field gets the rest less the
  // gap of 8. With 200 available that is 120 and 72; with 300 the list stops at 140 and the field
  // gets 152.
  const float list_width = std::clamp(avail * 0.6f, 40.0f, 140.0f);
  number_field("Size", terrain.size,
               NumberField{.speed = 0.25f,
                           .min = 1.0f,
                           .max = 4096.0f,
                           .suffix = " u",
                           .width = std::max(avail - list_width - 8.0f, 40.0f)});
  ImGui::SameLine(0.0f, 8.0f);
  // The pick is held in a local so that every entry compares with the resolution in use while the
  // list is drawn. The terrain is resized once, after the list is done.
  std::uint32_t chosen = terrain.resolution;
  choice("terrain_resolution", resolution_text(terrain.resolution), list_width, [&] {
    bool picked = false;
    for (std::uint32_t r : {33u, 65u, 129u, 257u})
      if (choice_entry(resolution_text(r), r == terrain.resolution)) {
        chosen = r;
        picked = true;
      }
    return picked;
  });
  // Choosing the resolution in use is no choice.
  if (chosen != terrain.resolution) zem_gamesys::terrain::resize_terrain(terrain, chosen);
  ImGui::EndDisabled();
}

// Rewrites the heights from the generator values. A stitched terrain also needs the World and its
// own entity, to find the neighbours it has to meet; a plain one uses zero noise offsets.
void generate(const EditorState& state, Terrain& terrain, const TerrainSectionValues& values) {
  const TerrainGenSettings& g = values.generator;
  if (values.stitched) {
    generate_stitched_terrain(state.app->world, values.object, terrain, g.seed, g.height, g.rough);
  } else {
    zem_gamesys::terrain::generate_terrain_heights(terrain, g.seed, g.height, g.rough, 0.0f, 0.0f);
  }
}

}  // namespace

// An object without kept settings gets the defaults, and reading them stores nothing.
TerrainGenSettings terrain_generator_settings(zem_gui::Context& gui, zem_ecs::Entity object) {
  if (const TerrainGenSettings* kept = gui.find<TerrainGenSettings>(generator_id(object))) return *kept;
  return {};
}

void store_terrain_generator_settings(zem_gui::Context& gui, zem_ecs::Entity object,
                                      const TerrainGenSettings& settings) {
  gui.put(generator_id(object), settings);
}

std::string sculpt_hint(const Gestures& gestures) {
  return fmt::format("{}-drag to sculpt \u00B7 {} reverses the brush", pointer_button_label(gestures.sculpt),
                     gesture_modifier_label(gestures.reverse_sculpt));
}

// Steps the seed by a fixed formula, so the same seed is followed by the same next one. The result
// lies in 0 to 99999: seed 0 gives 12345, and seed 1 gives 1103527590 % 100000 = 27590.
std::uint32_t next_random_seed(std::uint32_t seed) {
  // Unsigned 32-bit arithmetic wraps modulo 2³².
  return (seed * 1103515245u + 12345u) % 100000u;
}

void terrain_section_body(const EditorState& state, Terrain& terrain, TerrainSectionValues& values) {
  const InspectorColors& colors = inspector_colors();
  TerrainBrush& brush = values.brush;
  TerrainGenSettings& gen = values.generator;

  body_start();
  heading("SCULPT");
  sculpt_mode_row(brush.mode);
  field_label("Brush");
  field_pair("brush_size", brush.size, NumberField{.speed = 0.05f, .min = 0.25f, .max = 200.0f, .prefix = "size "},
             "brush_strength", brush.strength,
             NumberField{.speed = 0.01f, .min = 0.01f, .max = 1.0f, .prefix = "strength "});
  // The mode row above has already applied a click, so the hint follows the new mode in the same
  // frame.
  if (brush.mode != SculptMode::Off) {
    colored_text(sculpt_hint(state.controls.gestures), 11.0f, colors.accent);
    mark_row_item("sculpt_hint");
  }

  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  heading("SHAPE");
  size_row(terrain, values.stitched);
  if (values.stitched) {
    note("Stitched tiles share size and resolution.");
    mark_row_item("stitched_note");
  }
  field_label("Generate");
  // The seed's field spans every unsigned 32-bit value without a range of
  // its own (a float bound cannot hold 4294967295).
  field_pair("seed", gen.seed, NumberField{.speed = 0.25f, .prefix = "seed "}, "generate_height", gen.height,
             NumberField{.speed = 0.1f, .min = 0.0f, .max = 500.0f, .prefix = "height "});
  row_space(kUnlabelledIndent);
  slider_field("rough", gen.rough, SliderField{.min = 0.0f, .max = 1.0f, .suffix = " rough"});

  // An ImGui button is as wide as its label plus the frame padding on both sides; the flow calls
  // below add this to the text width.
  const float padding = ImGui::GetStyle().FramePadding.x * 2.0f;
  row_space(kUnlabelledIndent);
  if (text_button("\u26F0 Generate hills")) generate(state, terrain, values);
  mark_row_item("generate_hills");
  flow(text_width("\U0001F3B2") + padding, kUnlabelledIndent);
  if (text_button("\U0001F3B2")) {
    // The new seed is written back before generating, so the seed field shows it and Generate
    // hills can repeat the same hills.
    gen.seed = next_random_seed(gen.seed);
    generate(state, terrain, values);
  }
  item_tooltip("New random seed");
  mark_row_item("new_random_seed");
  flow(text_width("Flatten") + padding, kUnlabelledIndent);
  // The label is the sculpt mode's too; the id tells the two apart.
  if (text_button("Flatten##heights")) std::fill(terrain.heights.begin(), terrain.heights.end(), 0.0f);
  mark_row_item("flatten");

  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  heading("COLORS");
  color_row("Sand", terrain.sand);
  color_row("Grass", terrain.grass);
  color_row("Rock", terrain.rock);
  color_row("Snow", terrain.snow);
  field_label("Levels");
  field_pair("sand_level", terrain.sand_height, NumberField{.speed = 0.05f, .prefix = "sand < "}, "snow_level",
             terrain.snow_height, NumberField{.speed = 0.05f, .prefix = "snow > "});
  row_space(kUnlabelledIndent);
  check_box("Collider", terrain.collide);
  item_tooltip("Physics objects stand on it");
  body_end();
}

}  // namespace zem_editor
