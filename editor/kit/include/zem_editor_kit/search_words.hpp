// The search field's words matched against texts: which words a text lacks,
// and whether it holds them all.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zem_editor {

// The words that do not occur in `lowered`.
std::vector<std::string_view> words_not_in(std::span<const std::string_view> words, std::string_view lowered);
// Whether every word occurs in `lowered`.
bool all_words_in(std::span<const std::string_view> words, std::string_view lowered);
// Whether every (lowercase) word occurs in `text` with its letters in any
// case: the text's full lowercase is searched, without a copy when the text
// is ASCII. `scratch` holds the lowercase of other texts.
bool all_words_in_any_case(std::span<const std::string_view> words, std::string_view text, std::string& scratch);

}  // namespace zem_editor
