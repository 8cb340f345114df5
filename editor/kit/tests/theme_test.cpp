/*
 * Checks that a theme reaches a context's style, the colours its widgets draw and the logo texture
 * it uploads. Each test builds its own headless contexts, but the choice of light or dark outlasts
 * them, so the fixture sets it back to dark after every test. Style checks copy a context's ImGui
 * style and compare it whole or by field. Drawing checks run a frame and look for exact packed
 * colours among the recorded vertices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/headless.hpp"

namespace zem_editor {
namespace {

// Colours are compared bit for bit, the metrics with exact float equality. Only the fields listed
// here count, so a metric the theme newly sets goes unchecked until it is added.
bool same_style(const ImGuiStyle& a, const ImGuiStyle& b) {
  return std::memcmp(a.Colors, b.Colors, sizeof(a.Colors)) == 0 && a.ItemSpacing.x == b.ItemSpacing.x &&
         a.ItemSpacing.y == b.ItemSpacing.y && a.FramePadding.x == b.FramePadding.x &&
         a.FramePadding.y == b.FramePadding.y && a.WindowPadding.x == b.WindowPadding.x &&
         a.WindowRounding == b.WindowRounding && a.FrameRounding == b.FrameRounding &&
         a.PopupRounding == b.PopupRounding && a.ItemInnerSpacing.x == b.ItemInnerSpacing.x &&
         a.IndentSpacing == b.IndentSpacing && a.FrameBorderSize == b.FrameBorderSize;
}

ImGuiStyle style_of(zem_gui::Context& c) {
  // GetStyle reads whichever context is current, so c is made current for the call. The style is
  // returned by value and stays valid after the scope ends.
  zem_gui::ContextScope scope(c);
  return ImGui::GetStyle();
}

ImU32 u32(const ImVec4& v) { return ImGui::ColorConvertFloat4ToU32(v); }

class ThemeTest : public ::testing::Test {
protected:
  // A context set up later takes over the last applied theme, so a test that ends in light would
  // otherwise break the next one that expects to start dark.
  void TearDown() override {
    zem_gui::Context reset;
    apply_theme(reset, false);
  }
};

TEST_F(ThemeTest, ApplyingTwiceEqualsOnceAndSwitchingBackRestores) {
  zem_gui::Context once, many;
  apply_theme(once, true);
  apply_theme(many, true);
  apply_theme(many, false);
  // Going light, dark, light, light must leave no trace of the earlier passes; a metric scaled or
  // added to on each call would differ from the single pass.
  apply_theme(many, true);
  apply_theme(many, true);
  EXPECT_TRUE(same_style(style_of(once), style_of(many)));
  zem_gui::Context dark;
  apply_theme(dark, false);
  // Shows that same_style can tell the two themes apart, so the equality above means something.
  EXPECT_FALSE(same_style(style_of(once), style_of(dark)));
}

TEST_F(ThemeTest, AContextMadeAfterSwitchingToLightIsLight) {
  zem_gui::Context first;
  install_fonts(first);
  EXPECT_FALSE(first.light);
  apply_theme(first, true);
  // No apply_theme call is made for this context: install_fonts alone has to give it the light
  // theme.
  zem_gui::Context later;
  install_fonts(later);
  EXPECT_TRUE(later.light);
  EXPECT_TRUE(same_style(style_of(first), style_of(later)));
  EXPECT_EQ(u32(style_of(later).Colors[ImGuiCol_WindowBg]), IM_COL32(255, 255, 255, 255));
  EXPECT_EQ(u32(style_of(later).Colors[ImGuiCol_Text]), IM_COL32(36, 33, 45, 255));
}

TEST_F(ThemeTest, TextStylesSpacingAndColoursOfBothThemes) {
  for (bool light : {false, true}) {
    zem_gui::Context c;
    apply_theme(c, light);
    EXPECT_EQ(c.styles.heading.family, zem_gui::Family::SemiBold);
    EXPECT_EQ(c.styles.heading.size, 20.0f);
    EXPECT_EQ(c.styles.button.family, zem_gui::Family::Medium);
    EXPECT_EQ(c.styles.button.size, 13.0f);
    EXPECT_EQ(c.styles.small.size, 11.5f);
    EXPECT_EQ(c.styles.monospace.family, zem_gui::Family::Monospace);
    const ImGuiStyle s = style_of(c);
    EXPECT_EQ(s.ItemSpacing.x, 8.0f);
    EXPECT_EQ(s.ItemSpacing.y, 6.0f);
    EXPECT_EQ(s.WindowPadding.x, 16.0f);
    EXPECT_EQ(s.WindowRounding, 10.0f);
    EXPECT_EQ(s.FrameRounding, 6.0f);
    EXPECT_EQ(s.FramePadding.y * 2.0f + 13.0f, 28.0f);  // widget height
    const Palette& p = palette(light);
    EXPECT_EQ(u32(s.Colors[ImGuiCol_FrameBg]), to_gui(p.input_fill));
    EXPECT_EQ(u32(s.Colors[ImGuiCol_ButtonActive]), to_gui(p.active_fill));
  }
  // Translucent palette colours are premultiplied; the library gets them straight.
  EXPECT_EQ(to_gui(palette(false).selection_fill), IM_COL32(153, 118, 245, 80));
  // The alpha is 255 * 0.18 = 45.9, stored as 46, and the colour channels are scaled down with it.
  EXPECT_EQ(faded(palette(false).accent, 0.18f), (Rgba{27, 21, 44, 46}));
}

TEST_F(ThemeTest, TheClearColourIsThePanelFillInLinearLight) {
  const auto c = clear_color(false);
  EXPECT_NEAR(c[0], std::pow((24.0f / 255.0f + 0.055f) / 1.055f, 2.4f), 1e-6);
  EXPECT_NEAR(c[0], 0.00913f, 1e-4);
  EXPECT_NEAR(c[2], 0.01161f, 1e-4);
  EXPECT_EQ(c[3], 1.0f);
  // 0.04045 is the last value on the straight part of the sRGB curve, so it is still divided by
  // 12.92. Alpha is not a light value and passes through unchanged.
  const auto low = srgb_to_linear({0.04f, 0.04045f, 1.0f, 0.5f});
  EXPECT_FLOAT_EQ(low[0], 0.04f / 12.92f);
  EXPECT_FLOAT_EQ(low[1], 0.04045f / 12.92f);
  EXPECT_FLOAT_EQ(low[2], 1.0f);
  EXPECT_EQ(low[3], 0.5f);
}

// The colours of the triangles drawn in one frame, in drawing order.
std::vector<ImU32> drawn_colors(zem_gui::Context& c, const std::function<void()>& build) {
  zem_gui::run_frame(c, ImVec2(400, 300), build);
  std::vector<ImU32> out;
  // Indices count from the command's VtxOffset, which is added before the vertex lookup. A vertex
  // shared by two triangles gives its colour twice.
  for (const auto& list : c.record())
    for (const ImDrawCmd& cmd : list->CmdBuffer)
      for (unsigned int i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i)
        out.push_back(list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(i)])].col);
  return out;
}

// The whole packed value must match, alpha included, so the same colour at another opacity is not
// found.
bool contains(const std::vector<ImU32>& v, ImU32 c) { return std::find(v.begin(), v.end(), c) != v.end(); }

TEST_F(ThemeTest, ToolbarToggleAndAccentButtonFollowTheTheme) {
  zem_gui::Context c;
  apply_theme(c, true);
  const Palette& p = palette(true);
  auto off = drawn_colors(c, [] { toolbar_toggle("\xF0\x9F\x96\xBC", "Grid", false); });
  EXPECT_TRUE(contains(off, IM_COL32(104, 100, 115, 255)));  // muted text
  EXPECT_FALSE(contains(off, to_gui(p.active_fill)));        // transparent fill
  auto on = drawn_colors(c, [] { toolbar_toggle("\xF0\x9F\x96\xBC", "Grid", true); });
  EXPECT_TRUE(contains(on, to_gui(p.accent_text)));
  EXPECT_TRUE(contains(on, to_gui(p.active_fill)));

  apply_theme(c, false);
  auto button = drawn_colors(c, [] { editor_button("Export", std::string_view("Ctrl+E")); });
  EXPECT_TRUE(contains(button, to_gui(palette(false).accent_button)));
  EXPECT_TRUE(contains(button, IM_COL32(24, 23, 28, 255)));  // label
  EXPECT_TRUE(contains(button, IM_COL32(24, 23, 28, 191)));  // hint at alpha 191
}

TEST_F(ThemeTest, TheLogoIsUploadedOncePerContext) {
  zem_gui::Context c;
  zem_gui::run_frame(c, ImVec2(200, 200), [&] { logo_image(c, 64.0f); });
  // The second size must reuse the first frame's texture; uploads are taken only after both
  // frames, so a repeat would show up as a second entry.
  zem_gui::run_frame(c, ImVec2(200, 200), [&] { logo_image(c, 32.0f); });
  auto uploads = c.take_uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].name, "Zem logo");
  EXPECT_EQ(uploads[0].width, 128);
  EXPECT_TRUE(uploads[0].linear_filter);
  // The logo's accent square is opaque in its centre-left.
  const std::size_t px = (64u * 128u + 12u) * 4u;
  // px is the first byte of row 64, column 12: (64 * 128 + 12) * 4 = 32816; adding 3 reaches its
  // alpha.
  EXPECT_EQ(uploads[0].rgba[px + 3], 255);
}

}  // namespace
}  // namespace zem_editor
