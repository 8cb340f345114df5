// View recording: the view slot, the scene shadow map pass and the main
// pass of one view.
#include "vulkan_record.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "vulkan_internal.hpp"
#include "vulkan_shadow.hpp"
#include "zem_base/log.hpp"
#include "zem_post/post.hpp"

namespace zem_render::vulkan {

using namespace zem_graphics;
using namespace zem_graphics::resources;

// Records one view in an order the later steps depend on: record_scene takes a view slot, uploads
// the draw items, picks at most one shadow light, starts the pipelines, then records the shadow
// map, the volume shadows, the main pass and, with a post plan, the post passes. The slot number
// selects the view's own part of shared per-view data. choose_shadow_light and the two matrix
// functions decide what the shadow pass sees, and the matrix and light code travel on in a
// SceneShadow. Errors are passed up, while an empty target or a view too many is left out without
// one.
bool shadow_map_draws_instanced(const MainPassInputs& in) {
  return in.items && in.items->buffer && std::ranges::any_of(in.items->opaque, [](const draw::Batch& b) {
           return b.instance_count >= 2 && b.head.kind != draw::DrawKind::VertexColor;
         });
}

namespace {

constexpr std::uint32_t kShadowMapSize = 2048;
constexpr std::uint64_t kMaxViewsPerFrame = 4;

bool has_radiance(const zem_gamesys::LightRecord& l) {
  return std::max({l.radiance.r, l.radiance.g, l.radiance.b}) > 0.0f;
}

// The third column of the inverse view matrix is the camera's backward axis in the world, so its
// negative is where the camera looks. A singular matrix can give an infinite or NaN length; the
// negated comparison also catches NaN, and the fallback looks down -z.
glm::vec3 camera_forward(const glm::mat4& view) {
  const glm::vec3 f = -glm::vec3(glm::inverse(view)[2]);
  const float len = glm::length(f);
  if (!(len > 0.0f) || !std::isfinite(len)) return {0.0f, 0.0f, -1.0f};
  return f / len;
}

glm::mat4 light_look(const glm::vec3& eye, const glm::vec3& direction) {
  // Looking along the up vector leaves no sideways axis to build from. Above 0.95, which is within
  // about 18 degrees of vertical for a unit direction, x takes over as up.
  const glm::vec3 up = std::abs(direction.y) > 0.95f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
  return glm::lookAtRH(eye, eye + direction, up);
}

// The shadow map pass of one view: every opaque mesh and every terrain
// into the 2048 x 2048 depth image from the light's point of view.
zem::Result<void> record_shadow_map(VulkanRenderer& r, const Gfx& gfx, VkCommandBuffer cmd, std::uint32_t slot,
                                    const MainPassInputs& in, const glm::mat4& light_view_proj) {
  const DeviceFns& d = gfx.device().fns;
  const SceneShadowMap& map = *r.scene_shadow_map;
  constexpr VkPipelineStageFlags kTests =
      VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  // The color image is cleared on load and not stored, so its old contents can be dropped through
  // the undefined layout. The depth image must arrive in the shader-read layout, and its barrier
  // waits for earlier fragment reads because one shadow map serves view after view.
  image_barrier(gfx, cmd, map.compatibility.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  image_barrier(gfx, cmd, map.depth.image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                VK_ACCESS_SHADER_READ_BIT, kTests, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);

  // Only the matrix differs from the view's own frame data. The copy gets its own place per slot,
  // because these writes happen during recording while the GPU reads them later; in a shared place
  // the last matrix written would win.
  Frame frame = in.frame;
  frame.view_proj = light_view_proj;
  const std::uint64_t frame_offset = kShadowFrameOffset + std::uint64_t{slot} * kFrameSlotSize;
  write_buffer(r.frame_uniforms, frame_offset, std::as_bytes(std::span(&frame, 1)));
  // The shadow map's format uses only the shadow pipelines of its set.
  PipelineSet& pipelines = pipeline_set(r, VK_FORMAT_R16G16B16A16_SFLOAT);
  const VkPipeline single = scene_pipeline(r, gfx, pipelines, ScenePipeline::ShadowMesh);
  // Stays null unless a batch calls for it, so a view without instancing asks for no instanced
  // pipeline; terrain below follows the same rule.
  const VkPipeline multiple = shadow_map_draws_instanced(in)
                                  ? scene_pipeline(r, gfx, pipelines, ScenePipeline::ShadowInstanced)
                                  : VkPipeline{VK_NULL_HANDLE};
  const VkPipeline terrain = in.lists.terrains.empty()
                                 ? VkPipeline{VK_NULL_HANDLE}
                                 : scene_pipeline(r, gfx, pipelines, ScenePipeline::ShadowTerrain);
  // Checked before the rendering scope opens, so a failed pipeline leaves no pass half recorded.
  if (pipelines.failure) return zem::fail(*pipelines.failure);

  RenderingDesc pass;
  pass.extent = {kShadowMapSize, kShadowMapSize};
  pass.color = Attachment{map.compatibility.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_CLEAR,
                          VK_ATTACHMENT_STORE_OP_DONT_CARE};
  pass.color->clear.color = {{1.0f, 1.0f, 1.0f, 1.0f}};
  pass.depth = Attachment{map.depth.view, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_CLEAR,
                          VK_ATTACHMENT_STORE_OP_STORE};
  pass.depth->clear.depthStencil = {1.0f, 0};
  // Held in an optional so that the pass can be ended before the closing barrier, whose layout
  // change is not allowed inside it.
  std::optional<RenderingScope> rendering(std::in_place, gfx, cmd, pass);
  const std::array<VkDescriptorSet, 2> shared = {r.shadow_pass_frame_set, r.white_set};
  const auto dynamic_offset = static_cast<std::uint32_t>(frame_offset);
  d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.pipeline_layout, 0, 2, shared.data(), 1,
                            &dynamic_offset);
  DepthPass depth;
  depth.cmd = cmd;
  depth.single = single;
  depth.instanced = multiple;
  depth.resources = in.resources ? &*in.resources : nullptr;
  depth.vertex_colors = true;
  draw_depth_items(r, gfx, depth, *in.items);
  const VkDeviceSize zero = 0;
  constexpr VkShaderStageFlags kStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  if (terrain) d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, terrain);
  for (const draw::TerrainDraw& t : in.lists.terrains) {
    auto mesh = r.terrain_meshes.find(t.entity);
    if (mesh == r.terrain_meshes.end()) continue;
    d.vkCmdBindVertexBuffers(cmd, 0, 1, &mesh->second.vertices.buffer, &zero);
    d.vkCmdBindIndexBuffer(cmd, mesh->second.indices.buffer, 0, VK_INDEX_TYPE_UINT32);
    d.vkCmdPushConstants(cmd, r.pipeline_layout, kStages, 0, sizeof(InstanceData), &t.instance);
    d.vkCmdDrawIndexed(cmd, mesh->second.index_count, 1, 0, 0, 0);
  }
  rendering.reset();
  // Fragment shaders that sample the map wait here for the depth writes; the layout is also the
  // one the next view's pass starts from.
  image_barrier(gfx, cmd, map.depth.image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kTests, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
  return {};
}

std::vector<zem_gamesys::LightRecord> frame_lights(const zem_ecs::World& world) {
  if (!world.storage<zem_gamesys::Light>()) return {};
  return zem_gamesys::collect_lights(world);
}

}  // namespace

PostCamera post_camera(const draw::RenderView& view, bool flip) {
  PostCamera c;
  c.view_proj = view.projection * view.view;
  // Scaling from the left negates clip-space y after projection; position and forward are not
  // affected.
  if (flip) c.view_proj = glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, -1.0f, 1.0f)) * c.view_proj;
  c.position = view.camera_position;
  c.forward = camera_forward(view.view);
  // An orthographic matrix keeps w at 1, with 0 in [2][3] and 1 in [3][3]. A perspective one, as
  // in spot_shadow_matrix, has -1 and 0 there.
  c.orthographic = view.projection[2][3] == 0.0f && view.projection[3][3] == 1.0f ? 1 : 0;
  c.flipped = flip ? 1 : 0;
  return c;
}

