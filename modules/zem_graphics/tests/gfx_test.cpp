// Gfx, buffers, images and uploads on the software device without a display.
#include <gtest/gtest.h>

#include <numeric>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Declares a scope object: what is allocated on this thread while it lives is not reported by
// LeakSanitizer. In a build without AddressSanitizer the macro is empty.
#define ZEM_EXPECTED_LEAKS_HERE __lsan::ScopedDisabler expected_leaks
#else
#define ZEM_EXPECTED_LEAKS_HERE
#endif

#include "zem_graphics/driver_warmup.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/swapchain.hpp"
#include "zem_graphics/testing/gpu_fixture.hpp"

namespace zem_graphics {
namespace {

using namespace resources;
using testing::HeadlessGpu;

// Copies the bytes out, so they stay usable after the buffer they were mapped from has been
// destroyed.
std::vector<std::byte> bytes_of(std::span<const std::byte> s) { return {s.begin(), s.end()}; }

// Copies a buffer into a fresh Readback buffer and returns its bytes.
std::vector<std::byte> read_back(const Gfx& gfx, const GpuBuffer& source, std::uint64_t size) {
  auto target = create_buffer(gfx, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::Readback, "read back", false);
  EXPECT_TRUE(target);
  // The source needs the TRANSFER_SRC usage for this copy. The mapped bytes are read right after
  // the call returns, so this relies on submit_once not returning before the GPU has finished.
  auto done = submit_once(gfx, [&](VkCommandBuffer cmd) {
    VkBufferCopy copy{0, 0, size};
    gfx.device().fns.vkCmdCopyBuffer(cmd, source.buffer, target->buffer, 1, &copy);
  });
  EXPECT_TRUE(done) << done.error().to_string();
  // The mapping may be longer than the requested size, so only the first `size` bytes are taken,
  // and they are copied before the target is destroyed.
  auto out = bytes_of(mapped_bytes(*target).first(size));
  destroy_buffer(*target, gfx);
  return out;
}

TEST_F(HeadlessGpu, ReportsTheDeviceWithoutWindowSystemSupport) {
  const GfxOptions asked = testing::test_gfx_options(std::getenv("ZEM_TEST_DEVICE"));
  // The name is checked only for a required device; a device that is merely preferred may be
  // missing, and then another one is used.
  if (!asked.device.empty() && asked.device_required) {
    EXPECT_NE(gfx->device_name().find(asked.device), std::string::npos) << gfx->device_name();
  }
  EXPECT_GE(gfx->api_version(), VK_API_VERSION_1_3);
  EXPECT_FALSE(gfx->surface_functions().has_value());
  EXPECT_FALSE(gfx->swapchain_functions().has_value());
  EXPECT_TRUE(gfx->depth_format().has_value());
  EXPECT_TRUE(gfx->features().separate_depth_stencil_layouts);
  // These are the three results that choose_msaa_samples is tested to give.
  EXPECT_TRUE(gfx->msaa_samples() == 4 || gfx->msaa_samples() == 2 || gfx->msaa_samples() == 1);
  EXPECT_FALSE(log.lines(spdlog::level::info, "GPU: " + gfx->device_name()).empty());

  // Without acceleration structures every ray-tracing path falls back, and
  // descriptor pools leave their entries out.
  if (!gfx->features().ray_tracing_pipeline) {
    // Without the pipeline the handle size and recursion depth are 0, but the alignments are 1, so
    // rounding up to an alignment still works without a division by zero.
    EXPECT_EQ(gfx->ray_tracing_limits().shader_group_handle_size, 0u);
    EXPECT_EQ(gfx->ray_tracing_limits().shader_group_handle_alignment, 1u);
    EXPECT_EQ(gfx->ray_tracing_limits().shader_group_base_alignment, 1u);
    EXPECT_EQ(gfx->ray_tracing_limits().max_ray_recursion_depth, 0u);
  }
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8},
                                        {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 2},
                                        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4}};
  auto kept = descriptor_pool_sizes(gfx->features(), sizes);
  if (gfx->features().acceleration_structures()) {
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_NE(gfx->device().fns.vkCreateAccelerationStructureKHR, nullptr);
  } else {
    // Two of the three entries remain and the sampler moves up to position 1, which shows that the
    // entry in the middle was the one removed.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].type, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
    EXPECT_EQ(gfx->ray_tracing_limits().accel_scratch_alignment, 1u);
    EXPECT_EQ(gfx->device().fns.vkCreateAccelerationStructureKHR, nullptr);
  }

  // The null display and window are enough here: without a display the call is answered with an
  // error of its own. The swapchain call below likewise reports the missing surface support, even
  // though the surface it gets is null.
  auto surface = swapchain::create_surface(*gfx, XlibDisplay{nullptr}, XlibWindow{0});
  ASSERT_FALSE(surface);
  EXPECT_EQ(surface.error().to_string(), "Gfx was created without a display");
  auto chain = swapchain::create_swapchain(*gfx, VK_NULL_HANDLE, 320, 240, true, false);
  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error().to_string(), "Gfx has no surface support");
}

