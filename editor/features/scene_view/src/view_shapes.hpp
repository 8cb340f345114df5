// Small helpers the Scene View's sources share: finite vectors, distances
// between points on the screen, the accent colour over the scene.
#pragma once

#include <cmath>

#include <imgui.h>
#include <glm/vec3.hpp>

#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"

namespace zem_editor::view_shapes {

inline bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

inline float distance(ImVec2 a, ImVec2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The accent over the scene, the first while its backdrop is light.
inline Rgba accent(bool light) { return theme_colour(ColourRole::Accent, light); }

}  // namespace zem_editor::view_shapes
