/*
 * Tests the two steps of the Markdown preview. The splitter is compared with lists of prose and
 * code runs written by hand. The renderer is run for one frame without a window, and the colours
 * of the recorded vertices show which parts were drawn. Those checks prove that a colour is
 * present, not where it stands.
 */
#include "zem_editor_previews/markdown_preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zem_editor_kit/theme.hpp"
#include "zem_gui/headless.hpp"

namespace zem_editor {
namespace {

// The first field tells code from prose; the last, the info string, stays empty for prose.
MarkdownRun prose(std::string text) { return {false, std::move(text), {}}; }
MarkdownRun code(std::string text, std::string info = {}) { return {true, std::move(text), std::move(info)}; }

// Prose and code alternate, and the list starts and ends with prose even when that is empty, so
// one block gives three runs and two blocks give five. A closing fence needs the same character as
// the opening one and at least its length.
TEST(SplitMarkdownFences, CutsAtFencesOfTheirOwnKind) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<MarkdownRun> want;
  };
  const Case cases[] = {
      {"no fence: one prose run, each line ending in a line feed", "# T\nsome text", {prose("# T\nsome text\n")}},
      {"a final line feed starts no further line", "a\n", {prose("a\n")}},
      {"a fence first: empty prose before the block",
       "```\ncode\n```\nafter",
       {prose(""), code("code\n"), prose("after\n")}},
      {"the info string is the rest of the opening line",
       "```x\nCREATE\n```",
       {prose(""), code("CREATE\n", "x"), prose("")}},
      {"an indented opening fence is prose", " ```\nnot code\n", {prose(" ```\nnot code\n")}},
      {"an indented closing fence closes, a longer one too",
       "```\na\n \t```\n~~~\nb\n~~~~\n",
       {prose(""), code("a\n"), prose(""), code("b\n"), prose("")}},
      {"tildes stay open across backticks",
       "~~~\n```\nstill\n~~~\nout",
       {prose(""), code("```\nstill\n"), prose("out\n")}},
      {"an unclosed block runs to the end", "p\n```\nx = 1\n", {prose("p\n"), code("x = 1\n"), prose("")}},
      {"Windows line endings leave no carriage return",
       "```\r\nA\r\nB\r\n```\r\n",
       {prose(""), code("A\nB\n"), prose("")}},
      {"leading white space inside a block is kept",
       "```\n  indented\n```",
       {prose(""), code("  indented\n"), prose("")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(split_markdown_fences(c.text), c.want);
  }
}

// A block is drawn in its frame with its info label; the prose around it
// goes through the shared Markdown view.
TEST(RenderMarkdownPreview, DrawsTheBlockFrameAndInfoLabelInEachTheme) {
  // Builds a fresh context for each call, so no colour from an earlier theme or text can be left
  // in the result. The theme is applied before the frame, since the vertices take their colours
  // while it is drawn.
  auto colors_drawn = [](bool light, const char* text) {
    zem_gui::Context context;
    apply_theme(context, light);
    zem_gui::run_frame(context, ImVec2(600, 500), [&] { render_markdown_preview(text); });
    std::vector<ImU32> colors;
    for (const auto& list : context.record())
      for (const auto& v : list->VtxBuffer) colors.push_back(v.col);
    return colors;
  };
  for (const bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "dark");
    const Rgba fill = light ? Rgba{255, 255, 255} : Rgba{32, 31, 37};
    // White stands elsewhere in the light theme; the dark fill only here.
    if (!light) {
      // The counter-check: without a block the fill must be missing, or finding it below would
      // prove nothing about the frame.
      const auto without = colors_drawn(light, "# Title\nafter\n");
      EXPECT_EQ(std::ranges::find(without, to_gui(fill)), without.end()) << "no frame without a block";
    }
    const auto colors = colors_drawn(light, "# Title\n```x\nCREATE a\n```\nafter\n");
    auto has = [&](Rgba c) { return std::ranges::find(colors, to_gui(c)) != colors.end(); };
    EXPECT_TRUE(has(fill)) << "the frame's fill";
    EXPECT_TRUE(has(light ? Rgba{221, 217, 231} : Rgba{55, 52, 63})) << "the frame's stroke";
    EXPECT_TRUE(has(light ? Rgba{111, 107, 122} : Rgba{145, 141, 158})) << "the info label";
    EXPECT_TRUE(has(palette(light).strong_text)) << "the heading before the block";
  }
}

}  // namespace
}  // namespace zem_editor
