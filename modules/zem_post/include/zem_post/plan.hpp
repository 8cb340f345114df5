// The plan of post passes for one view: which fragment entry point of the
// post shader runs, reading which images and writing which, at what size,
// with which 256-byte pass uniform. The renderer runs the list in order,
// each pass one full-screen triangle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec4.hpp>

#include "zem_post/resolve.hpp"

namespace zem_post {

// Most passes the renderer records for one view; no plan is longer.
inline constexpr std::size_t kMaxPostPasses = 32;
// Most passes `plan` makes: AO 3, focus 1, fog 1, glow 11, final 1, image 1.
inline constexpr std::size_t kMaxPlanPasses = 18;
static_assert(kMaxPlanPasses <= kMaxPostPasses);

// Where a pass reads or writes.
struct PostTarget {
  enum class Kind : std::uint8_t {
    Scene,   // the view's rendered scene colour; only ever read
    Output,  // the view's own target; only ever written
    Target,  // intermediate target `index` of post_targets
  };
  Kind kind = Kind::Scene;
  std::uint8_t index = 0;

  static constexpr PostTarget scene() { return {Kind::Scene, 0}; }
  static constexpr PostTarget output() { return {Kind::Output, 0}; }
  static constexpr PostTarget target(std::uint8_t n) { return {Kind::Target, n}; }
  friend bool operator==(const PostTarget&, const PostTarget&) = default;
};

// One intermediate target: its debug name and resolution divisor.
struct PostTargetInfo {
  std::string_view name;
  std::uint32_t divisor = 1;
};

// The fixed table of intermediate targets (RGBA 16-bit float each).
inline constexpr std::array<PostTargetInfo, 15> post_targets = {{
    {"ao", 1},
    {"ao_blur", 1},
    {"color_a", 1},
    {"color_b", 1},
    {"bloom_down_1", 2},
    {"bloom_down_2", 4},
    {"bloom_down_3", 8},
    {"bloom_down_4", 16},
    {"bloom_down_5", 32},
    {"bloom_down_6", 64},
    {"bloom_up_1", 2},
    {"bloom_up_2", 4},
    {"bloom_up_3", 8},
    {"bloom_up_4", 16},
    {"bloom_up_5", 32},
}};
namespace target {
inline constexpr std::uint8_t kAo = 0;
inline constexpr std::uint8_t kAoBlur = 1;
inline constexpr std::uint8_t kColorA = 2;
inline constexpr std::uint8_t kColorB = 3;
inline constexpr std::uint8_t kBloomDown1 = 4;  // .. kBloomDown1 + 5 = bloom_down_6
inline constexpr std::uint8_t kBloomUp1 = 10;   // .. kBloomUp1 + 4 = bloom_up_5
}  // namespace target

// Pixel size of a target for a view of width x height: the view size for
// Scene and Output, each side divided and raised to at least 1 for the rest.
std::pair<std::uint32_t, std::uint32_t> target_size(PostTarget target, std::uint32_t width, std::uint32_t height);

// The first 32 bytes of a pass's uniform block.
struct Pass {
  glm::vec4 dst{0.0f};  // destination width, height, 1/width, 1/height
  glm::vec4 a{0.0f};    // xy texel size of input_a (0 without input), z flags, w extra
  friend bool operator==(const Pass&, const Pass&) = default;
};
static_assert(sizeof(Pass) == 32);

inline constexpr std::size_t kPassUniformBytes = 256;

struct PostPass {
  PostTarget target;
  std::optional<PostTarget> input_a;  // bound as tex_a
  std::optional<PostTarget> input_b;  // bound as tex_b
  std::string_view entry;             // fragment entry point of the post shader
  Pass uniform;                       // bound as pass_info; the rest of the 256 bytes is zero

  // The whole 256-byte block the renderer copies into its pass buffer.
  std::array<std::byte, kPassUniformBytes> uniform_bytes() const;
  friend bool operator==(const PostPass&, const PostPass&) = default;
};

// Bits of the effect groups that the kept object volumes switch on.
using ObjectFlags = std::uint64_t;
namespace object_flag {
inline constexpr ObjectFlags kColor = ObjectFlags{1} << 0;
inline constexpr ObjectFlags kExposure = ObjectFlags{1} << 8;
inline constexpr ObjectFlags kGlow = ObjectFlags{1} << 16;
inline constexpr ObjectFlags kFocus = ObjectFlags{1} << 24;
inline constexpr ObjectFlags kAmbient = ObjectFlags{1} << 32;
inline constexpr ObjectFlags kImage = ObjectFlags{1} << 40;
inline constexpr ObjectFlags kFog = ObjectFlags{1} << 48;
}  // namespace object_flag

// The passes of one view of width x height (each raised to at least 1), in
// execution order: 1 to kMaxPlanPasses of them, always ending in Output.
std::vector<PostPass> plan(const resolve::Settings& settings, ObjectFlags flags, std::uint32_t width,
                           std::uint32_t height);

}  // namespace zem_post
