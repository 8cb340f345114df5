/*
 * Turns an element tree into a flat list of placed nodes in which a parent comes before its
 * children. layout_interface fixes the scale and hands each child of the root to
 * Context::positioned, which sizes it against its container and calls element. That records the
 * node, then sends visible children back to positioned or on to layout_flow, which calls element
 * again. Where a size is not stated, measure works it out from the contents. One Context carries
 * the node list, the nesting level and the embedded documents read so far through the whole walk.
 */
#include "zem_xui/layout.hpp"

#include <algorithm>
#include <cmath>

#include "text_util.hpp"

namespace zem_xui {

using text_util::trim;

// Rects that do not overlap are not clamped to an empty one: x ranges 0..10 and 20..30 give min 20
// and max 10.
Rect Rect::intersect(const Rect& o) const {
  return {std::max(min_x, o.min_x), std::max(min_y, o.min_y), std::min(max_x, o.max_x), std::min(max_y, o.max_y)};
}

namespace {

// Changes only the bytes A to Z, so the bytes of UTF-8 characters pass through untouched.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Elements with these names are hidden whatever their style, and they do not make their parent a
// container.
bool is_leaf_name(const Element& e) { return e.name == "add-class" || e.name == "logic"; }

std::optional<Length> length_of(const Element& e, std::string_view property) {
  auto v = style_value(e, property);
  if (!v) return std::nullopt;
  return parse_length(*v);
}

// Px, Em or Percent of base; none otherwise.
std::optional<float> fixed_length(const Element& e, std::string_view property, float base, float scale) {
  auto l = length_of(e, property);
  if (!l) return std::nullopt;
  return resolve_length(*l, base, scale);
}

// paint_node repeats the button default and the zero for labels. Change them together, or the text
// is drawn in a different box from the one measured.
std::string_view default_padding(const Element& e) {
  if (e.name == "panel") return "1em";
  if (e.name == "button") return "0.5em 1em";
  return "0";
}

BoxSides padding_of(const Element& e, float base, float scale) {
  auto v = style_value(e, "padding");
  return parse_box_sides(v ? std::string_view(*v) : default_padding(e), base, scale);
}

BoxSides margin_of(const Element& e, float base, float scale) {
  auto v = style_value(e, "margin");
  return v ? parse_box_sides(*v, base, scale) : BoxSides{};
}

// Falls back to 8 units times the scale when there is no gap or when its kind does not resolve,
// such as fr.
float gap_of(const Element& e, float base, float scale) {
  return fixed_length(e, "gap", base, scale).value_or(8.0f * scale);
}

// The presence of an anchor is enough, even with a word parse_anchor does not know. Such a child
// leaves its parent's flow and adds nothing to the parent's measured size.
bool is_positioned_child(const Element& e) {
  if (style_value(e, "anchor")) return true;
  if (auto p = style_value(e, "position"); p && equals_ignore_case(*p, "absolute")) return true;
  return false;
}

// The short name wins: align-items is read only when align is absent.
Align container_align(const Element& e) {
  auto v = style_value(e, "align");
  if (!v) v = style_value(e, "align-items");
  return v ? parse_align(*v) : Align::Stretch;
}

Justify container_justify(const Element& e) {
  auto v = style_value(e, "justify");
  if (!v) v = style_value(e, "justify-content");
  return v ? parse_justify(*v) : Justify::Start;
}

// embed compares with greater-than before it raises the counter, so levels 0 to 7 pass and
// documents nest at most eight deep.
constexpr std::uint64_t kMaxEmbedding = 7;
// A document that embeds itself several times would otherwise place
// (embeddings per document)^8 copies; past this many nodes, embedded
// documents are left out.
constexpr std::size_t kMaxEmbeddedNodes = 1 << 16;

// State of one layout or measuring run. It holds references to the measurer and the services, so
// both must outlive it. The entry points fill it by position, so the order of the fields matters.
struct Context {
  std::vector<LayoutNode> out;
  TextMeasurer& measurer;
  const LayoutServices& services;
  std::uint64_t embedding = 0;
  float scale = 1.0f;
  // Embedded documents of this layout, each read once.
  std::unordered_map<std::string, std::shared_ptr<const Element>> embedded;

