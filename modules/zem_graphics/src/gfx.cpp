/*
 * Brings up Vulkan in a fixed order and tears it down in reverse. gfx_new runs GfxBuilder::make,
 * whose steps fill one Gfx: loader, instance, debug messenger, surface functions, GPU, device,
 * allocator, command pool and pipeline cache. Steps use the handles and function pointers stored
 * by earlier ones, so their order matters. When a step fails, the half-built Gfx is destroyed, so
 * shutdown must cope with members that were never set. The pipeline cache is read from a file at
 * start and written back at shutdown, under a header that ties it to one device and driver.
 */
#include "zem_graphics/gfx.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "vk_enumerate.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_base/siphash.hpp"
#include "zem_base/text.hpp"

namespace zem_graphics {
namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

std::shared_ptr<spdlog::logger> logger() { return zem::log::target("zem_graphics"); }

// Runs on whichever thread made the Vulkan call that caused the message. Returning VK_FALSE lets
// that call go on; VK_TRUE would abort it. The text may be absent or not valid UTF-8, so it is
// replaced or converted before it is logged.
VKAPI_ATTR VkBool32 VKAPI_CALL vulkan_debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                     VkDebugUtilsMessageTypeFlagsEXT /*types*/,
                                                     const VkDebugUtilsMessengerCallbackDataEXT* data, void* /*user*/) {
  std::string text = data && data->pMessage ? zem::text::lossy_utf8(data->pMessage) : "<no message>";
  auto log = logger();
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    log->error("vulkan: {}", text);
  } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    log->warn("vulkan: {}", text);
  } else {
    log->debug("vulkan: {}", text);
  }
  return VK_FALSE;
}

// Opening the loader at run time lets a machine without Vulkan get a readable error instead of
// failing at program start. If a later lookup fails, the library handle stays in loader and
// Gfx::shutdown closes it.
zem::Result<void> open_loader(Loader& loader) {
  // Clears any older error, so that the dlerror calls below speak of this attempt.
  dlerror();
  loader.library = dlopen("libvulkan.so.1", RTLD_LAZY | RTLD_LOCAL);
  auto not_found = [](const char* reason) {
    return zem::fail("Vulkan was not found ({}). Install your GPU driver's Vulkan support (or MoltenVK on macOS).",
                     reason ? reason : "unknown reason");
  };
  if (!loader.library) return not_found(dlerror());
  loader.get_instance_proc_addr =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader.library, "vkGetInstanceProcAddr"));
  if (!loader.get_instance_proc_addr) return not_found(dlerror());
// Functions that exist before an instance are looked up with a null instance. The macro hides a
// return: the first missing name ends open_loader.
#define ZEM_LOAD(name)                                                                                  \
  loader.fns.name = reinterpret_cast<PFN_##name>(loader.get_instance_proc_addr(VK_NULL_HANDLE, #name)); \
  if (!loader.fns.name) return not_found("the loader lacks " #name);
  ZEM_VK_GLOBAL_FUNCTIONS(ZEM_LOAD)
#undef ZEM_LOAD
  loader.enumerate_instance_version = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
      loader.get_instance_proc_addr(VK_NULL_HANDLE, "vkEnumerateInstanceVersion"));
  return {};
}

// What the device offers of the optional features: the ray-tracing paths,
// separate depth and stencil layouts, the portability subset.
struct DeviceSupport {
  // Settles which ray-tracing extensions and features create_device turns on.
  RayTracingDecision rt;
  VkBool32 separate_depth_stencil_layouts = VK_FALSE;
  bool portability_subset = false;
};

}  // namespace

namespace {

// The pipeline cache file: "ZEMPIPE1", the key (vendor, device, driver
// version, cache UUID), the data's size and SipHash, then the data.
constexpr std::array<char, 8> kCacheMagic = {'Z', 'E', 'M', 'P', 'I', 'P', 'E', '1'};
// 8 bytes of magic, 12 for three 32-bit ids, 16 for the UUID and 16 for the 64-bit size and hash
// make 52. The sum and the field order must match the puts in encode_pipeline_cache and the takes
// in decode_pipeline_cache.
constexpr std::size_t kCacheHeaderSize = 8 + 3 * 4 + VK_UUID_SIZE + 2 * 8;

std::uint64_t cache_data_hash(std::span<const std::uint8_t> data) {
  zem::SipHasher13 hasher;
  hasher.write(std::as_bytes(data));
  return hasher.finish();
}

// Copies the raw bytes in the machine's own order and returns the next offset. There is no bounds
// check: out must already have room, and T must be trivially copyable.
template <typename T>
std::size_t put(std::vector<std::uint8_t>& out, std::size_t at, const T& value) {
  std::memcpy(out.data() + at, &value, sizeof value);
  return at + sizeof value;
}

// Counterpart of put: reads by memcpy, as the bytes may be unaligned, and moves the span past the
// value. The caller must have checked the length beforehand.
template <typename T>
T take(std::span<const std::uint8_t>& in) {
  T value;
  std::memcpy(&value, in.data(), sizeof value);
  in = in.subspan(sizeof value);
  return value;
}

}  // namespace

