/*
 * Parses a small part of Markdown and draws it with Dear ImGui. markdown_view cuts the text line
 * by line into blocks and draws them by kind, and the text inside a block is split into styled
 * runs with the links found on the way. The blocks are not kept between calls, so each call parses
 * again. Web links appear as buttons below their text and open through xdg-open. Code blocks have
 * a function of their own, which markdown_view does not call.
 */
#include "zem_editor_kit/markdown.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>

#include "zem_base/text.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_gui/widgets.hpp"

extern char** environ;

namespace zem_editor {
namespace {

bool letter_or_digit(char32_t c) { return zem::text::is_alphabetic(c) || zem::text::is_numeric(c); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The heading level of "# " to "#### ", else 0.
int heading_level(std::string_view t) {
  int n = 0;
  while (n < static_cast<int>(t.size()) && t[n] == '#') ++n;
  // "## Title" gives 2. "#tag" lacks the space and "##### x" has too many signs, so both give 0
  // and go on as other text.
  if (n < 1 || n > 4 || n >= static_cast<int>(t.size()) || t[n] != ' ') return 0;
  return n;
}

// The trimmed text is a view into the same line, so the distance between the two starts is the
// number of bytes skipped. A line of nothing but white space counts whole.
std::size_t leading_white_space_bytes(std::string_view line) {
  const std::string_view trimmed = zem::text::trim_white_space(line);
  if (trimmed.empty()) return line.size();
  return static_cast<std::size_t>(trimmed.data() - line.data());
}

// Collects blocks in source order. Plain lines wait in `paragraph` until another kind of line, an
// empty line or the end of the text closes them, which is why add ends the paragraph first. The
// waiting lines are views, so the source must outlive them; finished blocks own their text.
struct Parser {
  std::vector<MarkdownBlock> blocks;
  std::vector<std::string_view> paragraph;

  void end_paragraph() {
    if (paragraph.empty()) return;
    MarkdownBlock b;
    b.kind = BlockKind::Paragraph;
    for (std::size_t i = 0; i < paragraph.size(); ++i) {
      // Line breaks inside a paragraph become single spaces.
      if (i) b.text += ' ';
      b.text += paragraph[i];
    }
    paragraph.clear();
    blocks.push_back(std::move(b));
  }
  void add(MarkdownBlock b) {
    end_paragraph();
    blocks.push_back(std::move(b));
  }

  void line(std::string_view line) {
    const std::string_view t = zem::text::trim_white_space(line);
    // Two bytes of white space make one level: four spaces give 2, three give 1. A tab is a single
    // byte.
    const int indent = static_cast<int>(leading_white_space_bytes(line) / 2);
    if (t.empty()) {
      end_paragraph();
      // A run of empty lines leaves one Blank block, and empty lines at the start leave none.
      if (!blocks.empty() && blocks.back().kind != BlockKind::Blank) blocks.push_back({BlockKind::Blank, 0, 0, {}, {}});
      return;
    }
    if (int level = heading_level(t)) {
      add({BlockKind::Heading, level, 0, {}, std::string(zem::text::trim_white_space(t.substr(level + 1)))});
      return;
    }
    // The space is part of each marker, so "**bold**" and "---" are no bullets and reach the tests
    // further down.
    for (std::string_view marker : {"- ", "* ", "\u2022 "}) {
      if (t.size() > 1 && t.starts_with(marker)) {
        // The text starts after the whole marker ("• " is four bytes).
        add({BlockKind::Bullet, 0, indent, {}, std::string(t.substr(marker.size()))});
        return;
      }
    }
    std::size_t digits = 0;
    while (digits < t.size() && is_ascii_digit(t[digits])) ++digits;
    // "12. Text" gives the number 12 and the text after the space, while "2024. Text" has too many
    // digits and stays a paragraph. The digits are kept as written; nothing is counted.
    if (digits >= 1 && digits <= 3 && t.size() >= digits + 2 && (t[digits] == '.' || t[digits] == ')') &&
        t[digits + 1] == ' ') {
      add({BlockKind::Numbered, 0, indent, std::string(t.substr(0, digits)), std::string(t.substr(digits + 2))});
      return;
    }
    if (t.starts_with('>')) {
      // Each quoted line becomes a block of its own; lines that follow each other are not joined.
      add({BlockKind::Quote, 0, 0, {}, std::string(zem::text::trim_white_space(t.substr(1)))});
      return;
    }
    if (t == "---" || t == "***") {
      add({BlockKind::Rule, 0, 0, {}, {}});
      return;
    }
    paragraph.push_back(t);
  }
};

// One decoded character with its byte range in the source, end excluded, so that the text can be
// read by character and cut by byte.
struct Char {
  std::size_t begin;
  std::size_t end;
  char32_t c;
};

// Decodes into scratch space reused across calls (every block of every frame).
const std::vector<Char>& decode(std::string_view text) {
  // The next call on the same thread overwrites the result, so a caller must be done with one text
  // before decoding another.
  thread_local std::vector<Char> out;
  out.clear();
  zem::text::for_each_scalar(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    out.push_back({begin, end, c});
  });
  return out;
}

}  // namespace

std::vector<MarkdownBlock> parse_markdown(std::string_view text) {
  Parser p;
  while (true) {
    // At the last line there is no newline: npos makes substr take the rest, and the loop ends
    // after that line.
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    p.line(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  // No further line comes to close the last paragraph, so it is closed here. Blank blocks at the
  // end are dropped afterwards, so the text does not finish with a gap.
  p.end_paragraph();
  while (!p.blocks.empty() && p.blocks.back().kind == BlockKind::Blank) p.blocks.pop_back();
  // A member of a local object is copied on return unless it is moved.
  return std::move(p.blocks);
}

// Walks the characters once and gathers plain text in `run`. A mark that takes effect flushes the
// run first; one that does not falls through to the end of the loop and is kept as text.
// strong_flag changes only the colour, while "**" also adds 0.4 to the size.
InlineText markdown_inline_text(std::string_view text, Rgba base, bool strong_flag, float size, bool light) {
  const Palette& p = palette(light);
  InlineText out;
  const std::vector<Char>& chars = decode(text);
  bool strong = false, emphasis = false;
  std::string run;
  auto current = [&] {
    zem_gui::TextFormat f;
    f.family = zem_gui::Family::Proportional;
    f.size = size + (strong ? 0.4f : 0.0f);
    f.color = to_gui(strong_flag || strong ? p.strong_text : base);
    f.italic = emphasis;
    return f;
  };
  // Must run before strong or emphasis changes, because current() reads them at that moment and
  // the gathered text still belongs to the old style.
  auto flush = [&] {
    if (run.empty()) return;
    out.text.append(run, current());
    run.clear();
  };
  auto slice = [&](std::size_t from, std::size_t to) {  // characters [from, to)
    return std::string(
        text.substr(chars[from].begin, (to < chars.size() ? chars[to].begin : text.size()) - chars[from].begin));
  };
  auto find_char = [&](char32_t c, std::size_t from) -> std::optional<std::size_t> {
    for (std::size_t k = from; k < chars.size(); ++k)
      if (chars[k].c == c) return k;
    return std::nullopt;
  };
  auto is_space_at = [&](std::size_t k) { return k >= chars.size() || zem::text::is_white_space(chars[k].c); };

  for (std::size_t i = 0; i < chars.size();) {
    const char32_t c = chars[i].c;
    if (c == '`') {
      // Without a closing backtick the mark stays plain text. With one, the index jumps past it,
      // so marks inside the code are not read.
      if (auto close = find_char('`', i + 1)) {
        flush();
        zem_gui::TextFormat code;
        code.family = zem_gui::Family::Monospace;
        code.size = size - 1.0f;
        code.color = to_gui(p.code_text);
        code.background = to_gui(p.input_fill);
        // A thin space on either side lets the background reach a little beyond the code.
        out.text.append("\u2009" + slice(i + 1, *close) + "\u2009", code);
        i = *close + 1;
        continue;
      }
    } else if ((c == '*' || c == '_') && i + 1 < chars.size() && chars[i + 1].c == c) {
      // Doubled marks are tested before single ones; otherwise "**" would be read as two separate
      // emphasis marks.
      flush();
      strong = !strong;
      i += 2;
      continue;
    } else if (c == '*' || c == '_') {
      const bool next_word = i + 1 < chars.size() && letter_or_digit(chars[i + 1].c);
      const bool prev_word = i > 0 && letter_or_digit(chars[i - 1].c);
      // Emphasis opens only where no word character stands before the mark and no space after it,
      // and closes only where no word character follows. So snake_case keeps its underscore and "2
      // * 3" its star.
      const bool toggles = emphasis ? !next_word : (!prev_word && !is_space_at(i + 1));
      if (toggles) {
        flush();
        emphasis = !emphasis;
        ++i;
        continue;
      }
    } else if (c == '[') {
      // The parenthesis must follow the bracket at once, or the bracket is plain text. The first
      // closing sign ends each part, so an address cannot contain ")".
      auto close = find_char(']', i + 1);
      if (close && *close + 1 < chars.size() && chars[*close + 1].c == '(') {
        if (auto end = find_char(')', *close + 2)) {
          flush();
          MarkdownLink link{slice(i + 1, *close), slice(*close + 2, *end)};
          zem_gui::TextFormat f = current();
          f.color = to_gui(p.accent);
          f.underline_width = 1.0f;
          f.underline_color = to_gui(faded(p.accent, 0.7f));
          out.text.append(link.text, f);
          out.links.push_back(std::move(link));
          i = *end + 1;
          continue;
        }
      }
    }
    run += text.substr(chars[i].begin, chars[i].end - chars[i].begin);
    ++i;
  }
  flush();
  return out;
}

bool is_web_link(std::string_view address) { return address.starts_with("https://") || address.starts_with("http://"); }

std::string web_link_label(const MarkdownLink& link) { return link.text + " \u2197"; }

// True means that the program was started; its exit status is not looked at. The call blocks until
// that program ends.
bool open_web_link(const std::string& address) {
  // The address is one argument of the program, never shell text.
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(address.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // xdg-open hands the address to the browser and returns quickly.
  int status = 0;
  // Collecting the child keeps it from staying behind as a zombie process.
  waitpid(pid, &status, 0);
  return true;
}

void markdown_inline(std::string_view text, Rgba base, bool strong, float size) {
  const bool light = theme_is_light();
  const Palette& p = palette(light);
  const InlineText laid = markdown_inline_text(text, base, strong, size, light);
  zem_gui::rich_label(laid.text);
  bool first = true;
  float right = ImGui::GetCursorScreenPos().x;
  const float start = right;
  for (std::size_t i = 0; i < laid.links.size(); ++i) {
    const MarkdownLink& link = laid.links[i];
    // Other addresses keep their link style in the text but get no button.
    if (!is_web_link(link.address)) continue;
    zem_gui::RichText label;
    zem_gui::TextFormat f;
    f.size = 11.5f;
    f.color = to_gui(p.accent);
    label.append(web_link_label(link), f);
    const float width = zem_gui::layout_rich_text(zem_gui::Context::current(), label, 0.0f).size.x;
    // The cursor is back at the start of a new line here, so the space available is that of a full
    // line. A button joins the one before it if it still fits; the first one starts below the
    // text.
    if (!first && right + ImGui::GetStyle().ItemSpacing.x + width <= start + ImGui::GetContentRegionAvail().x) {
      ImGui::SameLine();
    }
    // All the buttons have the same label, so the link's index keeps their IDs apart.
    ImGui::PushID(static_cast<int>(i));
    zem_gui::ButtonStyle style;
    style.padding = ImVec2(0.0f, 0.0f);
    const zem_gui::Response r = zem_gui::rich_button("##web_link", label, style);
    ImGui::PopID();
    right = r.rect.Max.x;
    first = false;
    if (r.clicked) (void)open_web_link(link.address);
  }
}

namespace {

// Spaces of list items fall on a 1/32-point grid.
float grid(float points) { return std::round(points * 32.0f) / 32.0f; }

}  // namespace

// The group keeps wrapped lines and link buttons aligned to the right of the marker instead of
// falling back to the window's edge.
void markdown_item_text(std::string_view text) {
  ImGui::BeginGroup();
  markdown_inline(text, palette(theme_is_light()).text, false, 13.5f);
  ImGui::EndGroup();
}

void markdown_item_number(std::string_view number) {
  zem_gui::RichText digits;
  zem_gui::TextFormat f;
  f.family = zem_gui::Family::SemiBold;
  f.size = 11.0f;
  f.color = to_gui(palette(theme_is_light()).accent);
  digits.append(number, f);
  zem_gui::rich_label(digits, false);
}

void markdown_bullet_item(int level, std::string_view text) {
  const Palette& p = palette(theme_is_light());
  // Level 0 starts 4 points in, level 2 at 16 * 2 + 4 = 36.
  ImGui::Dummy(ImVec2(grid(16.0f * static_cast<float>(level) + 4.0f), 0.0f));
  ImGui::SameLine(0.0f, 0.0f);
  zem_gui::RichText marker;
  zem_gui::TextFormat f;
  f.size = level == 0 ? 8.0f : 6.0f;
  f.color = to_gui(p.accent);
  marker.append("\u25CF", f);
  zem_gui::rich_label(marker, false);
  ImGui::SameLine(0.0f, grid(2.0f));
  markdown_item_text(text);
}

void markdown_numbered_item(std::string_view number, int level, std::string_view text) {
  const Palette& p = palette(theme_is_light());
  ImGui::Dummy(ImVec2(grid(16.0f * static_cast<float>(level) + 2.0f), 0.0f));
  ImGui::SameLine(0.0f, 0.0f);
  zem_gui::FrameStyle chip;
  chip.fill = to_gui(faded(p.accent, 0.18f));
  chip.inner = {5.0f, 5.0f, 0.0f, 0.0f};
  chip.corners = zem_gui::Corners::all(9.0f);
  zem_gui::frame(chip, [&] { markdown_item_number(number); });
  ImGui::SameLine();
  markdown_item_text(text);
}

void markdown_code_block_body(std::string_view info, std::string_view code) {
  const bool light = theme_is_light();
  const std::string_view caption = zem::text::trim_white_space(info);
  zem_gui::Context& gui = zem_gui::Context::current();
  if (!caption.empty()) {
    zem_gui::RichText label;
    label.append(caption, text_format(gui.styles.body.family, gui.styles.body.size, palette(light).caption_text));
    zem_gui::rich_label(label);
  }
  // Pushed before the height is worked out, since the line height is that of the current font.
  ImGui::PushFont(gui.font({zem_gui::Family::Monospace, gui.styles.body.size}));
  // The field edits a copy: the code shown never changes.
  std::string lines(code);
  // Two newlines make three rows. In the size below, the tiny negative width tells ImGui to
  // stretch the field to the right edge.
  const float rows = static_cast<float>(std::ranges::count(lines, '\n') + 1);
  zem_gui::input_text_multiline("##code", lines, ImVec2(-FLT_MIN, rows * ImGui::GetTextLineHeight() + 8.0f),
                                ImGuiInputTextFlags_ReadOnly);
  ImGui::PopFont();
}

void markdown_view(std::string_view source) {
  const std::string text = drop_unsupported_emoji(source);
  const bool light = theme_is_light();
  const Palette& p = palette(light);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4.0f));
  int index = 0;
  for (const MarkdownBlock& b : parse_markdown(text)) {
    // Link buttons are numbered from 0 in each block, so the block's index is needed to tell them
    // apart.
    ImGui::PushID(index++);
    switch (b.kind) {
      case BlockKind::Heading: {
        ImGui::Dummy(ImVec2(0.0f, b.level == 1 ? 6.0f : 3.0f));
        const float size = b.level == 1 ? 18.0f : b.level == 2 ? 16.0f : 14.5f;
        markdown_inline(b.text, p.strong_text, true, size);
        break;
      }
      case BlockKind::Bullet:
        markdown_bullet_item(b.indent, b.text);
        break;
      case BlockKind::Numbered:
        markdown_numbered_item(b.number, b.indent, b.text);
        break;
      case BlockKind::Quote: {
        zem_gui::FrameStyle quote;
        quote.fill = to_gui(faded(p.accent, 0.06f));
        quote.inner = {12.0f, 8.0f, 4.0f, 4.0f};
        quote.corners = {2.0f, 8.0f, 2.0f, 8.0f};
        zem_gui::frame(quote, [&] {
          const ImVec2 top = ImGui::GetCursorScreenPos();
          ImGui::BeginGroup();
          markdown_inline(b.text, p.muted_text, false, 13.5f);
          ImGui::EndGroup();
          // The bar is as high as the wrapped text, which is known only once the group has ended.
          // It stands 10 to 7 points left of the text.
          const float bottom = ImGui::GetItemRectMax().y;
          ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(top.x - 10.0f, top.y), ImVec2(top.x - 7.0f, bottom),
                                                    to_gui(faded(p.accent, 0.6f)));
        });
        break;
      }
      case BlockKind::Paragraph:
        markdown_inline(b.text, p.text, false, 13.5f);
        break;
      case BlockKind::Rule:
        ImGui::Separator();
        break;
      case BlockKind::Blank:
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        break;
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

}  // namespace zem_editor
