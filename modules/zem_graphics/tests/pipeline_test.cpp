// Pipeline state from descriptions, and pipelines drawing off-screen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "zem_graphics/commands.hpp"
#include "zem_graphics/pending_pipeline.hpp"
#include "zem_graphics/pipeline.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/testing/gpu_fixture.hpp"
#include "zem_graphics/testing/render.hpp"
#include "zem_graphics/testing/triangle_wgsl.hpp"

namespace zem_graphics {
namespace {

using namespace pipeline;
using namespace resources;
using testing::HeadlessGpu;

// Checks pipeline creation in two ways. The PipelineState tests build GraphicsPipelineState from a
// PipelineDesc and read the Vulkan structures without a device. The device tests create real
// pipelines, draw into small off-screen images, copy them to host-readable buffers and compare
// pixels or depths. OffscreenPipelines keeps the shader modules and layouts its helpers make and
// destroys them before the device goes, while pipelines are destroyed by the tests, after the
// drawing has returned. The last tests build pipelines on other threads through PendingPipeline,
// where start begins a build and take hands over its result once.
PipelineDesc base_desc() {
  PipelineDesc d;
  d.vertex_entry = "vs_main";
  d.fragment_entry = "fs_main";
  d.color_format = VK_FORMAT_R8G8B8A8_SRGB;
  return d;
}

TEST(PipelineState, VertexBindingsFollowTheLayouts) {
  // Offsets follow from the formats: two vec3 of 12 bytes put the vec2 at 24, and its 8 bytes end
  // the 32-byte stride.
  VertexLayout vertex{
      {{0, VK_FORMAT_R32G32B32_SFLOAT, 0}, {1, VK_FORMAT_R32G32B32_SFLOAT, 12}, {2, VK_FORMAT_R32G32_SFLOAT, 24}}, 32};
  // The stride of 128 is larger than the 32 bytes the two attributes read, so it must come from
  // the layout and not from the sum of the formats.
  VertexLayout instance{{{5, VK_FORMAT_R32G32B32A32_SFLOAT, 0}, {6, VK_FORMAT_R32G32B32A32_SFLOAT, 16}}, 128};

  PipelineDesc only_instance = base_desc();
  // The instance layout keeps binding 1 even though nothing uses binding 0, so the same buffer
  // slot serves shaders with and without mesh vertices.
  GraphicsPipelineState a(only_instance, VK_NULL_HANDLE, &instance);
  ASSERT_EQ(a.bindings.size(), 1u);
  EXPECT_EQ(a.bindings[0].binding, 1u);
  EXPECT_EQ(a.bindings[0].stride, 128u);
  EXPECT_EQ(a.bindings[0].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
  ASSERT_EQ(a.attributes.size(), 2u);
  EXPECT_EQ(a.attributes[0].binding, 1u);
  EXPECT_EQ(a.attributes[0].location, 5u);

  PipelineDesc both = base_desc();
  both.vertex_layout = vertex;
  GraphicsPipelineState b(both, VK_NULL_HANDLE, &instance);
  ASSERT_EQ(b.bindings.size(), 2u);
  EXPECT_EQ(b.bindings[0].inputRate, VK_VERTEX_INPUT_RATE_VERTEX);
  EXPECT_EQ(b.bindings[0].stride, 32u);
  // Vertex attributes come first and instance attributes after them, each pointing at its own
  // binding.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;  // location, binding
  for (const auto& attr : b.attributes) order.emplace_back(attr.location, attr.binding);
  EXPECT_EQ(order, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1, 0}, {2, 0}, {5, 1}, {6, 1}}));
  EXPECT_EQ(b.attributes[2].offset, 24u);
  EXPECT_EQ(b.vertex_input.vertexAttributeDescriptionCount, 5u);

  GraphicsPipelineState none(base_desc(), VK_NULL_HANDLE, nullptr);
  EXPECT_EQ(none.vertex_input.vertexBindingDescriptionCount, 0u);
}

