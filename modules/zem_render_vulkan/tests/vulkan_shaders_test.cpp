// The built-in module in every variant a device can ask for: it translates,
// passes the SPIR-V validator, and keeps the interface the host writes to.
#include <gtest/gtest.h>

#include "vulkan_shaders.hpp"
#include "zem_graphics/testing/spirv.hpp"
#include "zem_wgsl/wgsl.hpp"

namespace zem_render::vulkan {
namespace {

using zem_graphics::testing::disassemble;
using zem_graphics::testing::validate;

TEST(BuiltinSource, CarriesItsSixPlaceholdersAndFirstLine) {
  std::string_view src = builtin_shader_source();
  EXPECT_TRUE(
      src.starts_with("// Zem built-in shaders. Colors arrive in linear space; targets are sRGB.\n"
                      "/* RAY_QUERY_ENABLE */\n"));
  for (std::string_view marker :
       {"/* RAY_QUERY_TLAS */", "/* RAY_QUERY_BODY */ return 1.0;", "/* VOLUME_MASK_DECL */",
        "/* VOLUME_MASK_BODY */ return 1.0;", "var shore_depth: texture_depth_multisampled_2d;"}) {
    EXPECT_NE(src.find(marker), std::string_view::npos) << marker;
  }
  // The mask texture is declared only by its placeholder.
  EXPECT_EQ(src.find("var volume_mask_texture"), std::string_view::npos);
}

// Instanced billboards never push constants, so the sprite shader must take
// everything from its interpolants.
TEST(BuiltinSource, SpriteFragmentsReadNoPushConstants) {
  std::string_view src = builtin_shader_source();
  const std::size_t begin = src.find("fn fs_sprite(");
  ASSERT_NE(begin, std::string_view::npos);
  const std::size_t end = src.find("\n}\n", begin);
  ASSERT_NE(end, std::string_view::npos);
  std::string_view body = src.substr(begin, end - begin);
  EXPECT_EQ(body.find("pc."), std::string_view::npos) << body;
  EXPECT_NE(body.find("in.scale"), std::string_view::npos);
}

struct Case {
  const char* name;
  BuiltinVariant variant;
};

class BuiltinVariants : public testing::TestWithParam<Case> {};

TEST_P(BuiltinVariants, TranslateToValidSpirvWithTheHostInterface) {
  const BuiltinVariant& v = GetParam().variant;
  std::string text = builtin_shader_text(v);
  EXPECT_EQ(text.find("/*"), std::string::npos) << "a placeholder was left";
  EXPECT_EQ(text.find("enable wgpu_ray_query;") != std::string::npos, v.ray_query);
  EXPECT_EQ(text.find("scene_tlas: acceleration_structure") != std::string::npos, v.ray_query);
  EXPECT_EQ(text.find("texture_depth_multisampled_2d") != std::string::npos, v.samples > 1);

  auto words = zem_wgsl::compile_wgsl(text, kBuiltinModuleName);
  ASSERT_TRUE(words) << words.error().to_string();
  ASSERT_EQ(validate(*words), "") << disassemble(*words);
  std::string dis = disassemble(*words);

  for (const char* entry :
       {"vs_mesh", "vs_instanced", "vs_water", "vs_water_instanced", "vs_terrain", "vs_full", "vs_terrain_grass",
        "fs_mesh", "fs_sprite", "fs_grid", "fs_backdrop", "fs_water", "fs_terrain", "fs_shadow_mesh",
        "fs_shadow_terrain", "fs_volume_prepass", "fs_volume_prepass_terrain"}) {
    EXPECT_NE(dis.find(std::string("\"") + entry + "\""), std::string::npos) << entry;
  }
  // The byte offsets the host writes the frame block and the push block at.
  for (const char* want : {"OpMemberDecorate %Frame 0 Offset 0", "OpMemberDecorate %Frame 1 Offset 64",
                           "OpMemberDecorate %Frame 4 Offset 112", "OpMemberDecorate %Frame 5 Offset 128",
                           "OpMemberDecorate %Frame 6 Offset 192", "OpMemberDecorate %Frame 7 Offset 704",
                           "OpMemberDecorate %Frame 8 Offset 768", "OpMemberDecorate %Frame 12 Offset 832",
                           "OpMemberDecorate %Frame 14 Offset 864", "OpMemberDecorate %Push 1 Offset 64",
                           "OpMemberDecorate %Push 4 Offset 112", "OpMemberDecorate %ExtraLight 3 Offset 48"}) {
    EXPECT_NE(dis.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(dis.find("RayQueryKHR") != std::string::npos, v.ray_query);
}

INSTANTIATE_TEST_SUITE_P(Device, BuiltinVariants,
                         testing::Values(Case{"msaa4", {4, false}}, Case{"single", {1, false}},
                                         Case{"msaa4_ray_query", {4, true}}, Case{"single_ray_query", {1, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zem_render::vulkan
