/*
 * Turns laid-out nodes into a list of clipped shapes. paint_interface walks the nodes in layout
 * order, gets the interaction state for each and lets paint_node append its shapes. Within a node
 * these run from back to front: shadow, background, image, borders, then text. Colours and several
 * other styles depend on the state, while sizes and positions come from the layout.
 */
#include "zem_xui/paint.hpp"

#include <algorithm>
#include <cmath>

#include "text_util.hpp"

namespace zem_xui {

namespace {

constexpr StyleColor kButtonColor{114, 85, 190, 255};
constexpr StyleColor kPanelColor{43, 38, 72, 255};
constexpr StyleColor kTextColor{244, 242, 255, 255};
constexpr StyleColor kWhite{255, 255, 255, 255};

// The second property is read only when the first is absent. A first value that does not parse
// gives none, and the caller's default applies.
std::optional<StyleColor> state_color(const Element& e, std::string_view first, std::string_view second,
                                      const InteractionState& st) {
  auto v = state_style_value(e, first, st);
  if (!v) v = state_style_value(e, second, st);
  return v ? parse_color(*v) : std::nullopt;
}

}  // namespace

// Scales all four channels, as premultiplied colours need. Adding 0.5 rounds to nearest: 255 at
// opacity 0.5 becomes 128.
StyleColor with_opacity(StyleColor c, float o) {
  auto m = [o](std::uint8_t ch) {
    float v = std::min(std::max(static_cast<float>(ch) * o + 0.5f, 0.0f), 255.0f);
    return static_cast<std::uint8_t>(v);
  };
  return {m(c.r), m(c.g), m(c.b), m(c.a)};
}

const std::string* image_source(const Element& element) {
  if (const std::string* s = element.attribute("src")) return s;
  return element.attribute("sprite");
}

// Returns the rect to draw into and the part of the image to show, in 0..1 coordinates. Unknown
// fit words and images without a size fill the whole rect.
std::pair<Rect, Rect> fit_image(const Rect& d, std::string_view fit, float pw, float ph) {
  Rect full{0, 0, 1, 1};
  if (!(pw > 0 && ph > 0)) return {d, full};
  float a = d.width() / std::max(d.height(), 0.001f);
  float p = pw / ph;
  if (fit == "cover") {
    // Cover keeps the rect and crops the image about its centre: a 200 by 100 image in a square
    // shows x from 0.25 to 0.75.
    if (p > a) return {d, Rect{(1 - a / p) / 2, 0, (1 + a / p) / 2, 1}};
    return {d, Rect{0, (1 - p / a) / 2, 1, (1 + p / a) / 2}};
  }
  // Contain keeps the whole image and shrinks the rect: the same image in a 100 by 100 square is
  // drawn 100 by 50, 25 below the top.
  if (fit == "contain") {
    float w = p > a ? d.width() : p * d.height();
    float h = p > a ? d.width() / p : d.height();
    float x = d.min_x + (d.width() - w) / 2, y = d.min_y + (d.height() - h) / 2;
    return {Rect{x, y, x + w, y + h}, full};
  }
  return {d, full};
}

void paint_node(const LayoutNode& node, FontSystem& fonts, const InteractionState& st, const ImageProvider& images,
                std::vector<ClippedShape>& out) {
  const Element& e = *node.element;
  const Rect& R = node.rect;
  const Rect& K = node.clip;
  float w = R.width(), h = R.height(), s = node.scale;
  // The negated test also drops rects whose size is NaN.
  if (!(w > 0 && h > 0)) return;
  if (!(K.min_x <= R.max_x && R.min_x <= K.max_x && K.min_y <= R.max_y && R.min_y <= K.max_y)) return;

  float opacity = 1;
  if (auto v = state_style_value(e, "opacity", st))
    if (auto n = parse_number(text_util::trim(*v)); n && std::isfinite(*n)) opacity = static_cast<float>(*n);
  opacity = std::clamp(opacity, 0.0f, 1.0f);

  bool boxed = e.name == "panel" || e.name == "button";
  float r = boxed ? 8 * s : 0;
  if (auto v = style_value(e, "border-radius")) {
    if (auto l = parse_length(*v)) {
      switch (l->kind) {
        case LengthKind::Px:
          r = l->number * s;
          break;
        case LengthKind::Percent:
          r = l->number / 100 * std::min(w, h);
          break;
        case LengthKind::Em:
          r = l->number * 16 * s;
          break;
        default:
          r = 0;
      }
    }
  }
  // At most half the shorter side, so a 100 by 20 box stops at 10. The limit of 255 keeps the cast
  // to eight bits in range.
  r = std::clamp(r, 0.0f, std::min(std::min(w, h) / 2, 255.0f));
  auto radius = static_cast<std::uint8_t>(std::round(r));

  if (auto v = state_style_value(e, "box-shadow", st)) {
    if (auto sh = parse_box_shadow(*v, w, s)) {
      float ox = std::trunc(std::clamp(sh->offset_x, -127.0f, 127.0f));
      float oy = std::trunc(std::clamp(sh->offset_y, -127.0f, 127.0f));
      float blur = std::trunc(std::clamp(sh->blur, 0.0f, 255.0f));
      float spread = std::trunc(std::clamp(sh->spread, 0.0f, 255.0f));
      RectShape shape;
      // The offset moves the shadow and the spread grows it on each side: x 0..100 with offset 4
      // and spread 2 becomes 2..106.
      shape.rect = {R.min_x + ox - spread, R.min_y + oy - spread, R.max_x + ox + spread, R.max_y + oy + spread};
      shape.radius = static_cast<std::uint8_t>(std::min(static_cast<float>(radius) + spread, 255.0f));
      shape.fill = with_opacity(sh->color, opacity);
      shape.blur = blur;
      out.push_back({K, shape});
    }
  }

  std::optional<StyleColor> bg = state_color(e, "background", "background-color", st);
  if (!bg) {
    if (e.name == "button")
      bg = kButtonColor;
    else if (e.name == "panel")
      bg = kPanelColor;
  }
  // An explicit colour with zero alpha thus removes the default fill of a button or panel.
  if (bg && bg->a != 0) out.push_back({K, RectShape{R, radius, with_opacity(*bg, opacity), {}, 0}});

  if (e.name == "image") {
    const std::string* src = image_source(e);
    std::optional<ImageInfo> info;
    if (src && !src->empty() && images) info = images(*src);
    // The placeholder box stands in when there is no source, no provider or no image for that
    // source.
    if (!info) {
      out.push_back({K, RectShape{R, radius, {14, 14, 14, 14}, {1, {60, 60, 60, 60}}, 0}});
    } else {
      auto fit = style_value(e, "fit");
      auto [dest, uv] =
          fit_image(R, fit ? std::string_view(*fit) : std::string_view("stretch"), info->width, info->height);
      StyleColor tint = kWhite;
      if (auto v = state_style_value(e, "tint", st))
        if (auto c = parse_color(*v)) tint = *c;
      out.push_back({K, ImageShape{dest, info->texture, uv, with_opacity(tint, opacity)}});
    }
  }

  if (auto v = state_style_value(e, "border", st))
    if (auto b = parse_border(*v, w, s))
      out.push_back({K, RectShape{R, radius, {}, {b->width, with_opacity(b->color, opacity)}, 0}});

  if (auto v = state_style_value(e, "border-bottom", st)) {
    if (auto b = parse_border(*v, w, s)) {
      // Raised by half the line width so that the stroke stays inside: width 4 at a bottom edge of
      // 100 covers 96 to 100.
      float y = R.max_y - b->width / 2;
      out.push_back({K, LineShape{R.min_x, y, R.max_x, y, {b->width, with_opacity(b->color, opacity)}}});
    }
  }

  if (e.name == "button" || e.name == "label") {
    const std::string* text = element_text(e);
    if (!text || text->empty()) return;
    float fs = element_font_size(e, s);
    StyleColor color = state_color(e, "text-color", "color", st).value_or(kTextColor);
    color = with_opacity(color, opacity);
    auto pv = style_value(e, "padding");
    // These defaults must match default_padding in the layout, which sized the box for this text.
    BoxSides pad = parse_box_sides(pv ? std::string_view(*pv) : (e.name == "button" ? "0.5em 1em" : "0"), w, s);
    float left = R.min_x + pad.left, right = R.max_x - pad.right;
    float top = R.min_y + pad.top, bottom = R.max_y - pad.bottom;
    // Wraps at the padded width, but at no less than 1 when the padding uses up the box.
    auto layout = std::make_shared<TextLayout>(fonts.layout_text(*text, fs, true, std::max(1.0f, right - left)));
    auto align = style_value(e, "text-align");
    std::string_view a = align ? std::string_view(*align) : (e.name == "button" ? "center" : "left");
    float x = left;
    if (a == "center")
      x = (left + right) / 2 - layout->width / 2;
    else if (a == "right" || a == "end")
      x = right - layout->width;
    float y = (top + bottom) / 2 - layout->height / 2;
    // Leaves one unit of slack around the node, so glyph edges are not cut, but never reaches
    // beyond the inherited clip.
    Rect text_clip = K.intersect(Rect{R.min_x - 1, R.min_y - 1, R.max_x + 1, R.max_y + 1});
    out.push_back({text_clip, TextShape{x, y, std::move(layout), color}});
  }
}

std::vector<ClippedShape> paint_interface(const LayoutResult& layout, FontSystem& fonts, const StateProvider& state,
                                          const ImageProvider& images) {
  std::vector<ClippedShape> out;
  for (const LayoutNode& node : layout.nodes)
    paint_node(node, fonts, state ? state(node) : InteractionState{}, images, out);
  return out;
}

}  // namespace zem_xui
