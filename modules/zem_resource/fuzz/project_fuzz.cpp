// libFuzzer target: any bytes are read as zem.project; what reads must be
// written and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zem_resource/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = zem_resource::project_config_from_toml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  const std::string text = zem_resource::project_config_to_toml(*config);
  auto again = zem_resource::project_config_from_toml(text);
  if (!again || zem_resource::project_config_to_toml(*again) != text) std::abort();
  return 0;
}
