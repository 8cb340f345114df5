/*
 * Answers small questions for the panels: was a key pressed this frame, does a drag payload hold
 * an entity or a sound file, and which search words occur in a text. The payload readers check
 * type and size before touching the bytes and answer nullopt for what they can't take. The word
 * searches compare bytes and expect the words in lowercase already; only the searched text gets
 * its case folded.
 */
#include "panel_helpers.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "zem_base/text.hpp"
#include "zem_editor/ui/objects_panel.hpp"
#include "zem_editor_kit/drag_payloads.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_shell/layout.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {

bool key_pressed(const zem_gui::Context& gui, zem_gui::NamedKey key) {
  return std::ranges::any_of(gui.input().events, [&](const zem_gui::KeyEvent& e) { return e.key == key && e.pressed; });
}

std::optional<zem_ecs::Entity> entity_payload(const ImGuiPayload* payload) {
  if (!payload || !payload->IsDataType(kEntityDragPayload) || payload->DataSize != sizeof(zem_ecs::Entity))
    return std::nullopt;
  zem_ecs::Entity e;
  std::memcpy(&e, payload->Data, sizeof(e));
  return e;
}

std::vector<std::string_view> words_not_in(std::span<const std::string_view> words, std::string_view lowered) {
  std::vector<std::string_view> left;
  for (std::string_view w : words)
    if (lowered.find(w) == std::string_view::npos) left.push_back(w);
  return left;
}

namespace {

// Built at compile time: 'A' (65) maps to 'a' (97), and every byte outside A to Z maps to itself.
constexpr std::array<char, 256> kAsciiLower = [] {
  std::array<char, 256> table{};
  for (int i = 0; i < 256; ++i)
    table[static_cast<std::size_t>(i)] = static_cast<char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  return table;
}();

// The cast keeps a negative char from becoming an index below zero.
char ascii_lower(char c) { return kAsciiLower[static_cast<unsigned char>(c)]; }

// A plain search of the word in the text mapped by `fold`: the texts are
// short, where a library call costs more than the comparisons.
template <typename Fold>
bool contains(std::string_view text, std::string_view word, Fold fold) {
  if (word.empty()) return true;
  if (word.size() > text.size()) return false;
  const char first = word[0];
  // The size check above keeps this subtraction from wrapping. For "light" in "PointLight" it is
  // 10 - 5 = 5, the last start that still fits, and the match is found there.
  const std::size_t last = text.size() - word.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (fold(text[i]) != first) continue;
    std::size_t j = 1;
    while (j < word.size() && fold(text[i + j]) == word[j]) ++j;
    if (j == word.size()) return true;
  }
  return false;
}

}  // namespace

bool all_words_in(std::span<const std::string_view> words, std::string_view lowered) {
  return std::ranges::all_of(words, [&](std::string_view w) { return contains(lowered, w, [](char c) { return c; }); });
}

bool all_words_in_any_case(std::span<const std::string_view> words, std::string_view text, std::string& scratch) {
  if (words.empty()) return true;
  unsigned char high = 0;
  // The OR of the bytes reaches 0x80 as soon as one byte isn't ASCII; such a text goes through
  // lowercase_into, since the table folds only A to Z.
  for (const char c : text) high |= static_cast<unsigned char>(c);
  if (high >= 0x80) {
    lowercase_into(scratch, text);
    return all_words_in(words, scratch);
  }
  return std::ranges::all_of(words, [&](std::string_view w) { return contains(text, w, ascii_lower); });
}

std::optional<std::string> sound_payload(const ImGuiPayload* payload) {
  if (!payload || !payload->IsDataType(kAssetDragPayload) || !payload->Data || payload->DataSize <= 0)
    return std::nullopt;
  std::string_view path(static_cast<const char*>(payload->Data), static_cast<std::size_t>(payload->DataSize));
  // The path's bytes, with or without a closing NUL.
  if (path.back() == '\0') path.remove_suffix(1);
  if (path.empty() || !zem_resource::is_audio_file(path)) return std::nullopt;
  return std::string(path);
}

}  // namespace zem_editor
