// Tessellation of painted shapes into anti-aliased triangle meshes: a
// feathering of one physical pixel, arcs within 0.1 physical pixel, blurred
// edges for shadows, glyph quads sampling the font atlas.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zem_xui/font.hpp"
#include "zem_xui/paint.hpp"

namespace zem_xui {

// The vertex layout the overlay pass reads: 20 bytes, position in logical
// pixels, texture coordinates 0..1, premultiplied RGBA8 colour.
struct InterfaceVertex {
  float x = 0, y = 0;
  float u = 0, v = 0;
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const InterfaceVertex&, const InterfaceVertex&) = default;
};
static_assert(sizeof(InterfaceVertex) == 20);

struct TessellatedMesh {
  Rect clip;
  std::optional<std::uint32_t> texture;  // none: the font atlas
  std::vector<InterfaceVertex> vertices;
  std::vector<std::uint32_t> indices;
};

inline constexpr float kArcTolerance = 0.1f;  // physical pixels

// Meshes in drawing order; shapes in a row with the same clip and texture
// share one mesh. Glyphs that overflow the atlas make it start again with
// smaller rasterisation, so every glyph is drawn.
std::vector<TessellatedMesh> tessellate_interface(FontSystem& fonts, const std::vector<ClippedShape>& shapes,
                                                  float scale);

}  // namespace zem_xui
