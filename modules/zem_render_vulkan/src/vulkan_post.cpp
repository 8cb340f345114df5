// Post-processing passes: the post state, the target sets of each view
// size, the pass pipelines and the recording of a view's post plan.
#include "vulkan_post.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "vulkan.hpp"
#include "vulkan_internal.hpp"
#include "zem_graphics/pipeline.hpp"
#include "zem_render/view.hpp"

namespace zem_render::vulkan {

using namespace zem_graphics;
using namespace zem_graphics::resources;
using zem_post::PostTarget;

namespace {

// The descriptor layout, the type table in build_post and the writes in write_pass_set all share
// this count and numbering, so a new binding has to be added to each of them.
constexpr std::uint32_t kBindings = 7;
// Stride between view slots in the descriptor set array. With the 256 sets of kPostSets this
// leaves room for 8 view slots, and a view with more than 32 passes would run into the sets of the
// next slot.
constexpr std::uint32_t kPassesPerView = 32;
// The barrier on the scene depth and the descriptor at binding 5 both use this constant, because
// Vulkan requires the layout named in a descriptor to match the image's layout when the shader
// reads it.
constexpr VkImageLayout kDepthRead = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;

// Each object is stored in `p` as soon as it exists and before the next one is attempted. On an
// early return `p` therefore holds exactly what was made, which lets create_post_targets hand it
// to destroy_post_targets.
zem::Result<void> build_post(PostTargets& p, const Gfx& gfx, std::uint32_t samples) {
  p.samples = samples;

  // The source is generated for one sample count, so the module, and with it each cached pipeline,
  // is tied to `samples`. prepare_post_view rebuilds the whole state when that count changes.
  auto module = pipeline::create_shader_module(gfx, zem_post::post_shader_source(samples), "zem post");
  if (!module) return zem::fail(std::move(module));
  p.module = *module;

  constexpr VkShaderStageFlags stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  // The position in this array is the binding number: 0 is the frame-wide block, 1 the pass block,
  // 2 the sampler, 3 and 4 the pass inputs, 5 the scene depth and 6 the shadow map. The two
  // uniform buffers are dynamic so that their offsets are supplied when the set is bound.
  const std::array<VkDescriptorType, kBindings> types = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                                                         VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                                                         VK_DESCRIPTOR_TYPE_SAMPLER,
                                                         VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                                                         VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                                                         VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                                                         VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE};
  std::array<VkDescriptorSetLayoutBinding, kBindings> bindings{};
  for (std::uint32_t i = 0; i < kBindings; ++i) bindings[i] = {i, types[i], 1, stages, nullptr};
  auto set_layout = create_set_layout(gfx.device(), bindings);
  if (!set_layout) return zem::fail(std::move(set_layout));
  p.set_layout = *set_layout;
  auto pipeline_layout = create_pipeline_layout(gfx.device(), std::span(&p.set_layout, 1));
  if (!pipeline_layout) return zem::fail(std::move(pipeline_layout));
  p.pipeline_layout = *pipeline_layout;
  // The pool is sized for exactly kPostSets sets of the layout above: 512 dynamic uniform buffers,
  // 256 samplers and 1024 sampled images. A change to the binding types has to be carried over
  // here, or the allocations below can run out.
  const std::array<VkDescriptorPoolSize, 3> sizes = {{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2 * kPostSets},
                                                      {VK_DESCRIPTOR_TYPE_SAMPLER, kPostSets},
                                                      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4 * kPostSets}}};
  auto pool = create_descriptor_pool(gfx.device(), kPostSets, sizes);
  if (!pool) return zem::fail(std::move(pool));
  p.pool = *pool;
  // All sets are allocated up front and rewritten in place while recording, so no allocation
  // happens per frame. They are not freed one by one, as destroying the pool releases them.
  for (VkDescriptorSet& set : p.sets) {
    auto made = allocate_set(gfx.device(), p.pool, p.set_layout);
    if (!made) return zem::fail(std::move(made));
    set = *made;
  }
  auto sampler = create_sampler(gfx.device(), {});  // linear, clamped, one level
  if (!sampler) return zem::fail(std::move(sampler));
  p.sampler = *sampler;

  auto uniforms = create_buffer(gfx, kPostUniformBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, MemoryUse::Upload,
                                "post uniforms", false);
  if (!uniforms) return zem::fail(std::move(uniforms));
  p.uniforms = *uniforms;
  auto passes = create_buffer(gfx, kPostPassBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, MemoryUse::Upload,
                              "post pass uniforms", false);
  if (!passes) return zem::fail(std::move(passes));
  p.pass_uniforms = *passes;

  auto placeholder =
      create_image(gfx, 1, 1, kPostColorFormat, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                   VK_SAMPLE_COUNT_1_BIT, "post placeholder");
  if (!placeholder) return zem::fail(std::move(placeholder));
  p.placeholder = *placeholder;
  // The placeholder gets its shader-read layout once, here, because write_pass_set declares that
  // layout for it and no later barrier touches it.
  return submit_once(gfx, [&](VkCommandBuffer cmd) {
    image_barrier(gfx, cmd, p.placeholder.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
  });
}

