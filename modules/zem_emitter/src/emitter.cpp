#include "zem_emitter/emitter.hpp"

namespace zem_emitter {

glm::vec3 unit_or_zero(const glm::vec3& v) noexcept {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  const float reciprocal = 1.0f / length;
  if (!(reciprocal > 0.0f) || !std::isfinite(reciprocal)) return glm::vec3(0.0f);
  return glm::vec3(v.x * reciprocal, v.y * reciprocal, v.z * reciprocal);
}

std::uint32_t whole_count(float a) noexcept {
  const float f = std::floor(a);
  if (!(f > 0.0f)) return 0;
  if (f >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(f);
}

float fraction_of(float a) noexcept { return a - std::trunc(a); }

}  // namespace zem_emitter
