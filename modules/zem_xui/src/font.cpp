/*
 * Lays out text with FreeType metrics and rasterises glyphs into a square atlas that callers copy
 * out as changes. Layout uses unscaled advances and does not touch the atlas; only drawing,
 * through glyph(), fills it. Glyphs are packed on shelves, and the atlas doubles its side when
 * they run out of room, up to kMaxAtlasSide. After that glyph() reports an overflow, and the
 * caller is expected to call rebuild_smaller and fetch its glyphs again. Pixel writes are tracked
 * as one rectangle or as the whole image until take_atlas_change collects them.
 */
#include "zem_xui/font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "font_data.hpp"
#include "zem_base/error.hpp"
#include "zem_base/text.hpp"

namespace zem_xui {

namespace {

constexpr std::uint32_t kInitialSide = 512;
constexpr std::uint32_t kInitialRasterLimit = 256;
// Empty pixels kept to the right of and below each glyph, so that filtered sampling does not pick
// up a neighbour.
constexpr std::uint32_t kPadding = 1;

}  // namespace

// Holds the FreeType handles, the metric caches and the atlas. The atlas stays square: width and
// height change together.
struct FontSystem::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  float units_per_em = 2048;
  float ascender = 0, line_height = 0;  // per pixel of font size
  std::unordered_map<char32_t, std::uint32_t> glyph_of;
  std::unordered_map<std::uint32_t, float> advance_of;  // per pixel of font size

  std::uint32_t width = kInitialSide, height = kInitialSide;
  std::vector<std::uint8_t> pixels;
  // Keyed by requested pixel size and glyph index. An entry without a value records a glyph that
  // FreeType could not load or render, so it is not tried again before the next reset.
  std::unordered_map<std::uint64_t, std::optional<AtlasGlyph>> glyphs;
  // The open shelf: the next free x, its top edge, and the tallest glyph on it so far.
  std::uint32_t shelf_x = 0, shelf_y = 0, shelf_h = 0;
  std::uint32_t raster_limit = kInitialRasterLimit;
  bool overflow = false;
  bool whole_dirty = true;
  // Bounds of the pixels written since the last change was taken; x1 and y1 are exclusive.
  std::uint32_t dirty_x0 = 0, dirty_y0 = 0, dirty_x1 = 0, dirty_y1 = 0;
  bool dirty = false;

