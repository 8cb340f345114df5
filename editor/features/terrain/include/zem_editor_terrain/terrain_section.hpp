// The Terrain card of the inspector: the body that chooses the sculpt mode
// and brush, shows the sculpt gesture, edits the tile's size and resolution,
// generates or flattens its hills and edits its colours, levels and
// collider flag; and the card around it, which stores the brush and the
// generator settings back and re-stitches a stitched tile whose heights
// changed.
#pragma once

#include <cstdint>
#include <string>

#include "zem_ecs/entity.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// The hill generator's settings of one terrain object, kept in the GUI
// context's memory while the editor runs (never saved).
struct TerrainGenSettings {
  std::uint32_t seed = 1;
  float height = 6.0f;
  float rough = 0.5f;
  friend bool operator==(const TerrainGenSettings&, const TerrainGenSettings&) = default;
};

// The settings kept for this object (the defaults when none are), and
// storing them back; one set per entity (index and generation).
TerrainGenSettings terrain_generator_settings(zem_gui::Context& gui, zem_ecs::Entity object);
void store_terrain_generator_settings(zem_gui::Context& gui, zem_ecs::Entity object,
                                      const TerrainGenSettings& settings);

// The seed "🎲" gives after `seed`: ((seed × 1103515245 + 12345) mod 2³²)
// mod 100000.
std::uint32_t next_random_seed(std::uint32_t seed);

// The line under the brush while a mode is on: "{button}-drag to sculpt ·
// {modifier} reverses the brush" with the gestures' names.
std::string sculpt_hint(const Gestures& gestures);

// What the body edits besides the working copy: copies of the editor's
// brush, the object's generator settings, whether the tile is stitched
// (has_stitch_partners) and the object itself.
struct TerrainSectionValues {
  TerrainBrush brush;
  TerrainGenSettings generator;
  bool stitched = false;
  zem_ecs::Entity object;
};

// The card's body over a working copy of the object's Terrain. Reads the
// World (for stitched generation) and the gestures of the live controls.
void terrain_section_body(const EditorState& state, zem_gamesys::terrain::Terrain& terrain,
                          TerrainSectionValues& values);

}  // namespace zem_editor
