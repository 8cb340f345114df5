// Start-up choices as pure functions, so that they can be checked against any
// set of device properties.
#include <cstring>

#include "zem_base/text.hpp"
#include "zem_graphics/gfx.hpp"

namespace zem_graphics {

// The match is exact and case-sensitive: "TRUE", "yes" and an unset variable all leave validation
// off.
bool validation_requested(const char* value) {
  if (value == nullptr) return false;
  return std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0;
}

// Packed Vulkan versions order by major, then minor, then patch, so an integer comparison is
// enough: 1.2.x is refused and 1.3.0 passes.
zem::Result<void> check_loader_version(std::uint32_t version) {
  if (version < VK_API_VERSION_1_3) {
    return zem::fail("Zem needs Vulkan 1.3, but the installed loader is {}.{}", VK_API_VERSION_MAJOR(version),
                     VK_API_VERSION_MINOR(version));
  }
  return {};
}

std::vector<const char*> display_instance_extensions(const RawDisplay& display) {
  struct Visitor {
    const char* operator()(const XlibDisplay&) const { return "VK_KHR_xlib_surface"; }
    const char* operator()(const XcbDisplay&) const { return "VK_KHR_xcb_surface"; }
    const char* operator()(const WaylandDisplay&) const { return "VK_KHR_wayland_surface"; }
  };
  return {"VK_KHR_surface", std::visit(Visitor{}, display)};
}

namespace {
int type_score(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return 3;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return 2;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return 1;
    default:
      return 0;
  }
}
}  // namespace

// Drops GPUs below Vulkan 1.3, without a graphics queue family or, with a display, without the
// swapchain extension, then takes the highest score. A preferred name adds 4, more than the top
// type score of 3, so a named integrated GPU (2 + 4 = 6) beats a discrete one (3). Ties keep the
// earlier GPU. The name is a wish here: a caller that insists on it must check the winner.
std::optional<GpuChoice> choose_gpu(std::span<const GpuInfo> gpus, bool with_display, std::string_view preferred) {
  std::optional<GpuChoice> choice;
  int best = -1;
  for (std::size_t i = 0; i < gpus.size(); ++i) {
    const GpuInfo& gpu = gpus[i];
    if (gpu.api_version < VK_API_VERSION_1_3) continue;
    if (with_display) {
      bool swapchain = false;
      for (const auto& e : gpu.extensions) swapchain = swapchain || e == VK_KHR_SWAPCHAIN_EXTENSION_NAME;
      if (!swapchain) continue;
    }
    std::optional<std::uint32_t> family;
    for (std::uint32_t f = 0; f < gpu.queue_families.size(); ++f) {
      if (gpu.queue_families[f] & VK_QUEUE_GRAPHICS_BIT) {
        family = f;
        break;
      }
    }
    if (!family) continue;
    int score = type_score(gpu.type);
    // Above every device type.
    if (!preferred.empty() && gpu.name.find(preferred) != std::string::npos) score += 4;
    if (!choice || score > best) {
      choice = GpuChoice{i, *family};
      best = score;
    }
  }
  return choice;
}

// Ray pipelines and ray queries are decided apart. Each needs its extensions and also the matching
// feature bits, as a listed extension alone does not promise the feature.
RayTracingDecision decide_ray_tracing(const RayTracingSupport& s) {
  RayTracingDecision d;
  d.pipeline = s.acceleration_structure_ext && s.ray_tracing_pipeline_ext && s.deferred_host_operations_ext &&
               s.acceleration_structure && s.buffer_device_address && s.ray_tracing_pipeline;
  // The acceleration-structure extension itself requires deferred host
  // operations, so ray queries need that extension as well.
  d.query = s.acceleration_structure_ext && s.ray_query_ext && s.deferred_host_operations_ext &&
            s.acceleration_structure && s.buffer_device_address && s.ray_query && s.descriptor_binding_partially_bound;
  return d;
}

std::vector<const char*> device_extensions(bool with_display, bool portability_subset, RayTracingDecision rt) {
  std::vector<const char*> out;
  if (with_display) out.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (portability_subset) out.push_back("VK_KHR_portability_subset");
  // Both ray-tracing paths need these two, so they are added once for either.
  if (rt.pipeline || rt.query) {
    out.push_back(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
    out.push_back(VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);
  }
  if (rt.pipeline) out.push_back(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
  if (rt.query) out.push_back(VK_KHR_RAY_QUERY_EXTENSION_NAME);
  return out;
}

// The count must work for colour and depth alike, since they are rendered together. Colour 1, 2, 4
// with depth 1, 2 gives 2. Counts above 4 are never chosen.
std::uint32_t choose_msaa_samples(VkSampleCountFlags color_counts, VkSampleCountFlags depth_counts) {
  VkSampleCountFlags both = color_counts & depth_counts;
  if (both & VK_SAMPLE_COUNT_4_BIT) return 4;
  if (both & VK_SAMPLE_COUNT_2_BIT) return 2;
  return 1;
}

// The first match wins, so the list order is the preference; nullopt means none of the three works
// as an optimally tiled depth-stencil attachment.
std::optional<VkFormat> pick_depth_format(const std::function<VkFormatFeatureFlags(VkFormat)>& optimal_features) {
  for (VkFormat f : {VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D16_UNORM_S8_UINT}) {
    if (optimal_features(f) & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return f;
  }
  return std::nullopt;
}

// A field without a terminating NUL gives an empty name rather than a read past its end.
std::string decode_device_name(std::span<const char> field) {
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\0') return zem::text::lossy_utf8(std::string_view(field.data(), i));
  }
  return {};
}

bool has_extension(std::span<const VkExtensionProperties> extensions, std::string_view name) {
  for (const auto& e : extensions) {
    // strnlen bounds the read at the array size, and a name that fills the array without a NUL
    // never matches.
    std::size_t len = strnlen(e.extensionName, VK_MAX_EXTENSION_NAME_SIZE);
    if (len < VK_MAX_EXTENSION_NAME_SIZE && std::string_view(e.extensionName, len) == name) return true;
  }
  return false;
}

}  // namespace zem_graphics
