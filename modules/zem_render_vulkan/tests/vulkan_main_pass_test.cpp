// The main scene pass on the software driver: a 256 x 256 sRGB view with the
// renderer's MSAA showing two cubes on a terrain, a water surface and the
// grid over the studio backdrop, read back and compared with the shading
// formulas evaluated on the CPU.
#include <optional>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "vulkan_scene.hpp"
#include "vulkan_support.hpp"
#include "zem_render/terrain_mesh.hpp"

namespace zem_render::vulkan {
namespace {

using testing::Offscreen;
using testing::RendererGpu;

constexpr std::uint32_t kSize = 256;
constexpr zem_ecs::Entity kTerrain{7, 1};
const glm::vec3 kEye{0.0f, 3.0f, 6.0f};
const glm::vec3 kSun = glm::normalize(glm::vec3(-0.45f, -0.8f, -0.4f));
const glm::vec4 kUnlitColor{0.8f, 0.2f, 0.1f, 1.0f};
const glm::vec4 kLitColor{0.2f, 0.6f, 0.3f, 1.0f};
const glm::vec3 kAccent{0.533f, 0.396f, 1.0f};
constexpr float kWaterAlpha = 0.5f;

float encode(float linear) {
  linear = std::clamp(linear, 0.0f, 1.0f);
  const float s = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return s * 255.0f;
}
float decode(int byte) {
  const float c = byte / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float smoothstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

struct Camera {
  glm::mat4 view = glm::lookAt(kEye, glm::vec3(0.0f, 0.3f, 0.0f), glm::vec3(0, 1, 0));
  glm::mat4 projection = [] {
    glm::mat4 p = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 100.0f);
    p[1][1] *= -1.0f;  // Vulkan clip space: y down
    return p;
  }();
  glm::mat4 view_proj() const { return projection * view; }

  // The pixel a world point lands in.
  glm::uvec2 pixel_of(const glm::vec3& p) const {
    glm::vec4 clip = view_proj() * glm::vec4(p, 1.0f);
    glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return glm::uvec2((ndc + 1.0f) * 0.5f * float(kSize));
  }
  // The world ray through a pixel's centre.
  std::pair<glm::vec3, glm::vec3> ray(glm::uvec2 px) const {
    glm::vec2 ndc = (glm::vec2(px) + 0.5f) / float(kSize) * 2.0f - 1.0f;
    glm::mat4 inv = glm::inverse(view_proj());
    glm::vec4 a = inv * glm::vec4(ndc, 0.0f, 1.0f);
    glm::vec4 b = inv * glm::vec4(ndc, 1.0f, 1.0f);
    glm::vec3 from = glm::vec3(a) / a.w;
    return {from, glm::normalize(glm::vec3(b) / b.w - from)};
  }
};

// The frame block of a lit view without lights: the default sun, no shadow
// map, no sky, the grid on XZ.
Frame frame_for(const Camera& cam) {
  Frame f;
  f.view_proj = cam.view_proj();
  f.inv_view_proj = glm::inverse(f.view_proj);
  f.camera_pos = glm::vec4(kEye, 1.0f);
  f.light_dir = glm::vec4(kSun, 0.0f);
  f.light_color = glm::vec4(1.05f, 1.05f, 1.05f, 1.0f);
  f.params = glm::vec4(1.0f, 0.0f, 0.0f, 20.0f);
  f.sky_top = glm::vec4(0.08f, 0.16f, 0.35f, 0.0f);
  f.sky_horizon = glm::vec4(0.55f, 0.70f, 0.95f, 0.0f);
  f.sky_bottom = glm::vec4(0.03f, 0.04f, 0.08f, 1.0f);
  f.sky_sun = glm::vec4(0.30f, 0.80f, 0.20f, 0.0f);
  f.ray_flags = glm::vec4(0.0f, 0.0f, 0.02f, 1.0f);
  f.volumetric_flags = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
  f.volume = glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
  return f;
}

draw::MeshDraw cube(const glm::vec3& at, const glm::vec4& color, bool unlit) {
  draw::MeshDraw d;
  d.mesh = draw::source::Primitive{MeshKind::Cube};
  d.instance.model = glm::translate(glm::mat4(1.0f), at);
  d.instance.color = color;
  d.instance.extra = glm::vec4(-0.0f, -0.0f, 0.0f, unlit ? 1.0f : 0.0f);
  d.kind = draw::DrawKind::Opaque;
  return d;
}

draw::MeshDraw water() {
  draw::MeshDraw d;
  d.mesh = draw::source::WaterGrid{};
  d.instance.model = glm::scale(glm::translate(glm::mat4(1.0f), {0.0f, 0.05f, 2.2f}), {4.0f, 1.0f, 1.6f});
  d.instance.color = glm::vec4(1.0f, 1.0f, 1.0f, kWaterAlpha);
  d.instance.surface = glm::vec4(0.0f);  // flat, still, no shore
  d.instance.emission = glm::vec4(0.7f, 0.9f, 0.85f, 0.0f);
  d.kind = draw::DrawKind::Blended;
  return d;
}

MainPassInputs scene(const Camera& cam, bool with_water) {
  MainPassInputs in;
  in.frame = frame_for(cam);
  in.lists.opaque = {cube({-1.5f, 0.5f, 0.0f}, kUnlitColor, true), cube({1.5f, 0.5f, 0.0f}, kLitColor, false)};
  draw::TerrainDraw t;
  t.instance.model = glm::translate(glm::mat4(1.0f), {0.0f, -0.02f, 0.0f});
  t.entity = kTerrain;
  in.lists.terrains = {t};
  if (with_water) in.lists.blended = {water()};
  in.clear_color = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  in.camera_position = kEye;
  in.grid_fade = 20.0f;
  in.grid_plane = draw::kGridXZ;
  in.backdrop = true;
  return in;
}

// The studio backdrop at a pixel, as the shader computes it.
glm::vec3 backdrop(glm::uvec2 px) {
  glm::vec2 uv = (glm::vec2(px) + 0.5f) / float(kSize);
  float t = glm::length((uv - glm::vec2(0.5f, 0.43f)) / (glm::vec2(0.5f, 0.57f) * 1.41421f));
  glm::vec3 c0 = glm::vec3(64, 52, 91) / 255.0f, c1 = glm::vec3(32, 27, 48) / 255.0f,
            c2 = glm::vec3(21, 20, 32) / 255.0f;
  glm::vec3 c = glm::mix(c0, c1, smoothstep(0.0f, 0.5f, t));
  c = glm::mix(c, c2, smoothstep(0.5f, 0.89f, t));
  return glm::pow(c, glm::vec3(2.2f));
}

// `shade` for the default sun and no other light.
glm::vec3 shade(const glm::vec3& base, const glm::vec3& n, const glm::vec3& world) {
  glm::vec3 l = glm::normalize(-kSun);
  glm::vec3 v = glm::normalize(kEye - world);
  glm::vec3 ambient = glm::mix(glm::vec3(0.035f, 0.03f, 0.05f), glm::vec3(0.20f, 0.17f, 0.30f), n.y * 0.5f + 0.5f);
  glm::vec3 rim = std::pow(1.0f - std::max(glm::dot(n, v), 0.0f), 3.0f) * 0.35f * kAccent;
  float diff = std::max(glm::dot(n, l), 0.0f);
  glm::vec3 h = (l + v) / std::max(glm::length(l + v), 0.0001f);
  float spec = std::pow(std::max(glm::dot(n, h), 0.0f), 64.0f) * 0.4f;
  return base * ambient + rim + (base * diff + glm::vec3(spec)) * 1.05f;
}

// `fs_water` for a flat, still surface without shore or reflection.
glm::vec4 water_color(const glm::vec3& world) {
  glm::vec3 normal{0, 1, 0};
  glm::vec3 view = glm::normalize(kEye - world);
  glm::vec3 light = glm::normalize(-kSun);
  float fresnel = std::pow(1.0f - std::clamp(std::abs(glm::dot(normal, view)), 0.0f, 1.0f), 4.0f);
  glm::vec3 color = glm::mix(glm::vec3(0.018f, 0.16f, 0.23f), glm::vec3(0.24f, 0.45f, 0.58f), fresnel * 0.6f);
  glm::vec3 h = (light + view) / std::max(glm::length(light + view), 0.0001f);
  color += glm::vec3(1.05f) * std::pow(std::max(glm::dot(normal, h), 0.0f), 72.0f) * 0.18f;
  glm::vec2 q = glm::vec2(world.x, world.z) * 1.7f;
  float a = std::sin(glm::dot(q, glm::vec2(1.0f, 1.37f)));
  float b = std::sin(glm::dot(glm::vec2(q.y, q.x), glm::vec2(1.71f, 0.83f)));
  float caustic = std::pow(std::clamp(0.5f + 0.5f * a * b, 0.0f, 1.0f), 3.0f);
  color += glm::vec3(1.05f) * caustic * 0.06f * std::max(glm::dot(normal, light), 0.0f);
  return glm::vec4(color, std::clamp(kWaterAlpha + fresnel * (1.0f - kWaterAlpha) * 0.35f, 0.0f, 1.0f));
}

class MainPass : public RendererGpu {
protected:
  void SetUp() override {
    RendererGpu::SetUp();
    build_renderer();
    target = Offscreen::make(*gfx, kSize, kSize);
  }
  // With the device's sample count, or at most `samples`.
  void build_renderer(std::optional<std::uint32_t> samples = std::nullopt) {
    if (renderer) renderer_destroy(*renderer, *gfx);
    auto made = samples ? renderer_new(*gfx, *samples) : renderer_new(*gfx);
    ASSERT_TRUE(made) << made.error().to_string();
    renderer = std::move(*made);
    zem_gamesys::terrain::Terrain terrain;
    terrain.size = 6.0f;
    terrain.resolution = 9;
    terrain.heights.assign(81, 0.0f);
    TerrainMesh mesh = terrain_mesh(terrain);
    using namespace zem_graphics::resources;
    GpuMesh gpu;
    gpu.vertices = *upload_buffer(*gfx, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                  std::span<const TerrainVertex>(mesh.vertices), "terrain");
    gpu.indices =
        *upload_buffer(*gfx, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, std::span<const std::uint32_t>(mesh.indices), "terrain");
    gpu.index_count = static_cast<std::uint32_t>(mesh.indices.size());
    gpu.vertex_count = static_cast<std::uint32_t>(mesh.vertices.size());
    renderer->terrain_meshes.emplace(kTerrain, gpu);
  }
  void TearDown() override {
    target.destroy(*gfx);
    RendererGpu::TearDown();
  }

