// The sculpt tool's arithmetic and one frame of sculpting on real tiles:
// time-based amounts, the reverse modifier, the flatten target of a
// stroke, scaled tiles, and strokes that start on a neighbouring tile.
#include "zem_editor_terrain/terrain_tools.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "zem_editor_terrain/stitched_terrain.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::terrain::Terrain;
using zem_gamesys::terrain::TerrainBrushMode;

TEST(SculptArithmetic, TheFrameTimeIsHeldBetween240And10FramesASecond) {
  struct Case {
    TerrainBrushMode mode;
    float strength, radius, dt, amount;
  };
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {TerrainBrushMode::Raise, 0.5f, 4.0f, 1.0f / 60.0f, 0.05f},
      {TerrainBrushMode::Lower, 0.5f, 4.0f, 0.5f, 0.1f * 3.0f},              // counts as 0.1 s
      {TerrainBrushMode::Raise, 0.5f, 4.0f, 0.001f, 3.0f / 240.0f},          // counts as 1/240 s
      {TerrainBrushMode::Raise, 0.5f, 4.0f, kNan, 3.0f / 240.0f},            // no step: the shortest
      {TerrainBrushMode::Raise, 1.0f, 0.25f, 0.1f, 0.1f * 1.5f},             // radii below 1 count as 1
      {TerrainBrushMode::Smooth, 1.0f, 40.0f, 1.0f / 60.0f, 10.0f / 60.0f},  // strength × 10
      {TerrainBrushMode::Flatten, 0.5f, 40.0f, 0.1f, 0.5f},
  };
  for (const Case& c : cases) EXPECT_NEAR(sculpt_amount(c.mode, c.strength, c.radius, c.dt), c.amount, 1e-6f);
}

TEST(SculptArithmetic, TheReverseModifierSwapsRaiseAndLowerOnly) {
  using M = TerrainBrushMode;
  EXPECT_EQ(brush_mode(SculptMode::Raise, false), M::Raise);
  EXPECT_EQ(brush_mode(SculptMode::Raise, true), M::Lower);
  EXPECT_EQ(brush_mode(SculptMode::Lower, true), M::Raise);
  EXPECT_EQ(brush_mode(SculptMode::Smooth, true), M::Smooth);
  EXPECT_EQ(brush_mode(SculptMode::Flatten, true), M::Flatten);
  EXPECT_EQ(brush_mode(SculptMode::Off, false), std::nullopt);
}

class Sculpt : public ::testing::Test {
protected:
  World& world() { return state_.app->world; }
  Entity tile(glm::vec3 at, float scale = 1.0f, std::optional<std::string> group = std::nullopt) {
    zem_scene::Transform t;
    t.translation = at;
    t.scale = glm::vec3(scale);
    const Entity e = zem_scene::spawn_named(world(), "Ground", t);
    world().insert(e, Terrain{});  // 64 units, 129 samples a side, flat
    if (group) set_stitch_group(world(), e, *group);
    zem_scene::propagate_transforms(world());
    return e;
  }
  float& h(Entity e, std::uint32_t row, std::uint32_t column) {
    return world().get_mut<Terrain>(e)->heights[static_cast<std::size_t>(row) * 129 + column];
  }
  float at(Entity e, std::uint32_t row, std::uint32_t column) {
    return world().get<Terrain>(e)->heights[static_cast<std::size_t>(row) * 129 + column];
  }
  EditorState state_ = new_editor_state();
};

TEST_F(Sculpt, RaiseLowerAndSmoothOneFrameAtTheCentre) {
  const Entity ground = tile({0, 0, 0});
  state_.selection = ground;
  SculptStroke stroke;
  state_.terrain_brush = TerrainBrush{4.0f, 0.5f, SculptMode::Raise};
  sculpt_at(state_, glm::vec3(0.0f), stroke, false, 1.0f / 60.0f);
  EXPECT_NEAR(at(ground, 64, 64), 0.05f, 1e-6f);
  EXPECT_EQ(at(ground, 64, 72), 0.0f) << "4 units (8 samples) away the weight is 0";

  // Lower with the modifier held raises.
  state_.terrain_brush.mode = SculptMode::Lower;
  sculpt_at(state_, glm::vec3(0.0f), stroke, true, 1.0f / 60.0f);
  EXPECT_NEAR(at(ground, 64, 64), 0.1f, 1e-6f);

  // Smooth at strength 1 moves the centre 1/6 of the way to its
  // neighbours' mean in one 1/60 s frame.
  h(ground, 64, 64) = 3.0f;
  const float mean = (at(ground, 63, 64) + at(ground, 65, 64) + at(ground, 64, 63) + at(ground, 64, 65)) / 4.0f;
  state_.terrain_brush = TerrainBrush{4.0f, 1.0f, SculptMode::Smooth};
  sculpt_at(state_, glm::vec3(0.0f), stroke, true, 1.0f / 60.0f);
  EXPECT_NEAR(at(ground, 64, 64), 3.0f + (mean - 3.0f) / 6.0f, 1e-5f);
}

