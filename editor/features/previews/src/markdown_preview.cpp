/*
 * Shows Markdown by splitting it into prose and fenced code, then drawing the runs in order, prose
 * through the Markdown view and code in a bordered frame. The split is a line scan with one piece
 * of state, the open block. The runs alternate and both begin and end with prose, which may be
 * empty, so a text with two blocks gives five runs.
 */
#include "zem_editor_previews/markdown_preview.hpp"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "zem_base/text.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/markdown.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

// Leading characters with the White_Space property removed.
std::string_view trim_leading_white_space(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    char32_t c = 0;
    // A broken byte decodes to length 0 and ends the trim, which also keeps the loop from standing
    // still.
    const std::size_t n = zem::text::utf8_scalar(line, i, c);
    if (n == 0 || !zem::text::is_white_space(c)) break;
    i += n;
  }
  return line.substr(i);
}

// An opening fence must start at the line's first character, since the line is tested untrimmed.
bool is_fence(std::string_view line) { return line.starts_with("```") || line.starts_with("~~~"); }

}  // namespace

std::vector<MarkdownRun> split_markdown_fences(std::string_view text) {
  std::vector<MarkdownRun> runs;
  MarkdownRun prose;
  std::optional<MarkdownRun> block;
  std::string_view fence;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    // The carriage return goes only when a line feed followed it; one at the very end of the text
    // is kept.
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    at = end + 1;
    if (!block) {
      if (is_fence(line)) {
        // The prose so far is closed even when empty, which keeps the runs alternating.
        runs.push_back(std::exchange(prose, MarkdownRun{}));
        // A view into the text, kept to match the closing line: a ~~~ line inside a ``` block is
        // plain content.
        fence = line.substr(0, 3);
        block = MarkdownRun{true, {}, std::string(line.substr(3))};
      } else {
        prose.text.append(line).push_back('\n');
      }
      continue;
    }
    // A closing fence may be indented and longer than three characters,
    // but is of the opening fence's kind.
    if (trim_leading_white_space(line).starts_with(fence)) {
      runs.push_back(std::move(*block));
      block.reset();
    } else {
      block->text.append(line).push_back('\n');
    }
  }
  // A block left open runs to the end of the text and is still shown as code.
  if (block) runs.push_back(std::move(*block));
  runs.push_back(std::move(prose));
  return runs;
}

void render_markdown_preview(std::string_view text) {
  const bool light = theme_is_light();
  int block_id = 0;
  for (const MarkdownRun& run : split_markdown_fences(text)) {
    if (!run.code) {
      markdown_view(run.text);
      continue;
    }
    zem_gui::FrameStyle frame;
    frame.fill = to_gui(theme_colour(ColourRole::FaintFill, light));
    frame.stroke = to_gui(theme_colour(ColourRole::Border, light));
    frame.stroke_width = 1.0f;
    frame.inner = zem_gui::Margin::all(12.0f);
    frame.corners = zem_gui::Corners::all(8.0f);
    // The number gives blocks with the same content separate widget ids.
    ImGui::PushID(block_id++);
    zem_gui::frame(frame, [&] { markdown_code_block_body(run.info, run.text); });
    ImGui::PopID();
  }
}

}  // namespace zem_editor