TEST_F(HeadlessGpu, BufferSizesHaveAFloorOfFourBytes) {
  // The size is max(asked, 4) and is not rounded to a multiple of four: 0 and 1 become 4, while 5
  // stays 5.
  for (auto [asked, got] : {std::pair{0u, 4u}, {1u, 4u}, {4u, 4u}, {5u, 5u}}) {
    auto b = create_buffer(*gfx, asked, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, MemoryUse::Upload, "sized", false);
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(b->size, got) << asked;
    // The allocation behind a buffer may be larger than the buffer, so only a lower bound can be
    // checked.
    EXPECT_GE(b->allocation->size, got);
    destroy_buffer(*b, *gfx);
  }
}

TEST_F(HeadlessGpu, UploadedBytesReadBackExactly) {
  std::vector<std::uint32_t> words(3001);
  // Each of the 3001 words, 12004 bytes in all, has a different value, so bytes that are missing,
  // shifted or swapped show up in the comparison.
  std::iota(words.begin(), words.end(), 0xA5A50000u);
  // The TRANSFER_SRC usage is there for read_back, which copies out of this buffer.
  auto uploaded = upload_buffer<std::uint32_t>(*gfx, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, words, "indices");
  ASSERT_TRUE(uploaded) << uploaded.error().to_string();
  EXPECT_EQ(uploaded->size, words.size() * 4);
  // Only the destination is left: the staging buffer is gone.
  ASSERT_EQ(live().size(), 1u);
  EXPECT_EQ(live()[0].name, "indices");
  EXPECT_EQ(read_back(*gfx, *uploaded, uploaded->size), bytes_of(std::as_bytes(std::span(words))));
  destroy_buffer(*uploaded, *gfx);

  // Per-frame data through a mapped Upload buffer.
  auto upload = create_buffer(*gfx, 256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MemoryUse::Upload, "frame uniforms", false);
  ASSERT_TRUE(upload);
  std::vector<std::byte> pattern(100);
  // The conversion to a byte keeps the low eight bits: i = 99 gives 99 * 7 + 3 = 696, stored as
  // 184.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = std::byte(i * 7 + 3);
  // 156 + 100 = 256, so the write ends exactly at the end of the buffer, the furthest position
  // that must still be accepted.
  write_buffer(*upload, 156, pattern);
  auto back = read_back(*gfx, *upload, 256);
  EXPECT_EQ(std::vector<std::byte>(back.begin() + 156, back.end()), pattern);
  destroy_buffer(*upload, *gfx);
}

TEST_F(HeadlessGpu, MisusedBuffersStopWithAProgrammingFault) {
  auto device_local = create_buffer(*gfx, 64, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, MemoryUse::DeviceLocal, "mesh", false);
  ASSERT_TRUE(device_local);
  std::byte one[1]{};
  // The inner try checks the message, which EXPECT_THROW cannot do, and then throws again so that
  // the outer macro still sees the panic.
  EXPECT_THROW(
      {
        try {
          write_buffer(*device_local, 0, one);
        } catch (const zem::Panic& p) {
          EXPECT_STREQ(p.what(), "buffer is not host visible");
          throw;
        }
      },
      zem::Panic);
  destroy_buffer(*device_local, *gfx);
  // destroy_buffer clears the caller's handle, and a write to the cleared buffer panics instead of
  // reaching memory that has been given back.
  EXPECT_EQ(device_local->buffer, VK_NULL_HANDLE);
  EXPECT_THROW(write_buffer(*device_local, 0, one), zem::Panic);

  auto upload = create_buffer(*gfx, 16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, MemoryUse::Upload, "small", false);
  ASSERT_TRUE(upload);
  auto alloc_size = upload->allocation->size;
  std::vector<std::byte> before = bytes_of(mapped_bytes(*upload));
  // Measured from the whole allocation and not from the 16 bytes asked for, so the write is too
  // long even when the allocation was rounded up.
  std::vector<std::byte> too_long(alloc_size + 1, std::byte{0xFF});
  EXPECT_THROW(write_buffer(*upload, 0, too_long), zem::Panic);
  // The largest offset plus one byte wraps round to 0, which a plain `offset + length <= size`
  // check would let through.
  EXPECT_THROW(write_buffer(*upload, ~std::uint64_t{0}, one), zem::Panic);  // offset + length overflows
  // A refused write must not have copied a part of its data first.
  EXPECT_EQ(bytes_of(mapped_bytes(*upload)), before);

  // Destroying twice does nothing the second time.
  destroy_buffer(*upload, *gfx);
  destroy_buffer(*upload, *gfx);
  EXPECT_TRUE(live().empty());
  // An empty upload counts as a fault of the caller, unlike create_buffer, which raises a size of
  // 0 to 4 bytes.
  EXPECT_THROW(upload_bytes(*gfx, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, {}, "empty"), zem::Panic);
}

