// Small helpers the feature's sources share: the frame's key presses and
// the words of a search.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "zem_gui/context.hpp"
#include "zem_gui/input.hpp"

namespace zem_editor {

// Whether the frame's key events hold a press of the key.
bool asset_key_pressed(const zem_gui::Context& gui, zem_gui::NamedKey key);

// The words that do not occur in `lowered`.
std::vector<std::string_view> asset_words_not_in(std::span<const std::string_view> words, std::string_view lowered);
// Whether every word occurs in `lowered`.
bool asset_all_words_in(std::span<const std::string_view> words, std::string_view lowered);

}  // namespace zem_editor
