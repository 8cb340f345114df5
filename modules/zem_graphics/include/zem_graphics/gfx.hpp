// Gfx: the process's one Vulkan device object. It opens the Vulkan loader at
// run time, creates the instance (with the Khronos validation layer when
// ZEM_VALIDATION asks for it), chooses a GPU and its queue family, creates the
// device, the shared GPU memory allocator and a command pool, and records the
// optional capabilities it obtained. Surfaces and swapchains belong to each
// window's owner (zem_graphics/swapchain.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_graphics/allocator.hpp"
#include "zem_graphics/vk.hpp"

namespace zem_graphics {

// Raw display handles as the window library reports them.
struct XlibDisplay {
  void* display = nullptr;
};
struct XcbDisplay {
  void* connection = nullptr;
};
struct WaylandDisplay {
  void* display = nullptr;
};
using RawDisplay = std::variant<XlibDisplay, XcbDisplay, WaylandDisplay>;

// Raw window handles, matching the display kinds above.
struct XlibWindow {
  unsigned long window = 0;
};
struct XcbWindow {
  std::uint32_t window = 0;
};
struct WaylandWindow {
  void* surface = nullptr;
};
using RawWindow = std::variant<XlibWindow, XcbWindow, WaylandWindow>;

// The loader library with its entry points.
struct Loader {
  void* library = nullptr;
  PFN_vkGetInstanceProcAddr get_instance_proc_addr = nullptr;
  PFN_vkEnumerateInstanceVersion enumerate_instance_version = nullptr;  // absent on 1.0 loaders
  GlobalFns fns;
};

struct DebugMessenger {
  DebugUtilsFns fns;
  VkDebugUtilsMessengerEXT handle = VK_NULL_HANDLE;
};

// Surface functions plus the creation call of the display's platform.
struct SurfaceFunctions {
  SurfaceFns fns;
  PFN_vkVoidFunction create_surface = nullptr;
  RawDisplay display;
};

// Optional device features the engine turned on where the GPU offers them.
struct GfxFeatures {
  bool fill_mode_non_solid = false;  // wireframe polygons
  bool geometry_shader = false;
  bool depth_clamp = false;
  bool separate_depth_stencil_layouts = false;  // depth-only layouts of depth-stencil images
  bool ray_tracing_pipeline = false;
  bool ray_query = false;

  // Acceleration structures exist on the device (either ray-tracing path).
  bool acceleration_structures() const { return ray_tracing_pipeline || ray_query; }
};

// The device's ray-tracing limits; meaningful only with acceleration structures.
struct RayTracingLimits {
  std::uint64_t accel_scratch_alignment = 1;
  std::uint32_t shader_group_handle_size = 0;
  std::uint32_t shader_group_handle_alignment = 1;
  std::uint32_t shader_group_base_alignment = 1;
  std::uint32_t max_ray_recursion_depth = 0;
};

// What a pipeline cache file is good for: the device it was written by, down
// to the driver's build.
struct PipelineCacheKey {
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t driver_version = 0;
  std::array<std::uint8_t, VK_UUID_SIZE> uuid{};
  bool operator==(const PipelineCacheKey&) const = default;
};

// How start took the pipeline cache file.
enum class PipelineCacheStart : std::uint8_t {
  None,     // no cache file asked for, or the device made no cache
  Fresh,    // no file yet: an empty cache
  Loaded,   // the file's pipelines were taken
  Ignored,  // the file was damaged or another device's: an empty cache
};

// The file's bytes for a cache's data: a header with the key, the data's
// size and its hash, then the data.
std::vector<std::uint8_t> encode_pipeline_cache(const PipelineCacheKey& key, std::span<const std::uint8_t> data);
// The cache data of a file's bytes, or why they do not fit this device
// ("truncated", "written by another device or driver", ...).
zem::Result<std::vector<std::uint8_t>> decode_pipeline_cache(const PipelineCacheKey& key,
                                                             std::span<const std::uint8_t> bytes);

// Everything is set by gfx_new and released by shutdown; the rest of the
// engine only reads it.
class Gfx {
public:
  Gfx() = default;
  ~Gfx();  // shutdown
  Gfx(const Gfx&) = delete;
  Gfx& operator=(const Gfx&) = delete;

  // The instance handle with its functions.
  const Instance& instance() const { return instance_; }
  // Validation messages reach the log (asked for and the layer installed).
  bool validation_enabled() const { return debug_messenger_.has_value(); }
  // Surface functions; present exactly with a display.
  const std::optional<SurfaceFunctions>& surface_functions() const { return surface_functions_; }
  // The chosen GPU.
  VkPhysicalDevice physical_device() const { return physical_device_; }
  // The device handle with its functions.
  const Device& device() const { return device_; }
  // The family of the one graphics queue.
  std::uint32_t queue_family_index() const { return queue_family_index_; }
  // The one graphics queue; every submission goes there.
  VkQueue queue() const { return queue_; }
  // Swapchain functions; present exactly with a display.
  const std::optional<SwapchainFns>& swapchain_functions() const { return swapchain_functions_; }
  // The pool of short-lived command buffers.
  VkCommandPool command_pool() const { return command_pool_; }
  // The GPU memory allocator, shared with the resources made from it.
  const std::shared_ptr<SharedAllocator>& allocator() const { return allocator_; }
  // The GPU's name as the driver reports it.
  const std::string& device_name() const { return device_name_; }
  // The GPU's Vulkan version (VK_MAKE_API_VERSION).
  std::uint32_t api_version() const { return api_version_; }
  // The first combined depth-stencil attachment format, if any.
  std::optional<VkFormat> depth_format() const { return depth_format_; }
  // 4, 2 or 1: the sample count framebuffers support for colour and depth.
  std::uint32_t msaa_samples() const { return msaa_samples_; }
  // Nanoseconds per timestamp tick; 0 without graphics timestamps.
  float timestamp_period() const { return timestamp_period_; }
  // The optional features turned on.
  const GfxFeatures& features() const { return features_; }
  // The ray-tracing limits.
  const RayTracingLimits& ray_tracing_limits() const { return ray_tracing_limits_; }
  // How the pipeline cache file was taken at start.
  PipelineCacheStart pipeline_cache_start() const { return pipeline_cache_start_; }

