// The pure parts of view recording and the overlay: which light owns the
// shadow map and its matrices, the post camera, the reload throttle, the
// overlay's buffer sizes, scissors, scale and gamma flag.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "vulkan_frame.hpp"
#include "vulkan_record.hpp"
#include "vulkan_ui.hpp"

namespace zem_render::vulkan {
namespace {

using zem_gamesys::LightKind;
using zem_gamesys::LightRecord;

// Fills in a complete light so that each case varies only the kind, the shadow flag and the
// radiance. The default white radiance matters, because a black light cannot own the shadow map
// even when its shadow flag is set.
LightRecord light(LightKind kind, bool shadows, glm::vec3 radiance = glm::vec3(1.0f)) {
  LightRecord l;
  l.kind = kind;
  l.casts_shadows = shadows;
  l.radiance = radiance;
  l.direction = glm::normalize(glm::vec3(0.3f, -1.0f, 0.2f));
  l.position = {1.0f, 4.0f, 2.0f};
  l.range = 10.0f;
  l.cone_angle = 60.0f;
  return l;
}

// The eye is 10 units from the origin it looks at, so the view direction is (0, -0.6, -0.8). The
// position is set first because the view matrix is built from it.
draw::RenderView camera_view() {
  draw::RenderView v;
  v.camera_position = {0.0f, 6.0f, 8.0f};
  v.view = glm::lookAt(v.camera_position, glm::vec3(0.0f), glm::vec3(0, 1, 0));
  v.projection = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 100.0f);
  return v;
}

constexpr LightKind kDir = LightKind::Directional, kPoint = LightKind::Point, kSpot = LightKind::Spot;

// The expected code is 1 for a directional light, wherever it stands in the list, and 2 plus the
// light's index among the non-directional lights for a spot. A point light before the spot
// therefore gives 2 + 1 = 3, with or without an unshadowed directional in front.
TEST(ShadowLight, ChoosesTheLightThatOwnsTheMap) {
  const auto view = camera_view();
  struct Case {
    const char* name;
    std::vector<LightRecord> lights;
    std::optional<std::uint32_t> code;
  };
  // Eight point lights come first, so the spot lands at index 8, one past the last candidate that
  // may own the map, and nothing is chosen.
  std::vector<LightRecord> nine_then_spot(8, light(kPoint, true));
  nine_then_spot.push_back(light(kSpot, true));
  // Seven point lights put the spot at index 7, the last one considered, which gives code 2 + 7 =
  // 9.
  std::vector<LightRecord> eighth_spot(7, light(kPoint, true));
  eighth_spot.push_back(light(kSpot, true));
  const std::vector<Case> cases = {
      {"no lights", {}, std::nullopt},
      {"only point lights", {light(kPoint, true), light(kPoint, true)}, std::nullopt},
      {"shadowed directional", {light(kDir, true)}, 1u},
      {"unshadowed directional before a shadowed one", {light(kDir, false), light(kDir, true)}, 1u},
      {"black directional", {light(kDir, true, glm::vec3(0.0f))}, std::nullopt},
      {"spot after an unshadowed directional", {light(kDir, false), light(kPoint, false), light(kSpot, true)}, 3u},
      {"spot without directional", {light(kPoint, false), light(kSpot, true)}, 3u},
      {"unshadowed spot", {light(kSpot, false)}, std::nullopt},
      {"spot as the ninth candidate", nine_then_spot, std::nullopt},
      {"spot as the eighth candidate", eighth_spot, 9u},
  };
  for (const Case& c : cases) {
    auto chosen = choose_shadow_light(c.lights, view);
    // This has to be an ASSERT: the code is dereferenced below, which is valid only when both
    // optionals agree on holding a value.
    ASSERT_EQ(chosen.has_value(), c.code.has_value()) << c.name;
    if (chosen) {
      EXPECT_EQ(chosen->code, *c.code) << c.name;
    }
  }
}

TEST(ShadowLight, DirectionalBoxFollowsTheCamera) {
  const glm::vec3 camera{2.0f, 5.0f, 3.0f}, forward{0.0f, 0.0f, -1.0f};
  const glm::vec3 dir = glm::normalize(glm::vec3(0.3f, -1.0f, 0.2f));
  const glm::mat4 m = directional_shadow_matrix(camera, forward, dir);
  // The point 28 ahead is 80 along the light from its eye, centred in x, y.
  const glm::vec4 centre = m * glm::vec4(camera + 28.0f * forward, 1.0f);
  EXPECT_NEAR(centre.x, 0.0f, 1e-4f);
  EXPECT_NEAR(centre.y, 0.0f, 1e-4f);
  // Orthographic depth is linear between the planes at 0.1 and 180, so 80 units from the eye maps
  // to 79.9 / 179.9, about 0.444.
  EXPECT_NEAR(centre.z, (80.0f - 0.1f) / (180.0f - 0.1f), 1e-4f);
  // 48 units across the light reach the box's edge.
  const glm::vec3 side = glm::normalize(glm::cross(dir, glm::vec3(0, 1, 0)));
  // The offset is perpendicular to the light, so it moves the point only across the box. The
  // absolute value below accepts either side, since the sign depends on how the box is oriented.
  const glm::vec4 edge = m * glm::vec4(camera + 28.0f * forward + 48.0f * side, 1.0f);
  EXPECT_NEAR(std::abs(edge.x), 1.0f, 1e-4f);
  // Straight down: (1, 0, 0) serves as up, and the matrix stays finite.
  const glm::mat4 down = directional_shadow_matrix(camera, forward, glm::vec3(0.0f, -1.0f, 0.0f));
  // An up vector parallel to the light would give a zero cross product, and normalizing that fills
  // the matrix with NaN, which this loop would catch.
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(std::isfinite(down[c][r]));
  }
  const glm::vec4 ahead = down * glm::vec4(camera + 28.0f * forward + glm::vec3(1.0f, 0.0f, 0.0f), 1.0f);
  EXPECT_NEAR(ahead.y, -1.0f / 48.0f, 1e-5f);  // +x is up, and Vulkan's y points down
}