  // Where an element stands, told in two ways. path runs from the outer root through the embedding
  // elements, while document_path restarts in each embedded document. If root child 2 embeds a
  // document, child 1 of that document's child 0 has path {2, 0, 1} and document_path {0, 1}.
  struct Where {
    ElementPath path;
    std::string document;
    ElementPath document_path;
    bool embedded = false;
    Where child(std::uint32_t i) const {
      Where w = *this;
      w.path.push_back(i);
      w.document_path.push_back(i);
      return w;
    }
  };

  bool hidden(const Element& e) const { return is_hidden(e, services.visibility_overrides); }

  // Returns the size of the contents plus padding, without the element's own margin. A fixed width
  // only narrows the room for the contents and is not returned as such; callers apply the
  // element's stated width and height themselves.
  std::pair<float, float> measure(const Element& e, float available) {
    float s = scale;
    BoxSides pad = padding_of(e, available, s);
    float a = available;
    if (auto w = fixed_length(e, "width", available, s)) a = *w;
    float cw = std::max(a - pad.left - pad.right, 0.0f);
    float w = 0, h = 0;
    if (e.name == "button" || e.name == "label") {
      const std::string* t = element_text(e);
      // Missing or empty text is measured as one space, so the element keeps the height of a line
      // instead of collapsing.
      std::string_view text = (t && !t->empty()) ? std::string_view(*t) : std::string_view(" ");
      float fs = element_font_size(e, s);
      std::tie(w, h) = measurer.measure_text(text, true, fs, cw);
      // Sets the least height before padding: at the default font size of 18 and scale 1 that is
      // 25.2.
      if (e.name == "button") h = std::max(h, 1.4f * fs);
    } else if (e.name == "image") {
      w = h = 64.0f * s;
    } else if (layout_direction(e) != 2) {
      // A row adds up the widths and takes the greatest height; a column adds up the heights and
      // takes the greatest width.
      bool row = layout_direction(e) == 0;
      float gap = gap_of(e, cw, s);
      std::size_t count = 0;
      float main = 0, cross = 0;
      for (const Element& c : e.children) {
        if (hidden(c) || is_positioned_child(c)) continue;
        BoxSides m = margin_of(c, cw, s);
        std::optional<float> cwid = fixed_length(c, "width", cw, s);
        std::optional<float> chei;
        // A percent height would depend on the parent height that is being worked out here, so it
        // counts as zero.
        if (auto l = length_of(c, "height")) {
          if (l->kind == LengthKind::Percent)
            chei = 0.0f;
          else
            chei = resolve_length(*l, cw, s);
        }
        float sw = 0, sh = 0;
        // With both sizes stated the child's subtree need not be visited; otherwise only the
        // missing size is taken from the measurement.
        if (cwid && chei) {
          sw = *cwid;
          sh = *chei;
        } else {
          auto [mw, mh] = measure(c, cwid.value_or(cw));
          sw = cwid.value_or(mw);
          sh = chei.value_or(mh);
        }
        float mw = sw + m.left + m.right, mh = sh + m.top + m.bottom;
        if (row) {
          main += mw;
          cross = std::max(cross, mh);
        } else {
          main += mh;
          cross = std::max(cross, mw);
        }
        ++count;
      }
      // Gaps lie between children only, so three children with a gap of 8 add 16. The test also
      // keeps the unsigned count - 1 from wrapping when there are no children.
      if (count > 1) main += gap * static_cast<float>(count - 1);
      w = row ? main : cross;
      h = row ? cross : main;
    }
    return {w + pad.left + pad.right, h + pad.top + pad.bottom};
  }

