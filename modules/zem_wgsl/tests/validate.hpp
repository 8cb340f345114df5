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

// The engine's own shaders, where the modules keep them: every
// modules/<module>/shaders/*.wgsl, as "<module>/shaders/<name>.wgsl" (bodies
// inserted into a module's text stand one folder deeper and are not listed).
std::vector<std::string> engine_shader_files();

// Reads a file under modules/, e.g. "zem_post/shaders/post.wgsl".
std::string read_engine_shader(const std::string& relative);

// Disassembly, for failure messages.
std::string disassemble(const std::vector<uint32_t>& words);

}  // namespace zem_wgsl::test