TEST(PipelineState, DepthOnlyAndStencilDescriptions) {
  PipelineDesc depth_only = base_desc();
  depth_only.color_format = VK_FORMAT_UNDEFINED;
  // A null fragment entry leaves out the fragment stage, and the undefined colour format leaves
  // out the colour attachment. Both are needed for a pipeline that writes depth alone.
  depth_only.fragment_entry = nullptr;
  depth_only.depth_format = VK_FORMAT_D32_SFLOAT;
  depth_only.depth_clamp = true;
  GraphicsPipelineState a(depth_only, VK_NULL_HANDLE, nullptr);
  EXPECT_EQ(a.stages.size(), 1u) << "no fragment stage";
  EXPECT_EQ(a.rendering.colorAttachmentCount, 0u);
  // The blend state's attachment count has to agree with the rendering info's colour attachment
  // count, zero here.
  EXPECT_EQ(a.color_blend.attachmentCount, 0u);
  EXPECT_EQ(a.rendering.depthAttachmentFormat, VK_FORMAT_D32_SFLOAT);
  EXPECT_EQ(a.rasterization.depthClampEnable, VK_TRUE);
  EXPECT_EQ(a.depth_stencil.stencilTestEnable, VK_FALSE);

  PipelineDesc volume = base_desc();
  volume.depth_format = VK_FORMAT_D24_UNORM_S8_UINT;
  volume.stencil_format = VK_FORMAT_D24_UNORM_S8_UINT;
  // The third operation is the one for a failed depth test. Front faces decrement and back faces
  // increment; the wrapping forms let a count pass through zero, so 0 goes to 255 and back to 0 in
  // whatever order the faces arrive.
  const VkStencilOpState front{
      VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_DECREMENT_AND_WRAP, VK_COMPARE_OP_ALWAYS, 0xFF, 0xFF, 0};
  VkStencilOpState back = front;
  back.depthFailOp = VK_STENCIL_OP_INCREMENT_AND_WRAP;
  volume.stencil = StencilTest{front, back};
  // A zeroed blend state has a colour write mask of 0. The colour attachment stays in the
  // pipeline, with a count of 1 below, but its pixels are left alone.
  volume.blend_state = VkPipelineColorBlendAttachmentState{};  // writes nothing
  volume.depth_compare = VK_COMPARE_OP_LESS;
  GraphicsPipelineState b(volume, VK_NULL_HANDLE, nullptr);
  EXPECT_EQ(b.stages.size(), 2u);
  EXPECT_EQ(b.rendering.stencilAttachmentFormat, VK_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(b.depth_stencil.stencilTestEnable, VK_TRUE);
  EXPECT_EQ(b.depth_stencil.front.depthFailOp, VK_STENCIL_OP_DECREMENT_AND_WRAP);
  EXPECT_EQ(b.depth_stencil.back.depthFailOp, VK_STENCIL_OP_INCREMENT_AND_WRAP);
  // Differs from the default of LESS_OR_EQUAL, which FixedStateAndDepthAttachment checks, so this
  // shows the description's choice is used.
  EXPECT_EQ(b.depth_stencil.depthCompareOp, VK_COMPARE_OP_LESS);
  EXPECT_EQ(b.blend_attachment.colorWriteMask, 0u);
  EXPECT_EQ(b.color_blend.attachmentCount, 1u);
}

TEST_F(HeadlessGpu, ADepthOnlyPipelineWritesDepthWhereItsTriangleLies) {
  constexpr std::uint32_t kSize = 16;
  auto module = create_shader_module(*gfx, testing::kTriangleWgsl, "triangle");
  ASSERT_TRUE(module) << module.error().to_string();
  auto layout = create_pipeline_layout(gfx->device(), {});
  ASSERT_TRUE(layout) << layout.error().to_string();
  PipelineDesc desc = base_desc();
  desc.vertex_module = *module;
  desc.layout = *layout;
  desc.color_format = VK_FORMAT_UNDEFINED;
  desc.fragment_entry = nullptr;
  desc.depth_format = VK_FORMAT_D32_SFLOAT;
  desc.depth_test = true;
  desc.depth_write = true;
  // The module is passed in the fragment place as well, but with fragment_entry null no stage is
  // made from it.
  auto made = create_graphics_pipeline(gfx->device(), desc, *module);
  ASSERT_TRUE(made) << made.error().to_string();
  // Transfer source usage is needed in addition to the attachment usage, because the depth is
  // copied out afterwards.
  auto depth = create_image(*gfx, kSize, kSize, VK_FORMAT_D32_SFLOAT,
                            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                            VK_SAMPLE_COUNT_1_BIT, "depth");
  ASSERT_TRUE(depth);
  auto readback =
      create_buffer(*gfx, kSize * kSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::Readback, "read back", false);
  ASSERT_TRUE(readback);
  auto done = submit_once(*gfx, [&](VkCommandBuffer cmd) {
    // Starting from the undefined layout discards the old contents, which is fine because the
    // attachment is cleared. The destination is the early fragment test stage, where a depth clear
    // on load takes place.
    barrier(*gfx, cmd,
            ImageBarrier{depth->image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                         VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                         VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT});
    Attachment target{depth->view, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_CLEAR};
    // 1.0 is the far end of the depth range, so the triangle at depth 0 passes the test wherever
    // it covers a pixel.
    target.clear.depthStencil = {1.0f, 0};
    {
      // The braces end the rendering before the next barrier. The layout change and the copy are
      // not allowed inside it.
      RenderingScope scope(*gfx, cmd, {{kSize, kSize}, std::nullopt, target, std::nullopt});
      gfx->device().fns.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, *made);
      gfx->device().fns.vkCmdDraw(cmd, 3, 1, 0, 0);
    }
    // Depth writes finish in the late fragment tests, so the copy must wait for that stage and not
    // for the early one used above.
    barrier(*gfx, cmd,
            ImageBarrier{depth->image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                         VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                         VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_ACCESS_TRANSFER_READ_BIT});
    // A row length and image height of zero mean tightly packed rows, which is what the indexing
    // into values relies on.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
    copy.imageExtent = {kSize, kSize, 1};
    gfx->device().fns.vkCmdCopyImageToBuffer(cmd, depth->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback->buffer,
                                             1, &copy);
    // Makes the copied bytes visible to the host. Waiting for the GPU alone does not give that
    // guarantee.
    barrier(*gfx, cmd,
            MemoryBarrier{VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                          VK_ACCESS_HOST_READ_BIT});
  });
  ASSERT_TRUE(done) << done.error().to_string();
  // The depth aspect of D32 is copied as one 32-bit float per pixel: 16 * 16 * 4 = 1024 bytes. The
  // middle pixel is at index 8 * 16 + 8 = 136.
  std::vector<float> values(kSize * kSize);
  std::memcpy(values.data(), mapped_bytes(*readback).data(), values.size() * 4);
  // The triangle (z = 0) covers the middle; the corners keep the clear value.
  EXPECT_FLOAT_EQ(values[(kSize / 2) * kSize + kSize / 2], 0.0f);
  EXPECT_FLOAT_EQ(values[0], 1.0f);
  EXPECT_FLOAT_EQ(values[kSize * kSize - 1], 1.0f);
  gfx->device().fns.vkDestroyPipeline(gfx->device().handle, *made, nullptr);
  gfx->device().fns.vkDestroyPipelineLayout(gfx->device().handle, *layout, nullptr);
  gfx->device().fns.vkDestroyShaderModule(gfx->device().handle, *module, nullptr);
  destroy_image(*depth, *gfx);
  destroy_buffer(*readback, *gfx);
}

