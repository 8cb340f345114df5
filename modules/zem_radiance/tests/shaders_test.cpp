// The three ray shaders translate to SPIR-V 1.4 that the validator accepts
// for Vulkan 1.2 and later, with the bindings the host writes.
#include <gtest/gtest.h>

#include "zem_graphics/testing/spirv.hpp"
#include "zem_radiance/layout.hpp"
#include "zem_radiance/pipeline.hpp"

namespace zem_radiance {
namespace {

using zem_graphics::testing::disassemble;
using zem_graphics::testing::validate;

TEST(RayShaders, CompileToSpirv14ThatVulkan12Accepts) {
  auto words = ray_shader_sources();
  ASSERT_TRUE(words) << words.error().to_string();
  // Row i belongs to stage i, the same index used for the compiled modules and both name tables,
  // so the orders must agree. Entry-point strings also list resource variables such as %scene,
  // because SPIR-V 1.4 puts every global variable an entry point uses in its interface.
  const std::array<std::vector<const char*>, 3> wanted = {{
      {"OpEntryPoint RayGenerationNV %main \"main\" %scene %camera %output %payload", "Binding 0", "Binding 1",
       "Binding 2", "OpTraceRayKHR", "OpTypeAccelerationStructureKHR", "Rgba16f"},
      {"OpEntryPoint MissNV %main \"main\" %environment %payload", "Binding 4", "IncomingRayPayload"},
      {"OpEntryPoint ClosestHitNV %main \"main\" %materials %lights %payload", "Binding 3", "Binding 5",
       "%instance BuiltIn InstanceCustomIndexNV", "BuiltIn PrimitiveId"},
  }};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kRaySourceNames[i]);
    const auto& w = words->stages[i];
    // A SPIR-V header is five words, so this guards the reads of w[0] and w[1] and demands a body.
    ASSERT_GT(w.size(), 5u);
    EXPECT_EQ(w[0], kSpirvMagic);
    // The major version sits in bits 16 to 23 and the minor in bits 8 to 15, so 0x00010400 is 1.4.
    EXPECT_EQ(w[1], 0x00010400u) << "SPIR-V version";
    for (spv_target_env env : {SPV_ENV_VULKAN_1_2, SPV_ENV_VULKAN_1_3}) {
      EXPECT_EQ(validate(w, env), "") << disassemble(w);
    }
    // Passing false means a module declaring the Geometry capability would be refused here.
    EXPECT_TRUE(check_ray_module(w, kRayStageNames[i], false));
    const std::string dis = disassemble(w);
    for (const char* want : wanted[i]) EXPECT_NE(dis.find(want), std::string::npos) << want << "\n" << dis;
    EXPECT_EQ(dis.find("DescriptorSet 1"), std::string::npos) << "everything binds in set 0";
  }
}

TEST(RayShaders, SourcesCarryTheirEnableDirectives) {
  for (std::size_t i = 0; i < 3; ++i) {
    // WGSL requires enable directives before all declarations, hence a prefix match rather than a
    // search.
    EXPECT_TRUE(ray_shader_source(static_cast<RayStage>(i)).starts_with("enable wgpu_ray_tracing_pipeline;\n"));
  }
  EXPECT_NE(ray_shader_source(RayStage::ClosestHit).find("enable primitive_index;"), std::string_view::npos);
}

}  // namespace
}  // namespace zem_radiance