// The buffer gets its final size first and is then filled at a running offset; 100 bytes of data
// make a 152-byte result. The last copy is skipped for empty data, whose pointer may be null.
std::vector<std::uint8_t> encode_pipeline_cache(const PipelineCacheKey& key, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(kCacheHeaderSize + data.size());
  std::size_t at = put(out, 0, kCacheMagic);
  at = put(out, at, key.vendor_id);
  at = put(out, at, key.device_id);
  at = put(out, at, key.driver_version);
  at = put(out, at, key.uuid);
  at = put(out, at, std::uint64_t{data.size()});
  at = put(out, at, cache_data_hash(data));
  if (!data.empty()) std::memcpy(out.data() + at, data.data(), data.size());
  return out;
}

// Accepts data for exactly this device, driver version and cache UUID, and returns the driver's
// bytes without our header. The length check must come first, since the takes after it do not
// check bounds. Each refusal has its own text, which open_pipeline_cache logs before it goes on
// with an empty cache.
zem::Result<std::vector<std::uint8_t>> decode_pipeline_cache(const PipelineCacheKey& key,
                                                             std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kCacheHeaderSize) return zem::fail("truncated header ({} bytes)", bytes.size());
  if (!std::equal(kCacheMagic.begin(), kCacheMagic.end(), bytes.begin())) return zem::fail("not a pipeline cache");
  std::span<const std::uint8_t> in = bytes.subspan(kCacheMagic.size());
  PipelineCacheKey file;
  file.vendor_id = take<std::uint32_t>(in);
  file.device_id = take<std::uint32_t>(in);
  file.driver_version = take<std::uint32_t>(in);
  file.uuid = take<std::array<std::uint8_t, VK_UUID_SIZE>>(in);
  const auto size = take<std::uint64_t>(in);
  const auto hash = take<std::uint64_t>(in);
  if (file != key) return zem::fail("written by another device or driver");
  // After the takes, in holds just the payload, so a cut-off or lengthened file shows up here; the
  // hash then catches changed bytes in data of the right length.
  if (size != in.size()) return zem::fail("truncated or padded data ({} bytes, {} recorded)", in.size(), size);
  if (hash != cache_data_hash(in)) return zem::fail("damaged data");
  // The driver's own header must name this device as well.
  VkPipelineCacheHeaderVersionOne header{};
  // The struct is 32 bytes: four 32-bit fields and the 16-byte UUID. Shorter data is refused
  // before the copy, which would otherwise read past its end.
  if (in.size() < sizeof header) return zem::fail("no driver header");
  std::memcpy(&header, in.data(), sizeof header);
  if (header.headerVersion != VK_PIPELINE_CACHE_HEADER_VERSION_ONE || header.vendorID != key.vendor_id ||
      header.deviceID != key.device_id || !std::equal(key.uuid.begin(), key.uuid.end(), header.pipelineCacheUUID)) {
    return zem::fail("the driver's header names another device");
  }
  return std::vector<std::uint8_t>(in.begin(), in.end());
}

namespace {

// The pipeline cache of a new device, from its file when that fits.
void open_pipeline_cache(const std::filesystem::path& file, const PipelineCacheKey& key, Device& device,
                         PipelineCacheStart& start) {
  // start ends as Loaded, Fresh (no file could be opened), Ignored (refused here or by the driver)
  // or None (no cache object). None of these is an error for the caller, since a cache only saves
  // time.
  auto log = logger();
  std::vector<std::uint8_t> data;
  start = PipelineCacheStart::Fresh;
  if (std::ifstream in(file, std::ios::binary); in) {
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto decoded = decode_pipeline_cache(key, bytes)) {
      data = std::move(*decoded);
      start = PipelineCacheStart::Loaded;
    } else {
      log->info("pipeline cache {} ignored: {}", file.string(), decoded.error().to_string());
      start = PipelineCacheStart::Ignored;
    }
  }
  auto info = vk_info<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
  info.initialDataSize = data.size();
  info.pInitialData = data.empty() ? nullptr : data.data();
  VkResult r = device.fns.vkCreatePipelineCache(device.handle, &info, nullptr, &device.pipeline_cache);
  // The driver may still refuse data that passed our checks, so creation is tried once more with
  // no data.
  if (r != VK_SUCCESS && !data.empty()) {
    log->info("pipeline cache {} ignored: the driver refused it", file.string());
    start = PipelineCacheStart::Ignored;
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
    r = device.fns.vkCreatePipelineCache(device.handle, &info, nullptr, &device.pipeline_cache);
  }
  if (r != VK_SUCCESS) {
    // Pipelines are then built without one, as they can be.
    log->warn("no pipeline cache: {}", vk_result_description(r));
    // save_pipeline_cache and shutdown test this handle, so it must be null when there is no
    // cache.
    device.pipeline_cache = VK_NULL_HANDLE;
    start = PipelineCacheStart::None;
  }
}

}  // namespace

