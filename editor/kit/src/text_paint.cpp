#include "zem_editor_kit/text_paint.hpp"

#include <cstddef>
#include <vector>

#include "zem_base/text.hpp"
#include "zem_gui/text.hpp"

namespace zem_editor {

namespace {

// What an elided label measures at most: no panel is wide enough for more.
constexpr std::size_t kElidedBytes = 16384;

zem_gui::RichText one_line(std::string_view text, float size, ImU32 color,
                           zem_gui::Family family = zem_gui::Family::Proportional) {
  zem_gui::RichText rich;
  zem_gui::TextFormat format;
  format.family = family;
  format.size = size;
  format.color = color;
  // Only what the layout takes is copied (a name may be megabytes long).
  rich.append(zem::text::utf8_prefix(text, 4 * zem_gui::kMaxLaidOutChars), format);
  return rich;
}

}  // namespace

ImVec2 text_size(const zem_gui::Context& gui, std::string_view text, float size, zem_gui::Family family) {
  return zem_gui::layout_rich_text(gui, one_line(text, size, 0, family), 0.0f).size;
}

ImRect paint_text(ImDrawList* list, const zem_gui::Context& gui, std::string_view text, float size, ImU32 color,
                  ImVec2 at, ImVec2 pivot) {
  const zem_gui::RichText rich = one_line(text, size, color);
  const zem_gui::TextLayout layout = zem_gui::layout_rich_text(gui, rich, 0.0f);
  const ImVec2 origin(at.x - layout.size.x * pivot.x, at.y - layout.size.y * pivot.y);
  zem_gui::draw_rich_text(list, gui, origin, rich, layout);
  return ImRect(origin, ImVec2(origin.x + layout.size.x, origin.y + layout.size.y));
}

std::string elide_text(const zem_gui::Context& gui, std::string_view text, float size, float max_width,
                       zem_gui::Family family) {
  const std::string_view head = zem::text::utf8_prefix(text, kElidedBytes);
  if (head.size() == text.size() && text_size(gui, text, size, family).x <= max_width) return std::string(text);
  text = head;
  // Character boundaries, so that a cut never splits a character.
  std::vector<std::size_t> ends;
  zem::text::for_each_scalar(text, [&](char32_t, std::size_t, std::size_t end) { ends.push_back(end); });
  // The longest prefix whose elided form fits; widths grow with the prefix.
  std::size_t lo = 0, hi = ends.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    std::string candidate(text.substr(0, ends[mid - 1]));
    candidate += "\u2026";
    if (text_size(gui, candidate, size, family).x <= max_width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  std::string out(text.substr(0, lo == 0 ? 0 : ends[lo - 1]));
  out += "\u2026";
  return out;
}

}  // namespace zem_editor
