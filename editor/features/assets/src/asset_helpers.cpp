/*
 * Answers small questions about the frame's key events and about which search words a text
 * contains.
 */
#include "asset_helpers.hpp"

#include <algorithm>

namespace zem_editor {

bool asset_key_pressed(const zem_gui::Context& gui, zem_gui::NamedKey key) {
  return std::ranges::any_of(gui.input().events, [&](const zem_gui::KeyEvent& e) { return e.key == key && e.pressed; });
}

// The result's views point into the caller's text, which must outlive them.
std::vector<std::string_view> asset_words_not_in(std::span<const std::string_view> words, std::string_view lowered) {
  std::vector<std::string_view> left;
  for (std::string_view w : words)
    if (lowered.find(w) == std::string_view::npos) left.push_back(w);
  return left;
}

// An empty word list gives true, so a blank search matches any text.
bool asset_all_words_in(std::span<const std::string_view> words, std::string_view lowered) {
  return std::ranges::all_of(words, [&](std::string_view w) { return lowered.find(w) != std::string_view::npos; });
}

}  // namespace zem_editor
