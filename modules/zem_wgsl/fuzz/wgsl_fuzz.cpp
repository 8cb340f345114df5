// libFuzzer target: any text either gives a positioned diagnostic or SPIR-V
// that passes Vulkan 1.3 validation.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <spirv-tools/libspirv.hpp>

#include "zem_wgsl/wgsl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = zem_wgsl::translate(text, zem_wgsl::capabilities_for(text));
  if (!r) {
    const zem_wgsl::Diagnostic& d = r.error();
    if (d.message.empty() || (!d.writer_error && (d.line == 0 || d.column == 0))) {
      std::fprintf(stderr, "diagnostic without message or position: '%s'\n", d.message.c_str());
      std::abort();
    }
    (void)d.render(text);
    return 0;
  }
  static spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_3);
  std::string messages;
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
    messages += m;
    messages += "\n";
  });
  if (!tools.Validate(*r)) {
    std::fprintf(stderr, "accepted module is invalid SPIR-V:\n%s\n", messages.c_str());
    std::abort();
  }
  return 0;
}
