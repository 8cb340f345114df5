// Stitch groups of terrain tiles: square tiles of one size and resolution
// laid edge to edge on a grid, whose shared border samples hold equal
// heights so the ground runs on across tiles. An object's group is the
// string under "terrain_stitch_group" in its ExtraData. Listing a group,
// unifying its seams, regenerating one tile so its hills continue the grid,
// sculpting across tiles, and planning and adding a new tile beside an
// existing one. Nothing here runs by itself; every call works on the World
// as it is now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_render/view.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {

// ---- World matrices the tools can work in ----

// A tile's world matrix as the grid needs it: 16 finite entries, |det| at
// least 1e-8, and a plain scale-rotation-translation (split into a
// Transform and rebuilt, each column comes back within 0.001).
bool grid_tile_matrix(const glm::mat4& world);

// ---- Group membership ----

// True when both objects have a group and the names are equal byte for byte.
bool same_stitch_group(const zem_ecs::World& world, zem_ecs::Entity a, zem_ecs::Entity b);

// Sets the object's group, keeping its other ExtraData entries.
void set_stitch_group(zem_ecs::World& world, zem_ecs::Entity object, std::string_view name);

// True when the object has a group that another object with a Terrain and
// an ExtraData also names.
bool has_stitch_partners(const zem_ecs::World& world, zem_ecs::Entity object);

// ---- Listing and seams ----

// One tile of a group listing: a working copy of its Terrain and its grid
// offset from the reference tile, in tiles.
struct StitchTile {
  zem_gamesys::terrain::Terrain terrain;
  zem_ecs::Entity object;
  std::int64_t dx = 0;
  std::int64_t dz = 0;
};

// Only the tiles whose square lies within one sample step plus `margin`
// of `point` (world space).
struct StitchFilter {
  glm::vec3 point{0.0f};
  float margin = 0.0f;
};

// The tiles of the selected object's group that sit on its grid with its
// axes, scale, size and resolution, the selected tile among them at (0, 0),
// in ascending entity order. Empty when the selected object has no group,
// no usable Terrain or world matrix. Only the tiles that pass the filter are
// copied.
std::vector<StitchTile> stitch_group_tiles(const zem_ecs::World& world, zem_ecs::Entity selected,
                                           const std::optional<StitchFilter>& filter = std::nullopt);

// Makes every border sample that the listed tiles share equal (the selected
// tile's value wins, else the tile listed first) and writes every listed
// tile's Terrain back to its object.
void stitch_tile_seams(zem_ecs::World& world, zem_ecs::Entity selected, std::vector<StitchTile> tiles);

// One edge neighbour of a tile: its offset (one of dx, dz is ±1, the other
// 0) and its Terrain.
struct SeamSource {
  std::int32_t dx = 0;
  std::int32_t dz = 0;
  zem_gamesys::terrain::Terrain terrain;
};

// Copies the facing edges of the neighbours into `target` and blends each
// change inward over half the tile. False when two seams give one sample
// different heights, a neighbour's edge height is not finite, or a grid is
// broken; `target` may then be partly changed and is to be dropped.
bool copy_seam_heights(zem_gamesys::terrain::Terrain& target, const std::vector<SeamSource>& sources);

// Regenerates `terrain` (the selected tile's working copy) with hills that
// continue the grid's noise field, then takes over the neighbours' seams and
// diagonal corners. Left unchanged when the seams contradict each other; a
// tile whose world matrix is off the grid gets plain hills.
void generate_stitched_terrain(const zem_ecs::World& world, zem_ecs::Entity selected,
                               zem_gamesys::terrain::Terrain& terrain, std::uint32_t seed, float height, float rough);

// One brush step on every group tile near `hit` (world space; radius,
// amount and target in the selected tile's local units), then the seams
// unified. False when the selected object lists no tiles near the point.
bool restitch_after_sculpt(zem_ecs::World& world, zem_ecs::Entity selected, const glm::vec3& hit,
                           zem_gamesys::terrain::TerrainBrushMode mode, float radius, float amount, float target);

// ---- New tiles beside a tile ----

// A planned tile: where it goes, its Terrain, and every existing tile that
// touches it along an edge.
struct StitchPlan {
  zem_scene::Transform transform;
  zem_gamesys::terrain::Terrain terrain;
  std::vector<zem_ecs::Entity> neighbours;
  friend bool operator==(const StitchPlan&, const StitchPlan&) = default;
};

// A free grid slot beside an existing tile that the pointer is near:
// `ratio` is the pointer's distance to the slot centre over the tile's size.
struct SlotCandidate {
  zem_ecs::Entity tile;
  float ratio = 0.0f;
  std::int32_t dx = 0;
  std::int32_t dz = 0;
  friend bool operator==(const SlotCandidate&, const SlotCandidate&) = default;
};

// Plans made while the pointer hovers, kept while the slot and every
// terrain stay as they were, so a resting pointer does not fill a large
// tile with noise every frame.
struct StitchPlanCache {
  struct Entry {
    zem_ecs::Entity source;
    std::int32_t dx = 0, dz = 0;
    std::uint32_t seed = 0;
    std::optional<StitchPlan> plan;  // none: that slot takes no tile
  };
  // What every kept plan was made from: the World, its Terrain storage's
  // change count and the world matrix of every terrain object.
  const zem_ecs::World* world = nullptr;
  std::uint64_t terrain_changes = 0;
  std::vector<std::pair<zem_ecs::Entity, glm::mat4>> placements;
  std::vector<Entry> entries;
  std::size_t plans_made = 0;  // plans worked out rather than taken from here
};

// The slots under the ray beside active tiles, nearest first (ties in the
// order of the Terrain storage, then +x, -x, +z, -z).
std::vector<SlotCandidate> stitch_slot_candidates(const zem_ecs::World& world, const zem_render::draw::Ray& ray);

// The plan for the first candidate slot that can take a tile; none when no
// slot does.
std::optional<StitchPlan> find_stitch_slot(const zem_ecs::World& world, const zem_render::draw::Ray& ray,
                                           StitchPlanCache* kept = nullptr);

// The plan for the slot at grid offset (dx, dz) of `source`; none when the
// slot is taken, a touching tile is off the grid or differs, or the seams
// contradict each other. With `kept`, a plan made for the same slot over the
// same terrains is returned again.
std::optional<StitchPlan> plan_stitched_tile(const zem_ecs::World& world, zem_ecs::Entity source, std::int32_t dx,
                                             std::int32_t dz, std::uint32_t seed, StitchPlanCache* kept = nullptr);

// Hills (height 6, rough 0.5) that continue the grid's noise at this world
// matrix.
void generate_tile_hills(zem_gamesys::terrain::Terrain& terrain, const glm::mat4& world, std::uint32_t seed);

// The planned tile as a translucent grid of at most 12 × 12 quads.
void draw_terrain_overlay(const StitchPlan& plan, ImDrawList* list, const ImRect& rect, const glm::mat4& view_proj);

// Adds the planned tile ("Stitched Terrain") and selects it; it and its
// neighbours, with every tile of their groups, join one group: the smallest
// of the neighbours' names, else the first free "terrain-<n>".
zem_ecs::Entity add_stitched_tile(EditorState& state, const StitchPlan& plan);

}  // namespace zem_editor