TEST(PipelineState, FixedStateAndDepthAttachment) {
  // Depth testing is switched on without a depth format, to show that the attachment format comes
  // from depth_format alone.
  PipelineDesc d = base_desc();
  d.depth_test = true;
  d.depth_write = true;
  d.cull_mode = VK_CULL_MODE_BACK_BIT;
  d.polygon_mode = VK_POLYGON_MODE_LINE;
  d.samples = VK_SAMPLE_COUNT_4_BIT;
  GraphicsPipelineState s(d, VK_NULL_HANDLE, nullptr);
  EXPECT_EQ(s.rendering.depthAttachmentFormat, VK_FORMAT_UNDEFINED);  // no depth format, even with depth test
  EXPECT_EQ(s.rendering.stencilAttachmentFormat, VK_FORMAT_UNDEFINED);
  EXPECT_EQ(s.rendering.colorAttachmentCount, 1u);
  EXPECT_EQ(s.rendering.pColorAttachmentFormats[0], VK_FORMAT_R8G8B8A8_SRGB);
  EXPECT_EQ(s.rasterization.frontFace, VK_FRONT_FACE_COUNTER_CLOCKWISE);
  EXPECT_EQ(s.rasterization.polygonMode, VK_POLYGON_MODE_LINE);
  EXPECT_EQ(s.rasterization.cullMode, static_cast<VkCullModeFlags>(VK_CULL_MODE_BACK_BIT));
  EXPECT_EQ(s.depth_stencil.depthCompareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
  EXPECT_TRUE(s.depth_stencil.depthTestEnable);
  EXPECT_FALSE(s.depth_stencil.stencilTestEnable);
  EXPECT_EQ(s.multisample.rasterizationSamples, VK_SAMPLE_COUNT_4_BIT);
  // Viewport and scissor are left dynamic, so they have to be set in the command buffer before a
  // draw with such a pipeline.
  EXPECT_EQ(s.dynamic_states, (std::vector<VkDynamicState>{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR}));
  // With dynamic rendering the attachment formats are chained through pNext and there is no render
  // pass. The chain points at a member of the same object, so the state must stay where it is
  // while info is in use.
  EXPECT_EQ(s.info.pNext, &s.rendering);
  EXPECT_EQ(s.info.renderPass, VK_NULL_HANDLE);
  EXPECT_STREQ(s.stages[0].pName, "vs_main");
  EXPECT_STREQ(s.stages[1].pName, "fs_main");

  // Repeats the same description with a format set; the depth attachment format now follows it.
  d.depth_format = VK_FORMAT_D32_SFLOAT_S8_UINT;
  GraphicsPipelineState with_depth(d, VK_NULL_HANDLE, nullptr);
  EXPECT_EQ(with_depth.rendering.depthAttachmentFormat, VK_FORMAT_D32_SFLOAT_S8_UINT);
}

TEST(PipelineState, BlendModes) {
  auto opaque = blend_state(BlendMode::Opaque);
  EXPECT_FALSE(opaque.blendEnable);
  EXPECT_EQ(opaque.colorWriteMask, 0xFu);
  // Colour is weighted by source alpha, but alpha itself is not. A source alpha of 0.5 over an
  // opaque target gives 0.5 + 1.0 * 0.5 = 1.0, so the target stays opaque; with SRC_ALPHA as the
  // factor it would drop to 0.25 + 0.5 = 0.75.
  auto alpha = blend_state(BlendMode::Alpha);
  EXPECT_TRUE(alpha.blendEnable);
  EXPECT_EQ(alpha.srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
  EXPECT_EQ(alpha.dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(alpha.srcAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
  EXPECT_EQ(alpha.dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
  // The colour was already multiplied by its alpha, so the source factor is one; a second
  // multiplication would darken the edges.
  auto pre = blend_state(BlendMode::Premultiplied);
  EXPECT_EQ(pre.srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
  EXPECT_EQ(pre.colorBlendOp, VK_BLEND_OP_ADD);
  EXPECT_EQ(pre.alphaBlendOp, VK_BLEND_OP_ADD);
}

// Draws into a fresh colour image with dynamic rendering and returns its
// pixels, tightly packed.
std::vector<std::byte> render_offscreen(const Gfx& gfx, std::uint32_t w, std::uint32_t h, VkFormat format,
                                        VkClearColorValue clear, const std::function<void(VkCommandBuffer)>& draw,
                                        std::optional<VkFormat> depth_format = std::nullopt) {
  // The format must take four bytes a pixel, since the buffer size and the copy at the end both
  // use w * h * 4. Passing a depth format adds a depth image of the same size, which the caller's
  // pipeline has to match.
  const DeviceFns& d = gfx.device().fns;
  std::optional<GpuImage> depth;
  if (depth_format) {
    auto made = create_image(gfx, w, h, *depth_format, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                             VK_SAMPLE_COUNT_1_BIT, "view depth");
    EXPECT_TRUE(made) << made.error().to_string();
    depth = std::move(*made);
  }
  auto target = create_image(gfx, w, h, format, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                             VK_SAMPLE_COUNT_1_BIT, "view target");
  EXPECT_TRUE(target);
  auto readback =
      create_buffer(gfx, w * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::Readback, "capture", false);
  EXPECT_TRUE(readback);
  auto done = submit_once(gfx, [&](VkCommandBuffer cmd) {
    // The image is new, so there is nothing to keep from the undefined layout and no earlier
    // access to wait for.
    image_barrier(gfx, cmd, target->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    if (depth) {
      // Depth alone, as the main pass uses it: needs separate depth-stencil layouts.
      image_barrier(gfx, cmd, depth->image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
    }
    testing::begin_color_pass(gfx, cmd, target->view, {w, h}, clear, depth ? depth->view : VK_NULL_HANDLE);
    draw(cmd);
    // Rendering has to end before the image changes layout and is copied.
    d.vkCmdEndRendering(cmd);
    image_barrier(gfx, cmd, target->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                  VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {w, h, 1};
    d.vkCmdCopyImageToBuffer(cmd, target->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback->buffer, 1, &copy);
  });
  EXPECT_TRUE(done) << done.error().to_string();
  // Cut to the image's size, as the mapped range may be longer than the pixels asked for.
  auto bytes = mapped_bytes(*readback).first(w * h * 4);
  // Copied into a vector before the buffer behind the mapping is destroyed.
  std::vector<std::byte> out(bytes.begin(), bytes.end());
  destroy_buffer(*readback, gfx);
  destroy_image(*target, gfx);
  if (depth) destroy_image(*depth, gfx);
  return out;
}

// Expects tightly packed rows of four bytes a pixel. In a 64-wide image (32, 22) starts at byte
// (22 * 64 + 32) * 4 = 5760. Channels are widened to int so they compare with plain numbers and
// print readably.
std::array<int, 4> pixel(const std::vector<std::byte>& image, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::byte* p = image.data() + (y * w + x) * 4;
  return {int(p[0]), int(p[1]), int(p[2]), int(p[3])};
}

// Owns what wgsl and pipeline_layout create, so tests do not destroy those handles themselves. A
// test that passes a module on to another owner must take it off the modules list.
class OffscreenPipelines : public HeadlessGpu {
protected:
  // An empty span gives a layout without descriptor sets, enough for shaders that read no
  // resources.
  VkPipelineLayout pipeline_layout(std::span<const VkDescriptorSetLayout> sets) {
    auto info = vk_info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
    info.pSetLayouts = sets.data();
    VkPipelineLayout layout = VK_NULL_HANDLE;
    EXPECT_EQ(gfx->device().fns.vkCreatePipelineLayout(gfx->device().handle, &info, nullptr, &layout), VK_SUCCESS);
    layouts.push_back(layout);
    return layout;
  }
  // The handles go first, because destroying them needs the device that the base class holds.
  void TearDown() override {
    for (auto m : modules) gfx->device().fns.vkDestroyShaderModule(gfx->device().handle, m, nullptr);
    for (auto l : layouts) gfx->device().fns.vkDestroyPipelineLayout(gfx->device().handle, l, nullptr);
    HeadlessGpu::TearDown();
  }
  // Draws the red triangle and checks where it lands.
  void check_triangle(PipelineDesc desc, VkShaderModule fragment);
  // A shader module from WGSL, destroyed with the fixture.
  VkShaderModule wgsl(const char* source, const char* name) {
    auto m = create_shader_module(*gfx, source, name);
    EXPECT_TRUE(m) << m.error().to_string();
    modules.push_back(*m);
    return *m;
  }
  // The red triangle's description and fragment module, drawn into RGBA8.
  std::pair<PipelineDesc, VkShaderModule> triangle() {
    // The entry names in the description are string literals, so copies of it stay valid. Vertex
    // and fragment entry points live in the same module, which is returned a second time as the
    // fragment module.
    PipelineDesc desc = base_desc();
    desc.vertex_module = wgsl(testing::kTriangleWgsl, "zem test triangle");
    desc.layout = pipeline_layout({});
    desc.color_format = VK_FORMAT_R8G8B8A8_UNORM;
    return {desc, desc.vertex_module};
  }
  std::vector<VkShaderModule> modules;
  std::vector<VkPipelineLayout> layouts;
};

TEST_F(OffscreenPipelines, TriangleIsDrawnWhereTheVertexShaderPutsIt) {
  auto [desc, fragment] = triangle();
  check_triangle(desc, fragment);
}

TEST_F(OffscreenPipelines, FragmentDepthIsClampedAndTestedLessOrEqual) {
  // Depth is cleared to 1.0. A fragment depth of 1.5 passes LESS_OR_EQUAL only
  // when the shader clamps it to 1.0; the left half also draws at 0.25 first,
  // so the clamped 1.0 fails there.
  PipelineDesc desc = base_desc();
  // vs_main's corners (0, 0), (2, 0) and (0, 2) become clip positions (-1, -1), (3, -1) and (-1,
  // 3), one triangle that covers the whole target. vs_left pulls the second one in to (1, -1), so
  // its slanted edge runs from there to (-1, 3): it covers the left half and part of the right,
  // reaching x = 0.5 at mid height.
  desc.vertex_module = wgsl(R"(
struct Drawn {
  @location(0) color: vec4<f32>,
  @builtin(frag_depth) depth: f32,
}

@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let corner = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4<f32>(corner * 2.0 - 1.0, 0.25, 1.0);
}

@vertex
fn vs_left(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let corner = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4<f32>(corner.x - 1.0, corner.y * 2.0 - 1.0, 0.25, 1.0);
}

@fragment
fn fs_main() -> Drawn {
  return Drawn(vec4<f32>(1.0, 0.0, 0.0, 1.0), 1.5);
}

@fragment
fn fs_green() -> @location(0) vec4<f32> {
  return vec4<f32>(0.0, 1.0, 0.0, 1.0);
}
)",
                            "zem test depth");
  desc.layout = pipeline_layout({});
  desc.color_format = VK_FORMAT_R8G8B8A8_UNORM;
  desc.depth_format = gfx->depth_format();
  desc.depth_test = true;
  desc.depth_write = true;
  // Created before the entry names change below, so this pipeline gets vs_main and fs_main. The
  // red one is the far layer, the green one the near layer.
  auto far = create_graphics_pipeline(gfx->device(), desc, desc.vertex_module);
  desc.vertex_entry = "vs_left";
  desc.fragment_entry = "fs_green";
  auto near = create_graphics_pipeline(gfx->device(), desc, desc.vertex_module);
  ASSERT_TRUE(far && near);
  const std::uint32_t w = 16, h = 8;
  // The green triangle has to be drawn first: it leaves 0.25 in the depth image, against which the
  // red one is then tested.
  auto image = render_offscreen(
      *gfx, w, h, desc.color_format, {{0.0f, 0.0f, 1.0f, 1.0f}},
      [&](VkCommandBuffer cmd) {
        gfx->device().fns.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, *near);
        gfx->device().fns.vkCmdDraw(cmd, 3, 1, 0, 0);
        gfx->device().fns.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, *far);
        gfx->device().fns.vkCmdDraw(cmd, 3, 1, 0, 0);
      },
      gfx->depth_format());
  gfx->device().fns.vkDestroyPipeline(gfx->device().handle, *far, nullptr);
  gfx->device().fns.vkDestroyPipeline(gfx->device().handle, *near, nullptr);
  // Column 2 of 16 has its centre at clip x = 2.5 / 8 - 1 = -0.69, inside the green triangle.
  // Column 12 is at 0.56, past its slanted edge, which lies at about 0.44 on row 4.
  EXPECT_EQ(pixel(image, w, 2, 4), (std::array{0, 255, 0, 255}));   // nearer green stays
  EXPECT_EQ(pixel(image, w, 12, 4), (std::array{255, 0, 0, 255}));  // clamped 1.0 <= cleared 1.0
}

TEST_F(OffscreenPipelines, WgslErrorsNameTheModule) {
  // The function returns a scalar where a vec4 is declared. The bad return is on the third line of
  // the source, which is the line number looked for below.
  auto broken = create_shader_module(*gfx, "@fragment\nfn fs_main() -> @location(0) vec4<f32> {\n  return 1.0;\n}\n",
                                     "zem test broken");
  ASSERT_FALSE(broken);
  const std::string text = broken.error().to_string();
  EXPECT_TRUE(text.starts_with("shader zem test broken: ")) << text;
  EXPECT_NE(text.find("wgsl:3:"), std::string::npos) << text;  // points at the offending line
}

// The description is taken by value, so the cull mode set here does not reach the caller's copy.
void OffscreenPipelines::check_triangle(PipelineDesc desc, VkShaderModule fragment) {
  desc.cull_mode = VK_CULL_MODE_BACK_BIT;  // the triangle is counter-clockwise on screen: kept
  auto made = create_graphics_pipeline(gfx->device(), desc, fragment);
  ASSERT_TRUE(made) << made.error().to_string();
  // Clip coordinate c lands at pixel (c + 1) * 32, so the apex at y = -0.5 is at row 16: row 12
  // lies above it and row 22 below.
  const std::uint32_t w = 64, h = 64;
  auto image = render_offscreen(*gfx, w, h, desc.color_format, {{0.0f, 0.0f, 1.0f, 1.0f}}, [&](VkCommandBuffer cmd) {
    gfx->device().fns.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, *made);
    gfx->device().fns.vkCmdDraw(cmd, 3, 1, 0, 0);
  });
  gfx->device().fns.vkDestroyPipeline(gfx->device().handle, *made, nullptr);
  EXPECT_EQ(pixel(image, w, 32, 32), (std::array{255, 0, 0, 255}));
  EXPECT_EQ(pixel(image, w, 2, 2), (std::array{0, 0, 255, 255}));
  // y is not flipped: the apex at clip y = -0.5 is near the top of the image.
  EXPECT_EQ(pixel(image, w, 32, 22), (std::array{255, 0, 0, 255}));
  EXPECT_EQ(pixel(image, w, 32, 12), (std::array{0, 0, 255, 255}));
  EXPECT_EQ(pixel(image, w, 32, 50), (std::array{0, 0, 255, 255}));
  // This pixel settles the orientation. It is red because the triangle is wide near its base; in a
  // flipped image the narrow tip would be down here and the pixel would be blue.
  EXPECT_EQ(pixel(image, w, 18, 46), (std::array{255, 0, 0, 255}));
}

TEST_F(OffscreenPipelines, SampledTextureHoldsTheUploadedPixels) {
  const DeviceFns& d = gfx->device().fns;
  VkDevice device = gfx->device().handle;
  // An odd width and different sides make swapped dimensions or padded rows show up in the
  // comparison.
  const std::uint32_t w = 5, h = 3;
  std::vector<std::byte> pixels(w * h * 4);
  // Values wrap at 256, so i = 20 gives 267, stored as 11. As 13 shares no factor with 256, the 60
  // bytes are all different.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::byte(i * 13 + 7);
  auto texture = create_texture(*gfx, w, h, pixels, false, "texture-0");
  ASSERT_TRUE(texture) << texture.error().to_string();

  // A sampled image without a sampler is enough, since the shader reads it with textureLoad.
  VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  auto set_info = vk_info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_info.bindingCount = 1;
  set_info.pBindings = &binding;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  ASSERT_EQ(d.vkCreateDescriptorSetLayout(device, &set_info, nullptr, &set_layout), VK_SUCCESS);
  const VkDescriptorPoolSize wanted[] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
                                         {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1}};
  // The pool is made from the list this returns, with its own length, and not from wanted.
  // Acceleration structures belong to an optional extension, so whether that entry may be used
  // depends on the device's features.
  auto sizes = descriptor_pool_sizes(gfx->features(), wanted);
  auto pool_info = vk_info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pool_info.pPoolSizes = sizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  ASSERT_EQ(d.vkCreateDescriptorPool(device, &pool_info, nullptr, &pool), VK_SUCCESS);
  auto alloc = vk_info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  alloc.descriptorPool = pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  ASSERT_EQ(d.vkAllocateDescriptorSets(device, &alloc, &set), VK_SUCCESS);
  // The sampler is null because this descriptor type ignores it. The layout has to be the one the
  // texture is in when the draw reads it.
  VkDescriptorImageInfo image_info{VK_NULL_HANDLE, texture->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  auto write = vk_info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  write.pImageInfo = &image_info;
  // The set is written before it is bound; changing it after recording would invalidate the
  // command buffer.
  d.vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

  PipelineDesc desc = base_desc();
  // The position input holds pixel centres such as (2.5, 1.5). Converting to integers drops the
  // fraction, so pixel (2, 1) loads texel (2, 1) and the image comes out as an exact copy.
  desc.vertex_module = wgsl(R"(
@group(0) @binding(0) var tex: texture_2d<f32>;

@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let corner = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4<f32>(corner * 2.0 - 1.0, 0.0, 1.0);
}

@fragment
fn fs_main(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
  return textureLoad(tex, vec2<i32>(position.xy), 0);
}
)",
                            "zem test texture");
  VkShaderModule fragment = desc.vertex_module;
  desc.layout = pipeline_layout(std::span(&set_layout, 1));
  desc.color_format = VK_FORMAT_R8G8B8A8_UNORM;
  auto made = create_graphics_pipeline(gfx->device(), desc, fragment);
  ASSERT_TRUE(made) << made.error().to_string();
  // The target is cleared to zero and has the texture's size, so a pixel the draw missed would
  // differ from the upload.
  auto image = render_offscreen(*gfx, w, h, desc.color_format, {}, [&](VkCommandBuffer cmd) {
    d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, *made);
    d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, desc.layout, 0, 1, &set, 0, nullptr);
    d.vkCmdDraw(cmd, 3, 1, 0, 0);
  });
  EXPECT_EQ(image, pixels);

  d.vkDestroyPipeline(device, *made, nullptr);
  // Destroying the pool frees the set allocated from it, so the set needs no call of its own.
  d.vkDestroyDescriptorPool(device, pool, nullptr);
  d.vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
  destroy_image(*texture, *gfx);
}

