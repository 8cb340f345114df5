/*
 * Turns a list of clipped shapes into triangle meshes, in painting order. tessellate_interface
 * makes a Builder and hands each shape to the method for its type: rectangles and lines become
 * feathered fills and bands, pictures and glyphs become plain quads. The methods append to the
 * last mesh when clip and texture match, so the order of calls is the order of drawing. Looking up
 * glyphs can overflow the font atlas, and then the whole pass is repeated with smaller ones. Atlas
 * texture coordinates stay in pixels until the pass is over.
 */
#include "zem_xui/tessellate.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zem_xui {

namespace {

struct Vec {
  float x = 0, y = 0;
};

// tessellate_interface initialises this aggregate by position, so adding or moving a member means
// changing the initialiser list there too.
struct Builder {
  FontSystem& fonts;
  float scale;
  float feather;  // one physical pixel in logical pixels
  std::vector<TessellatedMesh> meshes;
  std::vector<bool> atlas_pixels;  // per mesh: texture coordinates in atlas pixels

  // Only the last mesh is compared, since joining an earlier one would change what is painted over
  // what. The reference points into `meshes` and may dangle once a later call adds a mesh.
  TessellatedMesh& mesh(const Rect& clip, std::optional<std::uint32_t> texture) {
    if (meshes.empty() || !(meshes.back().clip == clip) || meshes.back().texture != texture) {
      meshes.push_back({clip, texture, {}, {}});
      atlas_pixels.push_back(!texture);
    }
    return meshes.back();
  }

  static InterfaceVertex vertex(Vec p, float u, float v, StyleColor c) { return {p.x, p.y, u, v, c.r, c.g, c.b, c.a}; }

  // Scratch buffers reused across shapes.
  std::vector<Vec> pts_scratch, clean_scratch, edge_scratch, normal_scratch;

  // The outline runs clockwise on a y-down screen from the top left corner. It lives in
  // clean_scratch and is overwritten by the next call, so use it up before asking for another.
  const std::vector<Vec>& rounded_rect(const Rect& r, float radius) {
    std::vector<Vec>& pts = pts_scratch;
    pts.clear();
    radius = std::clamp(radius, 0.0f, std::min(r.width(), r.height()) / 2);
    int segments = 0;
    float tol = kArcTolerance / scale;
    if (radius * scale >= 0.5f) {
      // A chord over angle t strays from its arc by radius * (1 - cos(t / 2)); solved for t, this
      // gives the widest step within the tolerance. With radius 8 and a tolerance of 0.1 the step
      // is about 0.317 rad, so a quarter turn takes 5 segments.
      float step = 2 * std::acos(std::clamp(1 - tol / radius, -1.0f, 1.0f));
      segments =
          std::clamp(static_cast<int>(std::ceil((std::numbers::pi_v<float> / 2) / std::max(step, 1e-3f))), 1, 64);
    }
    const Vec centres[4] = {{r.min_x + radius, r.min_y + radius},
                            {r.max_x - radius, r.min_y + radius},
                            {r.max_x - radius, r.max_y - radius},
                            {r.min_x + radius, r.max_y - radius}};
    for (int corner = 0; corner < 4; ++corner) {
      float start = std::numbers::pi_v<float> * (1.0f + 0.5f * static_cast<float>(corner));
      // A radius under half a physical pixel leaves one sharp point. The diagonal angle only
      // supplies the signs that lead from the inset centre back to the rectangle's own corner.
      if (segments == 0) {
        float a = start + std::numbers::pi_v<float> / 4;
        pts.push_back({centres[corner].x + (std::cos(a) < 0 ? -radius : radius),
                       centres[corner].y + (std::sin(a) < 0 ? -radius : radius)});
        continue;
      }
      // Rotates the corner's radius vector step by step.
      float step = (std::numbers::pi_v<float> / 2) / static_cast<float>(segments);
      float cs = std::cos(step), sn = std::sin(step);
      float dx = std::cos(start) * radius, dy = std::sin(start) * radius;
      for (int i = 0; i <= segments; ++i) {
        pts.push_back({centres[corner].x + dx, centres[corner].y + dy});
        float nx = dx * cs - dy * sn;
        dy = dx * sn + dy * cs;
        dx = nx;
      }
    }
    // Drop repeated points, which have no direction.
    std::vector<Vec>& clean = clean_scratch;
    clean.clear();
    for (const Vec& p : pts)
      if (clean.empty() || std::abs(clean.back().x - p.x) > 1e-5f || std::abs(clean.back().y - p.y) > 1e-5f)
        clean.push_back(p);
    // The path is closed, so its ends are compared too. With a radius of half the height, the last
    // arc ends exactly where the first one starts.
    while (clean.size() > 1 && std::abs(clean.front().x - clean.back().x) <= 1e-5f &&
           std::abs(clean.front().y - clean.back().y) <= 1e-5f)
      clean.pop_back();
    return clean;
  }