  // Sizes an element from its own lengths and its container c, then places it by its anchor. The
  // container is the parent's full rect or the viewport, so the parent's padding does not shift
  // it.
  void positioned(const std::shared_ptr<const Element>& e, const Where& where, const Rect& c, const Rect& clip,
                  std::uint64_t depth) {
    if (hidden(*e)) return;
    // An xui element gets no node or size of its own; the embedded children are placed directly
    // against its container.
    if (e->name == "xui") {
      embed(*e, where, c, clip, depth);
      return;
    }
    float s = scale;
    std::uint8_t h = kAnchorStart, v = kAnchorStart;
    if (auto a = style_value(*e, "anchor")) std::tie(h, v) = parse_anchor(*a);
    float cw = c.width(), ch = c.height();
    auto off = [&](std::string_view p, float base) { return fixed_length(*e, p, base, s); };
    float width = 0;
    // A stretched axis ignores the stated width and takes what the side offsets leave: 300 wide
    // with left 10 and right 20 gives 270.
    if (h == kAnchorStretch) {
      width = std::max(cw - off("left", cw).value_or(0) - off("right", cw).value_or(0), 0.0f);
    } else {
      // fr takes the whole container here, whatever its number. Without a usable length a leaf
      // gets its measured width and a container fills the available one.
      auto l = length_of(*e, "width");
      if (l && l->kind == LengthKind::Fr)
        width = cw;
      else if (l && l->kind == LengthKind::Auto)
        width = 0;
      else if (auto px = l ? resolve_length(*l, cw, s) : std::nullopt)
        width = *px;
      else
        width = layout_direction(*e) == 2 ? measure(*e, cw).first : cw;
    }
    float height = 0;
    if (v == kAnchorStretch) {
      height = std::max(ch - off("top", ch).value_or(0) - off("bottom", ch).value_or(0), 0.0f);
    } else {
      // The width must be settled first, because wrapped text is measured at that width to get its
      // height.
      auto l = length_of(*e, "height");
      if (l && l->kind == LengthKind::Fr)
        height = ch;
      else if (l && l->kind == LengthKind::Auto)
        height = 0;
      else if (auto px = l ? resolve_length(*l, ch, s) : std::nullopt)
        height = *px;
      else
        height = measure(*e, width).second;
    }
    // Finds the start coordinate on one axis. For an end anchor the x or y offset is added, while
    // right or bottom is subtracted: with the far edge at 300 and a size of 100, x of -20 and
    // right of 20 both give 180. An x or y offset takes precedence over left, right, top and
    // bottom, except on a stretched axis, which ignores it.
    auto place = [&](std::uint8_t mode, float lo, float hi, float size, std::optional<float> offset,
                     std::string_view start_name, std::string_view end_name, float base) {
      switch (mode) {
        case kAnchorStart:
          return lo + (offset ? *offset : off(start_name, base).value_or(0));
        case kAnchorCenter:
          return (lo + hi) / 2 + offset.value_or(0) - size / 2;
        case kAnchorEnd:
          if (offset) return hi - size + *offset;
          if (auto r = off(end_name, base)) return hi - *r - size;
          return hi - size;
        default:
          return lo + off(start_name, base).value_or(0);
      }
    };
    float x = place(h, c.min_x, c.max_x, width, off("x", cw), "left", "right", cw);
    float y = place(v, c.min_y, c.max_y, height, off("y", ch), "top", "bottom", ch);
    Rect r{x, y, x + std::max(width, 0.0f), y + std::max(height, 0.0f)};
    element(e, where, r, c, clip, true, h, v, depth);
  }