  void record(const MainPassInputs& in, std::uint64_t frame_id) {
    std::uint32_t slot = next_view_slot(*renderer, frame_id);
    target.frame(*gfx, [&](VkCommandBuffer cmd) {
      auto recorded = record_main_pass(*renderer, *gfx, cmd, slot, target.target(), in, false, SceneShadow{});
      ASSERT_TRUE(recorded) << recorded.error().to_string();
    });
  }

  Offscreen target;
  Camera cam;
};

void expect_near(const std::array<int, 4>& got, const glm::vec3& linear, int tolerance, const char* what) {
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(got[c], encode(linear[c]), tolerance) << what << " channel " << c;
  }
}

TEST_F(MainPass, DrawsBackdropCubesAndWaterAsTheShadersSay) {
  if (renderer->samples != VK_SAMPLE_COUNT_4_BIT) {
    GTEST_SKIP() << "the device " << gfx->device_name() << " lacks 4x MSAA with sampled depth";
  }
  record(scene(cam, false), 0);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  Offscreen dry = target;  // pixels of the frame without water

  // The backdrop's gradient in the top corners, above the horizon.
  for (glm::uvec2 corner : {glm::uvec2(0, 0), glm::uvec2(kSize - 1, 0)}) {
    expect_near(dry.pixel(corner.x, corner.y), backdrop(corner), 1, "backdrop corner");
    EXPECT_EQ(dry.pixel(corner.x, corner.y)[3], 255);
  }

  // An unlit cube shows exactly its colour.
  glm::uvec2 unlit = cam.pixel_of({-1.5f, 0.5f, 0.0f});
  expect_near(dry.pixel(unlit.x, unlit.y), glm::vec3(kUnlitColor), 1, "unlit cube");

  // A lit cube follows the shading formula where the pixel's ray meets it.
  glm::uvec2 lit = cam.pixel_of({1.5f, 0.5f, 0.0f});
  auto [from, dir] = cam.ray(lit);
  // The camera looks down at the cube: the ray meets its top (y = 1) or its
  // front (z = 0.5) face, whichever it reaches inside the other's bounds.
  glm::vec3 hit, normal;
  float t_top = (1.0f - from.y) / dir.y;
  glm::vec3 top = from + dir * t_top;
  if (std::abs(top.x - 1.5f) <= 0.5f && std::abs(top.z) <= 0.5f) {
    hit = top, normal = {0, 1, 0};
  } else {
    hit = from + dir * ((0.5f - from.z) / dir.z), normal = {0, 0, 1};
  }
  expect_near(dry.pixel(lit.x, lit.y), shade(glm::vec3(kLitColor), normal, hit), 3, "lit cube");

  // The same view with water: the water pixel lies between what was there
  // before and the water's own colour, blended by its alpha.
  glm::uvec2 wet_px = cam.pixel_of({0.0f, 0.05f, 2.2f});
  std::array<int, 4> below = dry.pixel(wet_px.x, wet_px.y);
  record(scene(cam, true), 1);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  std::array<int, 4> wet = target.pixel(wet_px.x, wet_px.y);
  auto [wfrom, wdir] = cam.ray(wet_px);
  glm::vec3 surface = wfrom + wdir * ((0.05f - wfrom.y) / wdir.y);
  glm::vec4 src = water_color(surface);
  for (int c = 0; c < 3; ++c) {
    const float dst = decode(below[c]);
    const float lo = std::min(encode(src[c]), encode(dst)), hi = std::max(encode(src[c]), encode(dst));
    EXPECT_GE(wet[c], lo - 1.0f) << "water channel " << c;
    EXPECT_LE(wet[c], hi + 1.0f) << "water channel " << c;
    EXPECT_NEAR(wet[c], encode(src[c] * src.a + dst * (1.0f - src.a)), 3) << "water channel " << c;
  }
  EXPECT_NE(wet, below);
  // The rest of the view is unchanged by the water's pass split.
  expect_near(target.pixel(unlit.x, unlit.y), glm::vec3(kUnlitColor), 1, "unlit cube with water");
}

// After the split the water reads the depth the opaque draws left: over the
// terrain just below it the shore colour shows, and a water without shore
// shows none.
TEST_F(MainPass, WaterShoreReadsTheDepthDrawnBeforeIt) {
  MainPassInputs in = scene(cam, true);
  in.lists.blended[0].instance.emission = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);  // red foam
  record(in, 0);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const glm::uvec2 px = cam.pixel_of({0.0f, 0.05f, 2.2f});
  const std::array<int, 4> plain = target.pixel(px.x, px.y);
  in.lists.blended[0].instance.surface = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);  // shore 1 wide, full strength
  record(in, 1);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_GT(target.pixel(px.x, px.y)[0], plain[0] + 40) << "the terrain is 0.07 below the water";
}

