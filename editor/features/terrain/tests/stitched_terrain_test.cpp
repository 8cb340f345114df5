// Stitch groups on real Worlds: which tiles a group lists, seams copied and
// unified, stitched hills, sculpting across a seam, the slots offered beside
// a tile, the plans kept while hovering, and tiles added with their groups.
#include "zem_editor_terrain/stitched_terrain.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <glm/gtc/quaternion.hpp>

#include "zem_editor_model/objects.hpp"
#include "zem_editor_terrain/terrain_tools.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::scene_file::ExtraData;
using zem_gamesys::terrain::Terrain;
using zem_gamesys::terrain::TerrainBrushMode;

constexpr glm::vec3 kUp{0.0f, 1.0f, 0.0f};

// What one test tile looks like. The defaults give a flat 64-unit tile of group "g" at the origin,
// with 129 samples a side and so a sample step of 64 / 128 = 0.5. Designated initializers must
// name the fields in the order declared here.
struct TileSpec {
  glm::vec3 at{0.0f};
  std::optional<std::string> group = "g";
  std::uint32_t resolution = 129;
  float size = 64.0f;
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
  float height = 0.0f;  // every sample
  std::optional<Entity> parent = std::nullopt;
};

// Gives each test its own editor state with a World, and helpers to place tiles and to read or
// write single samples.
class Stitching : public ::testing::Test {
protected:
  World& world() { return state_.app->world; }

  // Spawns a tile with resolution² equal heights. Transforms are propagated last, once the parent
  // is set, so the tile's world matrix is up to date when the test goes on.
  Entity tile(const TileSpec& spec) {
    zem_scene::Transform transform;
    transform.translation = spec.at;
    transform.rotation = spec.rotation;
    transform.scale = spec.scale;
    const Entity e = zem_scene::spawn_named(world(), "Tile", transform);
    Terrain terrain;
    terrain.size = spec.size;
    terrain.resolution = spec.resolution;
    terrain.heights.assign(static_cast<std::size_t>(spec.resolution) * spec.resolution, spec.height);
    world().insert(e, std::move(terrain));
    if (spec.group) set_stitch_group(world(), e, *spec.group);
    if (spec.parent) zem_scene::set_parent(world(), e, *spec.parent, 0);
    zem_scene::propagate_transforms(world());
    return e;
  }
  const Terrain& terrain(Entity e) { return *world().get<Terrain>(e); }
  // Samples are stored row by row, columns running along x and rows along z: row 64, column 0 of a
  // 129-sample tile is index 8256.
  float height(Entity e, std::uint32_t row, std::uint32_t column) {
    const Terrain& t = terrain(e);
    return t.heights[static_cast<std::size_t>(row) * t.resolution + column];
  }
  void set_height(Entity e, std::uint32_t row, std::uint32_t column, float h) {
    auto t = world().get_mut<Terrain>(e);
    t->heights[static_cast<std::size_t>(row) * t->resolution + column] = h;
  }
  // Every sample of `a`'s +x edge against `b`'s -x edge (b at +x of a).
  void expect_x_seam_equal(Entity a, Entity b) {
    const std::uint32_t r = terrain(a).resolution;
    // Seams are compared exactly, not within a tolerance. A failed ASSERT leaves this helper at
    // the first row that differs, while the calling test runs on.
    for (std::uint32_t row = 0; row < r; ++row) ASSERT_EQ(height(a, row, r - 1), height(b, row, 0)) << "row " << row;
  }
  bool all_finite() {
    for (auto [e, t] : world().iter<Terrain>())
      for (float h : t.heights)
        if (!std::isfinite(h)) return false;
    return true;
  }
  // A ray straight down onto the world point (x, z).
  static zem_render::draw::Ray down_at(float x, float z) { return {{x, 50.0f, z}, {0.0f, -1.0f, 0.0f}}; }

  // Several tests assign a new state to start over with a fresh World; entities made before that
  // must not be used afterwards.
  EditorState state_ = new_editor_state();
};

// The part of a StitchTile the tests compare: the object and its grid offset from the selected
// tile.
struct Listed {
  Entity object;
  std::int64_t dx, dz;
  // Lets whole vectors be compared, so the expectations below check the order of the listing as
  // well as its content.
  bool operator==(const Listed&) const = default;
};
std::vector<Listed> listed(const std::vector<StitchTile>& tiles) {
  std::vector<Listed> out;
  for (const StitchTile& t : tiles) out.push_back({t.object, t.dx, t.dz});
  return out;
}

