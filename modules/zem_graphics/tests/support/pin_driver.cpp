// Sanitizer builds: keeps the software Vulkan driver loaded until the program
// ends. The Vulkan loader unloads it when an instance is destroyed, and the
// leak checker then cannot name the library its own leaks come from, so the
// project's suppression of that library would not apply.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

namespace {
const bool kDriverPinned = dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE) != nullptr;
}  // namespace
#endif