TEST_F(OffscreenPipelines, ReleasingAMaterialShaderEntryDestroysEverythingOnce) {
  auto [desc, fragment] = triangle();
  MaterialShaderEntry entry;
  auto opaque = create_graphics_pipeline(gfx->device(), desc, fragment);
  desc.blend = BlendMode::Alpha;
  auto blended = create_graphics_pipeline(gfx->device(), desc, fragment);
  ASSERT_TRUE(opaque && blended);
  // The pair holds the opaque pipeline first and the blended one second, under the colour format
  // both were built for.
  entry.mesh_pipelines[VK_FORMAT_R8G8B8A8_UNORM] = {*opaque, *blended};
  entry.instanced_pipelines[VK_FORMAT_R8G8B8A8_UNORM] = {VK_NULL_HANDLE, VK_NULL_HANDLE};  // failed builds
  auto grass = create_graphics_pipeline(gfx->device(), desc, fragment);
  ASSERT_TRUE(grass);
  entry.grass_pipelines[VK_FORMAT_R8G8B8A8_UNORM] = *grass;
  // wgsl also puts the module on the fixture's list, from which it must be removed, or TearDown
  // would destroy it a second time.
  entry.module = wgsl(testing::kTriangleWgsl, "zem test material");
  modules.pop_back();  // the entry owns this one now
  release_material_shader(entry, *gfx);
  // The handles are removed as well as destroyed. That is what makes the second release below
  // harmless.
  EXPECT_TRUE(entry.mesh_pipelines.empty() && entry.instanced_pipelines.empty() && entry.grass_pipelines.empty());
  EXPECT_FALSE(entry.module.has_value());
  release_material_shader(entry, *gfx);  // again: nothing left to do
}