  // Outward miter normals of a clockwise closed path.
  const std::vector<Vec>& normals(const std::vector<Vec>& pts) {
    std::size_t n = pts.size();
    std::vector<Vec>& edge = edge_scratch;
    std::vector<Vec>& out = normal_scratch;
    edge.resize(n);
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      Vec a = pts[i], b = pts[(i + 1) % n];
      float dx = b.x - a.x, dy = b.y - a.y;
      float len = std::sqrt(dx * dx + dy * dy);
      if (len > 0) dx /= len, dy /= len;
      // With y pointing down, (dy, -dx) is outward on a clockwise path: the top edge runs along
      // (1, 0) and gets (0, -1).
      edge[i] = {dy, -dx};
    }
    for (std::size_t i = 0; i < n; ++i) {
      Vec n0 = edge[(i + n - 1) % n], n1 = edge[i];
      Vec m{(n0.x + n1.x) / 2, (n0.y + n1.y) / 2};
      // Dividing the averaged normal by its squared length makes an offset move both adjoining
      // edges by the full distance. At a square corner (-0.5, -0.5) has squared length 0.5 and
      // becomes (-1, -1). The cap keeps the result at most 10 long where the path nearly doubles
      // back.
      float len2 = m.x * m.x + m.y * m.y;
      if (len2 > 1e-6f) {
        float inv = std::min(1.0f / len2, 100.0f);
        m.x *= inv, m.y *= inv;
      }
      out[i] = m;
    }
    return out;
  }

  // The triangle fan from the first point needs a convex path, which rounded_rect gives. The fade
  // straddles the outline, half inside and half outside. Point i has its inner vertex at base + 2i
  // and its outer one right after it.
  void fill(const Rect& clip, const std::vector<Vec>& pts, StyleColor color, float fade) {
    if (pts.size() < 3 || color.a == 0) return;
    auto [wu, wv] = white();
    TessellatedMesh& m = mesh(clip, std::nullopt);
    auto base = static_cast<std::uint32_t>(m.vertices.size());
    const std::vector<Vec>& nrm = normals(pts);
    std::size_t n = pts.size();
    StyleColor clear{0, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      Vec in{pts[i].x - nrm[i].x * fade / 2, pts[i].y - nrm[i].y * fade / 2};
      Vec out{pts[i].x + nrm[i].x * fade / 2, pts[i].y + nrm[i].y * fade / 2};
      m.vertices.push_back(vertex(in, wu, wv, color));
      m.vertices.push_back(vertex(out, wu, wv, clear));
    }
    for (std::uint32_t i = 2; i < n; ++i) {
      m.indices.insert(m.indices.end(), {base, base + 2 * (i - 1), base + 2 * i});
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t j = (i + 1) % static_cast<std::uint32_t>(n);
      std::uint32_t ii = base + 2 * i, io = ii + 1, ji = base + 2 * j, jo = ji + 1;
      m.indices.insert(m.indices.end(), {ii, io, jo, ii, jo, ji});
    }
  }