  // Records the node for an already computed rect r, then lays out its children. The node is
  // pushed before any child is visited, which gives the parent-first order that painting follows.
  void element(const std::shared_ptr<const Element>& e, const Where& where, const Rect& r, const Rect& c,
               const Rect& clip, bool positioned_flag, std::uint8_t h, std::uint8_t v, std::uint64_t depth) {
    float s = scale;
    std::uint8_t dir = layout_direction(*e);
    BoxSides pad = padding_of(*e, r.width(), s);
    // Padding larger than the box collapses the content to zero size at its padded top left corner
    // instead of turning it inside out.
    Rect content{r.min_x + pad.left, r.min_y + pad.top, 0, 0};
    content.max_x = std::max(r.max_x - pad.right, content.min_x);
    content.max_y = std::max(r.max_y - pad.bottom, content.min_y);
    // Overflow clipping narrows the clip of the children only; the node itself keeps the clip it
    // was given.
    Rect child_clip = clip;
    if (auto o = style_value(*e, "overflow"); o && (*o == "clip" || *o == "hidden")) child_clip = clip.intersect(r);
    LayoutNode node;
    node.path = where.path;
    node.element = e;
    node.rect = r;
    node.clip = clip;
    node.container = c;
    node.content = content;
    node.depth = depth;
    node.scale = s;
    node.h_anchor = h;
    node.v_anchor = v;
    node.embedded = where.embedded;
    node.positioned = positioned_flag;
    node.direction = dir;
    node.document = where.document;
    node.document_path = where.document_path;
    out.push_back(std::move(node));
    if (dir == 2) return;
    std::vector<std::pair<std::shared_ptr<const Element>, Where>> flow;
    for (std::size_t i = 0; i < e->children.size(); ++i) {
      const Element& child = e->children[i];
      if (hidden(child)) continue;
      // This pointer refers to the child but shares ownership of the whole document, so a stored
      // node keeps its element valid after the layout has finished.
      std::shared_ptr<const Element> cp(e, &child);
      Where w = where.child(static_cast<std::uint32_t>(i));
      // Positioned children get the full rect r as container, flow children the padded content
      // box. Positioned ones are also recorded first, because the flow waits until this loop ends.
      if (is_positioned_child(child) || child.name == "xui")
        positioned(cp, w, r, child_clip, depth + 1);
      else
        flow.emplace_back(std::move(cp), std::move(w));
    }
    // layout_flow needs at least one child, as it computes the unsigned n - 1 for the gaps.
    if (!flow.empty()) layout_flow(*e, dir == 0, content, child_clip, flow, depth);
  }

  // Places the flow children in two passes: the first finds each child's size along the main axis
  // or its weight, the second walks along that axis and settles the cross size and position.
  void layout_flow(const Element& e, bool row, const Rect& content, const Rect& clip,
                   const std::vector<std::pair<std::shared_ptr<const Element>, Where>>& flow, std::uint64_t depth) {
    float s = scale;
    float cw = content.width(), chh = content.height();
    // M is the extent along the direction of flow, X the extent across it.
    float M = row ? cw : chh, X = row ? chh : cw;
    float gap = fixed_length(e, "gap", M, s).value_or(8.0f * s);
    Align align = container_align(e);
    Justify justify = container_justify(e);
    struct Entry {
      BoxSides margin;
      std::optional<float> cross;
      float main = 0;
      float weight = 0;
    };
    std::vector<Entry> entries;
    entries.reserve(flow.size());
    for (const auto& [child, w] : flow) {
      Entry en;
      en.margin = margin_of(*child, cw, s);
      en.cross = fixed_length(*child, row ? "height" : "width", X, s);
      // A resolved length is used as it is, and fr becomes a weight in the free space. In a row, a
      // leaf without a length takes its measured width, while a container shares the free space as
      // if it had 1fr.
      auto ml = length_of(*child, row ? "width" : "height");
      std::optional<float> fixed = ml ? resolve_length(*ml, M, s) : std::nullopt;
      if (fixed) {
        en.main = *fixed;
      } else if (ml && ml->kind == LengthKind::Fr) {
        en.weight = ml->number;
      } else if (row) {
        if (layout_direction(*child) == 2)
          en.main = measure(*child, std::max(cw, 0.0f)).first;
        else
          en.weight = 1;
      } else {
        // In a column the height depends on the width, so the child is measured at its fixed width
        // or at the content width less its margins.
        float avail = en.cross ? *en.cross : std::max(cw - en.margin.left - en.margin.right, 0.0f);
        en.main = measure(*child, avail).second;
      }
      entries.push_back(en);
    }
    std::size_t n = entries.size();
    float S = 0, Mg = 0, W = 0;
    for (const Entry& en : entries) {
      S += en.main;
      Mg += row ? en.margin.left + en.margin.right : en.margin.top + en.margin.bottom;
      W += en.weight;
    }
    float G = gap * static_cast<float>(n - 1);
    float offset = 0, extra = 0;
    if (W > 0) {
      // Weighted children still have a main size of zero, so S holds only the fixed ones. With M
      // 400, one child of 100, weights 1 and 3 and gaps of 10, 280 is free and they get 70 and
      // 210. Justify is not consulted, as the weights take up the space.
      float free = std::max(M - S - G - Mg, 0.0f);
      for (Entry& en : entries)
        if (en.weight > 0) en.main = free * en.weight / W;
    } else {
      // Clamped at zero, so children that overflow begin at the start edge whatever the
      // justification.
      float free = std::max(M - (G + S + Mg), 0.0f);
      switch (justify) {
        case Justify::Center:
          offset = free / 2;
          break;
        case Justify::End:
          offset = free;
          break;
        case Justify::SpaceBetween:
          // Widens each gap equally: 60 free with three children adds 30 to both gaps. A single
          // child stays at the start, which also avoids dividing by zero.
          if (n >= 2) extra = free / static_cast<float>(n - 1);
          break;
        default:
          break;
      }
    }
    float p = offset;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& [child, where] = flow[i];
      const Entry& en = entries[i];
      p += row ? en.margin.left : en.margin.top;
      float lead_cross = row ? en.margin.top : en.margin.left;
      float trail_cross = row ? en.margin.bottom : en.margin.right;
      float A = std::max(X - lead_cross - trail_cross, 0.0f);
      Align a = align;
      // The child's own align-self replaces the container's alignment for this child alone.
      if (auto self = style_value(*child, "align-self")) a = parse_align(*self);
      float c = 0, coff = 0;
      auto offset_for = [&](float size) {
        if (a == Align::Center) return (A - size) / 2;
        if (a == Align::End) return A - size;
        return 0.0f;
      };
      // A stated cross size beats stretching; under Stretch such a child keeps its size and sits
      // at the start.
      if (en.cross) {
        c = *en.cross;
        coff = offset_for(c);
      } else if (a == Align::Stretch) {
        c = A;
      } else {
        // An unstretched child takes its natural cross size, but no more than the room left
        // between its margins.
        auto [mw, mh] = measure(*child, row ? en.main : A);
        c = std::min(row ? mh : mw, A);
        coff = offset_for(c);
      }
      c = std::max(c, 0.0f);
      float main_start = (row ? content.min_x : content.min_y) + p;
      float main_ext = std::max(en.main, 0.0f);
      float cross_start = (row ? content.min_y : content.min_x) + lead_cross + coff;
      Rect r = row ? Rect{main_start, cross_start, main_start + main_ext, cross_start + c}
                   : Rect{cross_start, main_start, cross_start + c, main_start + main_ext};
      element(child, where, r, content, clip, false, 0, 0, depth + 1);
      p += en.main + (row ? en.margin.right : en.margin.bottom) + gap + extra;
    }
  }