TEST_F(HeadlessGpu, ImagesGetTheViewAspectOfTheirFormat) {
  struct Case {
    VkFormat format;
    VkImageUsageFlags usage;
    VkImageAspectFlags aspect;
  };
  // A combined format needs both aspects, a pure depth format only the depth aspect, and a colour
  // format the colour aspect.
  const Case cases[] = {
      {*gfx->depth_format(), VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
       VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT},
      {VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT},
      {VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT},
  };
  for (const auto& c : cases) {
    auto image = create_image(*gfx, 0, 7, c.format, c.usage, VK_SAMPLE_COUNT_1_BIT, "target");
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->aspect, c.aspect);
    // The record keeps the size as asked, while Vulkan does not allow an extent of 0. Code that
    // needs the real extent must not take it from this field unchecked.
    EXPECT_EQ(image->width, 0u);  // the Vulkan image is 1 wide
    EXPECT_EQ(image->height, 7u);
    EXPECT_NE(image->view, VK_NULL_HANDLE);
    // The first call clears the handles in the record, which makes the second call harmless.
    destroy_image(*image, *gfx);
    destroy_image(*image, *gfx);
    EXPECT_EQ(image->image, VK_NULL_HANDLE);
  }
  EXPECT_EQ(aspect_for_format(VK_FORMAT_D24_UNORM_S8_UINT), VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
  // X8 marks eight unused bits, not a stencil part, so this format has the depth aspect alone.
  EXPECT_EQ(aspect_for_format(VK_FORMAT_X8_D24_UNORM_PACK32), VK_IMAGE_ASPECT_DEPTH_BIT);
  EXPECT_EQ(aspect_for_format(VK_FORMAT_B8G8R8A8_SRGB), VK_IMAGE_ASPECT_COLOR_BIT);
}