TEST_F(MainPass, ViewTargetsAreKeptPerCombinationAndTheOldestIsRetired) {
  record(scene(cam, false), 0);
  record(scene(cam, true), 0);
  ASSERT_EQ(renderer->view_targets.size(), 2u);
  EXPECT_FALSE(renderer->view_targets[0].has_water);
  EXPECT_TRUE(renderer->view_targets[1].has_water);
  ASSERT_TRUE(renderer->view_targets[0].msaa_color);
  record(scene(cam, false), 1);  // reuses the first entry
  EXPECT_EQ(renderer->view_targets.size(), 2u);

  // Two more sizes: the fourth combination evicts the oldest entry, which
  // waits for its frame to finish instead of being freed at once.
  for (std::uint32_t size : {64u, 32u}) {
    Offscreen small = Offscreen::make(*gfx, size, size);
    std::uint32_t slot = next_view_slot(*renderer, 2);
    small.frame(*gfx, [&](VkCommandBuffer cmd) {
      ASSERT_TRUE(record_main_pass(*renderer, *gfx, cmd, slot, small.target(), scene(cam, false), false, {}));
    });
    small.destroy(*gfx);
  }
  EXPECT_EQ(renderer->view_targets.size(), 3u);
  EXPECT_EQ(renderer->view_targets.front().has_water, true);
  ASSERT_EQ(renderer->retired.size(), 1u);
  EXPECT_EQ(renderer->retired[0].frame_id, 2u);
  release_retired(*renderer, *gfx, 3);
  EXPECT_EQ(renderer->retired.size(), 1u) << "frame 2 may still be in flight while frame 3 records";
  release_retired(*renderer, *gfx, 4);
  EXPECT_TRUE(renderer->retired.empty());
}