TEST_F(Sculpt, FlattenPullsTowardsTheFirstHitOfTheStroke) {
  const Entity ground = tile({0, 0, 0});
  state_.selection = ground;
  state_.terrain_brush = TerrainBrush{6.0f, 1.0f, SculptMode::Flatten};
  h(ground, 64, 70) = 5.0f;  // higher ground 3 units along x
  SculptStroke stroke;
  sculpt_at(state_, glm::vec3(0.0f, 0.0f, 0.0f), stroke, false, 0.1f);
  ASSERT_EQ(stroke.target, 0.0f);
  // Dragged onto the high ground, the target stays the stroke's first one.
  const float before = at(ground, 64, 70);
  sculpt_at(state_, glm::vec3(3.0f, 5.0f, 0.0f), stroke, false, 0.1f);
  EXPECT_EQ(stroke.target, 0.0f);
  EXPECT_LT(at(ground, 64, 70), before);
  // A new stroke takes a new target.
  stroke = {};
  sculpt_at(state_, glm::vec3(3.0f, 2.5f, 0.0f), stroke, false, 0.1f);
  EXPECT_EQ(stroke.target, 2.5f);
}

TEST_F(Sculpt, ATileScaledByTwoTakesHalfTheLocalRadius) {
  const Entity big = tile({0, 0, 0}, 2.0f);
  state_.selection = big;
  state_.terrain_brush = TerrainBrush{4.0f, 0.5f, SculptMode::Raise};
  SculptStroke stroke;
  sculpt_at(state_, glm::vec3(0.0f), stroke, false, 0.1f);
  // 4 world units are 2 local units, 4 samples: the circle keeps its size.
  EXPECT_GT(at(big, 64, 67), 0.0f);
  EXPECT_EQ(at(big, 64, 68), 0.0f);
}

TEST_F(Sculpt, AStrokeOnANeighbourOfTheGroupSculptsItAndKeepsTheSeams) {
  const Entity selected = tile({0, 0, 0}, 1.0f, "g");
  const Entity east = tile({64, 0, 0}, 1.0f, "g");
  const Entity stranger = tile({0, 0, 64}, 1.0f, "other");
  state_.selection = selected;
  state_.terrain_brush = TerrainBrush{3.0f, 0.5f, SculptMode::Raise};
  SculptStroke stroke;
  // 1.5 units inside the neighbour, the brush reaches over the seam.
  sculpt_at(state_, glm::vec3(33.5f, 0.0f, 0.0f), stroke, false, 0.1f);
  EXPECT_GT(at(east, 64, 3), 0.0f);
  EXPECT_GT(at(selected, 64, 128), 0.0f);
  for (std::uint32_t row = 0; row < 129; ++row) ASSERT_EQ(at(selected, row, 128), at(east, row, 0)) << row;
  // The pick keeps to the group: a ray onto the other group's tile misses.
  const SculptView view{ImRect(0, 0, 200, 200), glm::mat4(glm::vec4(0.01f, 0, 0, 0), glm::vec4(0, 0, -0.001f, 0),
                                                          glm::vec4(0, 0.01f, 0, 0), glm::vec4(0, -0.64f, 0.5f, 1))};
  // This view looks straight down: the point (x, z) shows at
  // ((x × 0.01 + 1) × 100, (z × 0.01 + 0.36) × 100).
  const auto pick = [&](float x, float z) {
    return terrain_pick(state_, view, ImVec2((x * 0.01f + 1.0f) * 100.0f, (z * 0.01f + 1.0f - 0.64f) * 100.0f));
  };
  const auto on_east = pick(40.0f, 0.0f);
  ASSERT_TRUE(on_east);
  EXPECT_EQ(on_east->entity, east);
  EXPECT_NEAR(on_east->point.x, 40.0f, 1e-3f);
  EXPECT_FALSE(pick(0.0f, 70.0f)) << "the tile of another group";
  (void)stranger;
  state_.selection.reset();
  EXPECT_FALSE(pick(40.0f, 0.0f)) << "nothing selected";
}

}  // namespace
}  // namespace zem_editor