// Tiles are 64 units wide, so a listed offset is the position divided by 64: (128, 0, -64) becomes
// 2, -1. Each rejected case differs from the tile beside it on +x in one property.
TEST_F(Stitching, AGroupListsOnlyTilesOnTheSelectedTilesGrid) {
  struct Case {
    const char* what;
    TileSpec other;
    std::optional<std::array<std::int64_t, 2>> offset;  // none: not listed
  };
  // A quarter turn leaves the square covering the same ground, so the case shows that fitting the
  // grid by position is not enough.
  const glm::quat quarter = glm::angleAxis(glm::radians(90.0f), kUp);
  const Case cases[] = {
      {"beside it on +x", {.at = {64, 0, 0}}, std::array<std::int64_t, 2>{1, 0}},
      {"beside it on -x", {.at = {-64, 0, 0}}, std::array<std::int64_t, 2>{-1, 0}},
      {"beside it on +z", {.at = {0, 0, 64}}, std::array<std::int64_t, 2>{0, 1}},
      {"beside it on -z", {.at = {0, 0, -64}}, std::array<std::int64_t, 2>{0, -1}},
      {"two tiles away, diagonally", {.at = {128, 0, -64}}, std::array<std::int64_t, 2>{2, -1}},
      {"moved 0.002 along x", {.at = {64.002f, 0, 0}}, std::nullopt},
      {"0.002 higher", {.at = {64, 0.002f, 0}}, std::nullopt},
      {"turned 90 degrees", {.at = {64, 0, 0}, .rotation = quarter}, std::nullopt},
      {"scaled by 2", {.at = {64, 0, 0}, .scale = glm::vec3(2.0f)}, std::nullopt},
      {"another resolution", {.at = {64, 0, 0}, .resolution = 65}, std::nullopt},
      {"another size", {.at = {64, 0, 0}, .size = 64.001f}, std::nullopt},
      {"another group", {.at = {64, 0, 0}, .group = "h"}, std::nullopt},
      {"no group", {.at = {64, 0, 0}, .group = std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_ = new_editor_state();
    const Entity selected = tile({});
    const Entity other = tile(c.other);
    std::vector<Listed> want{{selected, 0, 0}};
    if (c.offset) want.push_back({other, (*c.offset)[0], (*c.offset)[1]});
    EXPECT_EQ(listed(stitch_group_tiles(world(), selected)), want);
    // Partners are counted by group name alone: a tile that is turned, scaled or off the grid
    // still counts here although it is not listed.
    EXPECT_EQ(has_stitch_partners(world(), selected), c.other.group == "g");
  }
}

TEST_F(Stitching, TheFilterListsOnlyTilesNearThePointAndBrokenTilesTakeNoPart) {
  const Entity a = tile({});
  const Entity b = tile({.at = {64, 0, 0}});
  const Entity far = tile({.at = {192, 0, 0}});
  // 0.5 is one sample step: the brush 2 units left of b's edge reaches it.
  const StitchFilter near_seam{{30.0f, 0.0f, 0.0f}, 1.5f};
  // Tile b begins at x = 32, and 30 + 1.5 + 0.5 reaches exactly that, so the limit itself still
  // counts.
  EXPECT_EQ(listed(stitch_group_tiles(world(), a, near_seam)), (std::vector<Listed>{{a, 0, 0}, {b, 1, 0}}));
  // Here the reach is 30 + 1.4 + 0.5 = 31.9, just short of b's edge at 32.
  const StitchFilter short_of_it{{30.0f, 0.0f, 0.0f}, 1.4f};
  EXPECT_EQ(listed(stitch_group_tiles(world(), a, short_of_it)), (std::vector<Listed>{{a, 0, 0}}));
  // The tile named far covers x from 160 to 224. The selected tile is missing from the result, so
  // the filter applies to it as well.
  EXPECT_EQ(listed(stitch_group_tiles(world(), a, StitchFilter{{200.0f, 0.0f, 0.0f}, 1.0f})),
            (std::vector<Listed>{{far, 3, 0}}));

  // A heights list of another length takes no part, as neighbour or as the
  // selected tile.
  world().get_mut<Terrain>(b)->heights.pop_back();
  EXPECT_EQ(listed(stitch_group_tiles(world(), a)), (std::vector<Listed>{{a, 0, 0}, {far, 3, 0}}));
  EXPECT_TRUE(stitch_group_tiles(world(), b).empty());
}

TEST_F(Stitching, MembershipKeepsOtherExtraDataAndPartnersNeedATerrain) {
  const Entity a = tile({.group = std::nullopt});
  ExtraData cinematic;
  cinematic.entries["cinematic"] = zem_json::Value("intro");
  world().insert(a, cinematic);
  // The group is set twice so that the second name has to replace the first: the entries below
  // must be two, the cinematic one and the group.
  set_stitch_group(world(), a, "lonely");
  set_stitch_group(world(), a, "g");
  {
    const auto extra = world().get<ExtraData>(a);
    EXPECT_EQ(extra->entries.size(), 2u);
    EXPECT_EQ(extra->entries.at("cinematic").as_string(), "intro");
  }
  EXPECT_EQ(stitch_group_of(world(), a), "g");
  EXPECT_FALSE(has_stitch_partners(world(), a)) << "no other object names the group";
  const Entity marker = world().spawn_entity();
  set_stitch_group(world(), marker, "g");
  EXPECT_FALSE(has_stitch_partners(world(), a)) << "the other one has no Terrain";
  // Sharing a group is a matter of names, so a marker without a Terrain passes here while it did
  // not count as a partner.
  EXPECT_TRUE(same_stitch_group(world(), a, marker));
  const Entity b = tile({.at = {64, 0, 0}});
  EXPECT_TRUE(has_stitch_partners(world(), a));
  ExtraData number;
  number.entries["terrain_stitch_group"] = zem_json::Value(7);
  // Inserting the component replaces b's whole ExtraData, so its string group name is gone and a
  // number stands under that key.
  world().insert(b, number);
  EXPECT_FALSE(same_stitch_group(world(), a, b)) << "a group name is a string";
}

// Offsets name the side a neighbour is on: at -1, 0 its last column meets the target's first, and
// at 0, -1 its last row meets the target's first row.
TEST(SeamCopy, ContradictingSeamsAndBrokenEdgesFailAnEmptyListChangesNothing) {
  Terrain target;
  const Terrain untouched = target;
  EXPECT_TRUE(copy_seam_heights(target, {}));
  EXPECT_EQ(target, untouched);

  Terrain west = target, south = target;
  std::fill(west.heights.begin(), west.heights.end(), 1.0f);
  std::fill(south.heights.begin(), south.heights.end(), 2.0f);
  // Both claim the target's corner (row 0, column 0) with other heights.
  EXPECT_FALSE(copy_seam_heights(target, {{-1, 0, west}, {0, -1, south}}));
  Terrain again = untouched;
  // Both neighbours now hold 1 throughout, so the shared corner agrees. They are also passed in
  // the other order than before.
  south = west;
  EXPECT_TRUE(copy_seam_heights(again, {{0, -1, south}, {-1, 0, west}})) << "equal corners agree";

  Terrain broken = west;
  // Index 5 * 129 + 128 is row 5 in the last column, the edge that meets the target. The broken
  // sample therefore lies on the seam itself.
  broken.heights[5 * 129 + 128] = std::nanf("");
  Terrain t = untouched;
  EXPECT_FALSE(copy_seam_heights(t, {{-1, 0, broken}}));
  Terrain short_list = west;
  // Ten heights against the 129 * 129 = 16641 that the resolution calls for.
  short_list.heights.resize(10);
  t = untouched;
  EXPECT_FALSE(copy_seam_heights(t, {{-1, 0, short_list}}));
}

// The seam differs by 1 throughout, so each height read here is the blend weight itself.
TEST(SeamCopy, AChangeBlendsInwardOverHalfTheTile) {
  Terrain target;  // 129 samples a side, flat at 0
  Terrain west = target;
  std::fill(west.heights.begin(), west.heights.end(), 1.0f);
  ASSERT_TRUE(copy_seam_heights(target, {{-1, 0, west}}));
  // Reads along row 40. The neighbour's edge has one height all along, so the row stands for any
  // other.
  const auto at = [&](std::uint32_t column) { return target.heights[40 * 129 + column]; };
  EXPECT_EQ(at(0), 1.0f);
  const auto ease = [](float t) { return t * t * (3.0f - 2.0f * t); };
  // The weight is 1 minus a smoothstep that ends at half the tile. At column 32 the step is 2 * 32
  // / 128 = 0.5, which eases to 0.5 and leaves a height of 0.5.
  for (std::uint32_t i : {1u, 32u, 63u}) EXPECT_FLOAT_EQ(at(i), 1.0f - ease(2.0f * static_cast<float>(i) / 128.0f));
  EXPECT_GT(at(63), 0.0f);
  EXPECT_EQ(at(64), 0.0f) << "the 64th sample inward has weight 0";
  EXPECT_EQ(at(65), 0.0f);
  EXPECT_EQ(at(128), 0.0f);
}

// Three tiles in a row hold 1, 2 and 3, so each seam's final height tells which tile it was taken
// from.
TEST_F(Stitching, UnifiedSeamsTakeTheSelectedTilesValueElseTheFirstListed) {
  const Entity a = tile({.height = 1.0f});
  const Entity b = tile({.at = {64, 0, 0}, .height = 2.0f});
  const Entity c = tile({.at = {128, 0, 0}, .height = 3.0f});
  stitch_tile_seams(world(), a, stitch_group_tiles(world(), a));
  expect_x_seam_equal(a, b);
  expect_x_seam_equal(b, c);
  EXPECT_EQ(height(b, 10, 0), 1.0f) << "the selected tile wins its seam";
  EXPECT_EQ(height(c, 10, 0), 2.0f) << "b is listed before c";
  // Unifying seams writes the edge samples without blending inward, unlike copy_seam_heights:
  // column 1 keeps its 2 beside an edge of 1.
  EXPECT_EQ(height(b, 10, 1), 2.0f) << "inner samples stay";
  EXPECT_EQ(height(a, 10, 0), 1.0f);
}

TEST_F(Stitching, StitchedHillsContinueTheNoiseAndKeepEveryNeighboursEdge) {
  // Hills of two grid neighbours made apart meet exactly: the noise offsets
  // differ by the size.
  const Entity west = tile({.at = {-64, 0, 0}});
  const Entity east = tile({.at = {64, 0, 0}});
  for (Entity e : {west, east}) {
    auto t = world().get_mut<Terrain>(e);
    // Each tile takes its noise offset from its own world matrix; with one seed, neighbours sample
    // one continuous field.
    generate_tile_hills(*t, world().get<zem_scene::GlobalTransform>(e)->matrix, 9);
  }
  const Entity middle = tile({});
  // Hills for the same place without regard to neighbours. The identity matrix matches the middle
  // tile, which sits at the origin, and the result serves as the reference for what stitching may
  // change.
  Terrain alone = terrain(middle);
  generate_tile_hills(alone, glm::mat4(1.0f), 9);
  for (std::uint32_t row = 0; row < 129; ++row) ASSERT_EQ(height(west, row, 128), alone.heights[row * 129]);
  // Hand-made differences at the seams are taken over exactly.
  set_height(west, 70, 128, 30.0f);
  set_height(east, 20, 0, -4.0f);

  Terrain copy = terrain(middle);
  // The hills go into a copy, not the World, so the neighbours' edges can still be read unchanged
  // for the comparison.
  generate_stitched_terrain(world(), middle, copy, 9, 6.0f, 0.5f);
  for (std::uint32_t row = 0; row < 129; ++row) {
    ASSERT_EQ(copy.heights[row * 129], height(west, row, 128)) << row;
    ASSERT_EQ(copy.heights[row * 129 + 128], height(east, row, 0)) << row;
  }
  // This sample is 64 steps from every edge, where the inward blend has fallen to zero, so neither
  // neighbour's seam reaches it.
  EXPECT_EQ(copy.heights[64 * 129 + 64], alone.heights[64 * 129 + 64]) << "the middle keeps the grid's noise";

  // A diagonal neighbour gives its corner.
  const Entity lone = tile({.at = {0, 0, 1000}});
  // This pair lies off the grid of the tiles above, as 1000 is not a multiple of 64, so they play
  // no part. The offset between the two is one tile on x and one on z.
  const Entity diagonal = tile({.at = {64, 0, 1064}});
  set_height(diagonal, 0, 0, 11.0f);
  Terrain cornered = terrain(lone);
  generate_stitched_terrain(world(), lone, cornered, 9, 6.0f, 0.5f);
  // The diagonal tile's row 0, column 0 is the same place as the lone tile's last row and column,
  // index 16640.
  EXPECT_EQ(cornered.heights[128 * 129 + 128], 11.0f);

  // Seams that contradict each other leave the copy as it was.
  const Entity south = tile({.at = {0, 0, -64}, .height = 5.0f});
  (void)south;
  // The flat tile at z = -64 claims the middle's row 0, column 0 with height 5, while the west
  // tile claims the same corner with its own hill height.
  Terrain before = terrain(middle);
  Terrain kept = before;
  generate_stitched_terrain(world(), middle, kept, 3, 6.0f, 0.5f);
  EXPECT_EQ(kept, before);
}

// The checks of adding a tile by the +x edge of a lone 64-unit, 129² tile,
// then sculpting across the new seam.
TEST_F(Stitching, AddingATileAtTheEdgeOfALoneTileAndRaisingAcrossTheSeam) {
  const Entity lone = tile({.group = std::nullopt});
  {
    auto t = world().get_mut<Terrain>(lone);
    generate_tile_hills(*t, glm::mat4(1.0f), 4);
  }
  EXPECT_TRUE(stitch_slot_candidates(world(), down_at(0.0f, 0.0f)).empty()) << "the middle is 1 × size from every slot";
  // The +x slot is centred on x = 64, so the point at 32 is 32 units away, and 32 / 64 gives the
  // ratio 0.5.
  const std::vector<SlotCandidate> at_edge = stitch_slot_candidates(world(), down_at(32.0f, 0.0f));
  ASSERT_FALSE(at_edge.empty());
  EXPECT_EQ(at_edge.front(), (SlotCandidate{lone, 0.5f, 1, 0}));

  const std::optional<StitchPlan> plan = find_stitch_slot(world(), down_at(32.0f, 0.0f));
  ASSERT_TRUE(plan);
  // The ray runs along the shared edge, and the slot it finds touches just the lone tile.
  EXPECT_EQ(plan->neighbours, std::vector<Entity>{lone});
  EXPECT_EQ(plan->transform.translation, glm::vec3(64.0f, 0.0f, 0.0f));
  const Entity added = add_stitched_tile(state_, *plan);
  EXPECT_EQ(state_.selection, added);
  EXPECT_EQ(world().get<zem_scene::Name>(added)->text, "Stitched Terrain");
  // The lone tile had no group, so adding beside it has to name both tiles, not just the new one.
  EXPECT_EQ(stitch_group_of(world(), lone), "terrain-1");
  EXPECT_EQ(stitch_group_of(world(), added), "terrain-1");
  // The test does not propagate transforms itself after the call: the new tile must already have
  // its world matrix when it is returned.
  ASSERT_TRUE(world().has<zem_scene::GlobalTransform>(added));
  EXPECT_EQ(glm::vec3(world().get<zem_scene::GlobalTransform>(added)->matrix[3]), glm::vec3(64.0f, 0.0f, 0.0f));
  expect_x_seam_equal(lone, added);

  // Raise at 1/60 s, strength 0.5, size 4, centred on a shared sample.
  state_.terrain_brush = TerrainBrush{4.0f, 0.5f, SculptMode::Raise};
  const float before = height(added, 64, 0);
  SculptStroke stroke;
  // The new tile is the selected one, so the lone tile can change only through the stitched path
  // of sculpt_at. The amount is 0.5 * 4 * 1.5 / 60 = 0.05, the rise expected on both sides of the
  // seam.
  sculpt_at(state_, glm::vec3(32.0f, before, 0.0f), stroke, false, 1.0f / 60.0f);
  EXPECT_NEAR(height(added, 64, 0), before + 0.05f, 1e-5f);
  EXPECT_NEAR(height(lone, 64, 128), before + 0.05f, 1e-5f);
  expect_x_seam_equal(lone, added);
  EXPECT_TRUE(all_finite());
}

// Names are compared as text, not by number: "terrain-10" comes before "terrain-2" because 1 sorts
// before 2.
TEST_F(Stitching, ATileBridgingTwoGroupsMergesThemUnderTheSmallestName) {
  const Entity west = tile({.at = {-64, 0, 0}, .group = "terrain-2"});
  const Entity east = tile({.at = {64, 0, 0}, .group = "terrain-10"});
  const Entity far = tile({.at = {-640, 0, 0}, .group = "terrain-2"});
  const Entity other = tile({.at = {640, 0, 0}, .group = "other"});
  // The point lies on the west tile's +x edge. Its slot there is centred on the origin and touches
  // the east tile too.
  const std::optional<StitchPlan> plan = find_stitch_slot(world(), down_at(-32.0f, 1.0f));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->neighbours, (std::vector<Entity>{west, east}));
  const Entity added = add_stitched_tile(state_, *plan);
  // The tile at x = -640 is nowhere near the new one; it is renamed because it shares the west
  // tile's old group.
  for (Entity e : {west, east, far, added}) EXPECT_EQ(stitch_group_of(world(), e), "terrain-10");
  EXPECT_EQ(stitch_group_of(world(), other), "other");

  // Without a neighbour's group the first name no ExtraData uses is taken.
  state_ = new_editor_state();
  // The marker has no Terrain, yet its name is taken, so the new group must skip "terrain-1".
  const Entity marker = world().spawn_entity();
  set_stitch_group(world(), marker, "terrain-1");
  const Entity lone = tile({.group = std::nullopt});
  // The -z slot's centre is 33 units from this point and the +x one about 71, so the tile is
  // planned on -z.
  const std::optional<StitchPlan> next = find_stitch_slot(world(), down_at(0.0f, -31.0f));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->transform.translation, glm::vec3(0.0f, 0.0f, -64.0f));
  add_stitched_tile(state_, *next);
  EXPECT_EQ(stitch_group_of(world(), lone), "terrain-2");
}

