// The two-call pattern of Vulkan's enumeration functions.
#pragma once

#include <cstdint>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_graphics/vk.hpp"

namespace zem_graphics {

// Calls `call(&count, nullptr)` then `call(&count, items)`; a failure of
// either call is returned as its Vulkan error.
template <typename T, typename F>
zem::Result<std::vector<T>> enumerate(F&& call) {
  std::uint32_t count = 0;
  VkResult r = call(&count, nullptr);
  if (r != VK_SUCCESS) return vk_fail(r);
  std::vector<T> items(count);
  r = call(&count, items.data());
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) return vk_fail(r);
  items.resize(count);
  return items;
}

}  // namespace zem_graphics