// Frees the images but leaves the set itself in its vector, so the callers erase or clear it
// afterwards. The work that used these images must have finished.
void destroy_set(PostTargetSet& set, const Gfx& gfx) {
  for (auto& t : set.targets) {
    if (t) destroy_image(*t, gfx);
    t.reset();
  }
  destroy_image(set.scene, gfx);
}

zem::Result<GpuImage> make_target(const Gfx& gfx, std::uint32_t width, std::uint32_t height, std::string_view name) {
  return create_image(gfx, width, height, kPostColorFormat,
                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_SAMPLE_COUNT_1_BIT, name);
}

// This list must name each fragment entry point that samples the scene depth. post_reads_depth
// passes the answer on to the main pass, so an entry missing here could find that its depth was
// not kept.
bool entry_reads_depth(std::string_view entry) {
  return entry == "fs_debug_depth" || entry == "fs_dof" || entry == "fs_ao" || entry == "fs_fog";
}

// What a pass reads or writes, once resolved against the set and the output.
struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  // Selects the pipeline: the same entry point needs a different one when it writes the view's own
  // target in another format.
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Set for the view's own target only. Its layout belongs to the caller, so record_post_passes
  // skips its barriers around the pass.
  bool output = false;
};

// Turns a plan's symbolic target into concrete handles. It creates nothing, so
// ensure_post_target_set must already have run for the same plan; an index out of range or a
// target not yet made is an error.
zem::Result<Image> resolve_target(const PostTargetSet& set, const ViewTarget& output, PostTarget t) {
  switch (t.kind) {
    case PostTarget::Kind::Scene:
      return Image{set.scene.image, set.scene.view, kPostColorFormat, set.width, set.height, false};
    case PostTarget::Kind::Output:
      return Image{output.image, output.view, output.format, output.width, output.height, true};
    case PostTarget::Kind::Target:
      if (t.index >= set.targets.size() || !set.targets[t.index]) return zem::fail("post target missing");
      {
        const GpuImage& g = *set.targets[t.index];
        return Image{g.image, g.view, g.format, g.width, g.height, false};
      }
  }
  return zem::fail("post target missing");
}

// Rewrites all seven bindings of one set. Vulkan forbids this while a pending command buffer uses
// the set, so the frame that last used the same view slot must have finished.
void write_pass_set(const Gfx& gfx, const PostTargets& p, VkDescriptorSet set, VkImageView a, VkImageView b,
                    VkImageView depth, VkImageView shadow) {
  constexpr VkDescriptorType kDynamic = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
  constexpr VkDescriptorType kImage = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  constexpr VkImageLayout kRead = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  // Both buffers are written with offset 0 and the size of a single block, since the dynamic
  // offsets given at bind time are added to that base. A Post block must fit in kPostSlotBytes, or
  // neighbouring view slots would overlap.
  DescriptorWriter()
      .buffer(set, 0, kDynamic, p.uniforms.buffer, 0, sizeof(zem_post::Post))
      .buffer(set, 1, kDynamic, p.pass_uniforms.buffer, 0, zem_post::kPassUniformBytes)
      .sampler(set, 2, p.sampler)
      .image(set, 3, kImage, a, kRead)
      .image(set, 4, kImage, b, kRead)
      .image(set, 5, kImage, depth, kDepthRead)
      .image(set, 6, kImage, shadow, kRead)
      .update(gfx.device());
}

}  // namespace

// The state is built in a local object, so the caller receives either a complete state or an error
// with the partial work already destroyed.
zem::Result<PostTargets> create_post_targets(const Gfx& gfx, std::uint32_t samples) {
  PostTargets p;
  if (auto built = build_post(p, gfx, samples); !built) {
    destroy_post_targets(p, gfx);
    return zem::fail(std::move(built));
  }
  return p;
}

