// libFuzzer target: any bytes are read as game.zdata; no input may crash,
// hang or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zem_gamedata/gamedata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = zem_gamedata::parse_gamedata(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)parsed.has_value();
  return 0;
}
