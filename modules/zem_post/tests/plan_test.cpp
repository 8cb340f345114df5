// The pass plan: exact pass lists for mixes of effects, sizes of the targets,
// and the limits the renderer relies on for every mix.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zem_post/plan.hpp"

namespace zem_post {
namespace {

// Checks plan, which turns resolved settings and object flags into an ordered list of passes. The
// table test renders each pass as one line of text through describe and name_of, so a wrong order,
// target or input shows up as a readable difference. Further tests check the uniforms of single
// passes and the handling of a zero size. The last one runs through the 64 combinations of six
// flags and checks rules that hold for any plan, rather than exact lists.
std::string name_of(const std::optional<PostTarget>& t) {
  if (!t) return "-";
  switch (t->kind) {
    case PostTarget::Kind::Scene:
      return "Scene";
    case PostTarget::Kind::Output:
      return "Output";
    default:
      // The remaining kind is an index into post_targets; at() throws on a bad index instead of
      // reading past the table.
      return std::string(post_targets.at(t->index).name);
  }
}

// "entry target <- a b" per pass.
std::vector<std::string> describe(const std::vector<PostPass>& passes) {
  std::vector<std::string> out;
  for (const auto& p : passes) {
    out.push_back(fmt::format("{} {} <- {} {}", p.entry, name_of(p.target), name_of(p.input_a), name_of(p.input_b)));
  }
  return out;
}

// The settings stand for the camera's effects and flags for those wanted by object volumes; either
// can switch a pass on.
struct PlanCase {
  std::string name;
  resolve::Settings settings;
  ObjectFlags flags = 0;
  std::vector<std::string> passes;
};

// Eleven passes: one prefilter, five steps down and five up. Each step up combines the smaller
// result before it with the down target of its own size, and bloom_up_1 is what fs_final reads.
std::vector<std::string> glow_chain(const std::string& source) {
  return {
      "fs_bloom_prefilter bloom_down_1 <- " + source + " -", "fs_bloom_down bloom_down_2 <- bloom_down_1 -",
      "fs_bloom_down bloom_down_3 <- bloom_down_2 -",        "fs_bloom_down bloom_down_4 <- bloom_down_3 -",
      "fs_bloom_down bloom_down_5 <- bloom_down_4 -",        "fs_bloom_down bloom_down_6 <- bloom_down_5 -",
      "fs_bloom_up bloom_up_5 <- bloom_down_6 bloom_down_5", "fs_bloom_up bloom_up_4 <- bloom_up_5 bloom_down_4",
      "fs_bloom_up bloom_up_3 <- bloom_up_4 bloom_down_3",   "fs_bloom_up bloom_up_2 <- bloom_up_3 bloom_down_2",
      "fs_bloom_up bloom_up_1 <- bloom_up_2 bloom_down_1",
  };
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<PlanCase> plan_cases() {
  resolve::Settings contrast;
  contrast.color.contrast = 1.2f;
  resolve::Settings ao;
  ao.ambient.strength = 1.0f;
  resolve::Settings focus;
  focus.focus.strength = 0.5f;
  resolve::Settings all;
  // With everything on, the colour passes alternate between color_a and color_b, so that no pass
  // reads the target it is writing. Occlusion writes a, depth of field b, fog a, fs_final b, and
  // fs_image the output.
  all.ambient.strength = 1.0f;
  all.focus.strength = 1.0f;
  all.fog.density = 0.1f;
  all.glow.intensity = 1.0f;
  all.image.fxaa = 1.0f;
  resolve::Settings glow;
  // Only glow comes from the settings here. Fog and image passes appear through the flags, while
  // kColor adds none because fs_final runs anyway.
  glow.glow.intensity = 0.5f;
  const std::vector<std::string> ao_passes = {"fs_ao ao <- - -", "fs_ao_blur ao_blur <- ao -",
                                              "fs_ao_apply color_a <- Scene ao_blur"};
  return {
      {"contrast only", contrast, 0, {"fs_final Output <- Scene -"}},
      {"ambient occlusion", ao, 0, concat({ao_passes, {"fs_final Output <- color_a -"}})},
      {"depth of field from the scene", focus, 0, {"fs_dof color_a <- Scene -", "fs_final Output <- color_a -"}},
      {"everything", all, 0,
       concat({ao_passes,
               {"fs_dof color_b <- color_a -", "fs_fog color_a <- color_b -"},
               glow_chain("color_a"),
               {"fs_final color_b <- color_a bloom_up_1", "fs_image Output <- color_b -"}})},
      {"glow, and fog and image from object volumes", glow,
       object_flag::kFog | object_flag::kImage | object_flag::kColor,
       concat({{"fs_fog color_a <- Scene -"},
               glow_chain("color_a"),
               {"fs_final color_b <- color_a bloom_up_1", "fs_image Output <- color_b -"}})},
  };
}

TEST(Plan, PassListsForSettingsMixes) {
  for (const PlanCase& c : plan_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(plan(c.settings, c.flags, 640, 360)), c.passes);
  }
}

TEST(Plan, PassUniforms) {
  resolve::Settings s;
  s.color.contrast = 1.2f;
  const auto single = plan(s, 0, 64, 32);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].uniform.dst, glm::vec4(64, 32, 1.0f / 64, 1.0f / 32));
  // The first two values are the texel size of input_a; z is 1 when glow is read, and w is 1 for
  // fs_final.
  EXPECT_EQ(single[0].uniform.a, glm::vec4(1.0f / 64, 1.0f / 32, 0, 1));

