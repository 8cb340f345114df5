// Test helper: SPIR-V from GLSL through shaderc, with the entry point renamed
// to the name the engine's pipelines use.
#pragma once

#include <shaderc/shaderc.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zem_graphics::testing {

// Turns one GLSL stage into SPIR-V words, or throws std::runtime_error carrying the compiler's
// messages. Each call creates and releases its own compiler, options and result, so calls share no
// handles. The two sources below form a vertex and fragment pair, each to be compiled with its
// matching `kind`.
inline std::vector<std::uint32_t> compile_glsl(const std::string& source, shaderc_shader_kind kind,
                                               const char* entry = "main") {
  shaderc_compiler_t compiler = shaderc_compiler_initialize();
  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_1);
  // SPIR-V 1.3 is the highest version that core Vulkan 1.1 accepts.
  shaderc_compile_options_set_target_spirv(options, shaderc_spirv_version_1_3);
  shaderc_compilation_result_t result =
      shaderc_compile_into_spv(compiler, source.data(), source.size(), kind, "test.glsl", entry, options);
  // Copied into a string now, because the message belongs to `result` and is gone once that is
  // released.
  std::string errors = shaderc_result_get_error_message(result);
  bool ok = shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success;
  std::vector<std::uint32_t> words;
  if (ok) {
    const auto* data = reinterpret_cast<const std::uint32_t*>(shaderc_result_get_bytes(result));
    // The length is in bytes, so 20 bytes become 5 words; assign copies them out before the
    // release below.
    words.assign(data, data + shaderc_result_get_length(result) / 4);
  }
  shaderc_result_release(result);
  shaderc_compile_options_release(options);
  shaderc_compiler_release(compiler);
  // Thrown only after the three releases, so a failed compile leaks no handles.
  if (!ok) throw std::runtime_error("GLSL compilation failed: " + errors);
  return words;
}

// A triangle covering the middle of the target, red, counter-clockwise.
inline const char* kTriangleVertex = R"(#version 450
const vec2 corners[3] = vec2[](vec2(-0.5, 0.5), vec2(0.5, 0.5), vec2(0.0, -0.5));
void main() { gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0); }
)";
// Reads no inputs, so the vertex stage need only write gl_Position.
inline const char* kTriangleFragment = R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0, 0.0, 0.0, 1.0); }
)";

}  // namespace zem_graphics::testing
