// For tests of translated shaders: the SPIR-V validator's verdict and a
// readable disassembly for failure messages. Test programs that use it link
// SPIRV-Tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <spirv-tools/libspirv.hpp>

namespace zem_graphics::testing {

// Empty when the words are valid for the environment; otherwise the
// validator's messages.
inline std::string validate(const std::vector<std::uint32_t>& words, spv_target_env env = SPV_ENV_VULKAN_1_3) {
  spvtools::SpirvTools tools(env);
  std::string messages;
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
    messages += m;
    messages += "\n";
  });
  if (tools.Validate(words)) return {};
  return messages.empty() ? "invalid SPIR-V" : messages;
}

inline std::string disassemble(const std::vector<std::uint32_t>& words, spv_target_env env = SPV_ENV_VULKAN_1_3) {
  spvtools::SpirvTools tools(env);
  std::string text;
  tools.Disassemble(words, &text, SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES);
  return text;
}

}  // namespace zem_graphics::testing
