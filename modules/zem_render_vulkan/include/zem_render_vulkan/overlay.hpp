// The game-interface overlay as the renderer draws it: textured triangle
// meshes measured in points, a font atlas and the surface they lie on. The
// interface runtime's draw data converts to this plain record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace zem_render::vulkan {

// One vertex of the overlay's vertex buffer, 20 bytes.
struct OverlayVertex {
  glm::vec2 position{0.0f};  // points, origin top left
  glm::vec2 uv{0.0f};
  std::array<std::uint8_t, 4> color{255, 255, 255, 255};  // RGBA, sRGB-encoded
};
static_assert(sizeof(OverlayVertex) == 20);

// One item in drawing order.
struct OverlayItem {
  std::vector<OverlayVertex> vertices;
  std::vector<std::uint32_t> indices;  // relative to the item's first vertex
  std::optional<std::string> image;    // project image path; none: the font atlas
  glm::vec4 clip{0.0f};                // min x, min y, max x, max y in points
};

// The shared font atlas: premultiplied RGBA8 sRGB pixels; the version
// changes whenever the pixels do. No pixels: nothing to upload yet.
struct OverlayAtlas {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t version = 0;
};

struct OverlayDrawData {
  std::vector<OverlayItem> items;
  OverlayAtlas atlas;
  glm::vec2 screen{0.0f};  // the interface surface in points
  float pixels_per_point = 1.0f;
};

}  // namespace zem_render::vulkan
