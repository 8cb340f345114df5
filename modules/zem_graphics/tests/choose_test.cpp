// Start-up and swapchain choices over faked device properties.
#include <gtest/gtest.h>

#include <limits>

#include "zem_graphics/gfx.hpp"
#include "zem_graphics/swapchain.hpp"

namespace zem_graphics {
namespace {

constexpr std::uint32_t k12 = VK_API_VERSION_1_2;
constexpr std::uint32_t k13 = VK_API_VERSION_1_3;
constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT;
constexpr VkQueueFlags C = VK_QUEUE_COMPUTE_BIT;
constexpr VkQueueFlags T = VK_QUEUE_TRANSFER_BIT;
// The default extension list of gpu(); kNone below stands for a device that cannot present to a
// window.
const std::vector<std::string> kSwap = {"VK_KHR_swapchain"};
const std::vector<std::string> kNone = {};

// Builds a device that passes every filter unless the caller says otherwise: it has the swapchain
// extension and one family that does everything. A position in `families` is the queue family
// index that choose_gpu reports.
GpuInfo gpu(std::uint32_t api, VkPhysicalDeviceType type, std::vector<std::string> exts = kSwap,
            std::vector<VkQueueFlags> families = {G | C | T}) {
  return GpuInfo{api, type, std::move(exts), std::move(families), {}};
}

TEST(GpuChoice, PicksByTypeVersionSwapchainAndGraphicsFamily) {
  constexpr auto D = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  constexpr auto I = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  constexpr auto V = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
  constexpr auto CPU = VK_PHYSICAL_DEVICE_TYPE_CPU;
  struct Case {
    const char* what;
    std::vector<GpuInfo> gpus;
    bool display;
    // The index of the GPU in the list, then the index of its queue family; nullopt when no device
    // qualifies.
    std::optional<std::pair<std::size_t, std::uint32_t>> expected;
  };
  // Version, swapchain and graphics family act as filters before the type is ranked. So {1.2
  // discrete, 1.3 integrated} gives index 1, although discrete ranks higher. Among equals the
  // earlier entry wins, and the families {C, T, G | C} give family 2, the first one with the
  // graphics bit.
  const Case cases[] = {
      {"nothing to choose", {}, false, std::nullopt},
      {"discrete beats integrated", {gpu(k13, I), gpu(k13, D)}, true, std::pair{1u, 0u}},
      {"integrated beats virtual and CPU", {gpu(k13, CPU), gpu(k13, V), gpu(k13, I)}, true, std::pair{2u, 0u}},
      {"virtual beats CPU", {gpu(k13, CPU), gpu(k13, V)}, true, std::pair{1u, 0u}},
      {"two discrete: the first enumerated", {gpu(k13, D), gpu(k13, D)}, true, std::pair{0u, 0u}},
      {"a 1.2 discrete loses to a 1.3 integrated", {gpu(k12, D), gpu(k13, I)}, true, std::pair{1u, 0u}},
      {"only 1.2 devices", {gpu(k12, D)}, false, std::nullopt},
      {"with a display, no swapchain extension is never chosen",
       {gpu(k13, D, kNone), gpu(k13, CPU)},
       true,
       std::pair{1u, 0u}},
      {"without a display it may be", {gpu(k13, D, kNone), gpu(k13, CPU)}, false, std::pair{0u, 0u}},
      {"only family 2 has graphics", {gpu(k13, D, kSwap, {C, T, G | C})}, true, std::pair{0u, 2u}},
      {"first graphics family wins", {gpu(k13, D, kSwap, {T, G, G | C})}, true, std::pair{0u, 1u}},
      {"no graphics family is skipped", {gpu(k13, D, kSwap, {C | T}), gpu(k13, CPU)}, true, std::pair{1u, 0u}},
  };
  for (const auto& c : cases) {
    auto got = choose_gpu(c.gpus, c.display);
    // Presence is compared first and ends the test on a mismatch, so `expected` can be
    // dereferenced below whenever `got` holds a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->index, c.expected->first) << c.what;
      EXPECT_EQ(got->queue_family, c.expected->second) << c.what;
    }
  }
}

TEST(GpuChoice, ANamedGpuWinsOverBetterTypesWhenPresent) {
  constexpr auto D = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  constexpr auto CPU = VK_PHYSICAL_DEVICE_TYPE_CPU;
  // Takes the device by value and returns the changed copy, so the result of gpu() can be named
  // inside an initializer list.
  auto named = [](GpuInfo info, std::string name) {
    info.name = std::move(name);
    return info;
  };
  const std::vector<GpuInfo> gpus = {named(gpu(k13, D), "AMD Radeon RX 7600"),
                                     named(gpu(k13, CPU), "llvmpipe (LLVM 15.0.6, 256 bits)"),
                                     named(gpu(k12, CPU), "SwiftShader Device")};
  struct Case {
    const char* preferred;
    std::size_t expected;
  };
  // The preference is matched as a part of the name: "llvmpipe" finds index 1 from its first word.
  // "Intel" matches nothing, so the ranking by type decides and gives 0. "SwiftShader" matches
  // index 2, but the version filter has already removed that device, so the answer is again 0.
  for (auto [preferred, expected] :
       {Case{"", 0}, Case{"llvmpipe", 1}, Case{"Radeon", 0}, Case{"Intel", 0}, Case{"SwiftShader", 0}}) {
    auto got = choose_gpu(gpus, false, preferred);
    ASSERT_TRUE(got) << preferred;
    EXPECT_EQ(got->index, expected) << preferred << " (a 1.2 device stays out even when named)";
  }
  // With a display, a named GPU without swapchains is still passed over.
  std::vector<GpuInfo> no_swapchain = {named(gpu(k13, D), "discrete"), named(gpu(k13, CPU, kNone), "llvmpipe")};
  // The preferred name matches index 1, which lacks the swapchain extension while a display is
  // asked for, so the choice goes to index 0.
  EXPECT_EQ(choose_gpu(no_swapchain, true, "llvmpipe")->index, 0u);
}

TEST(RayTracingDecision, NeedsEveryExtensionAndFeature) {
  // The baseline with every flag set. The rows below each remove one flag from it, apart from the
  // row that starts with nothing.
  RayTracingSupport all{true, true, true, true, true, true, true, true, true};
  struct Case {
    const char* what;
    RayTracingSupport support;
    bool pipeline, query;
  };
  // Takes a pointer to member and clears that one flag in a copy of `all`, so a changed answer can
  // only come from the flag that the row names.
  auto without = [&](bool RayTracingSupport::*field) {
    RayTracingSupport s = all;
    s.*field = false;
    return s;
  };
  // The rows fall into three groups. Losing acceleration structures, deferred host operations or
  // buffer device addresses ends both paths. Losing the pipeline extension ends only the pipeline
  // path. Losing the ray query extension, the rayQuery feature or partially bound descriptors ends
  // only the query path.
  const Case cases[] = {
      {"everything", all, true, true},
      {"nothing (lavapipe)", RayTracingSupport{}, false, false},
      {"no partially bound descriptors", without(&RayTracingSupport::descriptor_binding_partially_bound), true, false},
      {"no deferred host operations", without(&RayTracingSupport::deferred_host_operations_ext), false, false},
      {"no ray query extension", without(&RayTracingSupport::ray_query_ext), true, false},
      {"no rayQuery feature", without(&RayTracingSupport::ray_query), true, false},
      {"no pipeline extension", without(&RayTracingSupport::ray_tracing_pipeline_ext), false, true},
      {"no buffer device address", without(&RayTracingSupport::buffer_device_address), false, false},
      {"no acceleration structures", without(&RayTracingSupport::acceleration_structure_ext), false, false},
  };
  for (const auto& c : cases) {
    auto d = decide_ray_tracing(c.support);
    EXPECT_EQ(d.pipeline, c.pipeline) << c.what;
    EXPECT_EQ(d.query, c.query) << c.what;
  }
}

TEST(DescriptorPoolSizes, AccelerationStructureEntriesOnlyWithEitherRayTracingPath) {
  // The acceleration structure type appears twice, with other types between, so the test sees that
  // every such entry is dropped, not just the first, and that the rest keep their order.
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8},
                                        {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 2},
                                        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4},
                                        {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1}};
  struct Case {
    bool pipeline, query;
  };
  for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    GfxFeatures features;
    features.ray_tracing_pipeline = c.pipeline;
    features.ray_query = c.query;
    std::vector<VkDescriptorType> kept;
    // Only the types are collected; the descriptor counts are not compared here.
    for (const auto& s : descriptor_pool_sizes(features, sizes)) kept.push_back(s.type);
    // Either path alone is enough to keep the entries, because both ray-tracing pipelines and ray
    // queries read acceleration structures from descriptors.
    const bool with = c.pipeline || c.query;
    const std::vector<VkDescriptorType> want =
        with ? std::vector{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR,
                           VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR}
             : std::vector{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER};
    EXPECT_EQ(kept, want) << "pipeline " << c.pipeline << ", query " << c.query;
  }
}

