/*
 * Runs the text filters over tables of input and expected output, one table for slugs, names and
 * XML escaping and one for emoji. Each row carries the function to call, so a single loop serves
 * them all and one wrong row does not hide the next. Text outside ASCII is written as UTF-8 byte
 * escapes, which makes it visible where a filter works on whole characters and where on bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "zem_editor_model/filters.hpp"

namespace zem_editor {
namespace {

using Filter = std::string (*)(std::string_view);

// A function pointer cannot print its own name, so name repeats it for the failure message and has
// to be kept in step by hand.
struct FilterCase {
  std::string input;
  Filter filter;
  const char* name;
  std::string output;
};

TEST(Filters, Examples) {
  // A replaced character gives one mark however many bytes it has: the two bytes of the O umlaut
  // become one dash. Marks next to each other are not merged, so an emoji and a space give
  // "--game". Escaping is not idempotent: "&amp;" becomes "&amp;amp;", so it must be applied once.
  // The split literal below keeps "c" from being read as part of the hex escape.
  const FilterCase cases[] = {
      {"Mein Spiel!", dash_slug, "dash_slug", "mein-spiel-"},
      {"\xC3\x96lfeld", dash_slug, "dash_slug", "-lfeld"},
      {"\xC3\x96lfeld", ascii_slug, "ascii_slug", "\xC3\x96lfeld"},
      {"\xC3\x96lfeld", ascii_alnum_only, "ascii_alnum_only", "lfeld"},
      {"Enemies/Boss AI", path_slug, "path_slug", "enemies/boss_ai"},
      {"Enemies/Boss AI", identifier_slug, "identifier_slug", "enemies_boss_ai"},
      {"Player 1 (copy)", object_name_filter, "object_name_filter", "Player 1 _copy_"},
      {"A/B: C?", safe_file_name, "safe_file_name", "A_B_ C_"},
      {"a<b & c>d", escape_xml, "escape_xml", "a&lt;b &amp; c&gt;d"},
      {"&amp;", escape_xml, "escape_xml", "&amp;amp;"},
      {"say \"hi\"", escape_xml, "escape_xml", "say \"hi\""},
      // Only ASCII capitals are lowered; other letters and digits are kept.
      {"\xC3\x84pfel_2\xC2\xB2-X", lowercase_slug, "lowercase_slug", "\xC3\x84pfel_2\xC2\xB2_x"},
      {"\xC3\x84pfel \xE5\x90\x8D", path_slug, "path_slug", "\xC3\x84pfel_\xE5\x90\x8D"},
      // Control characters, including the C1 range, and invalid bytes.
      {"a\tb\xC2\x85"
       "c\x7F",
       safe_file_name, "safe_file_name", "a_b_c_"},
      {"x\xFFy", identifier_slug, "identifier_slug", "x_y"},
      {"\xF0\x9F\x8E\xAE game", dash_slug, "dash_slug", "--game"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filter(c.input), c.output) << c.name << "(" << c.input << ")";
}

TEST(Filters, Emoji) {
  // strip_emoji leaves the surrounding spaces and the keycap's digit alone, hence " 1 .".
  // drop_unsupported_emoji swaps instead: two smileys become two others, while a run of three can
  // shrink to a single one.
  const FilterCase cases[] = {
      // A flag sequence: black flag, tag characters, cancel tag.
      {"go \xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xBF!", strip_emoji, "strip_emoji", "go !"},
      // A family joined by zero-width joiners, a keycap, a sun with a variation selector.
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 1\xE2\x83\xA3 \xE2\x98\x80\xEF\xB8\x8F.", strip_emoji,
       "strip_emoji", " 1 ."},
      {"done \xE2\x9C\x93", drop_unsupported_emoji, "drop_unsupported_emoji", "done \xE2\x9C\x94"},
      {"\xE2\x98\x91 \xE2\x9C\x97\xE2\x9C\x98", drop_unsupported_emoji, "drop_unsupported_emoji",
       "\xE2\x9C\x94 \xC3\x97\xC3\x97"},
      // A waving hand with a skin tone keeps the hand.
      {"\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD", drop_unsupported_emoji, "drop_unsupported_emoji", "\xF0\x9F\x91\x8B"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x99\x83", drop_unsupported_emoji, "drop_unsupported_emoji",
       "\xF0\x9F\x98\x8A\xF0\x9F\x98\x8A"},
      {"\xF0\x9F\xA6\xB4\xF0\x9F\xA4\x96\xF0\x9F\x95\xB3", drop_unsupported_emoji, "drop_unsupported_emoji",
       "\xF0\x9F\x90\xBE"},
      {"\xE2\x9D\xA4\xEF\xB8\x8F \xF0\x9F\x91\xBE", drop_unsupported_emoji, "drop_unsupported_emoji",
       "\xE2\x9D\xA4 \xF0\x9F\x91\xBE"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filter(c.input), c.output) << c.name << "(" << c.input << ")";
}

}  // namespace
}  // namespace zem_editor