// Pipelines built on threads of their own, all at once through the device's
// one pipeline cache, draw exactly what the same descriptions built on this
// thread draw. The entry names come from strings gone before the builds run.
TEST_F(OffscreenPipelines, PipelinesBuiltOnThreadsDrawAsTheSameBuiltHere) {
  auto [base, fragment] = triangle();
  struct Case {
    const char* name;
    BlendMode blend;
    VkCullModeFlags cull;
  };
  const Case cases[] = {{"opaque", BlendMode::Opaque, VK_CULL_MODE_NONE},
                        {"alpha", BlendMode::Alpha, VK_CULL_MODE_NONE},
                        {"premultiplied", BlendMode::Premultiplied, VK_CULL_MODE_BACK_BIT},
                        {"culled", BlendMode::Opaque, VK_CULL_MODE_FRONT_BIT}};
  std::vector<PipelineDesc> descs;
  std::vector<PendingPipeline> pending;
  for (const Case& c : cases) {
    PipelineDesc desc = base;
    desc.blend = c.blend;
    desc.cull_mode = c.cull;
    // Stored while the entry names still point at literals. After the next lines desc points at
    // strings that end with this round of the loop, so a copy taken later could not be used for
    // the comparison build.
    descs.push_back(desc);
    std::string vertex = desc.vertex_entry, fragment_entry = desc.fragment_entry;
    desc.vertex_entry = vertex.c_str();
    desc.fragment_entry = fragment_entry.c_str();
    pending.push_back(PendingPipeline::start(gfx->device(), desc, fragment));
    // Overwritten with the same length, so the characters change in the same buffer. A build that
    // kept the pointers would then look for an entry point made of question marks instead of
    // finding the old name by luck.
    vertex.assign(vertex.size(), '?');
    fragment_entry.assign(fragment_entry.size(), '?');
  }
  const std::uint32_t w = 32, h = 32;
  // Both pipelines go through the same function with the same clear colour, so a difference
  // between the images can come just from the pipelines.
  auto draw_with = [&](VkPipeline p) {
    return render_offscreen(*gfx, w, h, base.color_format, {{0.0f, 0.0f, 1.0f, 0.5f}}, [&](VkCommandBuffer cmd) {
      gfx->device().fns.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
      gfx->device().fns.vkCmdDraw(cmd, 3, 1, 0, 0);
    });
  };
  for (std::size_t i = 0; i < descs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(pending[i].pending());
    // take waits for the build if it is still running and hands the pipeline to the caller, who
    // then destroys it. Afterwards the object holds nothing pending.
    auto threaded = pending[i].take();
    ASSERT_TRUE(threaded) << threaded.error().to_string();
    EXPECT_FALSE(pending[i].pending());
    auto here = create_graphics_pipeline(gfx->device(), descs[i], fragment);
    ASSERT_TRUE(here) << here.error().to_string();
    const auto expected = draw_with(*here);
    EXPECT_EQ(draw_with(*threaded), expected);
    // The triangle is there, or culled away, as the description says.
    EXPECT_EQ(pixel(expected, w, 16, 16)[2] == 255, cases[i].cull == VK_CULL_MODE_FRONT_BIT);
    gfx->device().fns.vkDestroyPipeline(gfx->device().handle, *threaded, nullptr);
    gfx->device().fns.vkDestroyPipeline(gfx->device().handle, *here, nullptr);
  }
}

