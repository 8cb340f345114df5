// A small Markdown view for previews and the assistant's answers: headings
// of four levels, bullet and numbered items with indentation, quotes, rules
// and paragraphs; inside text strong and emphasised runs, code spans and
// links. The text is parsed again every frame.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zem_editor_kit/theme.hpp"
#include "zem_gui/rich_text.hpp"

namespace zem_editor {

enum class BlockKind : std::uint8_t { Heading, Bullet, Numbered, Quote, Rule, Paragraph, Blank };

struct MarkdownBlock {
  BlockKind kind = BlockKind::Paragraph;
  int level = 0;       // headings: 1 to 4
  int indent = 0;      // list items
  std::string number;  // numbered items: the digits as written
  std::string text;
  bool operator==(const MarkdownBlock&) const = default;
};

std::vector<MarkdownBlock> parse_markdown(std::string_view text);

struct MarkdownLink {
  std::string text;
  std::string address;
  bool operator==(const MarkdownLink&) const = default;
};

// One block's text as styled runs, with the links found in it.
struct InlineText {
  zem_gui::RichText text;
  std::vector<MarkdownLink> links;
};

InlineText markdown_inline_text(std::string_view text, Rgba base, bool strong, float size, bool light);

// Whether a link address opens in the web browser (http:// or https://).
bool is_web_link(std::string_view address);
// The text of a link's entry in the row of web links.
std::string web_link_label(const MarkdownLink& link);
// Opens an address in the system's web browser: xdg-open receives it as
// its one argument, without a shell. Returns false when it cannot start.
bool open_web_link(const std::string& address);

// Draws the text as blocks into the current window.
void markdown_view(std::string_view text);
// Draws one block's text as a wrapping label, then the row of its web links.
void markdown_inline(std::string_view text, Rgba base, bool strong, float size);

// One list item on a row of its own: the indent (level × 16 + 4, or + 2 for
// a numbered item), the bullet or the number chip, and the item's text laid
// out as a paragraph line beside it.
void markdown_bullet_item(int level, std::string_view text);
void markdown_numbered_item(std::string_view number, int level, std::string_view text);

// The body of a fenced code block: the info text after the opening fence
// (trimmed) as a muted caption when not empty, then the code, read-only, in
// the monospace style, as wide as the frame.
// A list item's text in the body colour at 13.5, and a numbered item's
// number as a strong accent label at 11.
void markdown_item_text(std::string_view text);
void markdown_item_number(std::string_view number);
void markdown_code_block_body(std::string_view info, std::string_view code);

}  // namespace zem_editor
