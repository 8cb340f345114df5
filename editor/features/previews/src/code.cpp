/*
 * Turns script source into monospace rich text in a single left-to-right pass, without building a
 * syntax tree. The character at the current offset picks the token kind, the branch finds where
 * that token ends, and its bytes are appended as a run in the theme's colour for that kind. The
 * next token starts where the last one ended, so the runs put together give back the input byte
 * for byte.
 */
#include "zem_editor_previews/code.hpp"

#include <algorithm>
#include <array>

#include "zem_base/text.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_x/lexer.hpp"

namespace zem_editor {

namespace {

// The values index kClassRoles, so a new class needs its role at the same position there.
enum class TokenClass : std::uint8_t {
  String,
  Comment,
  Number,
  Bracket,
  TypeKeyword,
  Keyword,
  BuiltIn,
  Identifier,
  Other
};

// The colour role of each token class, in the order of TokenClass.
constexpr std::array<ColourRole, 9> kClassRoles{
    ColourRole::CodeText,        ColourRole::CodeComment, ColourRole::CodeNumber,  ColourRole::MutedText,
    ColourRole::CodeTypeKeyword, ColourRole::CodeKeyword, ColourRole::CodeBuiltIn, ColourRole::Text,
    ColourRole::CodeOther,
};

constexpr std::array<std::string_view, 21> kBuiltIns{"Transform", "Time",      "Path",    "Input", "Audio",  "Diagram",
                                                     "Light",     "Camera",    "Entity",  "Scene", "Sprite", "Model",
                                                     "Collider",  "Physics",   "Terrain", "Log",   "Save",   "Debug",
                                                     "Interface", "Cinematic", "Math"};

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
// U+00AA is the first letter beyond ASCII, so lower characters skip the Unicode lookup.
bool word_start(char32_t c) { return ascii_letter(c) || c == '_' || (c > 0xA9 && zem::text::is_alphabetic(c)); }
// Digits may continue a word but not start one: "x2" is one word, while "2x" is read as a number.
bool word_part(char32_t c) {
  return ascii_letter(c) || ascii_digit(c) || c == '_' || (c > 0xA9 && zem::text::is_alphabetic(c)) ||
         (c > 0xB1 && zem::text::is_numeric(c));
}

// Keywords are looked up first, so a name in both lists would be coloured as a keyword. Matching
// is exact, case included.
TokenClass word_class(std::string_view word) {
  if (const auto k = zem_x::lexer::keyword_of(word))
    return zem_x::lexer::is_type_keyword(*k) ? TokenClass::TypeKeyword : TokenClass::Keyword;
  return std::ranges::find(kBuiltIns, word) != kBuiltIns.end() ? TokenClass::BuiltIn : TokenClass::Identifier;
}

}  // namespace

zem_gui::RichText highlight_x_source(std::string_view text, bool light) {
  zem_gui::RichText out;
  auto add = [&](std::size_t begin, std::size_t end, TokenClass c) {
    zem_gui::TextFormat format;
    format.family = zem_gui::Family::Monospace;
    format.size = 13.0f;
    format.color = to_gui(theme_colour(kClassRoles[static_cast<std::size_t>(c)], light));
    out.append(text.substr(begin, end - begin), format);
  };
  // The character at `i` and the offset after it; broken bytes read as one
  // replacement character each.
  auto at = [&](std::size_t i, char32_t& c) {
    const std::size_t n = zem::text::utf8_scalar(text, i, c);
    if (n == 0) c = 0xFFFD;
    // Advancing by at least one byte keeps the loops below moving on broken input.
    return i + std::max<std::size_t>(n, 1);
  };

  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t next = at(i, c);
    if (c == '"' || c == '\'') {
      const char32_t quote = c;
      std::size_t j = next;
      while (j < text.size()) {
        char32_t d = 0;
        const std::size_t after = at(j, d);
        if (d == '\\') {
          // The character after a backslash is skipped, so in "a\"b" the middle quote does not
          // close the string. An unescaped line break does close it, which confines a missing
          // quote to its own line.
          j = after < text.size() ? at(after, d) : after;
          continue;
        }
        j = after;
        if (d == quote || d == '\n') break;
      }
      add(i, j, TokenClass::String);
      i = j;
    } else if (c == '#') {
      // Without a line break find gives npos, and min turns that into the end of the text.
      const std::size_t end = std::min(text.find('\n', i), text.size());
      add(i, end, TokenClass::Comment);
      i = end;
    } else if (ascii_digit(c)) {
      std::size_t j = next;
      // Letters, dots and underscores stay in the number, so 0xFF and 1_000.5 are one token each.
      while (j < text.size() && (ascii_letter(static_cast<unsigned char>(text[j])) ||
                                 ascii_digit(static_cast<unsigned char>(text[j])) || text[j] == '.' || text[j] == '_'))
        ++j;
      add(i, j, TokenClass::Number);
      i = j;
    } else if (word_start(c)) {
      std::size_t j = next;
      while (j < text.size()) {
        char32_t d = 0;
        const std::size_t after = at(j, d);
        if (!word_part(d)) break;
        j = after;
      }
      add(i, j, word_class(text.substr(i, j - i)));
      i = j;
    } else {
      const bool bracket = c == '[' || c == ']' || c == '(' || c == ')' || c == '{' || c == '}';
      add(i, next, bracket ? TokenClass::Bracket : TokenClass::Other);
      i = next;
    }
  }
  return out;
}

zem_gui::RichText highlight_x_source(std::string_view text) { return highlight_x_source(text, theme_is_light()); }

}  // namespace zem_editor