// Also accepts a half-built state, which is why the raw handles are tested first. They are nulled
// and the containers cleared at the end, so no stale handle is left in `p`.
void destroy_post_targets(PostTargets& p, const Gfx& gfx) {
  const DeviceFns& d = gfx.device().fns;
  VkDevice dev = gfx.device().handle;
  for (auto& [key, pipeline] : p.pipelines) d.vkDestroyPipeline(dev, pipeline, nullptr);
  p.pipelines.clear();
  for (auto& set : p.target_sets) destroy_set(set, gfx);
  p.target_sets.clear();
  destroy_buffer(p.uniforms, gfx);
  destroy_buffer(p.pass_uniforms, gfx);
  destroy_image(p.placeholder, gfx);
  if (p.sampler) d.vkDestroySampler(dev, p.sampler, nullptr);
  if (p.pool) d.vkDestroyDescriptorPool(dev, p.pool, nullptr);
  if (p.pipeline_layout) d.vkDestroyPipelineLayout(dev, p.pipeline_layout, nullptr);
  if (p.set_layout) d.vkDestroyDescriptorSetLayout(dev, p.set_layout, nullptr);
  if (p.module) d.vkDestroyShaderModule(dev, p.module, nullptr);
  p.sampler = VK_NULL_HANDLE;
  p.pool = VK_NULL_HANDLE;
  p.pipeline_layout = VK_NULL_HANDLE;
  p.set_layout = VK_NULL_HANDLE;
  p.module = VK_NULL_HANDLE;
  p.sets.fill(VK_NULL_HANDLE);
}

// Returns an index rather than a pointer because the vector can reallocate or shift. With sizes A,
// B and C held, a request for D drops A, moves B and C to 0 and 1, and returns 2. Age means order
// of creation: finding a set again does not move it back in the queue.
zem::Result<std::size_t> ensure_post_target_set(PostTargets& p, const Gfx& gfx, std::uint32_t width,
                                                std::uint32_t height, std::span<const zem_post::PostPass> passes,
                                                std::vector<GpuImage>* retired) {
  // Vulkan images can't have a zero extent. Clamping before the lookup also makes a 0 x 0 view
  // share the set of a 1 x 1 view instead of adding a new one each time.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  auto found = std::find_if(p.target_sets.begin(), p.target_sets.end(),
                            [&](const PostTargetSet& s) { return s.width == width && s.height == height; });
  if (found == p.target_sets.end()) {
    if (p.target_sets.size() >= kMaxPostTargetSets) {
      // The oldest set may still be read by a frame in flight, or by an
      // earlier view of the frame being recorded: its images wait.
      PostTargetSet& old = p.target_sets.front();
      // With a `retired` list the ownership of the images passes to the caller, who must free them
      // later, even if this function goes on to fail. Without one they are destroyed here, which
      // is only allowed once the device is idle.
      if (retired) {
        for (auto& t : old.targets) {
          if (t) retired->push_back(*t);
        }
        retired->push_back(old.scene);
      } else {
        (void)gfx.device().fns.vkDeviceWaitIdle(gfx.device().handle);
        destroy_set(old, gfx);
      }
      p.target_sets.erase(p.target_sets.begin());
    }
    PostTargetSet set;
    set.width = width;
    set.height = height;
    // The scene image is made before the set is stored, so a failure here leaves no set without a
    // scene image in the vector.
    auto scene = make_target(gfx, width, height, "post scene");
    if (!scene) return zem::fail(std::move(scene));
    set.scene = *scene;
    p.target_sets.push_back(std::move(set));
    // push_back may have reallocated the vector, so the iterator from the search is replaced.
    found = p.target_sets.end() - 1;
  }
  PostTargetSet& set = *found;
  // Fills in only the targets that are still absent, so a set grows as new plans name more of
  // them. If one fails, those already made stay in the set and a later call continues from there.
  for (const zem_post::PostPass& pass : passes) {
    for (const auto& t : {std::optional<PostTarget>(pass.target), pass.input_a, pass.input_b}) {
      // An index out of range is passed over here, and resolve_target reports it when the plan is
      // checked.
      if (!t || t->kind != PostTarget::Kind::Target || t->index >= set.targets.size()) continue;
      if (set.targets[t->index]) continue;
      const auto [w, h] = zem_post::target_size(*t, width, height);
      auto made = make_target(gfx, w, h, zem_post::post_targets[t->index].name);
      if (!made) return zem::fail(std::move(made));
      set.targets[t->index] = *made;
    }
  }
  return static_cast<std::size_t>(found - p.target_sets.begin());
}

