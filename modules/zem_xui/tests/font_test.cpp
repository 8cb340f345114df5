/*
 * Tests text layout, the glyph atlas and tessellation with a real FontSystem. Expected values are
 * mostly ratios to other measurements, such as the height of one line, so they do not depend on
 * the font's exact metrics. The wider tests run the chain from parsing through layout and
 * painting, or from a text layout to finished meshes.
 */
#include <gtest/gtest.h>

#include "zem_base/text.hpp"
#include "zem_xui/doc.hpp"
#include "zem_xui/layout.hpp"
#include "zem_xui/paint.hpp"
#include "zem_xui/tessellate.hpp"

namespace zem_xui {
namespace {

TEST(FontSystem, WrapsAtWordsAndMeasuresLines) {
  FontSystem fonts;
  TextLayout one = fonts.layout_text("Hello world", 20, false, 0);
  // One unit less than the natural width forces exactly one break.
  TextLayout wrapped = fonts.layout_text("Hello world", 20, true, one.width - 1);
  EXPECT_GT(one.width, 0);
  EXPECT_FLOAT_EQ(wrapped.height, 2 * one.height);
  EXPECT_LT(wrapped.width, one.width);
  // The text has 11 characters; the blank at the break gets no glyph.
  EXPECT_EQ(wrapped.glyphs.size(), 10u);
  // A word wider than the limit breaks between characters, never loops.
  TextLayout narrow = fonts.layout_text("abcdef", 20, true, 1);
  EXPECT_FLOAT_EQ(narrow.height, 6 * one.height);
  // Empty text still takes up the height of one line.
  EXPECT_FLOAT_EQ(fonts.layout_text("", 20, true, 100).height, one.height);
  // Twice the size, twice the extent.
  TextLayout big = fonts.layout_text("Hello world", 40, false, 0);
  EXPECT_NEAR(big.width, 2 * one.width, 1e-3);
}

TEST(FontSystem, AnAutoWidthLabelStaysOnOneLineAtEveryScale) {
  // Measured to fit, so it must fit wherever float rounding puts its box.
  auto doc = parse_interface(
      "<interface width=\"960\" height=\"540\">"
      "<label anchor=\"top-center\" y=\"8px\" font-size=\"18px\" text=\"Crates knocked over: 3 of 7\"/>"
      "<label anchor=\"top-right\" x=\"-13px\" font-size=\"15px\" text=\"Score 12345 / Time 01:07\"/>"
      "<label anchor=\"bottom-center\" font-size=\"21px\" text=\"Press WASD or the arrow keys to move\"/>"
      "<label anchor=\"center-right\" font-size=\"17px\" text=\"Lives: 3\"/>"
      "</interface>");
  ASSERT_TRUE(doc);
  FontSystem fonts;
  FontMeasurer measurer(fonts);
  for (float scale : {0.5f, 2.0f / 3.0f, 5.0f / 6.0f, 1.0f, 1.5f}) {
    // The viewport is the design size times the scale, so the interface is laid out at that same
    // scale.
    const Rect viewport{0, 0, 960 * scale, 540 * scale};
    LayoutResult layout = layout_interface(*doc, viewport, measurer, LayoutServices{});
    std::vector<ClippedShape> shapes = paint_interface(layout, fonts, {}, {});
    int labels = 0;
    for (const ClippedShape& shape : shapes) {
      const auto* text = std::get_if<TextShape>(&shape.shape);
      if (!text) continue;
      ++labels;
      // Laying out one letter at the label's own size gives the height of a single line to compare
      // with.
      const float line = fonts.layout_text("X", text->layout->size, false, 0).height;
      EXPECT_FLOAT_EQ(text->layout->height, line) << "wrapped at scale " << scale;
      EXPECT_LE(text->x + text->layout->width, shape.clip.max_x) << "clipped at scale " << scale;
    }
    // Guards against a pass in which no text was painted and the checks above never ran.
    EXPECT_EQ(labels, 4) << scale;
  }
}

TEST(FontSystem, GlyphsOverflowingTheAtlasAreRasterisedSmallerNotDropped) {
  FontSystem fonts;
  std::string text;
  for (char32_t c = U'A'; c <= U'Z'; ++c) zem::text::append_utf8(text, c);
  for (char32_t c = U'a'; c <= U'z'; ++c) zem::text::append_utf8(text, c);
  for (char32_t c = 0xC0; c <= 0xFF; ++c)
    if (c != 0xD7 && c != 0xF7) zem::text::append_utf8(text, c);
  // Size 512 at scale 2 asks for 1024 physical pixels per glyph, for 26 + 26 + 62 = 114 letters.
  auto layout = std::make_shared<TextLayout>(fonts.layout_text(text, 512, false, 0));
  std::size_t glyphs = layout->glyphs.size();
  ASSERT_GT(glyphs, 100u);
  std::vector<ClippedShape> shapes = {{{-1e9f, -1e9f, 1e9f, 1e9f}, TextShape{0, 0, layout, {255, 255, 255, 255}}}};
  auto meshes = tessellate_interface(fonts, shapes, 2.0f);
  std::size_t quads = 0;
  // Each glyph is a quad of two triangles, so six indices; a glyph left out of the atlas would
  // make the sum fall short.
  for (const auto& m : meshes) quads += m.indices.size() / 6;
  EXPECT_EQ(quads, glyphs);
  // The limit has ended below a quarter of the 1024 pixels asked for, so the glyphs were reduced
  // to fit.
  EXPECT_LT(fonts.raster_limit(), 256u);
  EXPECT_LE(fonts.atlas_width(), kMaxAtlasSide);
  // Every texture coordinate lies within the atlas.
  for (const auto& m : meshes)
    for (const auto& v : m.vertices) {
      EXPECT_GE(v.u, 0);
      EXPECT_LE(v.u, 1);
      EXPECT_GE(v.v, 0);
      EXPECT_LE(v.v, 1);
    }
  auto change = fonts.take_atlas_change();
  ASSERT_TRUE(change.has_value());
  EXPECT_TRUE(change->whole);
  // Taking the change also clears it, so a second call has nothing to report.
  EXPECT_FALSE(fonts.take_atlas_change().has_value());
}

TEST(Tessellate, RoundedRectanglesAreFeatheredByOnePhysicalPixel) {
  FontSystem fonts;
  RectShape r{{10, 10, 110, 50}, 8, {255, 0, 0, 255}, {}, 0};
  auto meshes = tessellate_interface(fonts, {{{0, 0, 200, 200}, r}}, 2.0f);
  ASSERT_EQ(meshes.size(), 1u);
  float min_x = 1e9f, max_x = -1e9f;
  for (const auto& v : meshes[0].vertices) {
    min_x = std::min(min_x, v.x);
    max_x = std::max(max_x, v.x);
    // The outer vertices of the fade are zero in every channel, so only those with some alpha
    // carry the fill colour.
    if (v.a == 0) continue;
    EXPECT_EQ(v.r, 255);
  }
  // The fade reaches half a physical pixel (a quarter logical pixel) out.
  EXPECT_NEAR(min_x, 9.75f, 1e-3);
  EXPECT_NEAR(max_x, 110.25f, 1e-3);
  EXPECT_FALSE(meshes[0].texture.has_value());
}

}  // namespace
}  // namespace zem_xui