  // Places the children of the named document as positioned elements inside r. The embedded root
  // gets no node, and its own scale or design size is not read: the outer scale applies
  // throughout.
  void embed(const Element& xui, const Where& where, const Rect& r, const Rect& clip, std::uint64_t depth) {
    const std::string* name = xui.attribute("interface");
    if (!name) return;
    // The node limit is tested only on entry, so a document that starts below it is still placed
    // in full.
    if (embedding > kMaxEmbedding || out.size() >= kMaxEmbeddedNodes) return;
    std::shared_ptr<const Element> root;
    if (auto it = embedded.find(*name); it != embedded.end()) {
      root = it->second;
    } else {
      if (services.load_embedded_interface)
        if (auto loaded = services.load_embedded_interface(*name))
          root = std::make_shared<const Element>(std::move(*loaded));
      // A failed load is stored as a null root, so the loader is not asked for the same name again
      // during this layout.
      embedded.emplace(*name, root);
    }
    if (!root) return;
    std::string document = services.embedded_path ? services.embedded_path(*name) : *name;
    // The counter holds the current nesting depth, not a total, so it must drop again on leaving;
    // siblings do not use up each other's levels.
    ++embedding;
    for (std::size_t i = 0; i < root->children.size(); ++i) {
      Where w;
      w.path = where.path;
      w.path.push_back(static_cast<std::uint32_t>(i));
      w.document = document;
      w.document_path = {static_cast<std::uint32_t>(i)};
      w.embedded = true;
      positioned(std::shared_ptr<const Element>(root, &root->children[i]), w, r, clip, depth + 1);
    }
    --embedding;
  }
};

}  // namespace