TEST_F(HeadlessGpu, TexturesCheckTheirSizeAndLeaveNoStaging) {
  // 2 x 2 pixels of four bytes need 16 bytes, so 15 is one short. The check has to come before
  // anything is created, as the empty list of live allocations shows.
  std::vector<std::byte> fifteen(15);
  EXPECT_THROW(
      {
        try {
          (void)create_texture(*gfx, 2, 2, fifteen, true, "bad");
        } catch (const zem::Panic& p) {
          EXPECT_STREQ(p.what(), "texture data size mismatch");
          throw;
        }
      },
      zem::Panic);
  EXPECT_TRUE(live().empty());  // nothing was created

  std::vector<std::byte> pixels(16);
  // The same bytes are accepted either way; the flag changes only the format, and with it whether
  // sampling converts from sRGB to linear.
  for (bool srgb : {true, false}) {
    auto texture = create_texture(*gfx, 2, 2, pixels, srgb, "texture-0");
    ASSERT_TRUE(texture) << texture.error().to_string();
    EXPECT_EQ(texture->format, srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(live().size(), 1u);  // no staging buffer left behind

    destroy_image(*texture, *gfx);
  }
}

TEST(GfxTestDevice, TheSoftwareDriverUnlessZemTestDeviceSaysOtherwise) {
  struct Case {
    const char* variable;
    std::string device;
    bool required;
  };
  // An unset and an empty variable give the same preference, "any" removes it, and every other
  // value names a device that must be present. So "llvmpipe" written out differs from the default
  // only in being required.
  const Case cases[] = {{nullptr, "llvmpipe", false},
                        {"", "llvmpipe", false},
                        {"any", "", false},
                        {"Radeon", "Radeon", true},
                        {"llvmpipe", "llvmpipe", true}};
  for (const auto& c : cases) {
    const GfxOptions got = testing::test_gfx_options(c.variable);
    EXPECT_EQ(got.device, c.device) << (c.variable ? c.variable : "unset");
    EXPECT_EQ(got.device_required, c.required) << (c.variable ? c.variable : "unset");
  }
}

TEST(GfxTestDevice, ARequiredDeviceThatIsMissingFailsNamingWhatWasFound) {
  auto made = gfx_new(std::nullopt, "zem graphics tests", GfxOptions{"no such GPU", true, {}});
  ASSERT_FALSE(made);
  const std::string text = made.error().to_string();
  // rfind with a start position of 0 can match only at the beginning, so this tests for a prefix;
  // the list of devices that follows depends on the machine.
  EXPECT_EQ(text.rfind("no GPU whose name contains \"no such GPU\" was found (found: ", 0), 0u) << text;
  // Not required, the same name only loses its preference.
  auto fallback = gfx_new(std::nullopt, "zem graphics tests", GfxOptions{"no such GPU", false, {}});
  ASSERT_TRUE(fallback) << fallback.error().to_string();
  // The device that the second call falls back to must be among those the first call listed as
  // found.
  EXPECT_NE(text.find((*fallback)->device_name()), std::string::npos)
      << "the found list names " << (*fallback)->device_name();
}

TEST(GfxValidation, OnlyExactlyOneOrTrueTurnsTheLayerOn) {
  for (const char* value : {"TRUE", "yes", "0"}) {
    // Capturing has to start before gfx_new, since the line that is looked for would be logged
    // during creation.
    testing::LogCapture log({"zem_graphics"});
    // The variable belongs to the whole process, so it is removed straight after gfx_new, before
    // any assertion can leave the test; later tests then do not inherit it.
    setenv("ZEM_VALIDATION", value, 1);
    auto made = gfx_new(std::nullopt, "zem graphics tests");
    unsetenv("ZEM_VALIDATION");
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_FALSE((*made)->validation_enabled()) << value;
    EXPECT_TRUE(log.lines(spdlog::level::info, "Vulkan validation enabled").empty()) << value;
  }
}

TEST(GfxShutdown, AllocatorStillSharedIsLeftAloneAndNeverFreesIntoTheDeadDevice) {
  // The still-shared allocator's memory is left alone on purpose.
  ZEM_EXPECTED_LEAKS_HERE;
  testing::LogCapture log({"zem_graphics"});
  auto made = gfx_new(std::nullopt, "zem graphics tests");
  ASSERT_TRUE(made) << made.error().to_string();
  std::unique_ptr<Gfx> gfx = std::move(*made);
  auto buffer = create_buffer(*gfx, 64, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, MemoryUse::Upload, "gui vertices", false);
  ASSERT_TRUE(buffer);
  // A second owner of the allocator, which keeps it alive past the Gfx. This is what brings on the
  // warning and the detaching when the Gfx is destroyed.
  std::shared_ptr<SharedAllocator> gui_reference = gfx->allocator();
  // Only the VkBuffer is destroyed next, because no child object may outlive the device. Its
  // memory piece stays registered with the allocator, and this copy is used to free it later;
  // destroy_buffer would have given back both.
  GpuAllocation piece = *buffer->allocation;
  gfx->device().fns.vkDestroyBuffer(gfx->device().handle, buffer->buffer, nullptr);
  gfx.reset();
  EXPECT_EQ(log.lines(spdlog::level::warn, "GPU allocator still shared at shutdown; leaking it").size(), 1u);
  {
    // The inner scope ends the lock before the last reference is dropped. The mutex is part of the
    // shared object, and destroying a locked mutex is undefined.
    std::lock_guard lock(gui_reference->mutex);
    EXPECT_TRUE(gui_reference->allocator.detached());
    EXPECT_TRUE(gui_reference->allocator.free(piece));
  }
  gui_reference.reset();  // must not call into the destroyed device
}

// A program loads the driver on a thread of its own while it starts, and
// makes its own device meanwhile: that device keeps working once the
// warm-up, its instance and its hold on the loader are gone.
TEST(DriverWarmup, ADeviceMadeMeanwhileOutlivesTheWarmUp) {
  DriverWarmup started = DriverWarmup::start();
  // Held in an optional so that the warm-up can be ended at a chosen point, while the device is
  // still in use.
  auto warmup = std::make_optional(std::move(started));
  EXPECT_FALSE(started.wait());  // moved from: nothing to wait for
  auto made = testing::test_gfx_new("zem graphics tests");
  ASSERT_TRUE(made) << made.error().to_string();
  const Gfx& gfx = **made;
  // Waiting first makes sure that the warm-up ran to its end and succeeded, so the reset below
  // really releases what it had loaded and the work after it tests the device on its own.
  EXPECT_TRUE(warmup->wait());
  warmup.reset();
  std::vector<std::uint32_t> words(64);
  std::iota(words.begin(), words.end(), 0x5A5A0000u);
  // A full round trip of upload and read-back uses memory, command recording and submission, so a
  // driver function that went away with the warm-up would show here.
  auto uploaded = upload_buffer<std::uint32_t>(gfx, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, words, "words");
  ASSERT_TRUE(uploaded) << uploaded.error().to_string();
  EXPECT_EQ(read_back(gfx, *uploaded, uploaded->size), bytes_of(std::as_bytes(std::span(words))));
  destroy_buffer(*uploaded, gfx);
}

}  // namespace
}  // namespace zem_graphics