  // A band around a path between the given offsets (outward positive), with
  // alpha fading to zero in the outer rings.
  void band(const Rect& clip, const std::vector<Vec>& pts, const std::vector<Vec>& nrm, bool closed, float width,
            StyleColor color) {
    if (pts.size() < 2 || color.a == 0 || width <= 0) return;
    float f = feather;
    std::pair<float, StyleColor> rings[4];
    std::uint32_t k = 0;
    StyleColor clear{0, 0, 0, 0};
    // The two cases meet without a jump: at width == f these four rings lie at -f, 0, 0 and f, the
    // same as the three rings of the thin case at full opacity.
    if (width >= f) {
      rings[0] = {-width / 2 - f / 2, clear};
      rings[1] = {-width / 2 + f / 2, color};
      rings[2] = {width / 2 - f / 2, color};
      rings[3] = {width / 2 + f / 2, clear};
      k = 4;
    } else {
      // A line thinner than a physical pixel keeps a fixed ramp and loses opacity instead. Width
      // 0.25 with feather 0.5 gives half the opacity in the middle.
      StyleColor thin = with_opacity(color, width / f);
      rings[0] = {-f, clear};
      rings[1] = {0, thin};
      rings[2] = {f, clear};
      k = 3;
    }
    auto [wu, wv] = white();
    TessellatedMesh& m = mesh(clip, std::nullopt);
    auto base = static_cast<std::uint32_t>(m.vertices.size());
    for (std::size_t i = 0; i < pts.size(); ++i)
      for (std::uint32_t q = 0; q < k; ++q) {
        float off = rings[q].first;
        m.vertices.push_back(vertex({pts[i].x + nrm[i].x * off, pts[i].y + nrm[i].y * off}, wu, wv, rings[q].second));
      }
    auto n = static_cast<std::uint32_t>(pts.size());
    // An open path has no segment from its last point back to its first, and its two ends are cut
    // square without a fade.
    std::uint32_t segments = closed ? n : n - 1;
    for (std::uint32_t i = 0; i < segments; ++i) {
      std::uint32_t j = (i + 1) % n;
      for (std::uint32_t r = 0; r + 1 < k; ++r) {
        std::uint32_t a = base + i * k + r, b = a + 1, c = base + j * k + r, d = c + 1;
        m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
      }
    }
  }

  // Given in atlas pixels, at the middle of a texel. Every vertex of a fill or band has the same
  // coordinates, so the sample does not vary across it, and such shapes can share a mesh with
  // text.
  std::pair<float, float> white() const { return {1.5f, 1.5f}; }

  void rect_shape(const Rect& clip, const RectShape& s) {
    if (s.fill.a != 0) {
      float fade = std::max(s.blur, feather);
      fill(clip, rounded_rect(s.rect, s.radius), s.fill, fade);
    }
    if (s.stroke.width > 0 && s.stroke.color.a != 0) {
      float w = std::min(s.stroke.width, std::min(s.rect.width(), s.rect.height()) / 2);
      // Insetting the centre line by half the width puts the band's outer side on the rectangle's
      // edge: a stroke of 4 on 0..100 is centred on 2..98 and covers 0..4 on the left. The radius
      // shrinks equally, so the corners stay concentric.
      Rect inner{s.rect.min_x + w / 2, s.rect.min_y + w / 2, s.rect.max_x - w / 2, s.rect.max_y - w / 2};
      const auto& pts = rounded_rect(inner, std::max(static_cast<float>(s.radius) - w / 2, 0.0f));
      if (pts.size() >= 3) band(clip, pts, normals(pts), true, w, s.stroke.color);
    }
  }