TEST(ShadowLight, SpotFrustumCoversItsConeAndRange) {
  const glm::vec3 at{1.0f, 4.0f, 2.0f}, dir{0.0f, -1.0f, 0.0f};
  // The cone angle is the full opening in degrees: 90 here means 45 to each side of the axis. The
  // light also points straight down, so this case covers an axis parallel to world up as well.
  const glm::mat4 m = spot_shadow_matrix(at, dir, 90.0f, 10.0f);
  auto ndc = [&](glm::vec3 p) {
    glm::vec4 c = m * glm::vec4(p, 1.0f);
    return glm::vec3(c) / c.w;
  };
  EXPECT_NEAR(ndc(at + dir * 10.0f).z, 1.0f, 1e-4f);
  EXPECT_NEAR(ndc(at + dir * 0.1f).z, 0.0f, 1e-4f);  // near = range x 0.01
  // The cone's edge at 45 degrees meets the frustum's side.
  for (glm::vec3 side : {glm::vec3(0.0f, 0.0f, 5.0f), glm::vec3(5.0f, 0.0f, 0.0f)}) {
    // Five units down the axis, a 45 degree half angle reaches 5 × tan 45 = 5 units sideways, so
    // the point sits exactly on the frustum's side.
    const glm::vec3 p = ndc(at + glm::vec3(0.0f, -5.0f, 0.0f) + side);
    // Whether the offset shows up in x or y depends on the up vector chosen for a vertical light,
    // so the larger coordinate must be 1 and the other 0.
    EXPECT_NEAR(std::max(std::abs(p.x), std::abs(p.y)), 1.0f, 1e-4f);
    EXPECT_NEAR(std::min(std::abs(p.x), std::abs(p.y)), 0.0f, 1e-4f);
  }
}

TEST(PostCamera, ForwardOrthographicAndFlip) {
  draw::RenderView v = camera_view();
  PostCamera c = post_camera(v, false);
  EXPECT_EQ(c.orthographic, 0);
  EXPECT_NEAR(glm::length(c.forward - glm::normalize(glm::vec3(0.0f, -6.0f, -8.0f))), 0.0f, 1e-5f);
  EXPECT_EQ(c.view_proj, v.projection * v.view);
  PostCamera flipped = post_camera(v, true);
  EXPECT_EQ(flipped.flipped, 1);
  // Flipping negates the clip-space y row and leaves the camera itself alone.
  EXPECT_FLOAT_EQ(flipped.view_proj[1][1], -c.view_proj[1][1]);
  v.projection = glm::orthoRH_ZO(-4.0f, 4.0f, -4.0f, 4.0f, 0.1f, 50.0f);
  EXPECT_EQ(post_camera(v, false).orthographic, 1);
  // A zero view matrix has no direction to normalize, so the forward vector must fall back to -Z
  // instead of becoming NaN.
  v.view = glm::mat4(0.0f);  // a broken camera still looks somewhere
  EXPECT_EQ(post_camera(v, false).forward, glm::vec3(0.0f, 0.0f, -1.0f));
}

