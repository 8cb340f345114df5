// The terrain feature's record between frames: the sculpt stroke under way
// and the tiles planned while a Terrain is being placed.
#pragma once

#include <string_view>

#include "zem_editor_terrain/stitched_terrain.hpp"
#include "zem_editor_terrain/terrain_tools.hpp"

namespace zem_editor {

struct TerrainState {
  static constexpr std::string_view kTypeName = "zem_editor::TerrainState";

  SculptStroke sculpt_stroke;
  StitchPlanCache stitch_plans;
  bool stroke_asked = false;  // the brush was asked for the pointer this frame
};

}  // namespace zem_editor
