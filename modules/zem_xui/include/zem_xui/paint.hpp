// Painting: laid-out nodes to 2D shapes (rounded rectangles for shadows,
// backgrounds and borders, a line for a bottom border, textured rectangles
// for pictures and laid-out text), each with its clip rectangle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_xui/font.hpp"
#include "zem_xui/layout.hpp"
#include "zem_xui/style.hpp"

namespace zem_xui {

struct Stroke {
  float width = 0;
  StyleColor color;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

struct RectShape {
  Rect rect;
  std::uint8_t radius = 0;
  StyleColor fill;
  Stroke stroke;  // drawn inside the rectangle
  float blur = 0;
  friend bool operator==(const RectShape&, const RectShape&) = default;
};

struct LineShape {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  Stroke stroke;
  friend bool operator==(const LineShape&, const LineShape&) = default;
};

struct ImageShape {
  Rect rect;
  std::uint32_t texture = 0;
  Rect uv{0, 0, 1, 1};
  StyleColor tint;
  friend bool operator==(const ImageShape&, const ImageShape&) = default;
};

struct TextShape {
  float x = 0, y = 0;  // top-left corner of the block
  std::shared_ptr<const TextLayout> layout;
  StyleColor color;
};

struct ClippedShape {
  Rect clip;
  std::variant<RectShape, LineShape, ImageShape, TextShape> shape;
};

struct ImageInfo {
  std::uint32_t texture = 0;
  float width = 0, height = 0;
};

using StateProvider = std::function<InteractionState(const LayoutNode&)>;
using ImageProvider = std::function<std::optional<ImageInfo>(std::string_view)>;

std::vector<ClippedShape> paint_interface(const LayoutResult& layout, FontSystem& fonts, const StateProvider& state,
                                          const ImageProvider& images);
void paint_node(const LayoutNode& node, FontSystem& fonts, const InteractionState& state, const ImageProvider& images,
                std::vector<ClippedShape>& out);
// Destination rectangle and texture coordinates of a picture in a box.
std::pair<Rect, Rect> fit_image(const Rect& dest, std::string_view fit, float picture_width, float picture_height);
// Each channel times the opacity, truncated after adding 0.5.
StyleColor with_opacity(StyleColor c, float opacity);
// The picture source of an "image" element: "src", else "sprite".
const std::string* image_source(const Element& element);

}  // namespace zem_xui
