// Filters that turn user text into safe names, keep text drawable by the
// editor's fonts, and escape XML. A letter or digit is a character with the
// Unicode Alphabetic or Numeric property; "lowered" lowers ASCII capitals
// only. Invalid UTF-8 bytes count as U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zem_editor {

// Letters or digits (lowered), "-", "/", "_"; others become "_".
std::string path_slug(std::string_view text);
// Letters or digits, space, "-", "_"; others become "_".
std::string object_name_filter(std::string_view text);
// Letters or digits (lowered), "-", "_"; others become "_".
std::string identifier_slug(std::string_view text);
// Letters or digits, "-", "_"; others become "_".
std::string ascii_slug(std::string_view text);
// Letters or digits (lowered), "_"; others become "_".
std::string lowercase_slug(std::string_view text);
// Everything but control characters and / \ : * ? " < > |, which become "_".
std::string safe_file_name(std::string_view text);
// ASCII letters (lowered) and digits; every other character becomes "-".
std::string dash_slug(std::string_view text);
// ASCII letters and digits only; the rest is removed.
std::string ascii_alnum_only(std::string_view text);
// Removes pictographs, symbols and dingbats, joiners, keycaps, variation
// selectors and tag characters.
std::string strip_emoji(std::string_view text);
// Replaces or removes the emoji the interface fonts cannot draw.
std::string drop_unsupported_emoji(std::string_view text);
// "&" first, then "<" and ">"; quotes stay.
std::string escape_xml(std::string_view text);

// Full Unicode lowercase; ASCII text, the common case, takes a plain loop.
std::string lowercase_text(std::string_view text);
// The same into `out`, reusing its storage.
void lowercase_into(std::string& out, std::string_view text);

// The white-space separated words of a filter (views into it).
std::vector<std::string_view> filter_words(std::string_view filter);

// Whether every white-space separated word of `filter` (already trimmed and
// lowercased) occurs in the full Unicode lowercase of `first` or `second`;
// true for a filter without words.
bool filter_words_match(std::string_view filter, std::string_view first, std::string_view second);

// The search text as the filters use it: trimmed and lowercased.
std::string object_filter_text(std::string_view search_text);

}  // namespace zem_editor