  // Drops all cached glyphs, so places handed out earlier are void. The image is replaced as a
  // whole, which makes any pending rectangle pointless.
  void reset_atlas(std::uint32_t side) {
    width = height = side;
    pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    glyphs.clear();
    // A 3 × 3 white block at the corner for solid shapes.
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 3; ++x) std::memset(&pixels[(y * width + x) * 4], 255, 4);
    // Packing starts beside the white block, at x = 4. The shelf height of 3 keeps the following
    // shelf clear of the block even if nothing taller is placed here.
    shelf_x = 3 + kPadding;
    shelf_y = 0;
    shelf_h = 3;
    overflow = false;
    whole_dirty = true;
    dirty = false;
  }

  // A character missing from the font maps to glyph 0, the font's "missing" glyph, and is cached
  // like any other.
  std::uint32_t glyph_index(char32_t cp) {
    auto it = glyph_of.find(cp);
    if (it != glyph_of.end()) return it->second;
    std::uint32_t g = FT_Get_Char_Index(face, cp);
    glyph_of.emplace(cp, g);
    return g;
  }

  float advance(std::uint32_t g) {
    auto it = advance_of.find(g);
    if (it != advance_of.end()) return it->second;
    float a = 0;
    // Unscaled metrics come in font units, so the result does not depend on the pixel size glyph()
    // last set on the face. A glyph that fails to load gets an advance of 0.
    if (FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
      a = static_cast<float>(face->glyph->metrics.horiAdvance) / units_per_em;
    advance_of.emplace(g, a);
    return a;
  }

  // Reserves a w × h place on the shelves, growing the atlas up to the
  // largest side; false when full.
  bool place(std::uint32_t w, std::uint32_t h, std::uint32_t& x, std::uint32_t& y) {
    // On a fresh 512 atlas a 10 × 12 glyph lands at (4, 0) and moves shelf_x to 15; when the shelf
    // is full, the next one starts at y = 13. Each round either places the glyph, gives up at the
    // largest side or doubles the atlas, so the loop ends.
    while (true) {
      if (shelf_x + w + kPadding > width) {
        shelf_y += shelf_h + kPadding;
        shelf_x = 0;
        shelf_h = 0;
      }
      if (shelf_y + h + kPadding <= height && w + kPadding <= width) {
        x = shelf_x;
        y = shelf_y;
        shelf_x += w + kPadding;
        shelf_h = std::max(shelf_h, h);
        return true;
      }
      if (width >= kMaxAtlasSide) return false;
      grow();
    }
  }

  // Places in atlas pixels stay valid, but texture coordinates computed from the old side do not,
  // and neither does an earlier white_uv. Rows are copied one at a time because the row length
  // changes.
  void grow() {
    std::uint32_t side = width * 2;
    std::vector<std::uint8_t> bigger(static_cast<std::size_t>(side) * side * 4, 0);
    for (std::uint32_t y = 0; y < height; ++y)
      std::memcpy(&bigger[static_cast<std::size_t>(y) * side * 4], &pixels[static_cast<std::size_t>(y) * width * 4],
                  static_cast<std::size_t>(width) * 4);
    pixels = std::move(bigger);
    // Shelves continue below the old content, which keeps its places.
    shelf_y = height;
    shelf_x = 0;
    shelf_h = 0;
    width = height = side;
    whole_dirty = true;
  }

  // Keeps a single bounding rectangle, which may also cover unchanged pixels between two glyphs.
  void mark(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    if (!dirty) {
      dirty_x0 = x, dirty_y0 = y, dirty_x1 = x + w, dirty_y1 = y + h;
      dirty = true;
    } else {
      dirty_x0 = std::min(dirty_x0, x), dirty_y0 = std::min(dirty_y0, y);
      dirty_x1 = std::max(dirty_x1, x + w), dirty_y1 = std::max(dirty_y1, y + h);
    }
  }
};

// Either failure stops the program through panic, so later methods can rely on a loaded face.
FontSystem::FontSystem() : impl_(std::make_unique<Impl>()) {
  if (FT_Init_FreeType(&impl_->library) != 0) zem::panic("the font library failed to start");
  auto font = embedded_font();
  // FreeType does not copy this memory, so the font bytes must stay in place until the face is
  // released.
  if (FT_New_Memory_Face(impl_->library, font.data(), static_cast<FT_Long>(font.size()), 0, &impl_->face) != 0)
    zem::panic("the interface font could not be read");
  impl_->units_per_em = static_cast<float>(impl_->face->units_per_EM);
  impl_->ascender = static_cast<float>(impl_->face->ascender) / impl_->units_per_em;
  impl_->line_height = static_cast<float>(impl_->face->height) / impl_->units_per_em;
  impl_->reset_atlas(kInitialSide);
}

FontSystem::~FontSystem() {
  // A moved-from font system has no Impl and nothing to release.
  if (!impl_) return;
  // The face goes first: closing the library destroys the faces that still belong to it, and the
  // handle would then be stale.
  if (impl_->face) FT_Done_Face(impl_->face);
  if (impl_->library) FT_Done_FreeType(impl_->library);
}

// Leaves the source without an Impl, so afterwards it may only be destroyed or assigned to.
FontSystem::FontSystem(FontSystem&&) noexcept = default;
FontSystem& FontSystem::operator=(FontSystem&&) noexcept = default;