  // Writes the pipeline cache to its file now (atomically); shutdown does it
  // too. Nothing to do without a cache file.
  zem::Result<void> save_pipeline_cache() const;

  // Releases everything in reverse order of creation; runs on destruction.
  void shutdown();

private:
  friend struct GfxBuilder;  // gfx_new's steps

  Loader loader_;
  Instance instance_;
  std::optional<DebugMessenger> debug_messenger_;
  std::optional<SurfaceFunctions> surface_functions_;
  VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
  Device device_;
  std::uint32_t queue_family_index_ = 0;
  VkQueue queue_ = VK_NULL_HANDLE;
  std::optional<SwapchainFns> swapchain_functions_;
  VkCommandPool command_pool_ = VK_NULL_HANDLE;
  std::shared_ptr<SharedAllocator> allocator_;
  std::string device_name_;
  std::uint32_t api_version_ = 0;
  std::optional<VkFormat> depth_format_;
  std::uint32_t msaa_samples_ = 1;
  float timestamp_period_ = 0.0f;
  GfxFeatures features_;
  RayTracingLimits ray_tracing_limits_;
  std::optional<std::filesystem::path> pipeline_cache_file_;
  PipelineCacheKey pipeline_cache_key_;
  PipelineCacheStart pipeline_cache_start_ = PipelineCacheStart::None;
};

// Which GPU to take when the machine has several.
struct GfxOptions {
  // A part of the GPU's name; a GPU whose name contains it wins over better
  // device types. Empty: the best device type (see choose_gpu).
  std::string device;
  // With a device name: fail when no GPU's name contains it.
  bool device_required = false;
  // The file the pipeline cache is read from at start and written back to;
  // none keeps pipelines only in memory. A damaged or foreign file is ignored.
  std::optional<std::filesystem::path> pipeline_cache_file;
};

// Creates the Gfx for a window system's display, or for off-screen work with
// no display (which then makes no surfaces or swapchains).
zem::Result<std::unique_ptr<Gfx>> gfx_new(std::optional<RawDisplay> display, std::string_view application_name,
                                          const GfxOptions& options = {});

// Records one image memory barrier (mip 0, layer 0, no queue transfer).
void image_barrier(const Gfx& gfx, VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect,
                   VkImageLayout old_layout, VkImageLayout new_layout, VkPipelineStageFlags src_stage,
                   VkAccessFlags src_access, VkPipelineStageFlags dst_stage, VkAccessFlags dst_access);

// Descriptor pool sizes without acceleration-structure entries when the device
// has no acceleration structures (such a pool would be invalid there); pass
// gfx.features().
std::vector<VkDescriptorPoolSize> descriptor_pool_sizes(const GfxFeatures& features,
                                                        std::span<const VkDescriptorPoolSize> sizes);

// ---- Choices made at start-up, as pure functions over plain records ----

// ZEM_VALIDATION holds exactly "1" or "true".
bool validation_requested(const char* value);

// The loader's version must be at least 1.3.0.
zem::Result<void> check_loader_version(std::uint32_t version);

// The instance extensions a display kind needs.
std::vector<const char*> display_instance_extensions(const RawDisplay& display);

// What start-up knows about one GPU when choosing.
struct GpuInfo {
  std::uint32_t api_version = 0;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  std::vector<std::string> extensions;
  std::vector<VkQueueFlags> queue_families;
  std::string name;
};
struct GpuChoice {
  std::size_t index = 0;
  std::uint32_t queue_family = 0;
};
// Best device type (discrete, integrated, virtual, then the rest); the first
// enumerated wins a tie. With a display, only GPUs that can make swapchains.
// A GPU whose name contains `preferred` (when not empty) wins over the rest.
std::optional<GpuChoice> choose_gpu(std::span<const GpuInfo> gpus, bool with_display, std::string_view preferred = {});

struct RayTracingSupport {
  bool acceleration_structure_ext = false;
  bool ray_tracing_pipeline_ext = false;
  bool deferred_host_operations_ext = false;
  bool ray_query_ext = false;
  bool acceleration_structure = false;
  bool buffer_device_address = false;
  bool ray_tracing_pipeline = false;
  bool ray_query = false;
  bool descriptor_binding_partially_bound = false;
};
struct RayTracingDecision {
  bool pipeline = false;
  bool query = false;
};
RayTracingDecision decide_ray_tracing(const RayTracingSupport& support);

// Device extensions, in order. Every extension comes with those it requires.
std::vector<const char*> device_extensions(bool with_display, bool portability_subset, RayTracingDecision rt);

// 4, 2 or 1 from the colour and depth sample counts of framebuffers.
std::uint32_t choose_msaa_samples(VkSampleCountFlags color_counts, VkSampleCountFlags depth_counts);

// The first combined depth-stencil format usable as an attachment.
std::optional<VkFormat> pick_depth_format(const std::function<VkFormatFeatureFlags(VkFormat)>& optimal_features);

// The GPU's name field up to its first NUL, invalid UTF-8 replaced; empty when
// the field holds no NUL.
std::string decode_device_name(std::span<const char> field);

// True when the name is among the extension records (exact match).
bool has_extension(std::span<const VkExtensionProperties> extensions, std::string_view name);

}  // namespace zem_graphics
