// Layout of an interface document into placed, clipped nodes in logical
// screen pixels: design-size scale, anchors, row and column flow with
// fixed, intrinsic and fractional sizes, and embedded documents.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zem_xui/doc.hpp"
#include "zem_xui/style.hpp"

namespace zem_xui {

struct Rect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  float width() const { return max_x - min_x; }
  float height() const { return max_y - min_y; }
  bool contains(float x, float y) const { return min_x <= x && x <= max_x && min_y <= y && y <= max_y; }
  Rect intersect(const Rect& o) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

using ElementPath = std::vector<std::uint32_t>;

enum Anchor : std::uint8_t { kAnchorStart = 0, kAnchorCenter = 1, kAnchorEnd = 2, kAnchorStretch = 3 };
enum class Align : std::uint8_t { Start, Center, End, Stretch };
enum class Justify : std::uint8_t { Start, Center, End, SpaceBetween };

struct LayoutNode {
  // Unique per placed element: an element of an embedded document has the
  // path of its "xui" element extended by its own child indices.
  ElementPath path;
  std::shared_ptr<const Element> element;
  Rect rect;
  Rect clip;
  Rect container;
  Rect content;
  std::uint64_t depth = 0;
  float scale = 1.0f;
  std::uint8_t h_anchor = 0;
  std::uint8_t v_anchor = 0;
  bool embedded = false;
  bool positioned = false;
  std::uint8_t direction = 2;
  // The project path of the embedded document the element comes from
  // (empty for the shown document) and its path within that document.
  std::string document;
  ElementPath document_path;
};

struct LayoutResult {
  std::vector<LayoutNode> nodes;
  Rect viewport;
  float scale = 1.0f;
};

class TextMeasurer {
public:
  virtual ~TextMeasurer() = default;
  // Width and height of the laid-out text.
  virtual std::pair<float, float> measure_text(std::string_view text, bool wrap, float font_size, float max_width) = 0;
};

struct LayoutServices {
  // Name to the root of an embedded document.
  std::function<std::optional<Element>(std::string_view)> load_embedded_interface;
  // Maps a name to the project path it is read from (for press logic).
  std::function<std::string(std::string_view)> embedded_path;
  std::unordered_map<std::string, bool> visibility_overrides;
};

// Embedding goes at most eight levels deep, and stops once the layout holds
// 65536 nodes, so that documents embedding themselves many times stay cheap.
LayoutResult layout_interface(const Element& root, const Rect& viewport, TextMeasurer& measurer,
                              const LayoutServices& services);
float interface_scale(const Element& root, float viewport_width, float viewport_height);
std::uint8_t layout_direction(const Element& element);
bool is_hidden(const Element& element, const std::unordered_map<std::string, bool>& overrides);
std::pair<std::uint8_t, std::uint8_t> parse_anchor(std::string_view text);
Align parse_align(std::string_view text);
Justify parse_justify(std::string_view text);
// Intrinsic border-box size.
std::pair<float, float> measure_element(const Element& element, float available_width, float scale,
                                        TextMeasurer& measurer);
// Font size of a button or label at this scale, limited to 1..512.
float element_font_size(const Element& element, float scale);
// The first "text" attribute, else the first "_text"; none when absent.
const std::string* element_text(const Element& element);

}  // namespace zem_xui
