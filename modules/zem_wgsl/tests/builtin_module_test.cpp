// The renderer's built-in module in each of its variants: single- or
// multisampled shore depth, with or without ray queries and the volume mask.
#include <gtest/gtest.h>

#include "validate.hpp"

namespace zem_wgsl {
namespace {

void replace(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

struct Variant {
  const char* name;
  bool multisampled, ray_query, volume_mask;
};

class BuiltinModule : public testing::TestWithParam<Variant> {};

TEST_P(BuiltinModule, CompilesToValidSpirv) {
  const Variant& v = GetParam();
  // The renderer's own text and the bodies its variants put in place.
  std::string src = test::read_engine_shader("zem_render_vulkan/shaders/builtin.wgsl");
  ASSERT_FALSE(src.empty());
  if (!v.multisampled) replace(src, "texture_depth_multisampled_2d", "texture_depth_2d");
  if (v.ray_query) {
    std::string body = test::read_engine_shader("zem_render_vulkan/shaders/inserts/ray_query_visibility.wgsl");
    ASSERT_FALSE(body.empty());
    replace(src, "/* RAY_QUERY_ENABLE */", "enable wgpu_ray_query;");
    replace(src, "/* RAY_QUERY_TLAS */", "@group(0) @binding(2) var scene_tlas: acceleration_structure;");
    replace(src, "/* RAY_QUERY_BODY */ return 1.0;", body);
  }
  if (v.volume_mask) {
    std::string body = test::read_engine_shader("zem_render_vulkan/shaders/inserts/volume_mask.wgsl");
    ASSERT_FALSE(body.empty());
    replace(src, "/* VOLUME_MASK_DECL */", "@group(2) @binding(2) var volume_mask_texture: texture_2d<f32>;");
    replace(src, "/* VOLUME_MASK_BODY */ return 1.0;", body);
  }
  auto words = compile_wgsl(src, "zem builtin");
  ASSERT_TRUE(words.has_value()) << words.error().to_string();
  EXPECT_EQ(test::validate(*words), "") << test::disassemble(*words);
  // Every entry point of the module is written.
  std::string text = test::disassemble(*words);
  for (const char* entry :
       {"vs_mesh", "vs_instanced", "vs_water", "vs_water_instanced", "vs_terrain", "vs_full", "vs_terrain_grass",
        "fs_mesh", "fs_sprite", "fs_grid", "fs_backdrop", "fs_water", "fs_terrain", "fs_shadow_mesh",
        "fs_shadow_terrain", "fs_volume_prepass", "fs_volume_prepass_terrain"}) {
    EXPECT_NE(text.find(std::string("OpEntryPoint ")), std::string::npos);
    EXPECT_NE(text.find(std::string("\"") + entry + "\""), std::string::npos) << entry;
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, BuiltinModule,
                         testing::Values(Variant{"multisampled", true, false, false},
                                         Variant{"single_sampled", false, false, false},
                                         Variant{"ray_query", true, true, false},
                                         Variant{"volume_mask", true, false, true},
                                         Variant{"everything", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The post shader's uniform blocks land on the byte offsets the host writes.
TEST(PostShader, UniformLayoutMatchesTheHostBlocks) {
  std::string src = test::read_engine_shader("zem_post/shaders/post.wgsl");
  ASSERT_FALSE(src.empty());
  for (bool multisampled : {true, false}) {
    std::string text = src;
    if (!multisampled) replace(text, "texture_depth_multisampled_2d", "texture_depth_2d");
    auto words = compile_wgsl(text, "zem post");
    ASSERT_TRUE(words.has_value()) << words.error().to_string();
    EXPECT_EQ(test::validate(*words), "");
    std::string dis = test::disassemble(*words);
    for (const char* want : {"OpMemberDecorate %Post 6 Offset 192", "OpMemberDecorate %Post 7 Offset 320",
                             "OpMemberDecorate %Post 8 Offset 2368", "OpMemberDecorate %Post 10 Offset 2400",
                             "OpMemberDecorate %Post 11 Offset 2464", "OpMemberDecorate %Volume 5 Offset 128",
                             "OpMemberDecorate %Pass 1 Offset 16", "OpDecorate %_arr_Volume_uint_8 ArrayStride 256"}) {
      EXPECT_NE(dis.find(want), std::string::npos) << want;
    }
  }
}

}  // namespace
}  // namespace zem_wgsl
