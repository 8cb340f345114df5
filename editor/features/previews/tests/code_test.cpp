/*
 * Tests the script highlighter by turning its rich text into plain pairs of text and colour and
 * comparing them with lists written by hand. Because the pairs cover the whole source in order, a
 * wrong boundary shows up as well as a wrong colour. Most cases use the dark theme; one checks
 * that the light theme has its own colours.
 */
#include "zem_editor_previews/code.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zem_editor_kit/theme.hpp"

namespace zem_editor {
namespace {

// The dark theme's class colours.
constexpr Rgba kString{168, 240, 198};
constexpr Rgba kComment{110, 102, 130};
constexpr Rgba kNumber{255, 201, 143};
constexpr Rgba kBracket{181, 177, 192};
constexpr Rgba kType{143, 200, 255};
constexpr Rgba kKeyword{193, 169, 255};
constexpr Rgba kBuiltIn{255, 168, 216};
// Also the colour of a keyword in the wrong case, such as "string", and of a longer word that
// merely begins with a built-in name.
constexpr Rgba kName{240, 238, 245};
// Spaces, line breaks and signs such as "+" and ":" get this colour.
constexpr Rgba kOther{184, 176, 204};

using Sections = std::vector<std::pair<std::string, Rgba>>;

// Unpacks the colour with red in the lowest byte, then green, then blue. Alpha is set to 255
// instead of being read, so these comparisons say nothing about transparency.
Sections sections_of(const zem_gui::RichText& job) {
  Sections out;
  for (std::size_t i = 0; i < job.sections.size(); ++i) {
    const ImU32 c = job.sections[i].format.color;
    out.emplace_back(job.section_text(i),
                     Rgba{static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
                          static_cast<std::uint8_t>((c >> 16) & 0xFF), 255});
  }
  return out;
}

TEST(HighlightXSource, SectionsByTokenClass) {
  struct Case {
    const char* what;
    std::string source;
    Sections want;
  };
  const Case cases[] = {
      {"a number sign inside a string starts no comment; after it, one runs to the line's end",
       "\"a # b\" # tail\nx",
       {{"\"a # b\"", kString}, {" ", kOther}, {"# tail", kComment}, {"\n", kOther}, {"x", kName}}},
      {"an escaped quote stays inside; an open string takes its line break",
       "'it\\'s' 'open\nnext",
       {{"'it\\'s'", kString}, {" ", kOther}, {"'open\n", kString}, {"next", kName}}},
      {"a number runs over letters, dots and underscores",
       "1.5e_x+2",
       {{"1.5e_x", kNumber}, {"+", kOther}, {"2", kNumber}}},
      {"keywords are case-sensitive; built-in names are whole words",
       "STRING ANY CREATE string Transform Transformer",
       {{"STRING", kType},
        {" ", kOther},
        {"ANY", kType},
        {" ", kOther},
        {"CREATE", kKeyword},
        {" ", kOther},
        {"string", kName},
        {" ", kOther},
        {"Transform", kBuiltIn},
        {" ", kOther},
        {"Transformer", kName}}},
      // The rich text joins neighbouring runs of one format.
      {"brackets are one colour",
       "f(a)[0]{}",
       {{"f", kName}, {"(", kBracket}, {"a", kName}, {")[", kBracket}, {"0", kNumber}, {"]{}", kBracket}}},
      {"letters past U+00A9 make words", "\xC3\xA9t\xC3\xA9_2 :", {{"\xC3\xA9t\xC3\xA9_2", kName}, {" :", kOther}}},
      {"an empty script has no sections", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zem_gui::RichText job = highlight_x_source(c.source, false);
    EXPECT_EQ(sections_of(job), c.want);
    // Font family and size must not vary with the token class; only the colour may.
    for (const auto& s : job.sections) {
      EXPECT_EQ(s.format.family, zem_gui::Family::Monospace);
      EXPECT_EQ(s.format.size, 13.0f);
    }
  }
}

TEST(HighlightXSource, LightThemeAndBrokenBytes) {
  // The same word is {143, 200, 255} in the dark theme.
  EXPECT_EQ(sections_of(highlight_x_source("INTEGER", true)), (Sections{{"INTEGER", Rgba{30, 108, 181}}}));
  // A byte that starts no character is one section of its own; the scan
  // goes on after it.
  const zem_gui::RichText job = highlight_x_source(
      "a\xff"
      "b",
      false);
  // "a" and "b" share one format and would be joined if they touched; the section for the broken
  // byte keeps them apart.
  ASSERT_EQ(job.sections.size(), 3u);
  EXPECT_EQ(sections_of(job)[2], (std::pair<std::string, Rgba>{"b", kName}));
}

}  // namespace
}  // namespace zem_editor