TEST_F(MainPass, InstanceBufferGrowsByPowersOfTwoAndOnlyForTheFirstFourViews) {
  MainPassInputs in = scene(cam, false);
  in.lists.opaque.clear();
  for (int i = 0; i < 3; ++i) in.lists.opaque.push_back(cube({float(i), 0.5f, -2.0f}, kLitColor, false));
  record(in, 0);
  ASSERT_TRUE(renderer->draw_instances[0]);
  EXPECT_EQ(renderer->draw_instances[0]->size, 512u);  // 3 records: the next power of two above 384
  for (int view = 1; view < 5; ++view) record(in, 0);
  // Views two to four use slots 1 to 3; the fifth shares slot 3 and uploads nothing.
  EXPECT_TRUE(renderer->draw_instances[3]);
  EXPECT_FALSE(renderer->draw_instances[4]);
  EXPECT_EQ(renderer->views_in_frame, 5u);
}

}  // namespace
}  // namespace zem_render::vulkan

namespace zem_render::vulkan {
namespace {

// The same kind of scene taken from the entity store: the draw lists and the
// frame block come from the world and the camera.
TEST_F(MainPass, DrawsTheWorldThroughItsCamera) {
  testing::DemoScene demo;
  ASSERT_TRUE(demo.upload_terrains(*renderer, *gfx));
  draw::RenderView view = demo.view();
  glm::mat4 view_proj = draw::camera_view_proj(view);
  std::uint32_t slot = next_view_slot(*renderer, 0);
  target.frame(*gfx, [&](VkCommandBuffer cmd) {
    auto recorded = record_main_pass(*renderer, *gfx, cmd, slot, target.target(), view, demo.world, false, {});
    ASSERT_TRUE(recorded) << recorded.error().to_string();
  });
  glm::vec4 clip = view_proj * glm::vec4(-1.5f, 0.5f, 0.0f, 1.0f);
  glm::uvec2 px = glm::uvec2((glm::vec2(clip) / clip.w + 1.0f) * 0.5f * float(kSize));
  // sRGB in the component, linear in the shader, sRGB again in the target.
  auto got = target.pixel(px.x, px.y);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], demo.unlit_color[c] * 255.0f, 1.0f) << c;
  EXPECT_EQ(renderer->view_targets.size(), 1u);
  EXPECT_TRUE(renderer->view_targets[0].has_water);
  // Only what the view drew was built: its cubes, terrain and water, and no
  // shadow, wireframe or sprite pipeline.
  const PipelineSet& set = renderer->pipelines.at(target.target().format);
  auto built = [&](ScenePipeline which) { return set.built[static_cast<std::size_t>(which)] != VK_NULL_HANDLE; };
  EXPECT_TRUE(built(ScenePipeline::Terrain));
  EXPECT_TRUE(built(ScenePipeline::Mesh) || built(ScenePipeline::Instanced));
  EXPECT_TRUE(built(ScenePipeline::Water) || built(ScenePipeline::WaterInstanced));
  for (ScenePipeline unused :
       {ScenePipeline::ShadowMesh, ScenePipeline::ShadowInstanced, ScenePipeline::ShadowTerrain,
        ScenePipeline::MeshWireframe, ScenePipeline::InstancedWireframe, ScenePipeline::TerrainWireframe,
        ScenePipeline::Sprite, ScenePipeline::SpriteInstanced}) {
    EXPECT_FALSE(built(unused)) << static_cast<int>(unused);
  }
  EXPECT_FALSE(set.failure);
}

}  // namespace
}  // namespace zem_render::vulkan