glm::mat4 directional_shadow_matrix(const glm::vec3& camera, const glm::vec3& forward, const glm::vec3& direction) {
  // The box is 96 units wide and centred 28 units ahead of the camera, where more of it is in
  // view. For a camera at the origin looking down -z and a light shining straight down, the centre
  // is (0, 0, -28) and the eye (0, 80, -28). The depth range then ends 100 units past the centre.
  // The distances hold for unit vectors only.
  const glm::vec3 centre = camera + 28.0f * forward;
  const glm::vec3 eye = centre - 80.0f * direction;
  glm::mat4 projection = glm::orthoRH_ZO(-48.0f, 48.0f, -48.0f, 48.0f, 0.1f, 180.0f);
  // Vulkan's clip-space y points down, so y is negated; spot_shadow_matrix does the same with -f.
  projection[1][1] = -projection[1][1];
  return projection * light_look(eye, direction);
}

glm::mat4 spot_shadow_matrix(const glm::vec3& position, const glm::vec3& direction, float cone_degrees, float range) {
  // Half the cone angle in radians; f is its cotangent, which puts the cone's edge on the edge of
  // the map. A 90 degree cone gives a half angle of 45 degrees and f = 1.
  const float a = cone_degrees * 3.14159265f / 180.0f * 0.5f;
  const float f = std::cos(a) / std::sin(a);
  // One hundredth of the range within limits: range 5 gives 0.05, while range 20 gives 0.1 instead
  // of 0.2.
  const float near = std::clamp(range * 0.01f, 0.005f, 0.1f);
  const float far = range;
  glm::mat4 p(0.0f);
  p[0][0] = f;
  p[1][1] = -f;
  // Together with p[3][2] this maps view depth -near to 0 and -far to 1 after the division by w,
  // which is -z.
  p[2][2] = far / (near - far);
  p[2][3] = -1.0f;
  p[3][2] = -(far * near) / (far - near);
  return p * light_look(position, direction);
}

