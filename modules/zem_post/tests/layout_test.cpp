// The C++ uniform blocks against the layout the WGSL translator gives the
// post shader's declarations (member offsets and strides as decorated in
// the SPIR-V), and the two variants of the depth binding.
#include <cstddef>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include "zem_post/post.hpp"
#include "zem_wgsl/wgsl.hpp"

namespace zem_post {
namespace {

// Compiles the post shader to SPIR-V, disassembles it and compares the decorated offsets with
// offsetof on the C++ blocks. The tests go through reflect, which collects the member offsets by
// struct name and keeps the full disassembly for text searches. A mismatch means the shader would
// read a uniform from the wrong bytes, so a member added or moved on one side has to be changed on
// the other too. The second test compiles both forms of the depth binding and looks for the entry
// points in each.
struct Reflection {
  std::map<std::string, std::vector<std::size_t>> offsets;  // struct name -> offset per member
  std::map<std::string, std::size_t> array_strides;         // type id -> stride
  std::string text;
};

// Uses EXPECT because gtest's ASSERT macros need a void function. After a failed compile the
// result is empty, and the callers' offsets.at then throws, which gtest reports as a failure.
Reflection reflect(std::uint32_t samples) {
  auto words = zem_wgsl::compile_wgsl(post_shader_source(samples), "zem post");
  EXPECT_TRUE(words) << (words ? "" : words.error().to_string());
  Reflection r;
  if (!words) return r;
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_3);
  // Friendly names print struct ids as %Params rather than as numbers, which the lookups by struct
  // name depend on.
  EXPECT_TRUE(tools.Disassemble(*words, &r.text, SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES));
  EXPECT_TRUE(tools.Validate(*words));
  const std::regex member(R"(OpMemberDecorate %(\w+) (\d+) Offset (\d+))");
  for (auto it = std::sregex_iterator(r.text.begin(), r.text.end(), member); it != std::sregex_iterator(); ++it) {
    auto& list = r.offsets[(*it)[1]];
    const std::size_t index = std::stoul((*it)[2]);
    // Members are stored by their decorated index, so the order of the lines in the disassembly
    // does not matter.
    if (list.size() <= index) list.resize(index + 1);
    list[index] = std::stoul((*it)[3]);
  }
  return r;
}

TEST(PostLayout, BlocksMatchTheShaderDeclarations) {
  const Reflection r = reflect(1);
  // Comparing whole vectors also catches a differing member count, not just a moved offset.
  EXPECT_EQ(r.offsets.at("Params"),
            (std::vector<std::size_t>{offsetof(Params, color), offsetof(Params, exposure), offsetof(Params, glow),
                                      offsetof(Params, focus), offsetof(Params, ambient), offsetof(Params, image),
                                      offsetof(Params, fog), offsetof(Params, fog_extra)}));
  EXPECT_EQ(r.offsets.at("Volume"),
            (std::vector<std::size_t>{offsetof(Volume, to_local), offsetof(Volume, shape), offsetof(Volume, half),
                                      offsetof(Volume, modes_a), offsetof(Volume, modes_b), offsetof(Volume, p)}));
  EXPECT_EQ(r.offsets.at("Post"),
            (std::vector<std::size_t>{offsetof(Post, view_proj), offsetof(Post, inv_view_proj),
                                      offsetof(Post, camera_pos), offsetof(Post, camera_fwd), offsetof(Post, screen),
                                      offsetof(Post, info), offsetof(Post, base), offsetof(Post, objects),
                                      offsetof(Post, light_dir), offsetof(Post, light_color),
                                      offsetof(Post, shadow_view_proj), offsetof(Post, light_shadow)}));
  EXPECT_EQ(r.offsets.at("Pass"), (std::vector<std::size_t>{offsetof(Pass, dst), offsetof(Pass, a)}));
  // The volume array's stride and the matrices' column stride.
  EXPECT_NE(r.text.find("ArrayStride " + std::to_string(sizeof(Volume))), std::string::npos);
  // A vec4 is 16 bytes, so this looks for "MatrixStride 16".
  EXPECT_EQ(r.text.find("MatrixStride " + std::to_string(sizeof(glm::vec4))) == std::string::npos, false);
}

TEST(PostLayout, EveryEntryPointAndBothDepthForms) {
  for (std::uint32_t samples : {1u, 4u}) {
    SCOPED_TRACE(samples);
    const Reflection r = reflect(samples);
    for (const char* entry : {"vs_post", "fs_fog", "fs_ao", "fs_ao_blur", "fs_ao_apply", "fs_dof", "fs_bloom_prefilter",
                              "fs_bloom_down", "fs_bloom_up", "fs_final", "fs_image", "fs_debug_depth"}) {
      // The quotes match the whole name; without them "fs_ao" would also be found inside
      // "fs_ao_blur".
      EXPECT_NE(r.text.find(std::string("\"") + entry + "\""), std::string::npos) << entry;
    }
    const bool multisampled = post_shader_source(samples).find("texture_depth_multisampled_2d") != std::string::npos;
    EXPECT_EQ(multisampled, samples > 1);
    // An image type with MS = 1 appears only in the multisampled form.
    EXPECT_EQ(std::regex_search(r.text, std::regex(R"(OpTypeImage %\w+ 2D \d 0 1 1 Unknown)")), samples > 1)
        << r.text.substr(r.text.find("OpTypeImage"), 400);
  }
}

}  // namespace
}  // namespace zem_post