TEST(DeviceExtensions, AccelerationStructuresComeWithDeferredHostOperations) {
  using V = std::vector<std::string>;
  // Copies the C strings into std::string, so that the comparison is by text; comparing const
  // char* would compare addresses.
  auto names = [](std::vector<const char*> v) { return V(v.begin(), v.end()); };
  // The first argument brings in the swapchain extension and the second the portability subset.
  // The braces hold the pipeline and query decisions: either one adds acceleration structures
  // together with deferred host operations, which that extension depends on, and then its own
  // extension. Vectors are compared, so the order counts too.
  EXPECT_EQ(names(device_extensions(false, false, {})), V{});
  EXPECT_EQ(names(device_extensions(true, true, {})), (V{"VK_KHR_swapchain", "VK_KHR_portability_subset"}));
  EXPECT_EQ(names(device_extensions(true, false, {true, false})),
            (V{"VK_KHR_swapchain", "VK_KHR_acceleration_structure", "VK_KHR_deferred_host_operations",
               "VK_KHR_ray_tracing_pipeline"}));
  EXPECT_EQ(names(device_extensions(false, false, {false, true})),
            (V{"VK_KHR_acceleration_structure", "VK_KHR_deferred_host_operations", "VK_KHR_ray_query"}));
}

TEST(StartupChoices, SampleCountsDepthFormatValidationAndLoaderVersion) {
  constexpr VkSampleCountFlags s1 = VK_SAMPLE_COUNT_1_BIT, s2 = VK_SAMPLE_COUNT_2_BIT, s4 = VK_SAMPLE_COUNT_4_BIT,
                               s8 = VK_SAMPLE_COUNT_8_BIT;
  // A count must be in both masks. The first call has 1, 2 and 4 in common and gives 4; the third
  // has only 1 and 2 in common and gives 2.
  EXPECT_EQ(choose_msaa_samples(s1 | s2 | s4 | s8, s1 | s2 | s4), 4u);
  EXPECT_EQ(choose_msaa_samples(s1 | s2 | s4 | s8, s1), 1u);
  EXPECT_EQ(choose_msaa_samples(s1 | s2, s1 | s2 | s4), 2u);
  // Both masks hold 8, yet the answer is 1: 8 is not a candidate, and neither 4 nor 2 is
  // available.
  EXPECT_EQ(choose_msaa_samples(s1 | s8, s1 | s8), 1u);

  // Makes a fake format query in which one format can be a depth-stencil attachment. The others
  // return a different, non-zero feature, so a check for "any feature at all" would pick wrongly
  // and fail the test.
  auto only = [](VkFormat good) {
    return [good](VkFormat f) -> VkFormatFeatureFlags {
      return f == good ? VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    };
  };
  EXPECT_EQ(pick_depth_format(only(VK_FORMAT_D24_UNORM_S8_UINT)), VK_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(pick_depth_format(only(VK_FORMAT_D16_UNORM_S8_UINT)), VK_FORMAT_D16_UNORM_S8_UINT);
  // When every format supports everything, the result shows the first preference.
  EXPECT_EQ(pick_depth_format([](VkFormat) -> VkFormatFeatureFlags { return ~0u; }), VK_FORMAT_D32_SFLOAT_S8_UINT);
  // D32_SFLOAT can serve as a depth attachment but has no stencil part, so it is not accepted even
  // as the only choice.
  EXPECT_EQ(pick_depth_format(only(VK_FORMAT_D32_SFLOAT)), std::nullopt);

  EXPECT_TRUE(validation_requested("1"));
  EXPECT_TRUE(validation_requested("true"));
  // The comparison is exact: letter case matters, and a blank before or after the value is not
  // trimmed.
  for (const char* no : {"TRUE", "yes", "0", "", " 1", "true "}) EXPECT_FALSE(validation_requested(no)) << no;
  // A null pointer is what getenv returns for a variable that is not set.
  EXPECT_FALSE(validation_requested(nullptr));

  auto old = check_loader_version(VK_API_VERSION_1_0);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().to_string(), "Zem needs Vulkan 1.3, but the installed loader is 1.0");
  // The patch number 198 is left out of the message, which gives only major and minor. Version
  // 1.3.0, checked next, is the lowest that passes.
  EXPECT_EQ(check_loader_version(VK_MAKE_API_VERSION(0, 1, 2, 198)).error().to_string(),
            "Zem needs Vulkan 1.3, but the installed loader is 1.2");
  EXPECT_TRUE(check_loader_version(VK_MAKE_API_VERSION(0, 1, 3, 0)));
}

