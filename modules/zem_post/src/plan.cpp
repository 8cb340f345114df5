/*
 * Turns resolved settings and object flags into the ordered list of passes that post-process one
 * view. The order is fixed: ambient, focus, fog, glow, a final pass and an optional image pass.
 * The planner remembers which target holds the current image, and the ambient, focus and fog steps
 * each replace it. Every later input depends on that state, so steps must be added in execution
 * order.
 */
#include "zem_post/plan.hpp"
#include "threshold.hpp"

#include <algorithm>
#include <cstring>

namespace zem_post {
namespace {

glm::vec4 size_vec(std::pair<std::uint32_t, std::uint32_t> size) {
  const float w = static_cast<float>(size.first);
  const float h = static_cast<float>(size.second);
  return {w, h, 1.0f / w, 1.0f / h};
}

class Planner {
public:
  Planner(std::uint32_t width, std::uint32_t height) : width_(std::max(width, 1u)), height_(std::max(height, 1u)) {}

  // Reciprocal size in xy; z and w stay 0, and plan overwrites them for fs_final only.
  glm::vec4 texel(PostTarget t) const {
    const glm::vec4 s = size_vec(target_size(t, width_, height_));
    return {s.z, s.w, 0.0f, 0.0f};
  }

  void add(std::string_view entry, PostTarget out, std::optional<PostTarget> a, std::optional<PostTarget> b,
           glm::vec4 a_vec) {
    PostPass pass;
    pass.target = out;
    pass.input_a = a;
    pass.input_b = b;
    pass.entry = entry;
    pass.uniform.dst = size_vec(target_size(out, width_, height_));
    pass.uniform.a = a_vec;
    passes_.push_back(pass);
  }

  // A full-resolution colour pass: reads the current image, writes the
  // colour target that does not hold it, which becomes current.
  void colour_pass(std::string_view entry) {
    const PostTarget out = free_colour();
    add(entry, out, current_, std::nullopt, texel(current_));
    current_ = out;
  }

  // A pass cannot sample the target it writes, so the two colour targets alternate: from the scene
  // comes kColorA, then kColorB, then kColorA again.
  PostTarget free_colour() const {
    return current_ == PostTarget::target(target::kColorA) ? PostTarget::target(target::kColorB)
                                                           : PostTarget::target(target::kColorA);
  }

  PostTarget current_ = PostTarget::scene();
  std::vector<PostPass> passes_;

private:
  std::uint32_t width_;
  std::uint32_t height_;
};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> target_size(PostTarget target, std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  // Scene, output and an index beyond the table count as full size. Otherwise the division rounds
  // down, but not below 1: a divisor of 4 turns 1918 x 3 into 479 x 1.
  if (target.kind != PostTarget::Kind::Target || target.index >= post_targets.size()) return {width, height};
  const std::uint32_t d = post_targets[target.index].divisor;
  return {std::max(width / d, 1u), std::max(height / d, 1u)};
}

std::array<std::byte, kPassUniformBytes> PostPass::uniform_bytes() const {
  std::array<std::byte, kPassUniformBytes> bytes{};
  std::memcpy(bytes.data(), &uniform, sizeof(uniform));
  return bytes;
}

std::vector<PostPass> plan(const resolve::Settings& s, ObjectFlags flags, std::uint32_t width, std::uint32_t height) {
  Planner p(width, height);
  p.passes_.reserve(kMaxPlanPasses);
  const auto t = [](std::uint8_t n) { return PostTarget::target(n); };

  // The object flag is enough by itself, because a volume can switch the group on for some pixels
  // while the camera's settings leave it off.
  if ((flags & object_flag::kAmbient) || s.ambient.strength > kOn) {
    p.add("fs_ao", t(target::kAo), std::nullopt, std::nullopt, glm::vec4(0.0f));
    p.add("fs_ao_blur", t(target::kAoBlur), t(target::kAo), std::nullopt, p.texel(t(target::kAo)));
    p.add("fs_ao_apply", t(target::kColorA), PostTarget::scene(), t(target::kAoBlur), p.texel(PostTarget::scene()));
    p.current_ = t(target::kColorA);
  }
  if ((flags & object_flag::kFocus) || s.focus.strength > kOn) p.colour_pass("fs_dof");
  if ((flags & object_flag::kFog) || s.fog.density > kOn) p.colour_pass("fs_fog");

  const bool glow = (flags & object_flag::kGlow) || s.glow.intensity > kOn;
  if (glow) {
    p.add("fs_bloom_prefilter", t(target::kBloomDown1), p.current_, std::nullopt, p.texel(p.current_));
    // Six levels down, then five back up. The index arithmetic needs the bloom targets numbered
    // consecutively, and the way up must end in kBloomUp1, which fs_final reads.
    for (std::uint8_t i = 1; i < 6; ++i) {
      const PostTarget from = t(target::kBloomDown1 + i - 1);
      p.add("fs_bloom_down", t(target::kBloomDown1 + i), from, std::nullopt, p.texel(from));
    }
    // Up the chain from the smallest level, adding each level of the way down.
    PostTarget smaller = t(target::kBloomDown1 + 5);
    for (int i = 4; i >= 0; --i) {
      const PostTarget out = t(static_cast<std::uint8_t>(target::kBloomUp1 + i));
      p.add("fs_bloom_up", out, smaller, t(static_cast<std::uint8_t>(target::kBloomDown1 + i)), p.texel(smaller));
      smaller = out;
    }
  }

  const bool image = s.image.fxaa > kOn || s.image.sharpen > kOn || (flags & object_flag::kImage);
  // fs_final is always planned, so the list is never empty. When fs_image follows, it has to
  // sample the result, so fs_final writes the free colour target instead of the output.
  const PostTarget final_out = image ? p.free_colour() : PostTarget::output();
  glm::vec4 a = p.texel(p.current_);
  a.z = glow ? 1.0f : 0.0f;
  a.w = 1.0f;
  p.add("fs_final", final_out, p.current_, glow ? std::optional<PostTarget>(t(target::kBloomUp1)) : std::nullopt, a);
  if (image) p.add("fs_image", PostTarget::output(), final_out, std::nullopt, p.texel(final_out));
  // A member of a local is not moved implicitly; without std::move the list would be copied.
  return std::move(p.passes_);
}

}  // namespace zem_post