TEST_F(Stitching, TakenOrMismatchedSlotsGiveNoPlanAndTheNextCandidateIsTried) {
  const Entity a = tile({.group = std::nullopt});
  // A tile at x = 70 covers 38 to 102 and so overlaps the slot from 32 to 96.
  const Entity cover = tile({.at = {70, 0, 0}, .group = std::nullopt});
  EXPECT_FALSE(plan_stitched_tile(world(), a, 1, 0, 1)) << "another tile covers the slot";
  // Moves the cover tile and brings its world matrix up to date, since plans go by the propagated
  // matrix. The write handle is released before the transforms are propagated.
  const auto move = [&](glm::vec3 to, glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) {
    auto t = world().get_mut<zem_scene::Transform>(cover);
    t->translation = to;
    t->rotation = rotation;
    t.reset();
    zem_scene::propagate_transforms(world());
  };
  // At x = 128 the cover begins at 96, exactly where the slot ends, so it becomes a neighbour
  // instead of an obstacle.
  move({128, 0, 0});
  EXPECT_TRUE(plan_stitched_tile(world(), a, 1, 0, 1)) << "it now touches the slot on the grid";
  move({128, 0, 0}, glm::angleAxis(glm::radians(90.0f), kUp));
  EXPECT_FALSE(plan_stitched_tile(world(), a, 1, 0, 1)) << "the far side is turned";
  move({128, 0, 0});
  world().get_mut<Terrain>(cover)->resolution = 65;
  // The list is resized along with the resolution, so the tile is well formed and the mismatch
  // alone has to rule the slot out.
  world().get_mut<Terrain>(cover)->heights.resize(65 * 65);
  EXPECT_FALSE(plan_stitched_tile(world(), a, 1, 0, 1)) << "the far side's resolution differs";

  // Near a's +x edge and its +z side: the +x slot, then the slot of the
  // tile on +x back onto a, are taken; a's +z slot is the plan.
  state_ = new_editor_state();
  const Entity b = tile({.group = std::nullopt});
  const Entity taken = tile({.at = {64, 0, 0}, .group = std::nullopt});
  const std::vector<SlotCandidate> candidates = stitch_slot_candidates(world(), down_at(32.0f, 28.0f));
  // Two slots each from two tiles: the +x and -x ones at a ratio of about 0.66 and the two +z ones
  // at about 0.75. The other slots are farther than one tile size away.
  ASSERT_EQ(candidates.size(), 4u);
  // b's +x slot and taken's -x slot are one place, equally near: they stay
  // in the Terrain storage's order.
  EXPECT_EQ(candidates[0], (SlotCandidate{b, std::sqrt(32.0f * 32.0f + 28.0f * 28.0f) / 64.0f, 1, 0}));
  EXPECT_EQ(candidates[1], (SlotCandidate{taken, candidates[0].ratio, -1, 0}));
  EXPECT_EQ(candidates[2], (SlotCandidate{b, std::sqrt(32.0f * 32.0f + 36.0f * 36.0f) / 64.0f, 0, 1}));
  // The first two candidates lie on the tiles already there and give no plan, so the search must
  // go on to the third instead of stopping.
  const std::optional<StitchPlan> plan = find_stitch_slot(world(), down_at(32.0f, 28.0f));
  ASSERT_TRUE(plan);
  // The other tile touches this slot at a corner only, and it is not among the neighbours.
  EXPECT_EQ(plan->neighbours, std::vector<Entity>{b});
  EXPECT_EQ(plan->transform.translation, glm::vec3(0.0f, 0.0f, 64.0f));
}