TEST(StartupChoices, DeviceNameAndExtensionLookup) {
  char name[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE] = "llvmpipe (LLVM 15.0.6, 256 bits)";
  EXPECT_EQ(decode_device_name(name), "llvmpipe (LLVM 15.0.6, 256 bits)");
  // 0xFF never occurs in UTF-8, and 0xC3 starts a two-byte sequence that the NUL cuts short. Each
  // becomes U+FFFD, the bytes EF BF BD, and the 'z' behind the NUL is not read.
  char broken[8] = {'G', 'P', 'U', '\xff', 'x', '\xc3', '\0', 'z'};
  EXPECT_EQ(decode_device_name(broken), "GPU\xEF\xBF\xBDx\xEF\xBF\xBD");
  // No NUL within the four bytes: the result is empty, and the end of the array is not passed in
  // search of one.
  char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(decode_device_name(full), "");

  std::vector<VkExtensionProperties> exts(2);
  std::strcpy(exts[0].extensionName, "VK_KHR_swapchain");
  std::memset(exts[1].extensionName, 'A', VK_MAX_EXTENSION_NAME_SIZE);  // no NUL: matches nothing
  EXPECT_TRUE(has_extension(exts, "VK_KHR_swapchain"));
  // A prefix is not a match; the whole name has to be equal.
  EXPECT_FALSE(has_extension(exts, "VK_KHR_swap"));
  // The wanted name consists of exactly the bytes stored in the second entry, and still must not
  // match, because that entry has no terminator inside its array.
  EXPECT_FALSE(has_extension(exts, std::string(VK_MAX_EXTENSION_NAME_SIZE, 'A')));
}

