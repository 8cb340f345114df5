/*
 * Turns text into names, slugs and search words without keeping any state. Most functions hand a
 * per-character rule to map_chars, which decodes the UTF-8 text, asks the rule what to do with
 * each character and encodes the answers again. Searching takes two steps: object_filter_text
 * trims and lowercases what was typed, then filter_words_match splits it and looks for the words
 * in two texts. Only those texts are lowercased while matching, so the filter must already be
 * lowercase.
 */
#include "zem_editor_model/filters.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "zem_base/text.hpp"

namespace zem_editor {
namespace {

// Accepts letters and digits of other scripts too, unlike ascii_alnum.
bool letter_or_digit(char32_t c) { return zem::text::is_alphabetic(c) || zem::text::is_numeric(c); }
bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
char32_t lower_ascii(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Maps each character to a replacement character or to nothing.
template <typename F>
std::string map_chars(std::string_view text, F f) {
  std::string out;
  out.reserve(text.size());
  zem::text::for_each_scalar(text, [&](char32_t c, std::size_t, std::size_t) {
    // An empty answer drops the character.
    if (std::optional<char32_t> r = f(c)) zem::text::append_utf8(out, *r);
  });
  return out;
}

// Replaces one for one and never merges runs, so two spaces give two underscores. Lowering touches
// A to Z only: path_slug turns "My Map/É1" into "my_map/É1".
std::string slug(std::string_view text, bool lower, std::u32string_view extra) {
  return map_chars(text, [&](char32_t c) -> std::optional<char32_t> {
    if (letter_or_digit(c)) return lower ? lower_ascii(c) : c;
    if (extra.find(c) != std::u32string_view::npos) return c;
    return U'_';
  });
}

// Joiners, variation selectors and tag characters count as well, so stripping a sequence leaves no
// invisible remains. A keycap 1 is the digit, U+FE0F and U+20E3, and comes out as a plain "1".
bool is_emoji(char32_t c) {
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || c == 0x200D || c == 0x20E3 || c == 0xFE0E ||
         c == 0xFE0F || (c >= 0xE0020 && c <= 0xE007F);
}

}  // namespace

std::string path_slug(std::string_view text) { return slug(text, true, U"-/_"); }
std::string object_name_filter(std::string_view text) { return slug(text, false, U" -_"); }
std::string identifier_slug(std::string_view text) { return slug(text, true, U"-_"); }
std::string ascii_slug(std::string_view text) { return slug(text, false, U"-_"); }
std::string lowercase_slug(std::string_view text) { return slug(text, true, U"_"); }

// Separators become underscores, so the result is a single path component: "a/b?.png" gives
// "a_b_.png".
std::string safe_file_name(std::string_view text) {
  return map_chars(text, [](char32_t c) -> std::optional<char32_t> {
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control || std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos) return U'_';
    return c;
  });
}

// Works on characters, not bytes: "Big É!" gives "big---", one dash each for the space, the É and
// the exclamation mark.
std::string dash_slug(std::string_view text) {
  return map_chars(text, [](char32_t c) -> std::optional<char32_t> { return ascii_alnum(c) ? lower_ascii(c) : U'-'; });
}

std::string ascii_alnum_only(std::string_view text) {
  return map_chars(text, [](char32_t c) -> std::optional<char32_t> {
    if (ascii_alnum(c)) return c;
    return std::nullopt;
  });
}

std::string strip_emoji(std::string_view text) {
  return map_chars(text, [](char32_t c) -> std::optional<char32_t> {
    if (is_emoji(c)) return std::nullopt;
    return c;
  });
}

std::string drop_unsupported_emoji(std::string_view text) {
  // Every character it changes lies beyond ASCII.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(text);
  return map_chars(text, [](char32_t c) -> std::optional<char32_t> {
    // These cases must come before the range test below: U+1F9B4 lies inside U+1F900 to U+1F9FF
    // and would be dropped there instead of replaced.
    switch (c) {
      case 0x200D:
      case 0x20E3:
      case 0xFE0E:
      case 0xFE0F:
        return std::nullopt;
      case 0x2611:
      case 0x2713:
        return U'\u2714';
      case 0x2717:
      case 0x2718:
        return U'\u00D7';
      case 0x1F573:
        return std::nullopt;
      case 0x1F600:
      case 0x1F601:
      case 0x1F603:
      case 0x1F604:
      case 0x1F642:
      case 0x1F643:
        return U'\U0001F60A';
      case 0x1F9B4:
        return U'\U0001F43E';
      default:
        break;
    }
    // Dropping a skin tone modifier leaves the emoji before it in its plain form.
    if ((c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0x1F900 && c <= 0x1F9FF)) return std::nullopt;
    return c;
  });
}

std::string escape_xml(std::string_view text) { return zem::text::escaped(text, zem::text::kXmlTextEscapes); }

// Overwrites out and, for ASCII text, reuses its capacity, so a caller can pass the same string
// repeatedly. The text must not be a view into out, which is resized before the text is read.
void lowercase_into(std::string& out, std::string_view text) {
  // Two plain passes the compiler can vectorise: test, then map.
  unsigned char high = 0;
  // The top bit survives if any byte has it set. "é" is 0xC3 0xA9, so it takes the full Unicode
  // path.
  for (const char c : text) high |= static_cast<unsigned char>(c);
  if (high >= 0x80) {
    out = zem::text::to_lower(text);
    return;
  }
  out.resize(text.size());
  std::transform(text.begin(), text.end(), out.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
}

std::string lowercase_text(std::string_view text) {
  std::string out;
  lowercase_into(out, text);
  return out;
}

// The words are views into filter, whose storage must outlive them. For "red  car" the first space
// closes bytes 0 to 3, the second adds nothing, and "car" starts at 5.
std::vector<std::string_view> filter_words(std::string_view filter) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  zem::text::for_each_scalar(filter, [&](char32_t c, std::size_t begin, std::size_t) {
    if (zem::text::is_white_space(c)) {
      if (start != std::string_view::npos) words.push_back(filter.substr(start, begin - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = begin;
    }
  });
  // The last word has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(filter.substr(start));
  return words;
}

// Every word must occur somewhere, but not all in the same text: "red door" matches "Door 3" with
// "paint/red.png". Parts of words count, and a blank filter matches everything.
bool filter_words_match(std::string_view filter, std::string_view first, std::string_view second) {
  const std::vector<std::string_view> words = filter_words(filter);
  if (words.empty()) return true;
  const std::string lowered_first = lowercase_text(first), lowered_second = lowercase_text(second);
  return std::ranges::all_of(words, [&](std::string_view w) {
    return lowered_second.find(w) != std::string::npos || lowered_first.find(w) != std::string::npos;
  });
}

std::string object_filter_text(std::string_view search_text) {
  return zem::text::to_lower(zem::text::trim_white_space(search_text));
}

}  // namespace zem_editor
