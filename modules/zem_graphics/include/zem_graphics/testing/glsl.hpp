// Test helper: SPIR-V from GLSL through shaderc, with the entry point renamed
// to the name the engine's pipelines use.
#pragma once

#include <shaderc/shaderc.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zem_graphics::testing {

// Gives every OpEntryPoint the name `entry` (GLSL always calls it "main").
inline std::vector<std::uint32_t> rename_entry_points(const std::vector<std::uint32_t>& in, const std::string& entry) {
  // The five header words pass through unchanged; the renaming adds no ids, so the id bound among
  // them still holds.
  std::vector<std::uint32_t> out(in.begin(), in.begin() + 5);
  for (std::size_t i = 5; i < in.size();) {
    // An instruction's first word holds its length in words, itself included, above its opcode, so
    // adding `count` lands on the next instruction.
    std::uint32_t count = in[i] >> 16, opcode = in[i] & 0xFFFF;
    if (opcode != 15) {
      out.insert(out.end(), in.begin() + i, in.begin() + i + count);
      i += count;
      continue;
    }
    // The old name starts after the execution model and function id, and ends in the word whose
    // top byte is zero: "main" fills one word and needs a second for its terminator.
    std::size_t name_words = 0;
    for (std::size_t k = i + 3; k < i + count; ++k) {
      ++name_words;
      if ((in[k] >> 24) == 0) break;
    }
    // Adding 4 before dividing keeps room for the terminating zero: 7 characters take 2 words, 8
    // take 3.
    std::vector<std::uint32_t> name((entry.size() + 4) / 4, 0);
    for (std::size_t c = 0; c < entry.size(); ++c)
      name[c / 4] |= std::uint32_t(std::uint8_t(entry[c])) << (8 * (c % 4));
    // The interface ids after the name are kept, so the length changes with the name: 7 words with
    // "main" and two ids become 8 with an 8-character name.
    std::uint32_t new_count = 3 + name.size() + (count - 3 - name_words);
    out.push_back((new_count << 16) | 15);
    out.push_back(in[i + 1]);
    out.push_back(in[i + 2]);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), in.begin() + i + 3 + name_words, in.begin() + i + count);
    i += count;
  }
  return out;
}

inline std::vector<std::uint32_t> compile_glsl(const std::string& source, shaderc_shader_kind kind,
                                               const char* entry = "main") {
  shaderc_compiler_t compiler = shaderc_compiler_initialize();
  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_1);
  shaderc_compile_options_set_target_spirv(options, shaderc_spirv_version_1_3);
  shaderc_compilation_result_t result =
      shaderc_compile_into_spv(compiler, source.data(), source.size(), kind, "test.glsl", "main", options);
  // Copied because the message belongs to `result`, which is released before the throw.
  std::string errors = shaderc_result_get_error_message(result);
  bool ok = shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success;
  std::vector<std::uint32_t> words;
  if (ok) {
    const auto* data = reinterpret_cast<const std::uint32_t*>(shaderc_result_get_bytes(result));
    // shaderc reports the length in bytes.
    words.assign(data, data + shaderc_result_get_length(result) / 4);
  }
  shaderc_result_release(result);
  shaderc_compile_options_release(options);
  shaderc_compiler_release(compiler);
  // Thrown only after the releases, as these C handles have no destructors to free them.
  if (!ok) throw std::runtime_error("GLSL compilation failed: " + errors);
  return rename_entry_points(words, entry);
}

}  // namespace zem_graphics::testing
