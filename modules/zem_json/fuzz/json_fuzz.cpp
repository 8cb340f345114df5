// libFuzzer target: any bytes are read as a JSON value; what reads must
// write and read back to the same value, and its text must be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zem_json/codec.hpp"
#include "zem_json/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = zem_json::read_bytes<zem_json::Value>(text);
  if (!value) return 0;
  const std::string pretty = zem_json::to_pretty_text(*value);
  auto again = zem_json::read_bytes<zem_json::Value>(pretty);
  if (!again || !(*again == *value) || zem_json::to_pretty_text(*again) != pretty) std::abort();
  return 0;
}