TEST(ReloadTimer, FiresOnlyAfterMoreThanSevenTenths) {
  using namespace std::chrono;
  // The base time is well above zero so that the case five seconds earlier is still a positive
  // time point.
  const steady_clock::time_point t0{seconds(100)};
  struct Case {
    milliseconds after;
    bool fires;
  };
  for (const Case& c : {Case{milliseconds(0), false}, Case{milliseconds(700), false}, Case{milliseconds(701), true},
                        Case{milliseconds(-5000), false}, Case{milliseconds(3000), true}}) {
    // Each case starts from its own copy, because a firing timer is overwritten with the current
    // time. One that does not fire keeps its old stamp, so waiting time adds up over calls.
    auto timer = t0;
    EXPECT_EQ(reload_timer_fires(timer, t0 + c.after), c.fires) << c.after.count();
    EXPECT_EQ(timer, c.fires ? t0 + c.after : t0);
  }
}

TEST(Overlay, BufferSizesArePowersOfTwoFrom64KiB) {
  // An empty overlay still gets the minimum size. An exact power of two is kept, one byte more
  // doubles it, and 5000 × 20 = 100000 bytes round up to 131072.
  EXPECT_EQ(ui_buffer_size(0), 65536u);
  EXPECT_EQ(ui_buffer_size(100 * 20), 65536u);
  EXPECT_EQ(ui_buffer_size(65536), 65536u);
  EXPECT_EQ(ui_buffer_size(65537), 131072u);
  EXPECT_EQ(ui_buffer_size(5000 * 20), 131072u);
}

TEST(Overlay, GammaFlagOnlyForNonSrgbTargets) {
  // Writes to an sRGB format are encoded by the hardware, so encoding in the shader too would
  // apply the curve twice. The UNORM and float formats below get no such conversion.
  EXPECT_FALSE(target_needs_gamma(VK_FORMAT_R8G8B8A8_SRGB));
  EXPECT_FALSE(target_needs_gamma(VK_FORMAT_B8G8R8A8_SRGB));
  EXPECT_FALSE(target_needs_gamma(VK_FORMAT_A8B8G8R8_SRGB_PACK32));
  EXPECT_TRUE(target_needs_gamma(VK_FORMAT_B8G8R8A8_UNORM));
  EXPECT_TRUE(target_needs_gamma(VK_FORMAT_R16G16B16A16_SFLOAT));
}

TEST(Overlay, ScaleAndScissors) {
  OverlayDrawData data;
  data.screen = {64.0f, 32.0f};
  data.pixels_per_point = 2.0f;
  // The scale is the target size over the screen size in pixels, times the pixels per point: 128 /
  // (64 × 2) × 2 = 2.
  EXPECT_EQ(ui_scale(data, 128, 64), glm::vec2(2.0f, 2.0f));
  data.pixels_per_point = 0.0f;  // treated as 0.1
  EXPECT_EQ(ui_scale(data, 128, 64), glm::vec2(2.0f, 2.0f));
  data.screen = {0.0f, 0.0f};  // an empty screen still divides by at least one pixel
  // The pixels per point are still zero here, so the 0.1 floor applies: 128 / 1 × 0.1 = 12.8
  // across and 6.4 down.
  EXPECT_EQ(ui_scale(data, 128, 64), glm::vec2(128.0f, 64.0f) * 0.1f);

  const glm::vec2 k{2.0f, 2.0f};
  // The rectangle is given as min x, min y, max x, max y in points. Rounding outward keeps partly
  // covered pixels: x runs from 2 to 21, hence a width of 19.
  auto rect = ui_scissor({1.2f, 2.0f, 10.1f, 8.0f}, k, 128, 64);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->offset.x, 2);
  EXPECT_EQ(rect->offset.y, 4);
  EXPECT_EQ(rect->extent.width, 19u);  // floor 2.4 .. ceil 20.2
  EXPECT_EQ(rect->extent.height, 12u);
  // Scaling gives -20 to 2000 on both axes, which is cut to the target, since Vulkan does not
  // allow negative scissor offsets.
  auto clamped = ui_scissor({-10.0f, -10.0f, 1000.0f, 1000.0f}, k, 128, 64);
  ASSERT_TRUE(clamped);
  EXPECT_EQ(clamped->extent.width, 128u);
  EXPECT_EQ(clamped->extent.height, 64u);
  EXPECT_FALSE(ui_scissor({0.0f, 0.0f, 0.0f, 0.0f}, k, 128, 64));
  EXPECT_FALSE(ui_scissor({70.0f, 0.0f, 90.0f, 10.0f}, k, 128, 64));  // right of the target
  EXPECT_FALSE(ui_scissor({5.0f, 5.0f, 3.0f, 9.0f}, k, 128, 64));     // inverted
  // NaN fails every ordered comparison, so it has to be rejected explicitly or by a test written
  // to fail on it, before any conversion to integers.
  EXPECT_FALSE(ui_scissor({NAN, 0.0f, 4.0f, 4.0f}, k, 128, 64));
}

}  // namespace
}  // namespace zem_render::vulkan