  s.glow.intensity = 1.0f;
  s.ambient.strength = 1.0f;
  s.image.sharpen = 0.5f;
  const auto passes = plan(s, 0, 100, 50);
  // Three occlusion passes, eleven for glow, then fs_final and fs_image. The indices below rely on
  // this order.
  ASSERT_EQ(passes.size(), 16u);
  EXPECT_EQ(passes[0].uniform.a, glm::vec4(0.0f));                 // fs_ao reads nothing
  EXPECT_EQ(passes[1].uniform.a, glm::vec4(0.01f, 0.02f, 0, 0));   // blur over "ao"
  EXPECT_EQ(passes[8].uniform.dst, glm::vec4(1, 1, 1, 1));         // bloom_down_6: 100/64 x 50/64 raised
  // Level 5 divides by 32 and rounds down: 100/32 gives 3 and 50/32 gives 1.
  EXPECT_EQ(passes[9].uniform.dst, glm::vec4(3, 1, 1.0f / 3, 1));  // bloom_up_5
  EXPECT_EQ(passes[9].uniform.a, glm::vec4(1, 1, 0, 0));           // from bloom_down_6
  EXPECT_EQ(passes[14].uniform.a, glm::vec4(0.01f, 0.02f, 1, 1));  // fs_final with glow
  EXPECT_EQ(passes[15].uniform.a, glm::vec4(0.01f, 0.02f, 0, 0));  // fs_image

  const auto bytes = passes[14].uniform_bytes();
  // The bytes after the Pass block must be zero, not leftover memory.
  for (std::size_t i = sizeof(Pass); i < bytes.size(); ++i) ASSERT_EQ(bytes[i], std::byte{0});
}

TEST(Plan, ZeroSizeIsRaisedToOnePixel) {
  resolve::Settings s;
  s.glow.intensity = 1.0f;
  // At 0 x 0 the halved glow targets must be raised as well, or the reciprocals in dst would
  // divide by zero.
  for (const auto& p : plan(s, 0, 0, 0)) {
    EXPECT_EQ(p.uniform.dst, glm::vec4(1, 1, 1, 1)) << p.entry;
  }
}

// Every mix of the six optional effects keeps within the renderer's limits:
// at most kMaxPlanPasses (itself within kMaxPostPasses), the last pass
// writes Output and no other does, Scene is never written, every input was
// written by an earlier pass or is the scene, and target indices exist.
TEST(Plan, EveryMixKeepsTheRendererLimits) {
  const ObjectFlags groups[] = {object_flag::kAmbient, object_flag::kFocus, object_flag::kFog,
                                object_flag::kGlow,    object_flag::kImage, object_flag::kColor};
  // Each bit of mask picks one group: mask 5 has bits 0 and 2 set, which is ambient and fog. Mask
  // 0 must still give a plan.
  for (unsigned mask = 0; mask < 64; ++mask) {
    ObjectFlags flags = 0;
    for (unsigned bit = 0; bit < 6; ++bit) {
      if (mask & (1u << bit)) flags |= groups[bit];
    }
    SCOPED_TRACE(mask);
    // The settings stay neutral, so the flags alone decide which passes appear.
    const auto passes = plan(resolve::Settings{}, flags, 1920, 1080);
    ASSERT_FALSE(passes.empty());
    EXPECT_LE(passes.size(), kMaxPlanPasses);
    std::vector<PostTarget> written;
    for (std::size_t i = 0; i < passes.size(); ++i) {
      const PostPass& p = passes[i];
      const bool last = i + 1 == passes.size();
      // Comparing with last checks both directions: the final pass writes Output, and no earlier
      // one does.
      EXPECT_EQ(p.target.kind == PostTarget::Kind::Output, last);
      EXPECT_NE(p.target.kind, PostTarget::Kind::Scene);
      if (p.target.kind == PostTarget::Kind::Target) {
        EXPECT_LT(p.target.index, post_targets.size());
      }
      for (const auto& input : {p.input_a, p.input_b}) {
        if (!input || input->kind == PostTarget::Kind::Scene) continue;
        EXPECT_NE(std::find(written.begin(), written.end(), *input), written.end()) << p.entry;
      }
      // Added after the inputs are checked, so a pass cannot satisfy its own input with what it is
      // about to write.
      written.push_back(p.target);
    }
  }
}

}  // namespace
}  // namespace zem_post