// The colour format is part of the key because it is fixed when a pipeline is created. Cached
// pipelines live until destroy_post_targets, and a failed creation is not cached, so the next call
// tries again.
zem::Result<VkPipeline> post_pipeline(PostTargets& p, const Gfx& gfx, const std::string& entry, VkFormat color_format) {
  const auto key = std::pair{entry, color_format};
  if (auto found = p.pipelines.find(key); found != p.pipelines.end()) return found->second;
  // Vulkan takes the name as a C string and would stop at the NUL: "fs_dof" followed by a NUL and
  // more text would build fs_dof under a different cache key.
  if (entry.find('\0') != std::string::npos) {
    return std::unexpected(zem::Error("entry point name holds a NUL").context(fmt::format("post pass {}", entry)));
  }
  pipeline::PipelineDesc desc;
  desc.vertex_module = p.module;
  desc.vertex_entry = "vs_post";
  desc.fragment_entry = entry.c_str();
  desc.layout = p.pipeline_layout;
  desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  desc.cull_mode = VK_CULL_MODE_NONE;
  desc.polygon_mode = VK_POLYGON_MODE_FILL;
  desc.color_format = color_format;
  // Post targets are single-sampled whatever the scene uses; `p.samples` describes only the scene
  // depth that the shader reads.
  desc.samples = VK_SAMPLE_COUNT_1_BIT;
  desc.blend = pipeline::BlendMode::Opaque;
  auto made = pipeline::create_graphics_pipeline(gfx.device(), desc, p.module);
  if (!made) return zem::fail(std::move(made), fmt::format("post pass {}", entry));
  p.pipelines.emplace(key, *made);
  return *made;
}

