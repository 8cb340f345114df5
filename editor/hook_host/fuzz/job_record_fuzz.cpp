// libFuzzer target: any bytes are read as a Hook job record; a record that
// reads must be written and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zem_editor_hook_host/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = zem_editor::hook_host::parse_job_record(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;
  auto text = zem_editor::hook_host::job_record_text(*record);
  if (!text) return 0;
  auto again = zem_editor::hook_host::parse_job_record(*text);
  if (!again || zem_editor::hook_host::job_record_text(*again) != text) std::abort();
  return 0;
}