// The source is turned, scaled and off the origin at once, so a plan that ignored any of its axes
// would land in the wrong place.
TEST_F(Stitching, APlannedTileKeepsTheSourcesAxesAndLook) {
  const glm::quat turn = glm::angleAxis(glm::radians(30.0f), kUp);
  const Entity source = tile({.at = {5, 2, -3},
                              .group = std::nullopt,
                              .resolution = 33,
                              .size = 16.0f,
                              .rotation = turn,
                              .scale = glm::vec3(2.0f)});
  {
    auto t = world().get_mut<Terrain>(source);
    t->sand = {0.1f, 0.2f, 0.3f, 1.0f};
    t->snow = {0.9f, 0.8f, 0.7f, 1.0f};
    t->sand_height = -2.0f;
    t->snow_height = 12.0f;
    t->collide = false;
  }
  // The slot is on the source's -z side, so the new tile's own +z edge is the one they share. The
  // last argument is the seed of the hills.
  const std::optional<StitchPlan> plan = plan_stitched_tile(world(), source, 0, -1, 1);
  ASSERT_TRUE(plan);
  const Terrain& src = terrain(source);
  EXPECT_EQ(plan->terrain.size, 16.0f);
  EXPECT_EQ(plan->terrain.resolution, 33u);
  EXPECT_EQ(plan->terrain.sand, src.sand);
  EXPECT_EQ(plan->terrain.snow, src.snow);
  EXPECT_EQ(plan->terrain.sand_height, -2.0f);
  EXPECT_EQ(plan->terrain.snow_height, 12.0f);
  EXPECT_FALSE(plan->terrain.collide);
  // A quaternion and its negative are the same rotation, hence the absolute value of the dot
  // product.
  EXPECT_NEAR(glm::abs(glm::dot(plan->transform.rotation, turn)), 1.0f, 1e-5f);
  EXPECT_NEAR(plan->transform.scale.x, 2.0f, 1e-5f);
  // One tile is 16 units at scale 2, so 32 world units, taken along the source's turned z axis.
  const glm::vec3 expected = glm::vec3(5, 2, -3) + turn * glm::vec3(0.0f, 0.0f, -32.0f);
  EXPECT_NEAR(glm::distance(plan->transform.translation, expected), 0.0f, 1e-4f);
  // Hills from seed 1, height 6, rough 0.5, except for the edge it shares
  // with the flat source (its +z edge, the last row) blended inward.
  Terrain hills = plan->terrain;
  generate_tile_hills(hills, zem_scene::transform_to_matrix(plan->transform), 1);
  // Guards the loop below: if the reference hills were flat, matching them would prove nothing.
  ASSERT_TRUE(std::ranges::any_of(hills.heights, [](float h) { return h > 0.0f; }));
  // Row 32 is the shared edge and has the source's height 0. Row 0 is 32 steps away, past the
  // blend's reach of half the tile, and keeps its hills.
  for (std::uint32_t k = 0; k < 33; ++k) {
    EXPECT_EQ(plan->terrain.heights[32 * 33 + k], 0.0f) << k;
    EXPECT_EQ(plan->terrain.heights[k], hills.heights[k]) << k;
  }
}

