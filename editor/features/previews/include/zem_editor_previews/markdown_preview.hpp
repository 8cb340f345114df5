// Markdown files in the Preview view: fenced code blocks drawn in a frame of
// their own, uncoloured, and every other run of lines through markdown_view,
// so prose looks as it does everywhere else in the editor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zem_editor {

// One run of a Markdown text: prose for markdown_view, or a fenced block.
struct MarkdownRun {
  bool code = false;
  std::string text;  // every line followed by a line feed
  std::string info;  // a block's info string, as written after its fence
  bool operator==(const MarkdownRun&) const = default;
};

// The text cut at its fences. Prose comes before every block (even when
// empty) and once more at the end.
std::vector<MarkdownRun> split_markdown_fences(std::string_view text);

// Draws the text top to bottom into the current window.
void render_markdown_preview(std::string_view text);

}  // namespace zem_editor
