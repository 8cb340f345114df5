#include "validate.hpp"

#include <fstream>
#include <sstream>

#include <spirv-tools/libspirv.hpp>

namespace zem_wgsl::test {

std::string validate(const std::vector<uint32_t>& words) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_3);
  std::string messages;
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
    messages += m;
    messages += "\n";
  });
  if (tools.Validate(words)) return {};
  return messages.empty() ? "invalid SPIR-V" : messages;
}

std::string disassemble(const std::vector<uint32_t>& words) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_3);
  std::string text;
  tools.Disassemble(words, &text, SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES);
  return text;
}

std::string read_data(const std::string& relative) {
  std::ifstream in(std::string(ZEM_TEST_DATA) + "/" + relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zem_wgsl::test