TEST_F(Stitching, APlanIsKeptWhileTheSlotAndTheTerrainsStayAsTheyWere) {
  const Entity source = tile({.group = std::nullopt, .resolution = 257, .size = 128.0f});
  StitchPlanCache kept;
  // The +x slot is centred on x = 128, about 64 units from this point, so the ratio is close to
  // 0.5.
  const auto ray = down_at(64.0f, 3.0f);
  const std::optional<StitchPlan> first = find_stitch_slot(world(), ray, &kept);
  ASSERT_TRUE(first);
  // Equal plans alone would not show reuse, as a fresh one is equal too; the counter on the next
  // line does.
  EXPECT_EQ(find_stitch_slot(world(), ray, &kept), first);
  EXPECT_EQ(kept.plans_made, 1u) << "the second hover reused the plan";
  EXPECT_EQ(find_stitch_slot(world(), ray), first) << "the kept plan is the one worked out afresh";

  // A changed height of the source changes the seam: the plan is made again.
  set_height(source, 100, 256, 7.0f);
  const std::optional<StitchPlan> edited = find_stitch_slot(world(), ray, &kept);
  ASSERT_TRUE(edited);
  EXPECT_EQ(kept.plans_made, 2u);
  // The source's last column in row 100 is the plan's first column there, so the edited 7 appears
  // at index 100 * 257.
  EXPECT_EQ(edited->terrain.heights[100 * 257], 7.0f);
  // Called without the cache, so the comparison leaves plans_made as it was.
  EXPECT_EQ(edited, find_stitch_slot(world(), ray));

  // So does a moved tile, even one that is not the source.
  const Entity elsewhere = tile({.at = {1000, 0, 0}, .group = std::nullopt});
  // The added Terrain is far from the slot and still costs a new plan; moving it below costs
  // another.
  find_stitch_slot(world(), ray, &kept);
  EXPECT_EQ(kept.plans_made, 3u);
  world().get_mut<zem_scene::Transform>(elsewhere)->translation.x = 2000.0f;
  zem_scene::propagate_transforms(world());
  find_stitch_slot(world(), ray, &kept);
  EXPECT_EQ(kept.plans_made, 4u);
  // Nothing changed since the last call, so the count has to stay at 4.
  find_stitch_slot(world(), ray, &kept);
  EXPECT_EQ(kept.plans_made, 4u);
}