// A build that fails or throws on its thread hands its error to the one that
// takes it; taking twice says nothing is being built.
TEST(PendingPipeline, ABuildsFailureReachesWhoTakesIt) {
  struct Case {
    const char* name;
    // Stands in for the real build, so failure and exception can be tested without a device.
    std::function<zem::Result<VkPipeline>()> build;
    const char* message;
  };
  const Case cases[] = {
      {"failed", [] { return zem::Result<VkPipeline>(zem::fail("creating pipeline: the driver ran out")); },
       "creating pipeline: the driver ran out"},
      {"threw", []() -> zem::Result<VkPipeline> { throw std::runtime_error("no room for the shader"); },
       "building a pipeline: no room for the shader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exception leaving a thread's function would end the program, so the thrown case also
    // shows that it is caught there and turned into an error with a prefix of its own.
    PendingPipeline pending = PendingPipeline::start(c.build);
    ASSERT_TRUE(pending.pending());
    auto taken = pending.take();
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().to_string(), c.message);
    EXPECT_FALSE(pending.pending());
    // The first take emptied the object, so the second gets an error at once and not the old
    // result again.
    auto again = pending.take();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "no pipeline is being built");
  }
  // Dropped untaken, a build is waited for rather than left running.
  std::atomic<bool> ran{false};
  {
    // The build writes to ran through a reference, so ran is declared outside the block and
    // outlives the thread.
    PendingPipeline dropped = PendingPipeline::start([&]() -> zem::Result<VkPipeline> {
      // The pause makes it likely that the block ends while the build is still running. Without a
      // wait in the destructor, ran would then still be false at the check below.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ran = true;
      return zem::fail("unused");
    });
  }
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zem_graphics