  void line_shape(const Rect& clip, const LineShape& s) {
    float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    float len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0) return;
    Vec n{dy / len, -dx / len};
    band(clip, {{s.x0, s.y0}, {s.x1, s.y1}}, {n, n}, false, s.stroke.width, s.stroke.color);
  }

  void image_shape(const Rect& clip, const ImageShape& s) {
    // A mesh with a texture has atlas_pixels false, so these coordinates are passed on as given.
    TessellatedMesh& m = mesh(clip, s.texture);
    auto base = static_cast<std::uint32_t>(m.vertices.size());
    const Rect& r = s.rect;
    m.vertices.push_back(vertex({r.min_x, r.min_y}, s.uv.min_x, s.uv.min_y, s.tint));
    m.vertices.push_back(vertex({r.max_x, r.min_y}, s.uv.max_x, s.uv.min_y, s.tint));
    m.vertices.push_back(vertex({r.max_x, r.max_y}, s.uv.max_x, s.uv.max_y, s.tint));
    m.vertices.push_back(vertex({r.min_x, r.max_y}, s.uv.min_x, s.uv.max_y, s.tint));
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }

  void text_shape(const Rect& clip, const TextShape& s) {
    if (!s.layout || s.color.a == 0) return;
    auto pixels = static_cast<std::uint32_t>(std::max(1.0f, std::round(s.layout->size * scale)));
    for (const PlacedGlyph& pg : s.layout->glyphs) {
      auto g = fonts.glyph(pg.glyph, pixels);
      if (!g || g->w == 0 || g->h == 0) continue;
      // Converts atlas pixels to logical units. At scale 2 with raster_scale 1, a bitmap 20 pixels
      // wide covers 10 units.
      float k = g->raster_scale / scale;
      float x0 = s.x + pg.x + g->left * k, y0 = s.y + pg.y - g->top * k;
      float x1 = x0 + static_cast<float>(g->w) * k, y1 = y0 + static_cast<float>(g->h) * k;
      TessellatedMesh& m = mesh(clip, std::nullopt);
      auto base = static_cast<std::uint32_t>(m.vertices.size());
      auto u0 = static_cast<float>(g->x), v0 = static_cast<float>(g->y);
      float u1 = u0 + static_cast<float>(g->w), v1 = v0 + static_cast<float>(g->h);
      m.vertices.push_back(vertex({x0, y0}, u0, v0, s.color));
      m.vertices.push_back(vertex({x1, y0}, u1, v0, s.color));
      m.vertices.push_back(vertex({x1, y1}, u1, v1, s.color));
      m.vertices.push_back(vertex({x0, y1}, u0, v1, s.color));
      m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
  }
};

}  // namespace

std::vector<TessellatedMesh> tessellate_interface(FontSystem& fonts, const std::vector<ClippedShape>& shapes,
                                                  float scale) {
  // Written as a negation so that NaN is replaced as well as zero and negative scales.
  if (!(scale > 0)) scale = 1;
  for (int attempt = 0;; ++attempt) {
    Builder b{fonts, scale, 1.0f / scale, {}, {}, {}, {}, {}, {}};
    for (const ClippedShape& cs : shapes) {
      std::visit(
          [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, RectShape>)
              b.rect_shape(cs.clip, s);
            else if constexpr (std::is_same_v<T, LineShape>)
              b.line_shape(cs.clip, s);
            else if constexpr (std::is_same_v<T, ImageShape>)
              b.image_shape(cs.clip, s);
            else
              b.text_shape(cs.clip, s);
          },
          cs.shape);
    }
    // A rebuild makes the coordinates gathered so far useless, so the next attempt starts with an
    // empty Builder. After 8 rebuilds, or at a raster limit of 4 or less, the meshes are returned
    // as they stand.
    if (fonts.overflowed() && fonts.raster_limit() > 4 && attempt < 8) {
      fonts.rebuild_smaller();
      continue;
    }
    // Read after the last glyph lookup, because the division below needs the atlas size that holds
    // for all glyphs of this pass.
    float w = static_cast<float>(fonts.atlas_width()), h = static_cast<float>(fonts.atlas_height());
    std::vector<TessellatedMesh> out;
    for (std::size_t i = 0; i < b.meshes.size(); ++i) {
      if (b.meshes[i].indices.empty()) continue;
      if (b.atlas_pixels[i])
        for (InterfaceVertex& v : b.meshes[i].vertices) v.u /= w, v.v /= h;
      out.push_back(std::move(b.meshes[i]));
    }
    return out;
  }
}

}  // namespace zem_xui