// A side has one quad less than it has samples, up to twelve: 9 samples give 8 * 8 = 64 quads,
// while 129 and 1025 both give 12 * 12 = 144.
TEST(TerrainOverlay, AtMostTwelveQuadsASide) {
  zem_gui::Context gui;
  // Vertices one call adds, looking straight down on the plan.
  const auto vertices = [&](std::uint32_t resolution) {
    StitchPlan plan;
    plan.terrain.resolution = resolution;
    plan.terrain.heights.assign(static_cast<std::size_t>(resolution) * resolution, 0.0f);
    // World x and z, scaled by 0.02, become the two screen axes and height goes to depth; w stays
    // 1, so there is no perspective. Points within 50 units of the origin on x and z fall inside
    // the view.
    const glm::mat4 view_proj = glm::mat4(glm::vec4(0.02f, 0, 0, 0), glm::vec4(0, 0, 0.5f, 0),
                                          glm::vec4(0, 0.02f, 0, 0), glm::vec4(0, 0, 0.5f, 1));
    int added = 0;
    // The overlay needs a window's draw list, which exists only inside a frame, so each count runs
    // in a small headless one.
    zem_gui::run_frame(gui, ImVec2(400, 400), [&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      // Takes the difference, so vertices the window has already added are not counted.
      const int before = list->VtxBuffer.Size;
      draw_terrain_overlay(plan, list, ImRect(0, 0, 400, 400), view_proj);
      added = list->VtxBuffer.Size - before;
    });
    return added;
  };
  // One quad is the unit; the checks below then do not depend on how many vertices a quad takes.
  const int one = vertices(2);
  ASSERT_GT(one, 0);
  EXPECT_EQ(vertices(9), 64 * one);
  EXPECT_EQ(vertices(129), 144 * one);
  EXPECT_EQ(vertices(1025), 144 * one);
}