const std::string* element_text(const Element& element) {
  if (const std::string* t = element.attribute("text")) return t;
  return element.attribute(kTextAttribute);
}

// Without a usable font-size the result is 18 times the scale. An em is 16 units here, so 2em at
// scale 1.5 gives 48.
float element_font_size(const Element& element, float scale) {
  float fs = 18.0f * scale;
  if (auto l = length_of(element, "font-size")) {
    if (l->kind == LengthKind::Px)
      fs = l->number * scale;
    else if (l->kind == LengthKind::Em)
      fs = l->number * 16.0f * scale;
    else if (l->kind == LengthKind::Percent)
      fs = l->number * 16.0f / 100.0f;
  }
  // Written as a negated test so that NaN also ends up as 1. The result lies between 1 and 512.
  if (!(fs >= 1.0f)) fs = 1.0f;
  return std::min(fs, 512.0f);
}

// A positive scale attribute is used as it stands. Otherwise the viewport is divided by the design
// size, and the smaller ratio wins so that both axes fit: 1920 by 1080 over 960 by 720 gives
// min(2, 1.5) = 1.5.
float interface_scale(const Element& root, float vw, float vh) {
  if (const std::string* sc = root.attribute("scale"))
    if (auto n = parse_number(*sc); n && *n > 0 && std::isfinite(*n)) return static_cast<float>(*n);
  // Zero, negative and unreadable sizes count as absent, which keeps the divisions below from
  // dividing by zero.
  auto design = [&](std::string_view attr) -> std::optional<double> {
    const std::string* v = root.attribute(attr);
    if (!v) return std::nullopt;
    std::string_view s = *v;
    if (s.ends_with("px")) s.remove_suffix(2);
    auto n = parse_number(s);
    if (n && *n > 0 && std::isfinite(*n)) return n;
    return std::nullopt;
  };
  auto W = design("width");
  auto H = design("height");
  float r = 1.0f;
  if (W && H)
    r = std::min(vw / static_cast<float>(*W), vh / static_cast<float>(*H));
  else if (W)
    r = vw / static_cast<float>(*W);
  else if (H)
    r = vh / static_cast<float>(*H);
  // Keeps a computed scale above zero even when the viewport has no size.
  return std::max(r, 0.05f);
}

// The order of the tests matters. An override cannot reveal add-class or logic elements, but for
// other elements with a matching id it beats the visible and display styles in both directions.
bool is_hidden(const Element& e, const std::unordered_map<std::string, bool>& overrides) {
  if (is_leaf_name(e)) return true;
  if (const std::string* id = e.attribute("id"); id && !id->empty() && !overrides.empty()) {
    if (auto it = overrides.find(*id); it != overrides.end()) return !it->second;
  }
  if (auto v = style_value(e, "visible"); v && equals_ignore_case(*v, "false")) return true;
  if (auto d = style_value(e, "display"); d && *d == "none") return true;
  return false;
}

// Returns 0 for a row, 1 for a column and 2 for a leaf. Besides the listed names, any element with
// a child other than add-class or logic is a container, even a button.
std::uint8_t layout_direction(const Element& e) {
  bool container =
      e.name == "row" || e.name == "panel" || e.name == "grid" || e.name == "column" || e.name == "interface";
  if (!container)
    container = std::any_of(e.children.begin(), e.children.end(), [](const Element& c) { return !is_leaf_name(c); });
  if (!container) return 2;
  auto d = style_value(e, "flex-direction");
  if (!d) d = style_value(e, "direction");
  if (d) {
    std::string_view t = trim(*d);
    if (t.starts_with("row")) {
      // A row direction counts only with display absent, empty or flex, or on a row element.
      // Otherwise the name decides below, so a panel with display block stays a column.
      auto display = style_value(e, "display");
      if (!display || display->empty() || *display == "flex" || e.name == "row") return 0;
    }
    if (t.starts_with("column")) return 1;
  }
  return (e.name == "row" || e.name == "grid") ? 0 : 1;
}

