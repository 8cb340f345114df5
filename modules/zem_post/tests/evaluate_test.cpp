// The whole evaluation of a view: when it yields nothing, which object
// volumes reach the GPU, and what the Post block holds.
#include <gtest/gtest.h>

#include "scene.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_post/post.hpp"

namespace zem_post {
namespace {

using namespace testing;

// Builds small worlds of post volumes, runs evaluate_post_settings on them and compares the
// returned frame with exact values. The cases share front_view, whose forward vector has length 3,
// so the unit camera_fwd expected later shows that evaluation normalises it. The first test covers
// worlds that give no frame, the second the limit of eight object slots, and the third the
// contents of the Post block. Where a frame is expected, ASSERT_TRUE comes before it is
// dereferenced, because reading an empty result would be undefined.
PostView front_view() {
  PostView v;
  v.camera_pos = {0, 0, 5};
  v.forward = {0, 0, -3};
  return v;
}

TEST(Evaluate, NothingWithoutAnEffect) {
  zem_ecs::World empty;
  EXPECT_FALSE(evaluate_post_settings(empty, front_view(), 64, 64));

  zem_ecs::World off;
  // Saturation 0 would turn the colour effect on, so an empty result shows that the inactive and
  // the disabled volume were both skipped.
  const auto inactive = place(off, saturation_volume(VolumeShape::Global, 0.0f));
  (void)off.insert(inactive, zem_scene::Inactive{});
  const auto disabled = place(off, saturation_volume(VolumeShape::Global, 0.0f));
  (void)off.insert(disabled, zem_gamesys::DisabledFeatures{{"PostVolume"}});
  EXPECT_FALSE(evaluate_post_settings(off, front_view(), 64, 64));

  zem_ecs::World inherit;
  PostVolume neutral;
  neutral.shape = VolumeShape::Global;
  place(inherit, neutral);
  EXPECT_FALSE(evaluate_post_settings(inherit, front_view(), 64, 64));

  // The unit box ends at x = 99.5 and its blend distance is 2, so a camera at x = 0 gets no share
  // of it.
  zem_ecs::World far;  // a box the camera is far from
  place(far, saturation_volume(VolumeShape::Box, 0.0f), {{100, 0, 0}});
  EXPECT_FALSE(evaluate_post_settings(far, front_view(), 64, 64));
}

TEST(Evaluate, OnlyTheFirstEightObjectVolumesCount) {
  zem_ecs::World world;
  for (int priority = 0; priority < 9; ++priority) {
    PostVolume v = saturation_volume(VolumeShape::Box, 0.5f, priority, 1.0f, 1.0f, VolumeAffect::Objects);
    // Priority 8 sorts last of the nine and falls outside the eight slots. Its glow is there to
    // show that a dropped volume adds no passes either.
    if (priority == 8) {
      v.effects.glow.mode = Override::On;
      v.effects.glow.intensity = 1.0f;
    }
    place(world, v, {{static_cast<float>(priority) * 3.0f, 0, 0}});
  }
  // Degenerate object volumes take no slot.
  place(world, saturation_volume(VolumeShape::Sphere, 0.5f, -1, 1.0f, 1.0f, VolumeAffect::Objects), {{}, {0, 0, 0}});

  // The zero-scale sphere has priority -1 and would sort first, so if it took a slot the offsets
  // checked below would shift by one.
  const auto frame = evaluate_post_settings(world, front_view(), 64, 64);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->post.info.x, 8.0f);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(frame->post.objects[i].half, glm::vec4(0.5f, 0.5f, 0.5f, 0.0f));
    // Column 3 is the translation of the inverse transform: slot 2 holds the box at x = 6, which
    // gives -6.
    EXPECT_EQ(frame->post.objects[i].to_local[3], glm::vec4(-3.0f * static_cast<float>(i), 0, 0, 1)) << i;
  }
  EXPECT_EQ(frame->settings, Settings{});  // object volumes leave the camera alone
  ASSERT_EQ(frame->passes.size(), 1u);     // the ninth volume's glow is not planned
  EXPECT_EQ(frame->passes[0].entry, "fs_final");
}

TEST(Evaluate, PostBlock) {
  zem_ecs::World world;
  PostVolume camera = saturation_volume(VolumeShape::Global, 0.25f);
  camera.effects.ambient.mode = Override::On;
  camera.effects.ambient.quality = zem_gamesys::post::AoQuality::High;
  camera.effects.ambient.strength = 0.0f;
  camera.effects.fog.mode = Override::On;
  camera.effects.fog.shadow_density = 3.0f;
  place(world, camera);
  PostVolume sphere = saturation_volume(VolumeShape::Sphere, 0.0f, 0, 1.4f, -2.0f, VolumeAffect::Objects);
  sphere.effects.exposure.mode = Override::Off;
  sphere.effects.image.fxaa = true;
  place(world, sphere, {{1, 2, 3}, {2, 6, 4}});

  PostView view = front_view();
  view.orthographic = true;
  // Width 0 is raised to 1, so the reciprocal in screen.z stays finite.
  const auto frame = evaluate_post_settings(world, view, 0, 540);
  ASSERT_TRUE(frame);
  const Post& post = frame->post;
  EXPECT_EQ(post.screen, glm::vec4(1, 540, 1, 1.0f / 540));
  EXPECT_EQ(post.camera_pos, glm::vec4(0, 0, 5, 1));
  EXPECT_EQ(post.camera_fwd, glm::vec4(0, 0, -1, 0));
  EXPECT_EQ(post.info, glm::vec4(1, 32, 0, 7));
  // Saturation, contrast and temperature in that order; the last two keep their neutral 1 and 0.
  EXPECT_EQ(post.base.color, glm::vec4(0.25f, 1, 0, 0));
  EXPECT_EQ(post.base.ambient.z, 32.0f);
  EXPECT_EQ(post.shadow_view_proj, glm::mat4(1.0f));
  // No lights: the default sun of the light collection.
  EXPECT_EQ(post.light_color, glm::vec4(1.05f, 1.05f, 1.05f, 1.0f));
  EXPECT_EQ(post.light_shadow, glm::vec4(0, 1, 1, 3));

  const Volume& v = post.objects[0];
  EXPECT_EQ(v.shape, glm::vec4(1, 0, 1, 3));  // sphere, blend raised to 0, weight clamped, radius
  // Half of the scale (2, 6, 4). The sphere's radius is the largest of these, 3.
  EXPECT_EQ(v.half, glm::vec4(1, 3, 2, 0));
  // Colour is On and gives 1, exposure is Off and gives 2, and inherited groups give 0.
  EXPECT_EQ(v.modes_a, glm::vec4(1, 2, 0, 0));
  EXPECT_EQ(v.p.image.x, 1.0f);
  EXPECT_EQ(v.p.color.x, 0.0f);
  EXPECT_EQ(v.to_local * glm::vec4(1, 2, 3, 1), glm::vec4(0, 0, 0, 1));
  // Slots past the count in info.x stay default-constructed.
  EXPECT_EQ(post.objects[1], Volume{});
}

}  // namespace
}  // namespace zem_post
