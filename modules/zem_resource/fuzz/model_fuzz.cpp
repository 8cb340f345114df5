// libFuzzer target: the first byte chooses glTF, GLB or OBJ, the rest is
// the model; further files it names read as empty.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zem_resource/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kPaths[] = {"m/model.gltf", "m/model.glb", "m/model.obj"};
  const std::string_view path = kPaths[data[0] % 3];
  zem_resource::ReadCallback read = [](std::string_view) -> zem::Result<std::vector<unsigned char>> {
    return std::vector<unsigned char>{};
  };
  auto parts = zem_resource::import_gltf_model(path, std::span<const unsigned char>(data + 1, size - 1), read);
  if (parts)
    for (const auto& part : *parts)
      for (std::uint32_t i : part.indices)
        if (i >= part.positions.size()) __builtin_trap();
  return 0;
}
