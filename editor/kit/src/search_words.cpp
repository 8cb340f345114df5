/*
 * Tests whether search words occur in a text, and lists those that do not. The words must already
 * be lower case, since only the text is folded. Plain ASCII text is folded during the comparison;
 * other text is first lowered into the caller's scratch string.
 */
#include "zem_editor_kit/search_words.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "zem_base/text.hpp"
#include "zem_editor_model/filters.hpp"

namespace zem_editor {

std::vector<std::string_view> words_not_in(std::span<const std::string_view> words, std::string_view lowered) {
  std::vector<std::string_view> left;
  for (std::string_view w : words)
    if (lowered.find(w) == std::string_view::npos) left.push_back(w);
  return left;
}

namespace {

constexpr std::array<char, 256> kAsciiLower = [] {
  std::array<char, 256> table{};
  for (int i = 0; i < 256; ++i)
    table[static_cast<std::size_t>(i)] = static_cast<char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  return table;
}();

// The cast keeps bytes from 128 up from becoming negative indices where char is signed.
char ascii_lower(char c) { return kAsciiLower[static_cast<unsigned char>(c)]; }

// A plain search of the word in the text mapped by `fold`: the texts are
// short, where a library call costs more than the comparisons.
template <typename Fold>
bool contains(std::string_view text, std::string_view word, Fold fold) {
  if (word.empty()) return true;
  if (word.size() > text.size()) return false;
  const char first = word[0];
  // The last start where the word still fits: 5 characters and a word of 3 give 2. The size check
  // above keeps this unsigned subtraction from wrapping.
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
  // Joining all bytes by OR leaves the top bit set if any byte is outside ASCII, which the table
  // cannot lower.
  for (const char c : text) high |= static_cast<unsigned char>(c);
  if (high >= 0x80) {
    lowercase_into(scratch, text);
    return all_words_in(words, scratch);
  }
  return std::ranges::all_of(words, [&](std::string_view w) { return contains(text, w, ascii_lower); });
}

}  // namespace zem_editor