// Images made before a failing step are destroyed by hand, so the caller gets both images or none.
zem::Result<SceneShadowMap> create_scene_shadow_map(const Gfx& gfx, VkFormat depth_format) {
  SceneShadowMap map;
  auto depth = create_image(gfx, 2048, 2048, depth_format,
                            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                            VK_SAMPLE_COUNT_1_BIT, "scene shadow map");
  if (!depth) return zem::fail(std::move(depth));
  map.depth = *depth;
  auto compat = create_image(gfx, 2048, 2048, kPostColorFormat, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                             VK_SAMPLE_COUNT_1_BIT, "scene shadow compatibility target");
  if (!compat) {
    destroy_image(map.depth, gfx);
    return zem::fail(std::move(compat));
  }
  map.compatibility = *compat;
  // The depth image starts in the shader-read layout so that it can be bound as a sampled image
  // before any shadow has been drawn into it.
  auto moved = submit_once(gfx, [&](VkCommandBuffer cmd) {
    image_barrier(gfx, cmd, map.depth.image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
  });
  if (!moved) {
    destroy_image(map.depth, gfx);
    destroy_image(map.compatibility, gfx);
    return zem::fail(std::move(moved));
  }
  return map;
}

bool post_reads_depth(const zem_post::PostFrame& frame) {
  // A positive `info.x` is enough by itself, whichever entry points the plan contains.
  if (frame.post.info.x > 0.0f) return true;
  return std::ranges::any_of(frame.passes, [](const zem_post::PostPass& p) { return entry_reads_depth(p.entry); });
}

zem_post::PostView post_view_of(const draw::RenderView& view) {
  zem_post::PostView out;
  out.view_proj = view.projection * view.view;
  out.camera_pos = view.camera_position;
  // The inverse of the view matrix is the camera's world matrix. Its third column is the camera's
  // +Z axis, and since the camera looks along -Z, the negated column is the forward direction.
  const glm::mat4 world = glm::inverse(view.view);
  const glm::vec3 forward = -glm::vec3(world[2]);
  const float length = glm::length(forward);
  // A singular view matrix can give infinite, NaN or zero-length values. The finite check catches
  // the first two and the comparison the last, and the fallback is then straight down -Z.
  out.forward = std::isfinite(length) && length > 0.0f ? forward / length : glm::vec3(0.0f, 0.0f, -1.0f);
  // glm indexes by column first, so these two elements belong to the row that produces clip-space
  // w. An orthographic projection has 0 and 1 there, keeping w at 1, while a perspective one has
  // -1 or 1 in `[2][3]`, making w depend on depth.
  out.orthographic = view.projection[2][3] == 0.0f && view.projection[3][3] == 1.0f;
  out.y_up = false;
  return out;
}

// Must run before the main pass of the view, which draws into the scene image made here. The
// returned pointer refers into a vector, so it holds only until the next call that adds or drops a
// target set, or rebuilds the state.
zem::Result<PostTargetSet*> prepare_post_view(VulkanRenderer& r, const Gfx& gfx, std::uint32_t width,
                                              std::uint32_t height, const zem_post::PostFrame& frame) {
  const auto samples = static_cast<std::uint32_t>(r.samples);
  if (r.post && r.post->samples != samples) {
    // The depth binding's type follows the sample count.
    (void)gfx.device().fns.vkDeviceWaitIdle(gfx.device().handle);
    destroy_post_targets(*r.post, gfx);
    r.post.reset();
  }
  if (!r.post) {
    auto made = create_post_targets(gfx, samples);
    if (!made) return zem::fail(std::move(made));
    r.post = std::move(*made);
  }
  std::vector<GpuImage> retired;
  auto index = ensure_post_target_set(*r.post, gfx, width, height, frame.passes, &retired);
  // Comes before the error check on purpose: the old set has already left the vector, so returning
  // first would lose the only handles to its images.
  if (!retired.empty()) retire(r, {r.last_frame_id, {}, std::move(retired), {}});
  if (!index) return zem::fail(std::move(index));
  return &r.post->target_sets[*index];
}

zem::Result<void> record_post_passes(VulkanRenderer& r, const Gfx& gfx, VkCommandBuffer cmd, std::uint32_t view_slot,
                                     PostTargetSet& set, const GpuImage& depth, const zem_post::PostFrame& frame,
                                     const SceneShadow& shadow, const ViewTarget& output) {
  const DeviceFns& d = gfx.device().fns;
  if (!r.post) return zem::fail("post passes recorded without the post state");
  PostTargets& p = *r.post;
  // The slot indexes the uniform buffers and the descriptor sets directly, so a value out of range
  // would reach past their ends.
  if (view_slot >= kViewSlots) zem::panic("view slot {} is out of range", view_slot);
  if (frame.passes.size() > zem_post::kMaxPostPasses) return zem::fail("too many post passes");
  // The whole plan is checked before anything is recorded.
  for (const auto& pass : frame.passes) {
    if (pass.target.kind == PostTarget::Kind::Scene) return zem::fail("post passes can't write the scene");
    for (const auto& t : {std::optional<PostTarget>(pass.target), pass.input_a, pass.input_b}) {
      if (!t) continue;
      if (t != pass.target && t->kind == PostTarget::Kind::Output) return zem::fail("post target missing");
      if (auto found = resolve_target(set, output, *t); !found) return zem::fail(std::move(found));
    }
  }
  // Binding 6 is written for each pass, so the shadow map has to exist even when this view has no
  // valid shadow.
  if (auto made = ensure_scene_shadow_map(r, gfx); !made) return zem::fail(std::move(made));

  // The frame-wide block, with the shadow map's matrix of this view.
  zem_post::Post post = frame.post;
  // An all-zero matrix stands for no usable shadow, so the block never carries a matrix left over
  // from another light.
  post.shadow_view_proj = shadow.valid && shadow.light_code == 1 ? shadow.light_view_proj : glm::mat4(0.0f);
  // The GPU reads this memory when the commands execute, not when they are recorded, so each view
  // slot needs its own block. Slot 3 starts at byte 7680, and the stride of 2560 is a multiple of
  // 256, the largest uniform offset alignment Vulkan lets a device demand.
  write_buffer(p.uniforms, view_slot * kPostSlotBytes, std::as_bytes(std::span(&post, 1)));

  // Scene colour and depth become shader inputs.
  image_barrier(gfx, cmd, set.scene.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
  // Depth can be written in the early or the late fragment tests, so the barrier waits for both
  // stages.
  image_barrier(gfx, cmd, depth.image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, kDepthRead,
                VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                VK_ACCESS_SHADER_READ_BIT);

  for (std::uint32_t i = 0; i < frame.passes.size(); ++i) {
    const zem_post::PostPass& pass = frame.passes[i];
    auto out = resolve_target(set, output, pass.target);
    if (!out) return zem::fail(std::move(out));
    // A pass may have no input, one or two, yet the set needs a valid view at both bindings, so
    // the placeholder fills the gaps.
    VkImageView inputs[2] = {p.placeholder.view, p.placeholder.view};
    for (int k = 0; k < 2; ++k) {
      const auto& in = k == 0 ? pass.input_a : pass.input_b;
      if (!in) continue;
      auto image = resolve_target(set, output, *in);
      if (!image) return zem::fail(std::move(image));
      inputs[k] = image->view;
    }
    auto pipeline = post_pipeline(p, gfx, std::string(pass.entry), out->format);
    if (!pipeline) return zem::fail(std::move(pipeline));

    // Gives each pass of each view its own descriptor set and uniform block. Pass 3 of view slot 5
    // uses set 5 x 32 + 3 = 163 and, with 256 bytes per block, byte offset 41728.
    const std::uint32_t slot = view_slot * kPassesPerView + i;
    const std::uint64_t pass_offset = std::uint64_t{slot} * zem_post::kPassUniformBytes;
    const auto block = pass.uniform_bytes();
    write_buffer(p.pass_uniforms, pass_offset, block);
    // Updating a set that has already been bound would invalidate the command buffer being
    // recorded. As each pass has its own set, writing this one leaves the earlier passes
    // untouched.
    write_pass_set(gfx, p, p.sets[slot], inputs[0], inputs[1], depth.view, r.scene_shadow_map->depth.view);

    if (!out->output) {
      // The old contents can be discarded because the pass covers the whole target. Waiting on the
      // fragment shader stage keeps an earlier pass that still samples this image ahead of the new
      // write; nothing was written in that stage, so the source access is 0.
      image_barrier(gfx, cmd, out->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    }
    {
      // The inner block ends the life of `rendering` before the barrier below, as a layout
      // transition isn't allowed inside dynamic rendering.
      RenderingDesc full;
      full.extent = {out->width, out->height};
      full.color = Attachment{out->view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_DONT_CARE};
      const RenderingScope rendering(gfx, cmd, full);
      d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, *pipeline);
      // Dynamic offsets are matched in binding order: first the view's Post block for binding 0,
      // then the pass block for binding 1.
      const std::array<std::uint32_t, 2> offsets = {static_cast<std::uint32_t>(view_slot * kPostSlotBytes),
                                                    static_cast<std::uint32_t>(pass_offset)};
      d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline_layout, 0, 1, &p.sets[slot], 2,
                                offsets.data());
      d.vkCmdDraw(cmd, 3, 1, 0, 0);
    }
    // Makes the result readable by later passes of the plan. The view's own target stays in its
    // attachment layout for the caller.
    if (!out->output) {
      image_barrier(gfx, cmd, out->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                    VK_ACCESS_SHADER_READ_BIT);
    }
  }
  return {};
}

// Evaluates the plan first, since it decides where the main pass draws. With a plan the order is
// fixed: prepare the targets, draw the scene, then record the passes, which expect the attachment
// layouts that the main pass leaves behind.
zem::Result<void> record_view_with_post(VulkanRenderer& r, const Gfx& gfx, VkCommandBuffer cmd, std::uint32_t view_slot,
                                        const ViewTarget& output, const draw::RenderView& view,
                                        const zem_ecs::World& world, const SceneShadow& shadow) {
  std::optional<zem_post::PostFrame> frame;
  if (view.post_volumes)
    frame = zem_post::evaluate_post_settings(world, post_view_of(view), output.width, output.height);
  if (!frame) {
    // No pass will read the depth on this path, hence the `false` where the other call passes
    // post_reads_depth.
    auto drawn = record_main_pass(r, gfx, cmd, view_slot, output, view, world, false, shadow);
    if (!drawn) return zem::fail(std::move(drawn));
    return {};
  }
  auto set = prepare_post_view(r, gfx, output.width, output.height, *frame);
  if (!set) return zem::fail(std::move(set));
  PostTargetSet& targets = **set;
  // Takes its size from the set, not from `output`, so it matches the scene image even where a
  // zero size was clamped to 1.
  const ViewTarget scene{targets.scene.image, targets.scene.view, targets.width, targets.height, kPostColorFormat};
  // The scene image starts each view as a fresh attachment.
  image_barrier(gfx, cmd, scene.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  // The result is an index into `r.view_targets`, and it selects the depth image that belongs to
  // this scene for the passes to read.
  auto index = record_main_pass(r, gfx, cmd, view_slot, scene, view, world, post_reads_depth(*frame), shadow);
  if (!index) return zem::fail(std::move(index));
  return record_post_passes(r, gfx, cmd, view_slot, targets, r.view_targets[*index].depth, *frame, shadow, output);
}

}  // namespace zem_render::vulkan
