// Screenshot mode: the game stepped by fixed frames and drawn once into an
// image of its own on a Gfx without a display, then saved as a file.
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "runner_render.hpp"
#include "zem_core/time.hpp"
#include "zem_engine/runner.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_render/vulkan.hpp"
#include "zem_scene/transform.hpp"

namespace zem_engine::runner {

namespace {

using zem_graphics::Gfx;
using zem_graphics::resources::GpuBuffer;
using zem_graphics::resources::GpuImage;
using zem_render::vulkan::VulkanRenderer;

constexpr VkFormat kScreenshotFormat = VK_FORMAT_R8G8B8A8_SRGB;

// Owners that release their GPU object on every path, in reverse order of
// creation (image, renderer, then the Gfx itself).
struct RendererOwner {
  const Gfx* gfx = nullptr;
  std::unique_ptr<VulkanRenderer> renderer;
  ~RendererOwner() {
    if (renderer) zem_render::vulkan::renderer_destroy(*renderer, *gfx);
  }
};
struct ImageOwner {
  const Gfx* gfx = nullptr;
  GpuImage image{};
  bool made = false;
  ~ImageOwner() { release(); }
  void release() {
    if (made) zem_graphics::resources::destroy_image(image, *gfx);
    made = false;
  }
};
struct BufferOwner {
  const Gfx* gfx = nullptr;
  GpuBuffer buffer;
  ~BufferOwner() { zem_graphics::resources::destroy_buffer(buffer, *gfx); }
};

zem::Result<void> copy_image_to_buffer(const Gfx& gfx, const GpuImage& image, VkImageLayout layout,
                                       const GpuBuffer& buffer) {
  return zem_graphics::resources::submit_once(gfx, [&](VkCommandBuffer cmd) {
    zem_graphics::image_barrier(gfx, cmd, image.image, VK_IMAGE_ASPECT_COLOR_BIT, layout,
                                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                VK_ACCESS_TRANSFER_READ_BIT);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {image.width, image.height, 1};
    gfx.device.fns.vkCmdCopyImageToBuffer(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.buffer, 1,
                                          &copy);
    zem_graphics::image_barrier(gfx, cmd, image.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                layout, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                                VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_READ_BIT);
  });
}

zem::Result<std::vector<unsigned char>> readback_image(const GpuImage& image, const Gfx& gfx, VkImageLayout layout) {
  const std::uint64_t bytes = std::uint64_t{image.width} * image.height * 4;
  auto buffer = zem_graphics::resources::create_buffer(gfx, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                                       zem_graphics::resources::MemoryUse::Readback, "readback", false);
  if (!buffer) return zem::fail(std::move(buffer.error()));
  BufferOwner owner{&gfx, *buffer};
  if (auto copied = copy_image_to_buffer(gfx, image, layout, owner.buffer); !copied) {
    return zem::fail(std::move(copied.error()));
  }
  auto mapped = zem_graphics::resources::mapped_bytes(owner.buffer);
  if (mapped.data() == nullptr) return zem::fail("readback buffer not mapped");
  const auto* first = reinterpret_cast<const unsigned char*>(mapped.data());
  return std::vector<unsigned char>(first, first + bytes);
}

zem::Result<void> capture_frame(const Gfx& gfx, VulkanRenderer& renderer, const zem_ecs::World& world,
                                const zem_render::draw::RenderView& view,
                                const zem_render::vulkan::OverlayDrawData* overlay, const GpuImage& target) {
  zem::Result<void> recorded;
  auto submitted = zem_graphics::resources::submit_once(gfx, [&](VkCommandBuffer cmd) {
    zem_graphics::image_barrier(gfx, cmd, target.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    const zem_render::vulkan::ViewTarget view_target{target.image, target.view, target.width, target.height,
                                                     target.format};
    recorded = detail::record_game_frame(renderer, gfx, cmd, view_target, view, world, overlay, 0);
  });
  if (!recorded) return recorded;
  return submitted;
}

std::uint32_t max_image_dimension(const Gfx& gfx) {
  VkPhysicalDeviceProperties properties{};
  gfx.instance.fns.vkGetPhysicalDeviceProperties(gfx.physical_device, &properties);
  return properties.limits.maxImageDimension2D;
}

}  // namespace

zem::Result<void> check_screenshot_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension) {
  if (width == 0 || height == 0) {
    return zem::fail("screenshot size {}x{} has a zero side", width, height);
  }
  if (width > max_dimension || height > max_dimension) {
    return zem::fail("screenshot size {}x{} is larger than this GPU's image limit of {} pixels a side", width, height,
                     max_dimension);
  }
  // 32-bit sides can't overflow 64 bits at 4 bytes a pixel, but the size
  // must also fit this process's memory sizes.
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) {
    return zem::fail("screenshot size {}x{} needs more memory than this process can address", width, height);
  }
  return {};
}

zem::Result<void> run_screenshot(zem_resource::Project project, const ScreenshotRequest& request) {
  const std::uint32_t w = request.width;
  const std::uint32_t h = request.height;
  if (auto valid = check_screenshot_size(w, h, std::numeric_limits<std::uint32_t>::max()); !valid) return valid;

  auto built = build_game_world(project);
  if (!built) return zem::fail(std::move(built.error()));
  std::unique_ptr<zem_core::App> app = std::move(*built);
  zem_scene::propagate_transforms(app->world);
  detail::insert_ui_screen(app->world, static_cast<float>(w), static_cast<float>(h), 1.0f);
  for (std::uint32_t i = 0; i < request.frames; ++i) zem_core::app_tick(*app, kScreenshotFrameTime);

  auto made = zem_graphics::gfx_new(std::nullopt, project.config.project.title);
  if (!made) return zem::fail(std::move(made.error()));
  std::unique_ptr<Gfx> gfx = std::move(*made);
  if (auto valid = check_screenshot_size(w, h, max_image_dimension(*gfx)); !valid) return valid;

  RendererOwner renderer{gfx.get(), nullptr};
  auto renderer_made = zem_render::vulkan::renderer_new(*gfx);
  if (!renderer_made) return zem::fail(std::move(renderer_made.error()));
  renderer.renderer = std::move(*renderer_made);
  const std::optional<zem_render::vulkan::OverlayDrawData> overlay = detail::interface_overlay(app->world);
  const zem_render::vulkan::OverlayDrawData* overlay_data = overlay ? &*overlay : nullptr;
  detail::prepare_game_frame(*renderer.renderer, *gfx, app->world, overlay_data);

  ImageOwner target{gfx.get()};
  auto image = zem_graphics::resources::create_image(
      *gfx, w, h, kScreenshotFormat, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
      VK_SAMPLE_COUNT_1_BIT, "screenshot");
  if (!image) return zem::fail(std::move(image.error()));
  target.image = std::move(*image);
  target.made = true;

  const float aspect = static_cast<float>(w) / static_cast<float>(std::max(h, 1u));
  const zem_render::draw::RenderView view = game_view(app->world, aspect);
  if (auto captured = capture_frame(*gfx, *renderer.renderer, app->world, view, overlay_data, target.image);
      !captured) {
    return captured;
  }
  auto pixels = readback_image(target.image, *gfx, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  if (!pixels) return zem::fail(std::move(pixels.error()));

  target.release();
  zem_render::vulkan::renderer_destroy(*renderer.renderer, *gfx);
  renderer.renderer.reset();
  stop_game_activity(app->world);

  return save_screenshot(request.output, w, h, *pixels);
}

}  // namespace zem_engine::runner
