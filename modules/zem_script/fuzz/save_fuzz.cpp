// libFuzzer target: any bytes are read as a save file; what reads must be
// written and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zem_script/save.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto values = zem_script::save::parse_save_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!values) return 0;
  const std::string text = zem_script::save::save_file_text(*values);
  auto again = zem_script::save::parse_save_file(text);
  if (!again || zem_script::save::save_file_text(*again) != text) std::abort();
  return 0;
}