std::optional<ShadowLight> choose_shadow_light(std::span<const zem_gamesys::LightRecord> lights,
                                               const draw::RenderView& view) {
  std::optional<std::size_t> main;
  // The first directional light that casts shadows and has radiance wins. Failing that, the first
  // directional light is remembered, which still matters below because the main light takes no
  // place among the extra ones.
  for (std::size_t i = 0; i < lights.size(); ++i) {
    if (lights[i].kind != zem_gamesys::LightKind::Directional) continue;
    if (lights[i].casts_shadows && has_radiance(lights[i])) {
      main = i;
      break;
    }
    if (!main) main = i;
  }
  if (main && lights[*main].casts_shadows && has_radiance(lights[*main])) {
    return ShadowLight{
        directional_shadow_matrix(view.camera_position, camera_forward(view.view), lights[*main].direction), 1};
  }
  // Places count the lights other than the main one, casting or not, and codes start at 2 because
  // 1 means the directional light. With a spot that casts nothing, a directional light that casts
  // nothing and a casting spot, the last has place 1 and code 3. Lights from place
  // kExtraLightCount on are not considered.
  std::uint32_t position = 0;
  for (std::size_t i = 0; i < lights.size() && position < kExtraLightCount; ++i) {
    if (main && i == *main) continue;
    const auto& l = lights[i];
    if (l.kind == zem_gamesys::LightKind::Spot && l.casts_shadows && has_radiance(l)) {
      return ShadowLight{spot_shadow_matrix(l.position, l.direction, l.cone_angle, l.range), position + 2};
    }
    ++position;
  }
  return std::nullopt;
}