// First turns the text into items with scaled advances, then cuts them into lines. Empty text
// still yields one line of height, and a trailing newline adds an empty line. Without wrap, only
// newlines break.
TextLayout FontSystem::layout_text(std::string_view text, float size, bool wrap, float max_width) {
  Impl& f = *impl_;
  TextLayout out;
  out.size = size;
  float line_h = f.line_height * size;
  float ascent = f.ascender * size;
  std::uint32_t space = f.glyph_index(U' ');
  float space_adv = f.advance(space) * size;

  struct Item {
    std::uint32_t glyph;
    float advance;
    bool is_space;
    bool newline;
  };
  std::vector<Item> items;
  items.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0xFFFD;
    std::size_t n = zem::text::utf8_scalar(text, i, cp);
    i += n == 0 ? 1 : n;
    // A byte that is not valid UTF-8 is shown as the replacement character, and the scan moves on
    // by one byte.
    if (n == 0) cp = 0xFFFD;
    if (cp == '\n') {
      items.push_back({0, 0, false, true});
      continue;
    }
    // A tab counts as one space; other control characters, including carriage return, vanish.
    if (cp == '\t') cp = ' ';
    if (cp < 0x20 || cp == 0x7F) continue;
    if (cp == ' ') {
      items.push_back({space, space_adv, true, false});
      continue;
    }
    std::uint32_t g = f.glyph_index(cp);
    items.push_back({g, f.advance(g) * size, false, false});
  }

  // Greedy wrapping: break at the last space that fits, else before the
  // glyph that does not fit. A box laid out from a measured width comes back
  // a hair narrower after float rounding; text measured to fit must fit, so
  // an overshoot below a 64th of a pixel still fits.
  constexpr float kFitTolerance = 1.0f / 64.0f;
  std::size_t line = 0;
  std::size_t start = 0;
  auto emit_line = [&](std::size_t begin, std::size_t end) {
    float x = 0, visible = 0;
    float baseline = static_cast<float>(line) * line_h + ascent;
    for (std::size_t k = begin; k < end; ++k) {
      if (items[k].newline) continue;
      if (!items[k].is_space) {
        out.glyphs.push_back({items[k].glyph, x, baseline});
        // Only glyphs extend the visible width, so trailing spaces do not widen the block.
        visible = x + items[k].advance;
      }
      x += items[k].advance;
    }
    out.width = std::max(out.width, visible);
    ++line;
  };
  // The bound is inclusive so that a start at the very end, after a final newline, still emits its
  // empty line. The value items.size() + 1 for next means that no line follows.
  while (start <= items.size()) {
    float x = 0;
    std::size_t k = start;
    std::optional<std::size_t> last_space;
    std::size_t end = items.size();
    std::size_t next = items.size() + 1;
    for (; k < items.size(); ++k) {
      const Item& it = items[k];
      if (it.newline) {
        end = k;
        next = k + 1;
        break;
      }
      // With advances of 10, a space of 5 and a limit of 30, "ab cd" reaches 25 before "c", which
      // would need 35, so the line ends at the space and "cd" follows. Spaces never force a break
      // themselves. Requiring k > start puts at least one item on each line, so even a width of 0
      // makes progress.
      if (wrap && !it.is_space && x + it.advance > max_width + kFitTolerance && k > start) {
        if (last_space) {
          end = *last_space;
          next = *last_space + 1;
          while (next < items.size() && items[next].is_space) ++next;
        } else {
          end = k;
          next = k;
        }
        break;
      }
      if (it.is_space) last_space = k;
      x += it.advance;
    }
    emit_line(start, end);
    if (next > items.size()) break;
    start = next;
  }
  out.height = static_cast<float>(line) * line_h;
  return out;
}

