// A small Markdown view for previews and the assistant's answers: headings
// of four levels, bullet and numbered items with indentation, quotes, rules
// and paragraphs; inside text strong and emphasised runs, code spans and
// links. The text is parsed again every frame.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zem_editor/theme.hpp"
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

}  // namespace zem_editor