zem::Result<void> record_scene(VulkanRenderer& r, const Gfx& gfx, VkCommandBuffer cmd, std::uint64_t frame_id,
                               const ViewTarget& target, const draw::RenderView& view, const zem_ecs::World& world) {
  if (target.width == 0 || target.height == 0) return {};
  // Four views share a frame's four slots; a fifth would overwrite the
  // uniforms of the fourth while it is still to be drawn. Only that view is
  // left out: the frame and its other views go on.
  if (frame_id == r.last_frame_id && r.views_in_frame >= kMaxViewsPerFrame) {
    render_log()->error("view refused: more than {} views in one frame", kMaxViewsPerFrame);
    return {};
  }
  const std::uint32_t slot = next_view_slot(r, frame_id);

  std::optional<zem_post::PostFrame> plan;
  if (view.post_volumes) {
    const PostCamera camera = post_camera(view, false);
    const zem_post::PostView post_view{camera.view_proj, camera.position, camera.forward, camera.orthographic != 0,
                                       camera.flipped != 0};
    plan = zem_post::evaluate_post_settings(world, post_view, target.width, target.height);
  }

  if (auto made = ensure_scene_shadow_map(r, gfx); !made) return zem::fail(std::move(made));
  MainPassInputs inputs = main_pass_inputs(r, view, world);
  // The items come from inputs.lists and go back into inputs before any pass is recorded, since
  // record_shadow_map dereferences them.
  auto items = upload_view_items(r, gfx, slot, inputs.lists);
  if (!items) return zem::fail(std::move(items));
  inputs.items = std::move(*items);
  std::optional<ShadowLight> light;
  if (view.lighting) light = choose_shadow_light(frame_lights(world), view);
  // Every pipeline this view draws with and no view drew with before is
  // built at once, side by side, while the passes record.
  start_view_pipelines(r, gfx, inputs, light.has_value(), plan ? kPostColorFormat : target.format);
  // Keeps its defaults without a light, and is filled only once the shadow map has been recorded.
  SceneShadow shadow;
  if (light) {
    if (auto drawn = record_shadow_map(r, gfx, cmd, slot, inputs, light->view_proj); !drawn) {
      return zem::fail(std::move(drawn));
    }
    shadow = {1, 0, light->view_proj, light->code};
  }
  // The previous view's volume-shadow result never reaches this one.
  if (auto volumes =
          record_view_volume_shadows(r, gfx, cmd, frame_id, slot, view, world, inputs, target.width, target.height);
      !volumes) {
    return zem::fail(std::move(volumes));
  }
  if (plan) {
    auto set = prepare_post_view(r, gfx, target.width, target.height, *plan);
    if (!set) return zem::fail(std::move(set));
    PostTargetSet& targets = **set;
    const ViewTarget scene{targets.scene.image, targets.scene.view, targets.width, targets.height, kPostColorFormat};
    // The old contents are dropped, but the barrier still waits for fragment shaders that read
    // this image in earlier passes.
    image_barrier(gfx, cmd, scene.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                  VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    // The returned index finds the view target whose depth image the post passes take as input.
    auto index = record_main_pass(r, gfx, cmd, slot, scene, inputs, post_reads_depth(*plan), shadow);
    if (!index) return zem::fail(std::move(index));
    return record_post_passes(r, gfx, cmd, slot, targets, r.view_targets[*index].depth, *plan, shadow, target);
  }
  // Without a plan the view is drawn straight into its target, and no post pass will read the
  // depth.
  auto drawn = record_main_pass(r, gfx, cmd, slot, target, inputs, false, shadow);
  if (!drawn) return zem::fail(std::move(drawn));
  return {};
}

}  // namespace zem_render::vulkan