// A tile under a parent scaled to zero has no usable world matrix: the
// pick, the sculpt, the listing, the slots and the plans pass it over, and
// no height becomes NaN.
TEST_F(Stitching, ATileUnderAZeroScaleParentIsSkippedAndNothingBecomesNaN) {
  const Entity parent = zem_scene::spawn_named(world(), "Flat", zem_scene::Transform{});
  // The scale is zeroed before the child is made, so the first propagation already gives the child
  // a matrix that cannot be inverted.
  world().get_mut<zem_scene::Transform>(parent)->scale = glm::vec3(0.0f);
  const Entity a = tile({});
  const Entity squashed = tile({.at = {64, 0, 0}, .parent = parent});
  const glm::mat4 m = world().get<zem_scene::GlobalTransform>(squashed)->matrix;
  // Confirms the setup: if this matrix were usable, the checks below would pass through the normal
  // paths and show nothing.
  ASSERT_FALSE(usable_inverse(m));
  ASSERT_FALSE(grid_tile_matrix(m));

  EXPECT_EQ(listed(stitch_group_tiles(world(), a)), (std::vector<Listed>{{a, 0, 0}}));
  EXPECT_TRUE(stitch_group_tiles(world(), squashed).empty());
  // Every ray through the origin, where the squashed tile sits, finds only a.
  const std::vector<Entity> both{a, squashed};
  // The squashed tile is passed as the selected one, so even being selected must not make it a
  // hit.
  const auto hit = nearest_terrain_hit(world(), both, squashed, down_at(0.0f, 0.0f));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, a);
  for (const SlotCandidate& c : stitch_slot_candidates(world(), down_at(0.0f, 0.0f))) EXPECT_NE(c.tile, squashed);
  EXPECT_FALSE(plan_stitched_tile(world(), squashed, 1, 0, 1));

  state_.selection = squashed;
  state_.terrain_brush = TerrainBrush{4.0f, 1.0f, SculptMode::Flatten};
  const Terrain before = terrain(squashed);
  SculptStroke stroke;
  // The selected tile has no usable inverse, so sculpt_at returns before it computes a local
  // position or fixes a flatten target.
  sculpt_at(state_, glm::vec3(0.0f), stroke, false, 0.1f);
  EXPECT_EQ(terrain(squashed), before);
  Terrain copy = before;
  generate_stitched_terrain(world(), squashed, copy, 5, 6.0f, 0.5f);
  Terrain plain = before;
  // The reference uses zero noise offsets, the same call the inspector makes for a terrain that is
  // not stitched.
  zem_gamesys::terrain::generate_terrain_heights(plain, 5, 6.0f, 0.5f, 0.0f, 0.0f);
  EXPECT_EQ(copy, plain) << "off the grid: plain hills";
  // The generated heights go back into the World first, so the last check covers them along with
  // the other tile's.
  world().insert(squashed, copy);
  EXPECT_TRUE(all_finite());
}

}  // namespace
}  // namespace zem_editor