// Returns the horizontal mode first, then the vertical one. The whole names are tried before
// splitting, since the split knows no word for stretching and would read stretch-top as plain top.
std::pair<std::uint8_t, std::uint8_t> parse_anchor(std::string_view text) {
  std::string v = lower_ascii(trim(text));
  static constexpr std::pair<std::string_view, std::pair<std::uint8_t, std::uint8_t>> kWhole[] = {
      {"fill", {kAnchorStretch, kAnchorStretch}},          {"stretch", {kAnchorStretch, kAnchorStretch}},
      {"stretch-top", {kAnchorStretch, kAnchorStart}},     {"stretch-middle", {kAnchorStretch, kAnchorCenter}},
      {"stretch-bottom", {kAnchorStretch, kAnchorEnd}},    {"stretch-left", {kAnchorStart, kAnchorStretch}},
      {"stretch-center", {kAnchorCenter, kAnchorStretch}}, {"stretch-right", {kAnchorEnd, kAnchorStretch}}};
  for (const auto& [name, modes] : kWhole)
    if (v == name) return modes;
  std::optional<std::uint8_t> h, vert;
  std::size_t i = 0;
  while (i <= v.size()) {
    std::size_t j = v.find_first_of("- ", i);
    if (j == std::string::npos) j = v.size();
    std::string_view w = std::string_view(v).substr(i, j - i);
    if (w == "left")
      h = kAnchorStart;
    else if (w == "right")
      h = kAnchorEnd;
    else if (w == "top")
      vert = kAnchorStart;
    else if (w == "bottom")
      vert = kAnchorEnd;
    else if (w == "center" || w == "middle") {
      // Fills only the axes not yet set, and a later side word still overrides it, so center-left
      // and left-center give the same result.
      if (!h) h = kAnchorCenter;
      if (!vert) vert = kAnchorCenter;
    }
    i = j + 1;
  }
  // A side alone centres the other axis: right gives end and centre, top gives centre and start.
  // Text without a known word falls to the top left corner.
  if (!vert) {
    if (h && (*h == kAnchorCenter || *h == kAnchorEnd)) return {*h, kAnchorCenter};
    if (v == "left") return {kAnchorStart, kAnchorCenter};
    return {kAnchorStart, kAnchorStart};
  }
  if (!h) return {kAnchorCenter, *vert};
  return {*h, *vert};
}

// Unknown words give Stretch, the same result as no alignment at all. Unlike anchors, the words
// are matched with their case.
Align parse_align(std::string_view text) {
  std::string_view t = trim(text);
  if (t == "left" || t == "top" || t == "start" || t == "flex-start") return Align::Start;
  if (t == "center" || t == "middle") return Align::Center;
  if (t == "right" || t == "bottom" || t == "end" || t == "flex-end") return Align::End;
  return Align::Stretch;
}

Justify parse_justify(std::string_view text) {
  std::string_view t = trim(text);
  if (t == "center" || t == "middle") return Justify::Center;
  if (t == "right" || t == "bottom" || t == "end" || t == "flex-end") return Justify::End;
  if (t == "between" || t == "space-between") return Justify::SpaceBetween;
  return Justify::Start;
}

std::pair<float, float> measure_element(const Element& element, float available_width, float scale,
                                        TextMeasurer& measurer) {
  // The context keeps a reference to these default services, so they need a named object that
  // lives until the measurement is done.
  LayoutServices none;
  Context ctx{{}, measurer, none, 0, scale, {}};
  return ctx.measure(element, available_width);
}

LayoutResult layout_interface(const Element& root, const Rect& viewport, TextMeasurer& measurer,
                              const LayoutServices& services) {
  // Nodes share ownership of this copy, so the result stays usable after the caller's root is
  // gone.
  auto shared = std::make_shared<const Element>(root);
  Context ctx{{}, measurer, services, 0, interface_scale(root, viewport.width(), viewport.height()), {}};
  // The root gets no node. Its children are all placed as positioned elements against the
  // viewport, with or without an anchor.
  for (std::size_t i = 0; i < shared->children.size(); ++i) {
    Context::Where w;
    w.path = {static_cast<std::uint32_t>(i)};
    w.document_path = w.path;
    ctx.positioned(std::shared_ptr<const Element>(shared, &shared->children[i]), w, viewport, viewport, 0);
  }
  return {std::move(ctx.out), viewport, ctx.scale};
}

}  // namespace zem_xui
