// The font system of game interfaces: DejaVu Sans through FreeType, text
// layout with wrapping, and a glyph atlas of at most 2048 × 2048 pixels
// filled on demand at the sizes drawn, handed on as changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "zem_xui/layout.hpp"

namespace zem_xui {

inline constexpr std::uint32_t kMaxAtlasSide = 2048;

struct PlacedGlyph {
  std::uint32_t glyph = 0;  // glyph index in the font
  float x = 0;              // pen position on the baseline, relative to the block's top-left
  float y = 0;
};

// A laid-out text block in logical pixels.
struct TextLayout {
  float size = 0;
  std::vector<PlacedGlyph> glyphs;
  float width = 0;
  float height = 0;
};

// Where one rasterised glyph sits in the atlas, in atlas pixels, and how it
// is placed relative to the pen in physical pixels of its raster size.
struct AtlasGlyph {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  float left = 0, top = 0;
  float raster_scale = 1;  // requested / rasterised pixel size
};

// A change of the atlas since the last one taken: the whole image, or one
// rectangle of it (RGBA8, premultiplied).
struct AtlasChange {
  bool whole = false;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

class FontSystem {
public:
  FontSystem();
  ~FontSystem();
  FontSystem(FontSystem&&) noexcept;
  FontSystem& operator=(FontSystem&&) noexcept;

  // Lays out the text at the font size, wrapping at max_width when wrap is set.
  TextLayout layout_text(std::string_view text, float font_size, bool wrap, float max_width);

  // The atlas place of a glyph drawn at `pixels` physical pixels, rasterised
  // on first use; none when the atlas is full (then `overflowed` is set).
  std::optional<AtlasGlyph> glyph(std::uint32_t index, std::uint32_t pixels);
  // True once a glyph did not fit since the last rebuild.
  bool overflowed() const;
  // Starts the atlas again, rasterising sizes above half the former limit
  // smaller (they are scaled when drawn).
  void rebuild_smaller();
  // Largest rasterised glyph size in pixels.
  std::uint32_t raster_limit() const;
  // Texture coordinates of a fully covered texel, for solid shapes.
  std::pair<float, float> white_uv() const;
  std::uint32_t atlas_width() const;
  std::uint32_t atlas_height() const;
  // The change since the last call, if any.
  std::optional<AtlasChange> take_atlas_change();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Text measurement over the font system.
class FontMeasurer : public TextMeasurer {
public:
  explicit FontMeasurer(FontSystem& fonts) : fonts_(fonts) {}
  std::pair<float, float> measure_text(std::string_view text, bool wrap, float font_size, float max_width) override;

private:
  FontSystem& fonts_;
};

}  // namespace zem_xui