using namespace swapchain;

// Builds surface capabilities with the fields that the choice functions are tested on; the rest
// stay zero. A max_count of 0 is Vulkan's way of saying that the number of images has no upper
// limit.
VkSurfaceCapabilitiesKHR caps(VkExtent2D current, std::uint32_t min_count = 2, std::uint32_t max_count = 0) {
  VkSurfaceCapabilitiesKHR c{};
  c.currentExtent = current;
  c.minImageExtent = {16, 16};
  c.maxImageExtent = {4096, 2048};
  c.minImageCount = min_count;
  c.maxImageCount = max_count;
  return c;
}

TEST(SwapchainChoice, Format) {
  constexpr auto srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  constexpr auto hdr = VK_COLOR_SPACE_HDR10_ST2084_EXT;
  struct Case {
    std::vector<VkSurfaceFormatKHR> formats;
    std::optional<VkFormat> expected;
  };
  // An sRGB format in the sRGB colour space wins, the first listed if there are several, even
  // behind a UNORM one. In the HDR row the sRGB format has the wrong colour space, so nothing
  // matches and the first entry is taken. An empty list gives no format.
  const Case cases[] = {
      {{{VK_FORMAT_R8G8B8A8_SRGB, srgb}, {VK_FORMAT_B8G8R8A8_SRGB, srgb}}, VK_FORMAT_R8G8B8A8_SRGB},
      {{{VK_FORMAT_B8G8R8A8_UNORM, srgb}}, VK_FORMAT_B8G8R8A8_UNORM},
      {{{VK_FORMAT_B8G8R8A8_UNORM, srgb}, {VK_FORMAT_B8G8R8A8_SRGB, srgb}}, VK_FORMAT_B8G8R8A8_SRGB},
      {{{VK_FORMAT_A2B10G10R10_UNORM_PACK32, hdr}, {VK_FORMAT_B8G8R8A8_SRGB, hdr}}, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = choose_surface_format(c.formats);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->format, *c.expected);
    }
  }
}

