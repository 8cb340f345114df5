// libFuzzer target: any bytes are read as a TOML document under both
// versions of the language.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zem_toml/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zem_toml::parse(text, zem_toml::Version::v1_0);
  (void)zem_toml::parse(text, zem_toml::Version::v1_1);
  return 0;
}
