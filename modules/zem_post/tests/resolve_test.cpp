// Blending post volumes into the camera's settings: shapes, fades, weights,
// priorities, sizes and hierarchy order, and volumes that reach nowhere.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_post/post.hpp"

namespace zem_post {
namespace {

using namespace testing;
using zem_gamesys::post::Tonemap;

// Exercises the path from a world to the camera's settings: gather_post_volumes collects the
// active volumes in hierarchy order, split_post_volumes separates camera from object volumes, and
// resolve_camera_settings blends the camera ones at a position. The blend table runs this whole
// path and judges it by one number, the resulting saturation. Other tests call resolve::apply,
// volume_before or the gathering directly to pin down single rules. Later volumes blend over
// earlier ones, so the sort order decides which of two overlapping volumes wins.
struct Placed {
  // Not explicit, so a table row can give a volume with just the parts of the placement it needs;
  // passing false leaves the entity without a transform.
  Placed(PostVolume v, Placement p = {}, bool transform = true) : volume(v), at(p), has_transform(transform) {}
  PostVolume volume;
  Placement at;
  bool has_transform = true;
};

// The camera defaults to the origin. A saturation of 1 is neutral, so a row expecting 1 says that
// the volume had no effect.
struct BlendCase {
  std::string name;
  std::vector<Placed> volumes;
  glm::vec3 camera{0.0f};
  float saturation = 1.0f;
};

// Carries one continuous field, ev, and one discrete field, tonemap, so a single weight shows how
// both kinds blend.
PostVolume exposure_volume(float weight) {
  PostVolume v;
  v.shape = VolumeShape::Global;
  v.weight = weight;
  v.effects.exposure.mode = Override::On;
  v.effects.exposure.ev = 2.0f;
  v.effects.exposure.tonemap = Tonemap::Filmic;
  return v;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Ninety degrees about Y swaps the X and Z extents: a box scaled (4, 1, 1) then reaches 2 along Z
// but only 0.5 along X.
const glm::quat kQuarterTurnY = glm::angleAxis(1.5707964f, glm::vec3(0.0f, 1.0f, 0.0f));

// Most boxes here have scale 2, so their faces lie at 1, and blend distance 2, so they fade out at
// 3. A camera at x = 2 is half way, and blending from 1 towards 0 at half weight gives 0.5. In
// rows with several volumes the expected value is that of the one applied last: globals come
// before shaped volumes, then lower priority before higher, then larger before smaller, then
// hierarchy order.
std::vector<BlendCase> blend_cases() {
  return {
      {"global alone", {{saturation_volume(VolumeShape::Global, 0.0f)}}, {}, 0.0f},
      {"global with affect Objects acts on the camera",
       {{saturation_volume(VolumeShape::Global, 0.5f, 0, 1.0f, 2.0f, VolumeAffect::Objects)}},
       {50, 0, 0},
       0.5f},
      {"box inside", {{saturation_volume(VolumeShape::Box, 0.0f), {{}, {2, 2, 2}}}}, {0.5f, 0, 0}, 0.0f},
      {"box face counts as inside", {{saturation_volume(VolumeShape::Box, 0.0f), {{}, {2, 2, 2}}}}, {1, 0, 0}, 0.0f},
      {"box fade half way", {{saturation_volume(VolumeShape::Box, 0.0f), {{}, {2, 2, 2}}}}, {2, 0, 0}, 0.5f},
      {"box fade ends at the blend distance",
       {{saturation_volume(VolumeShape::Box, 0.0f), {{}, {2, 2, 2}}}},
       {3, 0, 0},
       1.0f},
      {"no blend distance: nothing outside",
       {{saturation_volume(VolumeShape::Box, 0.0f, 0, 1.0f, 0.0f), {{}, {2, 2, 2}}}},
       {1.01f, 0, 0},
       1.0f},
      {"weight above 1 acts as 1", {{saturation_volume(VolumeShape::Global, 0.0f, 0, 1.7f)}}, {}, 0.0f},
      {"negative weight acts as 0", {{saturation_volume(VolumeShape::Global, 0.0f, 0, -0.5f)}}, {}, 1.0f},
      {"higher priority wins whatever the order",
       {{saturation_volume(VolumeShape::Global, 0.2f, 1)}, {saturation_volume(VolumeShape::Global, 0.8f, 0)}},
       {},
       0.2f},
      {"equal globals apply in hierarchy order",
       {{saturation_volume(VolumeShape::Global, 0.3f)}, {saturation_volume(VolumeShape::Global, 0.7f)}},
       {},
       0.7f},
      {"a box applies over a global of higher priority",
       {{saturation_volume(VolumeShape::Box, 0.4f, -5), {{}, {2, 2, 2}}},
        {saturation_volume(VolumeShape::Global, 0.9f, 0)}},
       {},
       0.4f},
      {"smaller sphere inside a larger box decides",
       {{saturation_volume(VolumeShape::Sphere, 0.9f), {{}, {2, 2, 2}}},
        {saturation_volume(VolumeShape::Box, 0.1f), {{}, {10, 10, 10}}}},
       {},
       0.9f},
      {"smaller box inside a larger sphere decides",
       {{saturation_volume(VolumeShape::Box, 0.1f), {{}, {1, 1, 1}}},
        {saturation_volume(VolumeShape::Sphere, 0.9f), {{}, {10, 10, 10}}}},
       {},
       0.1f},
      {"sphere radius is the largest half extent",
       {{saturation_volume(VolumeShape::Sphere, 0.0f, 0, 1.0f, 0.0f), {{}, {1, 4, 1}}}},
       {0, 0, 1.9f},
       0.0f},
      {"rotation turns a box",
       {{saturation_volume(VolumeShape::Box, 0.0f, 0, 1.0f, 0.0f), {{}, {4, 1, 1}, kQuarterTurnY}}},
       {0, 0, 1.5f},
       0.0f},
      {"rotation turns a box away",
       {{saturation_volume(VolumeShape::Box, 0.0f, 0, 1.0f, 0.0f), {{}, {4, 1, 1}, kQuarterTurnY}}},
       {1.5f, 0, 0},
       1.0f},
      {"mirrored box keeps positive half extents",
       {{saturation_volume(VolumeShape::Box, 0.0f, 0, 1.0f, 0.0f), {{}, {-2, 1, 1}}}},
       {0.9f, 0, 0},
       0.0f},
      {"zero scale reaches nowhere", {{saturation_volume(VolumeShape::Box, 0.0f), {{}, {0, 1, 1}}}}, {}, 1.0f},
      {"NaN scale reaches nowhere", {{saturation_volume(VolumeShape::Sphere, 0.0f), {{}, {kNaN, 1, 1}}}}, {}, 1.0f},
      {"without GlobalTransform: unit box at the origin",
       {{saturation_volume(VolumeShape::Box, 0.0f, 0, 1.0f, 0.0f), {}, false}},
       {0.45f, 0, 0},
       0.0f},
      {"without GlobalTransform: nothing past its face",
       {{saturation_volume(VolumeShape::Box, 0.0f, 0, 1.0f, 0.0f), {}, false}},
       {0.55f, 0, 0},
       1.0f},
  };
}

TEST(CameraSettings, BlendTable) {
  for (const BlendCase& c : blend_cases()) {
    SCOPED_TRACE(c.name);
    zem_ecs::World world;
    for (const Placed& p : c.volumes) {
      if (p.has_transform) {
        place(world, p.volume, p.at);
      } else {
        (void)world.insert(world.spawn_entity(), p.volume);
      }
    }
    const auto gathered = gather_post_volumes(world);
    const auto split = split_post_volumes(gathered);
    // No row may yield an object volume, not even the global one with affect Objects.
    EXPECT_TRUE(split.objects.empty());
    const Settings s = resolve_camera_settings(split.camera, c.camera);
    EXPECT_NEAR(s.color.saturation, c.saturation, 1e-5f);
  }
}

// An enum has no values in between, so it takes the new value from weight 0.5 on, while ev scales
// smoothly: 0.49 of 2 is 0.98.
TEST(CameraSettings, DiscreteFieldsSwitchAtHalfWeight) {
  struct Case {
    float weight;
    float ev;
    Tonemap tonemap;
  };
  for (const Case& c : {Case{0.49f, 0.98f, Tonemap::None}, Case{0.5f, 1.0f, Tonemap::Filmic}}) {
    zem_ecs::World world;
    place(world, exposure_volume(c.weight));
    const auto gathered = gather_post_volumes(world);
    const Settings s = resolve_camera_settings(split_post_volumes(gathered).camera, {});
    EXPECT_NEAR(s.exposure.ev, c.ev, 1e-6f);
    EXPECT_EQ(s.exposure.tonemap, c.tonemap);
  }
}

// Off blends towards the neutral value rather than jumping to it. At weight 0.5 contrast goes from
// 3 half way to 1, giving 2, and saturation from 0 half way to 1, giving 0.5.
TEST(CameraSettings, OffModesReturnTowardsNeutral) {
  Settings s;
  // The initialisers follow member order: saturation, contrast, temperature.
  s.color = {0.0f, 3.0f, 2.0f};
  s.glow = {0.5f, 2.0f, 0.9f};
  s.image = {1.0f, 1.0f};
  s.fog.density = 1.0f;
  s.fog.scattering = 1.0f;
  zem_gamesys::post::PostEffects off;
  off.color.mode = off.glow.mode = off.image.mode = off.fog.mode = Override::Off;
  resolve::apply(s, off, 0.5f);
  EXPECT_FLOAT_EQ(s.color.saturation, 0.5f);
  EXPECT_FLOAT_EQ(s.color.contrast, 2.0f);
  EXPECT_FLOAT_EQ(s.color.temperature, 1.0f);
  EXPECT_FLOAT_EQ(s.glow.intensity, 1.0f);
  EXPECT_FLOAT_EQ(s.glow.threshold, 0.5f);  // Off leaves the threshold alone
  EXPECT_FLOAT_EQ(s.image.fxaa, 0.5f);
  EXPECT_FLOAT_EQ(s.fog.density, 0.5f);
  EXPECT_FLOAT_EQ(s.fog.scattering, 0.5f);
}

// At weight 1 the result is the clamped input itself: negative distance and density become 0 and
// strength 20 is cut to 8, while a sample count of 40 passes through unchanged.
TEST(CameraSettings, FogOnClampsItsShadowTerms) {
  Settings s;
  zem_gamesys::post::PostEffects fog;
  fog.fog.mode = Override::On;
  fog.fog.max_distance = -5.0f;
  fog.fog.shadow_strength = 20.0f;
  fog.fog.shadow_density = -1.0f;
  fog.fog.shadow_samples = 40;
  resolve::apply(s, fog, 1.0f);
  EXPECT_FLOAT_EQ(s.fog.max_distance, 0.0f);
  EXPECT_FLOAT_EQ(s.fog.shadow_strength, 8.0f);
  EXPECT_FLOAT_EQ(s.fog.shadow_density, 0.0f);
  EXPECT_FLOAT_EQ(s.fog.shadow_samples, 40.0f);
}

TEST(VolumeOrder, VolumeBeforeTable) {
  // Builds a gathered volume without a world; an empty order means that it has no hierarchy
  // position.
  auto volume = [](VolumeShape shape, std::int32_t priority, float scale, std::optional<std::uint64_t> order) {
    GatheredVolume g;
    g.volume.shape = shape;
    g.volume.priority = priority;
    g.world = glm::mat4(1.0f) * scale;
    // Multiplying the matrix by scale also scales the corner element, which has to be 1 for an
    // affine transform.
    g.world[3][3] = 1.0f;
    g.order = order;
    return g;
  };
  struct Case {
    std::string name;
    GatheredVolume a, b;
    bool before;
  };
  // Several rows give the volume that should come first the later hierarchy position, so a pass
  // shows that the stronger key won. A sphere of scale 2 fills about 4.19 against 8 for the box
  // around it, so the box goes first. The last two rows guard what a sort needs from its
  // comparison: equal volumes compare false, and NaN has a fixed place, since a plain less-than
  // would treat it as equal to everything.
  const std::vector<Case> cases = {
      {"global before box of lower priority", volume(VolumeShape::Global, 5, 1, 3), volume(VolumeShape::Box, 0, 1, 0),
       true},
      {"box after global", volume(VolumeShape::Box, 0, 1, 0), volume(VolumeShape::Global, 5, 1, 3), false},
      {"lower priority first", volume(VolumeShape::Box, -1, 1, 9), volume(VolumeShape::Box, 0, 1, 0), true},
      {"larger first", volume(VolumeShape::Box, 0, 3, 9), volume(VolumeShape::Box, 0, 2, 0), true},
      {"a sphere is smaller than the box around it", volume(VolumeShape::Sphere, 0, 2, 0),
       volume(VolumeShape::Box, 0, 2, 9), false},
      {"earlier in the hierarchy first", volume(VolumeShape::Box, 0, 1, 1), volume(VolumeShape::Box, 0, 1, 2), true},
      {"no hierarchy position sorts last", volume(VolumeShape::Box, 0, 1, std::nullopt),
       volume(VolumeShape::Box, 0, 1, 2), false},
      {"equal volumes: neither first", volume(VolumeShape::Global, 0, 1, 4), volume(VolumeShape::Global, 0, 1, 4),
       false},
      {"NaN size sorts above infinity", volume(VolumeShape::Box, 0, kNaN, 9), volume(VolumeShape::Box, 0, 1e30f, 0),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(volume_before(c.a, c.b), c.before);
  }
}

// Each volume's saturation serves as its label. The late root is spawned first on purpose, so
// spawn order alone would give the wrong list.
TEST(Gathering, HierarchyOrderActivityAndFeatures) {
  zem_ecs::World world;
  const auto late_root = place(world, saturation_volume(VolumeShape::Global, 0.1f));
  const auto early_root = place(world, saturation_volume(VolumeShape::Global, 0.2f));
  (void)world.insert(early_root, zem_scene::RootOrder{0});
  (void)world.insert(late_root, zem_scene::RootOrder{1});
  const auto child = place(world, saturation_volume(VolumeShape::Global, 0.3f));
  ASSERT_TRUE(zem_scene::set_parent(world, child, early_root, 0));
  const auto inactive = place(world, saturation_volume(VolumeShape::Global, 0.4f));
  (void)world.insert(inactive, zem_scene::Inactive{});
  const auto disabled = place(world, saturation_volume(VolumeShape::Global, 0.5f));
  (void)world.insert(disabled, zem_gamesys::DisabledFeatures{{"postvolume"}});

  const auto gathered = gather_post_volumes(world);
  std::vector<float> saturations;
  for (const auto& g : gathered) saturations.push_back(g.volume.effects.color.saturation);
  // A child follows its parent and precedes the next root. The inactive 0.4 and the disabled 0.5
  // are missing; the feature name is in lower case here, so its case does not matter.
  EXPECT_EQ(saturations, (std::vector<float>{0.2f, 0.3f, 0.1f}));
}

}  // namespace
}  // namespace zem_post
