/*
 * Checks Markdown handling from text to screen. Parser tests compare the blocks made from lines,
 * and inline tests flatten styled text into runs of font, size and colour. Drawing tests build a
 * frame in a headless context, then search the recorded vertices for theme colours or measure item
 * rectangles. The two tests that open links put a script named xdg-open first on PATH and read
 * back the file it writes. PATH is shared by the whole process, so both put it back before
 * checking results.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "zem_base/fs.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_kit/markdown.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/text.hpp"

namespace zem_editor {
namespace {

// Builds an expected block with the text second, so that plain cases can leave out level, indent
// and number; the struct itself keeps the text last.
MarkdownBlock block(BlockKind kind, std::string text, int level = 0, int indent = 0, std::string number = {}) {
  return {kind, level, indent, std::move(number), std::move(text)};
}

TEST(MarkdownLines, OneLineEach) {
  struct Case {
    std::string line;
    MarkdownBlock block;
  };
  // A heading takes one to four # signs and then a space; five make a paragraph. Two digits open a
  // numbered item, four do not. Two leading spaces make one indent level, so four give level 2,
  // while a tab adds none. Spaces at the end of a line are dropped.
  const Case cases[] = {
      {"####Title", block(BlockKind::Paragraph, "####Title")},
      {"#### Title", block(BlockKind::Heading, "Title", 4)},
      {"# Big  ", block(BlockKind::Heading, "Big", 1)},
      {"##### Title", block(BlockKind::Paragraph, "##### Title")},
      {"1234. x", block(BlockKind::Paragraph, "1234. x")},
      {"12) x", block(BlockKind::Numbered, "x", 0, 0, "12")},
      {"  - a", block(BlockKind::Bullet, "a", 0, 1)},
      {"    - b", block(BlockKind::Bullet, "b", 0, 2)},
      {"\t- c", block(BlockKind::Bullet, "c", 0, 0)},
      {"* star", block(BlockKind::Bullet, "star")},
      // The bullet character is three bytes; the text starts after it and its space.
      {"\xE2\x80\xA2 dot", block(BlockKind::Bullet, "dot")},
      {"> quoted ", block(BlockKind::Quote, "quoted")},
      {"---", block(BlockKind::Rule, "")},
      {"***", block(BlockKind::Rule, "")},
      {"snake_case_name", block(BlockKind::Paragraph, "snake_case_name")},
  };
  for (const auto& c : cases) {
    auto blocks = parse_markdown(c.line);
    ASSERT_EQ(blocks.size(), 1u) << c.line;
    EXPECT_EQ(blocks[0], c.block) << c.line;
  }
}

TEST(MarkdownLines, ParagraphsAndBlankLines) {
  // Blank lines at the start or end of the text produce no block, so input made of nothing else
  // gives an empty list.
  EXPECT_TRUE(parse_markdown("\n\n  \n").empty());
  // Adjacent lines join with one space and the carriage return is dropped, giving "one two". The
  // two empty lines before "three" collapse into a single Blank.
  auto blocks = parse_markdown("one\r\ntwo\n\n\nthree\n\n");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], block(BlockKind::Paragraph, "one two"));
  EXPECT_EQ(blocks[1].kind, BlockKind::Blank);
  EXPECT_EQ(blocks[2], block(BlockKind::Paragraph, "three"));
  // A heading or list item ends the paragraph above it without needing a blank line, and no Blank
  // is put between them.
  blocks = parse_markdown("para\n# Head\n- item");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].kind, BlockKind::Paragraph);
  EXPECT_EQ(blocks[1].kind, BlockKind::Heading);
}

struct Run {
  std::string text;
  zem_gui::Family family;
  float size;
  ImU32 color;
  bool italic;
};

// Each run owns a copy of its text, so callers can pass a temporary InlineText and keep the runs
// after it is gone.
std::vector<Run> runs(const InlineText& t) {
  std::vector<Run> out;
  for (std::size_t i = 0; i < t.text.sections.size(); ++i) {
    const auto& f = t.text.sections[i].format;
    out.push_back({t.text.section_text(i), f.family, f.size, f.color, f.italic});
  }
  return out;
}

TEST(MarkdownInline, RunsFontsAndColours) {
  const Palette& p = palette(false);
  const ImU32 text = to_gui(p.text), strong = to_gui(p.strong_text), accent = to_gui(p.accent);
  const auto P = zem_gui::Family::Proportional;
  struct Case {
    std::string source;
    std::vector<std::tuple<std::string, zem_gui::Family, float, ImU32, bool>> expected;
  };
  // Bold grows by 0.4 (13.5 to 13.9), and code shrinks by 1 and gets a thin space on both sides.
  // Markers inside words, with spaces around them or without a partner stay as text. A link keeps
  // the italics around it. The code literal is split in two because a hex escape would otherwise
  // swallow the "a" that follows as another digit.
  const Case cases[] = {
      {"snake_case_name", {{"snake_case_name", P, 13.5f, text, false}}},
      {"a * b", {{"a * b", P, 13.5f, text, false}}},
      {"*word* end", {{"word", P, 13.5f, text, true}, {" end", P, 13.5f, text, false}}},
      {"x **bold** y",
       {{"x ", P, 13.5f, text, false}, {"bold", P, 13.9f, strong, false}, {" y", P, 13.5f, text, false}}},
      {"use `a*b` now",
       {{"use ", P, 13.5f, text, false},
        {"\xE2\x80\x89"
         "a*b\xE2\x80\x89",
         zem_gui::Family::Monospace, 12.5f, to_gui(p.code_text), false},
        {" now", P, 13.5f, text, false}}},
      {"a ` b", {{"a ` b", P, 13.5f, text, false}}},
      {"[site](ftp://x)", {{"site", P, 13.5f, accent, false}}},
      {"_it [l](https://e.org)_", {{"it ", P, 13.5f, text, true}, {"l", P, 13.5f, accent, true}}},
  };
  for (const auto& c : cases) {
    auto got = runs(markdown_inline_text(c.source, p.text, false, 13.5f, false));
    // The loop below indexes both lists, so a differing number of runs must end the test here.
    ASSERT_EQ(got.size(), c.expected.size()) << c.source;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto& [t, family, size, color, italic] = c.expected[i];
      EXPECT_EQ(got[i].text, t) << c.source << " run " << i;
      EXPECT_EQ(got[i].family, family) << c.source << " run " << i;
      EXPECT_FLOAT_EQ(got[i].size, size) << c.source << " run " << i;
      EXPECT_EQ(got[i].color, color) << c.source << " run " << i;
      EXPECT_EQ(got[i].italic, italic) << c.source << " run " << i;
    }
  }
  // A heading is drawn strong even without markers; strong text in it grows.
  auto heading = runs(markdown_inline_text("Big **news**", p.strong_text, true, 18.0f, false));
  ASSERT_EQ(heading.size(), 2u);
  EXPECT_EQ(heading[0].color, strong);
  // The growth is the same fixed 0.4 as in body text: 18.0 becomes 18.4.
  EXPECT_FLOAT_EQ(heading[1].size, 18.4f);
}

TEST(MarkdownInline, LinksAndTheRowOfWebLinks) {
  // The light palette goes with the final `true` passed below; mixing the two would compare
  // colours of different themes.
  const Palette& p = palette(true);
  auto t = markdown_inline_text("See [docs](https://zem.dev/d) or [file](./a.md) and [old](http://x.org).", p.text,
                                false, 13.5f, true);
  // Links are collected in source order whatever their address; is_web_link then tells http and
  // https apart from relative paths and other schemes.
  ASSERT_EQ(t.links.size(), 3u);
  EXPECT_EQ(t.links[0], (MarkdownLink{"docs", "https://zem.dev/d"}));
  EXPECT_EQ(t.links[1], (MarkdownLink{"file", "./a.md"}));
  EXPECT_TRUE(is_web_link(t.links[0].address));
  EXPECT_FALSE(is_web_link(t.links[1].address));
  EXPECT_TRUE(is_web_link(t.links[2].address));
  EXPECT_FALSE(is_web_link("javascript:alert(1)"));
  EXPECT_EQ(web_link_label(t.links[0]), "docs \xE2\x86\x97");
  // Link text is underlined in the accent colour at 70 %.
  const auto& f = t.text.sections[1].format;
  EXPECT_EQ(f.color, to_gui(p.accent));
  EXPECT_EQ(f.underline_width, 1.0f);
  EXPECT_EQ(f.underline_color, to_gui(faded(p.accent, 0.7f)));
  // "[" without the rest of a link stays a plain character.
  auto plain = markdown_inline_text("[a] b [c", p.text, false, 13.5f, true);
  EXPECT_TRUE(plain.links.empty());
  EXPECT_EQ(plain.text.section_text(0), "[a] b [c");
}

// The browser is started with the address as its one argument: a fake
// xdg-open early on PATH records what it received.
TEST(MarkdownInline, AWebLinkReachesTheBrowserAsOneArgument) {
  zem::testing::TempDir dir("zem-editor-open");
  const std::string out = (dir.path() / "args").string();
  // The script writes the argument count and the first argument on separate lines, so an address
  // split into pieces would show a count other than 1.
  dir.put("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + out + "'\n");
  chmod((dir.path() / "bin" / "xdg-open").c_str(), 0755);
  // The old value is copied into a string because setenv may invalidate the pointer getenv
  // returned. An unset PATH becomes an empty string.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", ((dir.path() / "bin").string() + ":" + old_path).c_str(), 1);
  // Read by a shell, this address would break at the space and semicolon, and the touch would
  // create the file checked for at the end. Passed as one argument it arrives unchanged.
  const std::string address = "https://x.org/?q=a b;touch '" + (dir.path() / "pwned").string() + "'$(id)";
  const bool started = open_web_link(address);
  // PATH is restored before the ASSERT, which would otherwise leave the test with the fake browser
  // still in place.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(started);
  EXPECT_EQ(*zem::fs::read_text(out), "1\n" + address + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

// The row under a text holds its web links; clicking one opens it, and
// links of other schemes have no entry.
TEST(MarkdownInline, ClickingAnEntryOfTheLinkRowOpensItsAddress) {
  zem::testing::TempDir dir("zem-editor-click");
  const std::string out = (dir.path() / "args").string();
  // Arguments are appended, not overwritten, so opening the link twice would leave two lines and
  // fail the comparison.
  dir.put("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + out + "'\n");
  chmod((dir.path() / "bin" / "xdg-open").c_str(), 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", ((dir.path() / "bin").string() + ":" + old_path).c_str(), 1);

  zem_gui::Context context;
  apply_theme(context, false);
  ImRect entry;
  auto frame = [&] {
    zem_gui::run_frame(context, ImVec2(500, 300), [&] {
      markdown_inline("Read [local](./notes.md) and [the docs](https://zem.dev/docs).", palette(false).text, false,
                      13.5f);
      // The text has one web link, so the last item submitted is that link's entry. Its rectangle
      // is refreshed on each frame.
      entry = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    });
  };
  // This first frame lays the entry out; until then there is no rectangle to aim the pointer at.
  frame();
  context.pointer_moved(entry.GetCenter());
  frame();
  context.pointer_button(0, true);
  frame();
  context.pointer_button(0, false);
  frame();
  setenv("PATH", old_path.c_str(), 1);
  // If nothing was opened the file does not exist, and value_or turns that into an ordinary
  // mismatch.
  EXPECT_EQ(zem::fs::read_text(out).value_or(""), "https://zem.dev/docs\n");
  // The entry sits below the text, at the row's small size.
  EXPECT_GT(entry.Min.y, 20.0f);
  EXPECT_LT(entry.GetHeight(), 13.0f);
}

TEST(MarkdownView, DrawsEveryBlockKind) {
  zem_gui::Context context;
  apply_theme(context, false);
  const std::string doc =
      "# Title \xF0\x9F\x98\x80\n\nSome *text* with `code`.\n\n- one\n  - two\n3. three\n> quote\n---\n"
      "[link](https://zem.dev)\n";
  zem_gui::run_frame(context, ImVec2(500, 600), [&] { markdown_view(doc); });
  std::vector<ImU32> colors;
  for (const auto& list : context.record()) {
    for (const auto& v : list->VtxBuffer) colors.push_back(v.col);
  }
  const Palette& p = palette(false);
  auto has = [&](ImU32 c) { return std::find(colors.begin(), colors.end(), c) != colors.end(); };
  EXPECT_TRUE(has(to_gui(p.strong_text)));           // heading
  // Three elements share this colour, so the check passes if one of them is drawn; the badge fill,
  // quote frame and quote bar are told apart by their fade.
  EXPECT_TRUE(has(to_gui(p.accent)));                // bullet marker, badge digits, link
  EXPECT_TRUE(has(to_gui(faded(p.accent, 0.18f))));  // numbered badge
  EXPECT_TRUE(has(to_gui(faded(p.accent, 0.06f))));  // quote frame
  EXPECT_TRUE(has(to_gui(faded(p.accent, 0.6f))));   // quote bar
  EXPECT_TRUE(has(to_gui(p.code_text)));
  EXPECT_TRUE(has(to_gui(p.input_fill)));  // code background
}

// A headless context with the editor's fonts and theme, for the list items
// and code blocks drawn on their own.
class MarkdownItems : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture for each test, so a theme switched inside one test does not
  // carry over to the next.
  MarkdownItems() {
    install_fonts(gui_);
    apply_theme(gui_, false);
  }
  void frame(const std::function<void()>& build) { zem_gui::run_frame(gui_, ImVec2(900.0f, 600.0f), build); }
  // Measures text in the fixture's own context, so the result matches the fonts the items are
  // drawn with. The colour is a filler, as just the width is read.
  float text_width(std::string_view text, zem_gui::Family family, float size) {
    zem_gui::RichText t;
    t.append(text, text_format(family, size, Rgba{}));
    return zem_gui::layout_rich_text(gui_, t, 0.0f).size.x;
  }
  // Whether any vertex of the last frame has this colour.
  bool drew(ImU32 color) const {
    // Colours are compared as packed values, alpha included, so a faded variant does not count as
    // its base colour.
    for (const auto& list : gui_.record())
      for (const auto& v : list->VtxBuffer)
        if (v.col == color) return true;
    return false;
  }

  zem_gui::Context gui_;
};

TEST_F(MarkdownItems, ACodeBlockCaptionOnlyWithInfoText) {
  struct Case {
    std::string info;
    bool caption;
  };
  const Case cases[] = {{"   ", false}, {"", false}, {" rust ", true}};
  for (const bool light : {false, true}) {
    apply_theme(gui_, light);
    for (const Case& c : cases) {
      frame([&] { markdown_code_block_body(c.info, "let x = 1;\nlet y = 2;"); });
      // Info text of spaces alone counts as empty. The false cases hold only while nothing else in
      // the block is drawn in the caption colour.
      EXPECT_EQ(drew(to_gui(palette(light).caption_text)), c.caption) << "'" << c.info << "' light " << light;
    }
  }
}

TEST_F(MarkdownItems, BulletItemsIndentAndShrinkByLevel) {
  struct Case {
    int level;
    float indent;
    float size;
  };
  // The indent is 4 + 16 * level, giving 4, 20 and 36. The bullet has size 8 at the top level and
  // 6 below it.
  const Case cases[] = {{0, 4.0f, 8.0f}, {1, 20.0f, 6.0f}, {2, 36.0f, 6.0f}};
  for (const Case& c : cases) {
    float start = 0.0f, text_x = 0.0f;
    frame([&] {
      start = ImGui::GetCursorScreenPos().x;
      markdown_bullet_item(c.level, "item *text*");
      // The text is the last item submitted, so its left edge shows how much room the indent and
      // bullet took.
      text_x = ImGui::GetItemRectMin().x;
    });
    // Indent, the bullet at its size, then 2 points before the text.
    const float bullet = text_width("\u25CF", zem_gui::Family::Proportional, c.size);
    EXPECT_FLOAT_EQ(text_x - start, c.indent + bullet + 2.0f) << "level " << c.level;
  }
}

TEST_F(MarkdownItems, ANumberedLineDrawsAChipWithItsDigitsOnly) {
  for (const char* line : {"12) item", "12. item"}) {
    const auto blocks = parse_markdown(line);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].number, "12");
    EXPECT_EQ(blocks[0].text, "item");
    // The chip starts 2 points in and holds "12" with 5 points either side.
    float start = 0.0f, text_x = 0.0f;
    frame([&] {
      start = ImGui::GetCursorScreenPos().x;
      markdown_numbered_item(blocks[0].number, 0, blocks[0].text);
      text_x = ImGui::GetItemRectMin().x;
    });
    // The chip's width follows its digits, not the delimiter, so "12)" and "12." give the same
    // width.
    const float chip = 5.0f + text_width("12", zem_gui::Family::SemiBold, 11.0f) + 5.0f;
    EXPECT_FLOAT_EQ(text_x - start, 2.0f + chip + ImGui::GetStyle().ItemSpacing.x) << line;
    EXPECT_TRUE(drew(to_gui(faded(palette(false).accent, 0.18f)))) << line;
  }
}

TEST_F(MarkdownItems, ListItemColoursFollowTheTheme) {
  struct Case {
    bool light;
    Rgba accent, text;
    ImU32 chip;
  };
  // The colours are written out instead of read from palette(), so a change to the theme shows up
  // here. The chip is the accent with all four channels times 0.18: 152 gives 27.36 and so 27, and
  // 255 gives 45.9 and so 46.
  const Case cases[] = {
      {false, {152, 117, 245}, {240, 238, 245}, to_gui(Rgba{27, 21, 44, 46})},
      {true, {118, 81, 213}, {36, 33, 45}, to_gui(Rgba{21, 15, 38, 46})},
  };
  for (const Case& c : cases) {
    apply_theme(gui_, c.light);
    frame([&] {
      markdown_bullet_item(0, "plain");
      markdown_numbered_item("3", 1, "plain");
    });
    EXPECT_TRUE(drew(to_gui(c.accent))) << "light " << c.light;
    EXPECT_TRUE(drew(to_gui(c.text))) << "light " << c.light;
    EXPECT_TRUE(drew(c.chip)) << "light " << c.light;
    // Plain item text is never strong.
    EXPECT_FALSE(drew(to_gui(palette(c.light).strong_text))) << "light " << c.light;
  }
}

}  // namespace
}  // namespace zem_editor