#include "zem_wgsl/wgsl.hpp"

namespace zem_render::vulkan {
namespace {

// A user's material shader colours both a model and a terrain's grass: the
// main pass builds its pipelines for the target format and draws with them.
TEST_F(MainPass, MaterialShadersDrawModelsAndGrass) {
  const char* kRed =
      "@fragment fn fs_main(@location(2) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
      "  return vec4<f32>(1.0, 0.0, 0.0, 1.0);\n}\n";
  auto spirv = zem_wgsl::compile_wgsl(kRed, "red material");
  ASSERT_TRUE(spirv) << spirv.error().to_string();
  auto words = zem_graphics::pipeline::compile_material_shader(std::as_bytes(std::span(*spirv)));
  ASSERT_TRUE(words) << words.error().to_string();
  auto module = zem_graphics::pipeline::create_spirv_module(*gfx, *words);
  ASSERT_TRUE(module);
  const std::string path = "shaders/red.spv";
  renderer->material_shaders[path].module = *module;

  // The terrain's heights for its grass, as frame preparation keeps them.
  using namespace zem_graphics::resources;
  std::vector<float> heights(81, 0.0f);
  auto buffer =
      upload_buffer(*gfx, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, std::span<const float>(heights), "grass heights");
  ASSERT_TRUE(buffer);
  auto heights_set = zem_graphics::allocate_set(gfx->device(), renderer->pool, renderer->set_layouts[3]);
  ASSERT_TRUE(heights_set);
  zem_graphics::DescriptorWriter()
      .buffer(*heights_set, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, buffer->buffer)
      .update(gfx->device());
  renderer->grass_heights[kTerrain] = {*buffer, *heights_set};

  MainPassInputs in = scene(cam, false);
  in.lists.opaque[0].fragment_shader = path;  // the unlit cube
  auto red_pixels = [&] {
    std::size_t n = 0;
    for (std::size_t i = 0; i < target.pixels.size(); i += 4) {
      n += target.pixels[i] == 255 && target.pixels[i + 1] == 0 && target.pixels[i + 2] == 0;
    }
    return n;
  };
  record(in, 0);
  const auto& entry = renderer->material_shaders.at(path);
  ASSERT_TRUE(entry.mesh_pipelines.contains(VK_FORMAT_R8G8B8A8_SRGB));
  EXPECT_NE(entry.mesh_pipelines.at(VK_FORMAT_R8G8B8A8_SRGB).opaque, VK_NULL_HANDLE);
  EXPECT_NE(entry.instanced_pipelines.at(VK_FORMAT_R8G8B8A8_SRGB).blended, VK_NULL_HANDLE);
  EXPECT_TRUE(entry.grass_pipelines.empty()) << "no grass in this view";
  glm::uvec2 px = cam.pixel_of({-1.5f, 0.5f, 0.0f});
  EXPECT_EQ(target.pixel(px.x, px.y), (std::array<int, 4>{255, 0, 0, 255}));
  const std::size_t cube_only = red_pixels();

  in.grass = {GrassDraw{kTerrain, path, glm::translate(glm::mat4(1.0f), {0.0f, -0.02f, 0.0f}), 24, 24, 6.0f, 9, 0.4f}};
  record(in, 1);
  EXPECT_NE(entry.grass_pipelines.at(VK_FORMAT_R8G8B8A8_SRGB), VK_NULL_HANDLE);
  EXPECT_GT(red_pixels(), cube_only + 500) << "the grass blades are drawn red";

  in.wireframe = true;  // no grass in wireframe, and no material pipelines either
  record(in, 2);
  EXPECT_EQ(red_pixels(), 0u);
}

}  // namespace
}  // namespace zem_render::vulkan

namespace zem_render::vulkan {
namespace {

// A single-sampled renderer draws straight into the target: no multisampled
// colour, no resolve, and water reads a plain depth texture.
TEST_F(MainPass, SingleSampledRendererDrawsIntoTheTarget) {
  build_renderer(1);
  ASSERT_EQ(renderer->samples, VK_SAMPLE_COUNT_1_BIT);
  record(scene(cam, true), 0);
  ASSERT_EQ(renderer->view_targets.size(), 1u);
  EXPECT_FALSE(renderer->view_targets[0].msaa_color);
  EXPECT_EQ(renderer->view_targets[0].depth.samples, VK_SAMPLE_COUNT_1_BIT);
  glm::uvec2 unlit = cam.pixel_of({-1.5f, 0.5f, 0.0f});
  expect_near(target.pixel(unlit.x, unlit.y), glm::vec3(kUnlitColor), 1, "unlit cube");
  expect_near(target.pixel(0, 0), backdrop({0, 0}), 1, "backdrop corner");
}

}  // namespace
}  // namespace zem_render::vulkan