TEST(SwapchainChoice, ExtentPresentModeImageCountAndAlpha) {
  // In currentExtent Vulkan uses this value, 0xFFFFFFFF, to say that the swapchain decides the
  // size of the surface.
  constexpr std::uint32_t kAny = std::numeric_limits<std::uint32_t>::max();
  auto extent = [](VkExtent2D e) { return std::pair{e.width, e.height}; };
  // A size fixed by the surface wins over the wanted 320 x 240. Only when the surface leaves it
  // open is the wanted size used, clamped to the limits in caps(): 8000 x 1 becomes 4096 x 16.
  EXPECT_EQ(extent(choose_extent(caps({800, 600}), 320, 240)), std::pair(800u, 600u));
  EXPECT_EQ(extent(choose_extent(caps({kAny, kAny}), 320, 240)), std::pair(320u, 240u));
  EXPECT_EQ(extent(choose_extent(caps({kAny, kAny}), 8000, 1)), std::pair(4096u, 16u));
  // A zero extent is passed through and not raised to the minimum of 16, so a caller can tell that
  // the surface has no area at the moment.
  EXPECT_EQ(extent(choose_extent(caps({0, 0}), 320, 240)), std::pair(0u, 0u));

  using M = std::vector<VkPresentModeKHR>;
  constexpr auto fifo = VK_PRESENT_MODE_FIFO_KHR, mailbox = VK_PRESENT_MODE_MAILBOX_KHR,
                 immediate = VK_PRESENT_MODE_IMMEDIATE_KHR;
  // With true, FIFO is taken although mailbox is offered. With false the order is mailbox,
  // immediate, FIFO. FIFO is returned even when the list lacks it, because Vulkan requires every
  // surface that can be presented to to support it.
  EXPECT_EQ(choose_present_mode(M{fifo, mailbox}, true), fifo);
  EXPECT_EQ(choose_present_mode(M{fifo, immediate, mailbox}, false), mailbox);
  EXPECT_EQ(choose_present_mode(M{fifo, immediate}, false), immediate);
  EXPECT_EQ(choose_present_mode(M{VK_PRESENT_MODE_FIFO_RELAXED_KHR}, false), fifo);
  EXPECT_EQ(choose_present_mode(M{}, false), fifo);

  // One image more than the minimum, limited by the maximum: 2 + 1 = 3 is cut to 2, stays 3 when
  // the maximum is 0, and 3 + 1 = 4 is within 8.
  EXPECT_EQ(choose_image_count(caps({1, 1}, 2, 2)), 2u);
  EXPECT_EQ(choose_image_count(caps({1, 1}, 2, 0)), 3u);
  EXPECT_EQ(choose_image_count(caps({1, 1}, 3, 8)), 4u);

  constexpr auto opaque = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, pre = VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
                 post = VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, inherit = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  // With true, pre-multiplied comes before post-multiplied, and post-multiplied before inherit;
  // opaque remains when it is the only mode. With false opaque comes first, then inherit ahead of
  // pre-multiplied. An empty mask gives opaque.
  EXPECT_EQ(choose_composite_alpha(opaque, true), opaque);
  EXPECT_EQ(choose_composite_alpha(opaque | pre | post, true), pre);
  EXPECT_EQ(choose_composite_alpha(opaque | post | inherit, true), post);
  EXPECT_EQ(choose_composite_alpha(opaque | pre | inherit, false), opaque);
  EXPECT_EQ(choose_composite_alpha(pre | inherit, false), inherit);
  EXPECT_EQ(choose_composite_alpha(0, false), opaque);
}

}  // namespace
}  // namespace zem_graphics
