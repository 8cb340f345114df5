// libFuzzer target: any bytes are read as a scene document; what reads must
// write, read again and write the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zem_gamesys/scene_file/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto scene = zem_gamesys::scene_file::parse_scene_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!scene) return 0;
  const std::string text = zem_gamesys::scene_file::write_scene_file(*scene);
  auto again = zem_gamesys::scene_file::parse_scene_file(text);
  if (!again || zem_gamesys::scene_file::write_scene_file(*again) != text) std::abort();
  return 0;
}
