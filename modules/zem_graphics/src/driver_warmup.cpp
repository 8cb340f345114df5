/*
 * Loads the Vulkan library, creates a bare instance and lists the GPUs on a background thread, so
 * that driver set-up begins early. start launches the thread; wait joins it and tells whether an
 * instance was made. The State sits behind a unique_ptr, so moving a DriverWarmup does not change
 * the address the thread works on.
 */
#include "zem_graphics/driver_warmup.hpp"

#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <thread>

namespace zem_graphics {

struct DriverWarmup::State {
  std::thread thread;
  void* library = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  PFN_vkDestroyInstance destroy_instance = nullptr;

  // On the warm-up's thread; the fields are read only after the join.
  void load() {
    // The library stays open until the State is destroyed; opening it again meanwhile yields the
    // same loaded copy.
    library = dlopen("libvulkan.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!library) return;
    auto get = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    if (!get) return;
    auto create = reinterpret_cast<PFN_vkCreateInstance>(get(VK_NULL_HANDLE, "vkCreateInstance"));
    if (!create) return;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    if (create(&info, nullptr, &instance) != VK_SUCCESS) {
      instance = VK_NULL_HANDLE;
      return;
    }
    destroy_instance = reinterpret_cast<PFN_vkDestroyInstance>(get(instance, "vkDestroyInstance"));
    // The drivers set up their devices on the first listing.
    if (auto list = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get(instance, "vkEnumeratePhysicalDevices"))) {
      std::uint32_t count = 0;
      (void)list(instance, &count, nullptr);
    }
  }

  // The joinable test allows repeated calls, so the destructor can join again after wait.
  bool join() {
    if (thread.joinable()) thread.join();
    return instance != VK_NULL_HANDLE;
  }

  ~State() {
    join();
    // The instance must go before dlclose, since the code that destroys it lives in the library.
    if (instance && destroy_instance) destroy_instance(instance, nullptr);
    if (library) dlclose(library);
  }
};

DriverWarmup DriverWarmup::start() {
  auto state = std::make_unique<State>();
  State* s = state.get();
  state->thread = std::thread([s] { s->load(); });
  return DriverWarmup(std::move(state));
}

DriverWarmup::DriverWarmup(std::unique_ptr<State> state) : state_(std::move(state)) {}
DriverWarmup::DriverWarmup(DriverWarmup&&) noexcept = default;
DriverWarmup& DriverWarmup::operator=(DriverWarmup&&) noexcept = default;
DriverWarmup::~DriverWarmup() = default;

// A moved-from object has no State and answers false.
bool DriverWarmup::wait() { return state_ && state_->join(); }

}  // namespace zem_graphics
