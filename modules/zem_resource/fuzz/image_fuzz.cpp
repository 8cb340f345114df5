// libFuzzer target: any bytes are decoded as an image; a decoded image
// holds exactly width x height RGBA pixels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zem_resource/resources.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = zem_resource::decode_image(std::span<const unsigned char>(data, size));
  if (image && image->pixels.size() != std::size_t(image->width) * image->height * 4) __builtin_trap();
  return 0;
}