std::optional<AtlasGlyph> FontSystem::glyph(std::uint32_t index, std::uint32_t pixels) {
  Impl& f = *impl_;
  // The lower bound also keeps the raster size above 0, which the division below needs.
  pixels = std::clamp<std::uint32_t>(pixels, 1, 4096);
  std::uint64_t key = (static_cast<std::uint64_t>(pixels) << 32) | index;
  if (auto it = f.glyphs.find(key); it != f.glyphs.end()) return it->second;
  std::uint32_t raster = std::min(pixels, f.raster_limit);
  AtlasGlyph g;
  // At a limit of 256, a request for 600 pixels is rasterised at 256 with a scale of 2.34375,
  // which the caller applies when drawing.
  g.raster_scale = static_cast<float>(pixels) / static_cast<float>(raster);
  if (FT_Set_Pixel_Sizes(f.face, 0, raster) != 0 || FT_Load_Glyph(f.face, index, FT_LOAD_RENDER) != 0) {
    f.glyphs.emplace(key, std::nullopt);
    return std::nullopt;
  }
  // The bitmap belongs to the face's glyph slot and is overwritten by the next load, so it has to
  // be copied before any other glyph is loaded.
  const FT_Bitmap& bm = f.face->glyph->bitmap;
  g.w = bm.width;
  g.h = bm.rows;
  g.left = static_cast<float>(f.face->glyph->bitmap_left);
  g.top = static_cast<float>(f.face->glyph->bitmap_top);
  // Blank glyphs such as the space take no room but are still cached, with zero size.
  if (g.w > 0 && g.h > 0) {
    // An overflow is not cached, unlike a failed load; the flag stays set until the atlas is
    // rebuilt.
    if (!f.place(g.w, g.h, g.x, g.y)) {
      f.overflow = true;
      return std::nullopt;
    }
    for (std::uint32_t y = 0; y < g.h; ++y) {
      const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
      for (std::uint32_t x = 0; x < g.w; ++x) {
        // One-bit bitmaps store the leftmost pixel in the highest bit: x = 10 is bit 5 of byte 1.
        // Writing the coverage to all four channels gives premultiplied white, which a vertex
        // colour can tint.
        std::uint8_t a = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0) : row[x];
        std::memset(&f.pixels[((static_cast<std::size_t>(g.y) + y) * f.width + g.x + x) * 4], a, 4);
      }
    }
    f.mark(g.x, g.y, g.w, g.h);
  }
  f.glyphs.emplace(key, g);
  return g;
}

bool FontSystem::overflowed() const { return impl_->overflow; }

// Halves the limit, from 256 to 128 and so on down to 4, and keeps the atlas at its present side.
// Glyph places fetched before this call must not be used any more.
void FontSystem::rebuild_smaller() {
  Impl& f = *impl_;
  f.raster_limit = std::max<std::uint32_t>(f.raster_limit / 2, 4);
  f.reset_atlas(f.width);
}

std::uint32_t FontSystem::raster_limit() const { return impl_->raster_limit; }

std::pair<float, float> FontSystem::white_uv() const {
  // Points at the centre of the middle texel of the 3 × 3 block, so filtering reads only white.
  // The value changes when the atlas grows.
  return {1.5f / static_cast<float>(impl_->width), 1.5f / static_cast<float>(impl_->height)};
}

std::uint32_t FontSystem::atlas_width() const { return impl_->width; }
std::uint32_t FontSystem::atlas_height() const { return impl_->height; }

std::optional<AtlasChange> FontSystem::take_atlas_change() {
  Impl& f = *impl_;
  AtlasChange change;
  // The whole image takes precedence because it already contains any marked rectangle.
  if (f.whole_dirty) {
    change.whole = true;
    change.width = f.width;
    change.height = f.height;
    change.pixels = f.pixels;
  } else if (f.dirty) {
    change.x = f.dirty_x0;
    change.y = f.dirty_y0;
    change.width = f.dirty_x1 - f.dirty_x0;
    change.height = f.dirty_y1 - f.dirty_y0;
    // Rows are packed without gaps, so their length is that of the rectangle and not of the atlas.
    change.pixels.resize(static_cast<std::size_t>(change.width) * change.height * 4);
    for (std::uint32_t y = 0; y < change.height; ++y)
      std::memcpy(&change.pixels[static_cast<std::size_t>(y) * change.width * 4],
                  &f.pixels[((static_cast<std::size_t>(change.y) + y) * f.width + change.x) * 4],
                  static_cast<std::size_t>(change.width) * 4);
  } else {
    return std::nullopt;
  }
  // Both flags are cleared together: what was returned covers them both, and the caller must apply
  // it because it is not offered again.
  f.whole_dirty = false;
  f.dirty = false;
  return change;
}

// Runs the full layout and discards the glyphs, so measured sizes follow the same wrapping rules
// as layout_text.
std::pair<float, float> FontMeasurer::measure_text(std::string_view text, bool wrap, float font_size, float max_width) {
  TextLayout l = fonts_.layout_text(text, font_size, wrap, max_width);
  return {l.width, l.height};
}

}  // namespace zem_xui
