// Splitting a world matrix into scale, rotation and translation, as the
// camera and the billboards need it.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

namespace zem_render {

struct TransformParts {
  glm::vec3 scale{1.0f};  // x takes the sign of the determinant
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 translation{0.0f};
};

inline TransformParts decompose(const glm::mat4& m) {
  TransformParts p;
  p.translation = glm::vec3(m[3]);
  const glm::mat3 axes(m);
  p.scale = {glm::length(axes[0]), glm::length(axes[1]), glm::length(axes[2])};
  if (glm::determinant(axes) < 0.0f) p.scale.x = -p.scale.x;
  const glm::mat3 rot(axes[0] / p.scale.x, axes[1] / p.scale.y, axes[2] / p.scale.z);
  p.rotation = glm::normalize(glm::quat_cast(rot));
  return p;
}

}  // namespace zem_render