// The steps of gfx_new, the one writer of a Gfx besides shutdown.
struct GfxBuilder {
  // Must run right after vkCreateInstance, since later steps call through this table. The first
  // missing name ends the load and leaves the pointers after it unset, which is why shutdown tests
  // vkDestroyInstance before calling it.
  static zem::Result<void> load_instance_functions(Gfx& gfx) {
    auto get = [&](const char* name) { return gfx.loader_.get_instance_proc_addr(gfx.instance_.handle, name); };
#define ZEM_LOAD(name)                                               \
  gfx.instance_.fns.name = reinterpret_cast<PFN_##name>(get(#name)); \
  if (!gfx.instance_.fns.name) return zem::fail("Vulkan instance function {} is missing", #name);
    ZEM_VK_INSTANCE_FUNCTIONS(ZEM_LOAD)
#undef ZEM_LOAD
    return {};
  }

  // The table is built in a local and stored at the end, so surface_functions_ is never half
  // filled. The create function differs by window system and is kept under a generic type, so
  // whoever calls it must cast it to match the display's variant.
  static zem::Result<void> load_surface_functions(Gfx& gfx, const RawDisplay& display) {
    auto get = [&](const char* name) { return gfx.loader_.get_instance_proc_addr(gfx.instance_.handle, name); };
    SurfaceFunctions s;
    s.display = display;
#define ZEM_LOAD(name)                                   \
  s.fns.name = reinterpret_cast<PFN_##name>(get(#name)); \
  if (!s.fns.name) return zem::fail("Vulkan surface function {} is missing", #name);
    ZEM_VK_SURFACE_FUNCTIONS(ZEM_LOAD)
#undef ZEM_LOAD
    struct Creator {
      const char* operator()(const XlibDisplay&) const { return "vkCreateXlibSurfaceKHR"; }
      const char* operator()(const XcbDisplay&) const { return "vkCreateXcbSurfaceKHR"; }
      const char* operator()(const WaylandDisplay&) const { return "vkCreateWaylandSurfaceKHR"; }
    };
    const char* creator = std::visit(Creator{}, display);
    s.create_surface = get(creator);
    if (!s.create_surface) return zem::fail("Vulkan surface function {} is missing", creator);
    gfx.surface_functions_ = std::move(s);
    return {};
  }

  // vkGetDeviceProcAddr gives pointers that skip the loader's dispatch. The ray-tracing and
  // swapchain groups are looked up only when their extensions were enabled; otherwise a null
  // result would fail the whole start. gfx.features_ must therefore already be set by
  // query_device_support.
  static zem::Result<void> load_device_functions(Gfx& gfx, bool with_display) {
    auto get = [&](const char* name) { return gfx.instance_.fns.vkGetDeviceProcAddr(gfx.device_.handle, name); };
    DeviceFns& d = gfx.device_.fns;
#define ZEM_LOAD(name)                               \
  d.name = reinterpret_cast<PFN_##name>(get(#name)); \
  if (!d.name) return zem::fail("Vulkan device function {} is missing", #name);
    ZEM_VK_DEVICE_FUNCTIONS(ZEM_LOAD)
    if (gfx.features_.acceleration_structures()) {
      ZEM_VK_ACCELERATION_STRUCTURE_FUNCTIONS(ZEM_LOAD)
    }
    if (gfx.features_.ray_tracing_pipeline) {
      ZEM_VK_RAY_TRACING_PIPELINE_FUNCTIONS(ZEM_LOAD)
    }
    if (with_display) {
      SwapchainFns s;
#define ZEM_LOAD_SWAPCHAIN(name)                     \
  s.name = reinterpret_cast<PFN_##name>(get(#name)); \
  if (!s.name) return zem::fail("Vulkan device function {} is missing", #name);
      ZEM_VK_SWAPCHAIN_FUNCTIONS(ZEM_LOAD_SWAPCHAIN)
#undef ZEM_LOAD_SWAPCHAIN
      gfx.swapchain_functions_ = s;
    }
#undef ZEM_LOAD
    return {};
  }

  // Properties of every GPU, read far enough to choose among them.
  static zem::Result<std::vector<GpuInfo>> survey_gpus(Gfx& gfx, std::span<const VkPhysicalDevice> devices) {
    const InstanceFns& f = gfx.instance_.fns;
    std::vector<GpuInfo> out;
    // One entry is pushed for each device, even one that is too old, because
    // choose_physical_device uses the same index for both lists.
    for (VkPhysicalDevice pd : devices) {
      GpuInfo info;
      VkPhysicalDeviceProperties props{};
      f.vkGetPhysicalDeviceProperties(pd, &props);
      info.api_version = props.apiVersion;
      info.type = props.deviceType;
      info.name = decode_device_name(props.deviceName);
      // Older GPUs keep empty extension and queue lists; choose_gpu drops them by version before
      // it looks at either.
      if (info.api_version >= VK_API_VERSION_1_3) {
        auto exts = enumerate<VkExtensionProperties>([&](std::uint32_t* n, VkExtensionProperties* p) {
          return f.vkEnumerateDeviceExtensionProperties(pd, nullptr, n, p);
        });
        if (!exts) return zem::fail(std::move(exts));
        for (const auto& e : *exts)
          info.extensions.emplace_back(e.extensionName, strnlen(e.extensionName, VK_MAX_EXTENSION_NAME_SIZE));
        // The first call gets the number of families, the second fills an array of that size.
        std::uint32_t count = 0;
        f.vkGetPhysicalDeviceQueueFamilyProperties(pd, &count, nullptr);
        std::vector<VkQueueFamilyProperties> families(count);
        f.vkGetPhysicalDeviceQueueFamilyProperties(pd, &count, families.data());
        for (const auto& fam : families) info.queue_families.push_back(fam.queueFlags);
      }
      out.push_back(std::move(info));
    }
    return out;
  }

  // The loader, validation when asked for and installed, and the instance
  // with the display's extensions. Returns whether debug messages
  // are available.
  static zem::Result<bool> create_instance(Gfx& gfx, const std::optional<RawDisplay>& display,
                                           std::string_view application_name) {
    auto log = logger();
    // 1-2. Loader and its version.
    if (auto r = open_loader(gfx.loader_); !r) return zem::fail(std::move(r));
    // Vulkan 1.0 loaders lack the version query, so this default stands for them and makes
    // check_loader_version refuse them.
    std::uint32_t loader_version = VK_API_VERSION_1_0;
    if (gfx.loader_.enumerate_instance_version) {
      if (VkResult r = gfx.loader_.enumerate_instance_version(&loader_version); r != VK_SUCCESS) return vk_fail(r);
    }
    if (auto r = check_loader_version(loader_version); !r) return zem::fail(std::move(r));

    // 3. Layers and extensions of the instance.
    const GlobalFns& g = gfx.loader_.fns;
    auto layers = enumerate<VkLayerProperties>(
        [&](std::uint32_t* n, VkLayerProperties* p) { return g.vkEnumerateInstanceLayerProperties(n, p); });
    if (!layers) return zem::fail(std::move(layers));
    auto available = enumerate<VkExtensionProperties>([&](std::uint32_t* n, VkExtensionProperties* p) {
      return g.vkEnumerateInstanceExtensionProperties(nullptr, n, p);
    });
    if (!available) return zem::fail(std::move(available));

    // 4. Validation on request, when installed.
    bool validation = false;
    if (validation_requested(std::getenv("ZEM_VALIDATION"))) {
      for (const auto& l : *layers) {
        // The bounded comparison stops at the fixed array size even if the name fills it.
        if (std::strncmp(l.layerName, kValidationLayer, VK_MAX_EXTENSION_NAME_SIZE) == 0) validation = true;
      }
      if (!validation) log->warn("Vulkan validation layer not installed; continuing without it");
    }

    // 5. Instance extensions.
    std::vector<const char*> extensions;
    if (display) extensions = display_instance_extensions(*display);
    // Debug messages are asked for together with validation; the returned flag tells make whether
    // to create the messenger.
    const bool debug_utils = validation && has_extension(*available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    if (debug_utils) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    // Loaders with this extension hide portability drivers such as MoltenVK unless the extension
    // is enabled and the create flag below is set, so the two go together.
    const bool portability = has_extension(*available, "VK_KHR_portability_enumeration");
    if (portability) extensions.push_back("VK_KHR_portability_enumeration");
    // The device extension VK_KHR_portability_subset depends on this instance extension.
    if (has_extension(*available, VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME)) {
      extensions.push_back(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME);
    }

    // 6. The instance.
    std::string app_name(application_name);
    if (app_name.find('\0') != std::string::npos) app_name.clear();
    auto app = vk_info<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = app_name.c_str();
    app.applicationVersion = 0;
    app.pEngineName = "Zem";
    app.engineVersion = 1;
    app.apiVersion = VK_API_VERSION_1_3;
    auto ici = vk_info<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    ici.flags = portability ? VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR : 0;
    ici.pApplicationInfo = &app;
    ici.enabledLayerCount = validation ? 1 : 0;
    ici.ppEnabledLayerNames = validation ? &kValidationLayer : nullptr;
    ici.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    ici.ppEnabledExtensionNames = extensions.data();
    if (VkResult r = g.vkCreateInstance(&ici, nullptr, &gfx.instance_.handle); r != VK_SUCCESS) {
      // shutdown tests this handle, so it must be null when no instance was created.
      gfx.instance_.handle = VK_NULL_HANDLE;
      return zem::fail(vk_error(r).context("creating Vulkan instance"));
    }
    if (auto r = load_instance_functions(gfx); !r) {
      // Without vkDestroyInstance the instance cannot be released; the program ends anyway.
      return zem::fail(std::move(r));
    }

    return debug_utils;
  }

  // Validation messages go to the log.
  static zem::Result<void> create_debug_messenger(Gfx& gfx) {
    auto log = logger();
    // The messenger is filled in a local and stored in gfx once creation has succeeded, so
    // shutdown finds either nothing or a complete one with its destroy function.
    DebugMessenger m;
    auto get = [&](const char* name) { return gfx.loader_.get_instance_proc_addr(gfx.instance_.handle, name); };
    m.fns.vkCreateDebugUtilsMessengerEXT =
        reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(get("vkCreateDebugUtilsMessengerEXT"));
    m.fns.vkDestroyDebugUtilsMessengerEXT =
        reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(get("vkDestroyDebugUtilsMessengerEXT"));
    if (!m.fns.vkCreateDebugUtilsMessengerEXT || !m.fns.vkDestroyDebugUtilsMessengerEXT) {
      return vk_fail(VK_ERROR_EXTENSION_NOT_PRESENT);
    }
    auto mci = vk_info<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    mci.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    mci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                      VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    mci.pfnUserCallback = vulkan_debug_callback;
    if (VkResult r = m.fns.vkCreateDebugUtilsMessengerEXT(gfx.instance_.handle, &mci, nullptr, &m.handle);
        r != VK_SUCCESS) {
      return vk_fail(r);
    }
    gfx.debug_messenger_ = m;
    log->info("Vulkan validation enabled");
    return {};
  }

  // The GPU (the one named in the options when there is one) and its graphics
  // queue family.
  static zem::Result<void> choose_physical_device(Gfx& gfx, bool with_display, const GfxOptions& options) {
    // 9. GPU and queue family.
    const InstanceFns& f = gfx.instance_.fns;
    auto devices = enumerate<VkPhysicalDevice>([&](std::uint32_t* n, VkPhysicalDevice* p) {
      return f.vkEnumeratePhysicalDevices(gfx.instance_.handle, n, p);
    });
    if (!devices) return zem::fail(std::move(devices));
    auto survey = survey_gpus(gfx, *devices);
    if (!survey) return zem::fail(std::move(survey));
    auto choice = choose_gpu(*survey, with_display, options.device);
    if (!choice) return zem::fail("no GPU with Vulkan 1.3 and graphics support was found");
    // choose_gpu ranks a matching name above every device type, so a winner without the name means
    // that no usable GPU has it. The message lists all surveyed GPUs, also those too old to be
    // chosen. An empty name is found in any string, so it passes.
    if (options.device_required && (*survey)[choice->index].name.find(options.device) == std::string::npos) {
      std::string found;
      for (const auto& gpu : *survey) found += (found.empty() ? "" : ", ") + gpu.name;
      return zem::fail("no GPU whose name contains \"{}\" was found (found: {})", options.device, found);
    }
    gfx.physical_device_ = (*devices)[choice->index];
    gfx.queue_family_index_ = choice->queue_family;
    return {};
  }

  // The device's extensions, features and ray-tracing properties.
  static zem::Result<DeviceSupport> query_device_support(Gfx& gfx) {
    const InstanceFns& f = gfx.instance_.fns;
    VkPhysicalDevice pd = gfx.physical_device_;
    // 11. Extensions and features.
    auto dev_exts = enumerate<VkExtensionProperties>([&](std::uint32_t* n, VkExtensionProperties* p) {
      return f.vkEnumerateDeviceExtensionProperties(pd, nullptr, n, p);
    });
    if (!dev_exts) return zem::fail(std::move(dev_exts));
    RayTracingSupport rts;
    rts.acceleration_structure_ext = has_extension(*dev_exts, VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
    rts.ray_tracing_pipeline_ext = has_extension(*dev_exts, VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
    rts.deferred_host_operations_ext = has_extension(*dev_exts, VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);
    rts.ray_query_ext = has_extension(*dev_exts, VK_KHR_RAY_QUERY_EXTENSION_NAME);

    // Only structures of extensions the GPU offers go into the query chain.
    auto q_accel = vk_info<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
    auto q_rtp = vk_info<VkPhysicalDeviceRayTracingPipelineFeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);
    auto q_rq = vk_info<VkPhysicalDeviceRayQueryFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR);
    auto q_12 = vk_info<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    auto q_features = vk_info<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    // tail points at the pNext of the last struct, so each chain call appends one. With all three
    // ray-tracing extensions the order is features2, 1.2, acceleration structure, ray-tracing
    // pipeline, ray query.
    void** tail = &q_features.pNext;
    auto chain = [&tail](auto& s) {
      *tail = &s;
      tail = &s.pNext;
    };
    chain(q_12);
    if (rts.acceleration_structure_ext) chain(q_accel);
    if (rts.ray_tracing_pipeline_ext) chain(q_rtp);
    if (rts.ray_query_ext) chain(q_rq);
    f.vkGetPhysicalDeviceFeatures2(pd, &q_features);
    // The driver does not write structs left out of the chain. Their extension flag is false as
    // well, so decide_ray_tracing turns those paths off whatever the structs hold.
    rts.acceleration_structure = q_accel.accelerationStructure;
    rts.buffer_device_address = q_12.bufferDeviceAddress;
    rts.ray_tracing_pipeline = q_rtp.rayTracingPipeline;
    rts.ray_query = q_rq.rayQuery;
    rts.descriptor_binding_partially_bound = q_12.descriptorBindingPartiallyBound;
    DeviceSupport support;
    support.rt = decide_ray_tracing(rts);
    const RayTracingDecision& rt = support.rt;
    // Recorded before the device exists, because load_device_functions reads these flags to pick
    // its function groups.
    gfx.features_.ray_tracing_pipeline = rt.pipeline;
    gfx.features_.ray_query = rt.query;
    if (rt.pipeline || rt.query) {
      auto p_accel = vk_info<VkPhysicalDeviceAccelerationStructurePropertiesKHR>(
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR);
      auto p_rtp = vk_info<VkPhysicalDeviceRayTracingPipelinePropertiesKHR>(
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR);
      auto p2 = vk_info<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
      p2.pNext = &p_accel;
      // A device may offer ray queries without ray-tracing pipelines; the pipeline struct must
      // then stay out of the chain, and its fields keep what vk_info gave them.
      if (rts.ray_tracing_pipeline_ext) p_accel.pNext = &p_rtp;
      f.vkGetPhysicalDeviceProperties2(pd, &p2);
      // The lower bound of 1 on the alignments keeps rounding or dividing by them valid even when
      // the device reports 0.
      gfx.ray_tracing_limits_.accel_scratch_alignment =
          std::max<std::uint64_t>(1, p_accel.minAccelerationStructureScratchOffsetAlignment);
      gfx.ray_tracing_limits_.shader_group_handle_size = p_rtp.shaderGroupHandleSize;
      gfx.ray_tracing_limits_.shader_group_handle_alignment =
          std::max<std::uint32_t>(1, p_rtp.shaderGroupHandleAlignment);
      gfx.ray_tracing_limits_.shader_group_base_alignment = std::max<std::uint32_t>(1, p_rtp.shaderGroupBaseAlignment);
      gfx.ray_tracing_limits_.max_ray_recursion_depth = p_rtp.maxRayRecursionDepth;
    }
    support.separate_depth_stencil_layouts = q_12.separateDepthStencilLayouts;
    support.portability_subset = has_extension(*dev_exts, "VK_KHR_portability_subset");
    return support;
  }

  // The device with the features it offers that the engine uses, and its
  // queue.
  static zem::Result<void> create_device(Gfx& gfx, bool with_display, const DeviceSupport& support) {
    const InstanceFns& f = gfx.instance_.fns;
    VkPhysicalDevice pd = gfx.physical_device_;
    const RayTracingDecision& rt = support.rt;
    auto ext_list = device_extensions(with_display, support.portability_subset, rt);

    // Core features are copied from what the GPU reports, since asking for an absent one makes
    // vkCreateDevice fail. Code that needs geometry shaders, depth clamping or non-solid fill must
    // look at gfx.features_ first.
    VkPhysicalDeviceFeatures supported{};
    f.vkGetPhysicalDeviceFeatures(pd, &supported);
    VkPhysicalDeviceFeatures core{};
    core.geometryShader = supported.geometryShader;
    core.depthClamp = supported.depthClamp;
    core.fillModeNonSolid = supported.fillModeNonSolid;
    core.samplerAnisotropy = supported.samplerAnisotropy;
    gfx.features_.geometry_shader = supported.geometryShader;
    gfx.features_.depth_clamp = supported.depthClamp;
    gfx.features_.fill_mode_non_solid = supported.fillModeNonSolid;

    // One Vulkan 1.2 structure carries every 1.2 feature we use: depth-only
    // layouts of combined depth-stencil images, and the buffer addresses and
    // partially bound descriptors of the ray-tracing paths. (The 1.2 structure
    // may not be chained next to the older per-extension structures.)
    auto e13 = vk_info<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    // RenderingScope depends on this feature; Vulkan 1.3, which choose_gpu demands, guarantees it.
    e13.dynamicRendering = VK_TRUE;
    // Required of every 1.3 device: lets a vertex stage write outputs that the
    // fragment stage does not read (material shaders read only the UV).
    e13.maintenance4 = VK_TRUE;
    auto e12 = vk_info<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    e12.separateDepthStencilLayouts = support.separate_depth_stencil_layouts;
    gfx.features_.separate_depth_stencil_layouts = support.separate_depth_stencil_layouts;
    // make passes the same condition on to the allocator: memory allocated with the device-address
    // flag needs this feature enabled.
    e12.bufferDeviceAddress = (rt.pipeline || rt.query) ? VK_TRUE : VK_FALSE;
    e12.descriptorBindingPartiallyBound = rt.query ? VK_TRUE : VK_FALSE;
    auto e_accel = vk_info<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
    e_accel.accelerationStructure = VK_TRUE;
    auto e_rtp = vk_info<VkPhysicalDeviceRayTracingPipelineFeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);
    e_rtp.rayTracingPipeline = VK_TRUE;
    auto e_rq = vk_info<VkPhysicalDeviceRayQueryFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR);
    e_rq.rayQuery = VK_TRUE;
    // The chain starts with 1.3, then 1.2. Ray-tracing structs follow under the same conditions as
    // their entries in ext_list, since a feature must not be enabled without its extension.
    e13.pNext = &e12;
    void** tail = &e12.pNext;
    auto chain = [&tail](auto& s) {
      *tail = &s;
      tail = &s.pNext;
    };
    if (rt.pipeline || rt.query) chain(e_accel);
    if (rt.pipeline) chain(e_rtp);
    if (rt.query) chain(e_rq);

    // 12. The device and its queue.
    const float priority = 1.0f;
    auto qci = vk_info<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qci.queueFamilyIndex = gfx.queue_family_index_;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    auto dci = vk_info<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    dci.pNext = &e13;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = static_cast<std::uint32_t>(ext_list.size());
    dci.ppEnabledExtensionNames = ext_list.data();
    // Core features may be passed through this pointer because the pNext chain holds no
    // VkPhysicalDeviceFeatures2; Vulkan forbids using both.
    dci.pEnabledFeatures = &core;
    if (VkResult r = f.vkCreateDevice(pd, &dci, nullptr, &gfx.device_.handle); r != VK_SUCCESS) {
      gfx.device_.handle = VK_NULL_HANDLE;
      return zem::fail(vk_error(r).context("creating Vulkan device"));
    }
    if (auto r = load_device_functions(gfx, with_display); !r) {
      // The destroy call may be among the missing ones; only release with it.
      if (!gfx.device_.fns.vkDestroyDevice) gfx.device_.handle = VK_NULL_HANDLE;
      return zem::fail(std::move(r));
    }
    const DeviceFns& d = gfx.device_.fns;
    d.vkGetDeviceQueue(gfx.device_.handle, gfx.queue_family_index_, 0, &gfx.queue_);
    return {};
  }

  // The GPU memory allocator and the pool of short-lived command buffers.
  static zem::Result<void> create_allocator_and_pool(Gfx& gfx, bool buffer_device_address) {
    const InstanceFns& f = gfx.instance_.fns;
    const DeviceFns& d = gfx.device_.fns;
    // 13. The GPU memory allocator.
    AllocatorDevice ad{gfx.device_.handle, d.vkAllocateMemory, d.vkFreeMemory, d.vkMapMemory, d.vkUnmapMemory};
    AllocatorSettings as;
    // The allocator picks memory types from these properties, so they must come from the same GPU
    // the device was made on.
    f.vkGetPhysicalDeviceMemoryProperties(gfx.physical_device_, &as.memory_properties);
    as.buffer_device_address = buffer_device_address;
    // Shared ownership means others can keep the allocator alive beyond this Gfx; shutdown
    // detaches it from the device in that case.
    gfx.allocator_ = std::make_shared<SharedAllocator>(ad, as);

    // 14. Command pool for short-lived command buffers.
    auto pci = vk_info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // The transient flag suits buffers that are recorded, run and soon dropped; the reset flag
    // lets one buffer be recorded again without resetting the whole pool.
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = gfx.queue_family_index_;
    if (VkResult r = d.vkCreateCommandPool(gfx.device_.handle, &pci, nullptr, &gfx.command_pool_); r != VK_SUCCESS) {
      gfx.command_pool_ = VK_NULL_HANDLE;
      return vk_fail(r);
    }
    return {};
  }

  static zem::Result<std::unique_ptr<Gfx>> make(std::optional<RawDisplay> display, std::string_view application_name,
                                                const GfxOptions& options) {
    // From here on, an early return destroys gfx, whose destructor calls shutdown and releases
    // what the finished steps created. A new step must therefore store its handles in gfx as it
    // goes.
    auto gfx = std::make_unique<Gfx>();
    auto log = logger();
    const bool with_display = display.has_value();

    auto debug_utils = create_instance(*gfx, display, application_name);
    if (!debug_utils) return zem::fail(std::move(debug_utils));
    if (*debug_utils) {
      if (auto r = create_debug_messenger(*gfx); !r) return zem::fail(std::move(r));
    }

    // 8. Surface functions.
    if (display) {
      if (auto r = load_surface_functions(*gfx, *display); !r) return zem::fail(std::move(r));
    }

    if (auto r = choose_physical_device(*gfx, with_display, options); !r) return zem::fail(std::move(r));
    const InstanceFns& f = gfx->instance_.fns;
    VkPhysicalDevice pd = gfx->physical_device_;

    // 10. Its properties.
    VkPhysicalDeviceProperties props{};
    f.vkGetPhysicalDeviceProperties(pd, &props);
    gfx->device_name_ = decode_device_name(props.deviceName);
    gfx->api_version_ = props.apiVersion;
    log->info("GPU: {} (Vulkan {}.{})", gfx->device_name_, VK_API_VERSION_MAJOR(props.apiVersion),
              VK_API_VERSION_MINOR(props.apiVersion));

    auto support = query_device_support(*gfx);
    if (!support) return zem::fail(std::move(support));
    if (auto r = create_device(*gfx, with_display, *support); !r) return zem::fail(std::move(r));
    const bool addresses = support->rt.pipeline || support->rt.query;
    if (auto r = create_allocator_and_pool(*gfx, addresses); !r) return zem::fail(std::move(r));
    // The key is filled before the file is read, as it decides whether the contents fit. Without a
    // file option this step is skipped, and no pipeline cache is created or saved.
    if (options.pipeline_cache_file) {
      gfx->pipeline_cache_key_ = {props.vendorID, props.deviceID, props.driverVersion, {}};
      std::copy(std::begin(props.pipelineCacheUUID), std::end(props.pipelineCacheUUID),
                gfx->pipeline_cache_key_.uuid.begin());
      gfx->pipeline_cache_file_ = options.pipeline_cache_file;
      open_pipeline_cache(*options.pipeline_cache_file, gfx->pipeline_cache_key_, gfx->device_,
                          gfx->pipeline_cache_start_);
    }

    // 15-17. Depth format, sample count, timestamps.
    gfx->depth_format_ = pick_depth_format([&](VkFormat format) {
      VkFormatProperties fp{};
      f.vkGetPhysicalDeviceFormatProperties(pd, format, &fp);
      return fp.optimalTilingFeatures;
    });
    gfx->msaa_samples_ =
        choose_msaa_samples(props.limits.framebufferColorSampleCounts, props.limits.framebufferDepthSampleCounts);
    // Zero stands for no timestamp support; otherwise this is nanoseconds per tick. With a period
    // of 40, a difference of 1000 ticks is 40,000 ns.
    gfx->timestamp_period_ = props.limits.timestampComputeAndGraphics ? props.limits.timestampPeriod : 0.0f;
    return gfx;
  }
};

zem::Result<std::unique_ptr<Gfx>> gfx_new(std::optional<RawDisplay> display, std::string_view application_name,
                                          const GfxOptions& options) {
  return GfxBuilder::make(std::move(display), application_name, options);
}

// shutdown nulls or resets what it releases, so running it here after an explicit call releases
// nothing twice.
Gfx::~Gfx() { shutdown(); }

// Reports success without doing anything when no cache file was given or no cache object exists.
// Otherwise it fetches the driver's data, puts the key, size and hash in front and writes the
// file, creating its folder first. The cache itself stays usable; shutdown calls this just before
// destroying it.
zem::Result<void> Gfx::save_pipeline_cache() const {
  if (!pipeline_cache_file_ || !device_.pipeline_cache) return {};
  const DeviceFns& d = device_.fns;
  std::vector<std::uint8_t> data;
  for (;;) {
    std::size_t size = 0;
    if (VkResult r = d.vkGetPipelineCacheData(device_.handle, device_.pipeline_cache, &size, nullptr);
        r != VK_SUCCESS) {
      return zem::fail("reading the pipeline cache: {}", vk_result_description(r));
    }
    data.resize(size);
    const VkResult r = d.vkGetPipelineCacheData(device_.handle, device_.pipeline_cache, &size, data.data());
    // Pipelines built meanwhile on another thread can make it grow.
    if (r == VK_INCOMPLETE) continue;
    if (r != VK_SUCCESS) return zem::fail("reading the pipeline cache: {}", vk_result_description(r));
    // The second call may deliver less than the first one announced; cutting to the final size
    // keeps leftover bytes out of the file.
    data.resize(size);
    break;
  }
  std::error_code ec;
  std::filesystem::create_directories(pipeline_cache_file_->parent_path(), ec);
  if (ec) {
    return zem::fail("creating the folder {}: {}", pipeline_cache_file_->parent_path().string(), ec.message());
  }
  const auto bytes = encode_pipeline_cache(pipeline_cache_key_, data);
  if (auto written = zem::fs::write_atomic(*pipeline_cache_file_, bytes); !written) {
    return zem::fail(std::move(written), fmt::format("writing the pipeline cache {}", pipeline_cache_file_->string()));
  }
  return {};
}

// Releases in reverse order of creation, since each object needs its parent alive: pipeline cache
// and command pool, allocator, device, messenger, instance, and the library last, as the function
// pointers lead into it. Handles are tested before use, so a partly built or already shut down Gfx
// is handled too.
void Gfx::shutdown() {
  const DeviceFns& d = device_.fns;
  if (device_.handle) {
    // The GPU must have finished with the pool's command buffers before the pool is destroyed.
    d.vkDeviceWaitIdle(device_.handle);
    if (device_.pipeline_cache) {
      // A cache that cannot be written costs the next start time only.
      if (auto saved = save_pipeline_cache(); !saved) logger()->warn("{}", saved.error().to_string());
      d.vkDestroyPipelineCache(device_.handle, device_.pipeline_cache, nullptr);
      device_.pipeline_cache = VK_NULL_HANDLE;
    }
    if (command_pool_) d.vkDestroyCommandPool(device_.handle, command_pool_, nullptr);
    command_pool_ = VK_NULL_HANDLE;
  }
  // The allocator goes before the device it allocated from.
  if (allocator_) {
    // With one holder left, the reset runs the allocator's destructor at once, which frees its
    // blocks while the device still exists.
    if (allocator_.use_count() == 1) {
      allocator_.reset();
    } else {
      logger()->warn("GPU allocator still shared at shutdown; leaking it");
      {
        // Its remaining holders must never reach the destroyed device.
        std::lock_guard lock(allocator_->mutex);
        allocator_->allocator.detach_device();
      }
      // The lock has ended before this reset: should the other holders let go meanwhile, the reset
      // destroys the mutex along with the allocator. If they stay, their later free calls update
      // the records without making a Vulkan call.
      allocator_.reset();
    }
  }
  if (device_.handle) d.vkDestroyDevice(device_.handle, nullptr);
  device_.handle = VK_NULL_HANDLE;
  if (debug_messenger_ && instance_.handle) {
    debug_messenger_->fns.vkDestroyDebugUtilsMessengerEXT(instance_.handle, debug_messenger_->handle, nullptr);
  }
  debug_messenger_.reset();
  // An instance whose function load failed may lack the destroy pointer; its handle is then just
  // dropped.
  if (instance_.handle && instance_.fns.vkDestroyInstance) instance_.fns.vkDestroyInstance(instance_.handle, nullptr);
  instance_.handle = VK_NULL_HANDLE;
  if (loader_.library) dlclose(loader_.library);
  loader_.library = nullptr;
}

// Does the same as barrier with an ImageBarrier, but for mip level 0 and array layer 0 alone;
// images with more need the other function. With VK_IMAGE_LAYOUT_UNDEFINED as old_layout, the
// former contents may be lost.
void image_barrier(const Gfx& gfx, VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect,
                   VkImageLayout old_layout, VkImageLayout new_layout, VkPipelineStageFlags src_stage,
                   VkAccessFlags src_access, VkPipelineStageFlags dst_stage, VkAccessFlags dst_access) {
  auto b = vk_info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = old_layout;
  b.newLayout = new_layout;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  gfx.device().fns.vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// The acceleration-structure type is valid only with its extension enabled, so that entry is
// dropped on devices without it; the others keep their order. Three sizes with one such entry come
// back as two.
std::vector<VkDescriptorPoolSize> descriptor_pool_sizes(const GfxFeatures& features,
                                                        std::span<const VkDescriptorPoolSize> sizes) {
  std::vector<VkDescriptorPoolSize> out;
  for (const auto& s : sizes) {
    if (s.type == VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR && !features.acceleration_structures()) continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace zem_graphics
