// Shared test helpers: compiling WGSL and validating the SPIR-V in process.
#pragma once

#include <string>
#include <vector>

#include "zem_wgsl/wgsl.hpp"

namespace zem_wgsl::test {

// Empty when the words are valid for Vulkan 1.3; otherwise the validator's messages.
std::string validate(const std::vector<uint32_t>& words);

// Reads a file under tests/data.
std::string read_data(const std::string& relative);

// Disassembly, for failure messages.
std::string disassemble(const std::vector<uint32_t>& words);

}  // namespace zem_wgsl::test
