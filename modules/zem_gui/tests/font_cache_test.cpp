/*
 * Checks that a font atlas read back from its cache file is the one that was baked, and that a
 * cache file that cannot be used costs only a new bake. Each test loads a FontSet from a path in
 * its own temporary folder and asks from_cache() which way it came. One helper compares two
 * atlases field by field, another draws a frame with a set so that the resulting vertices can be
 * compared. The damage test rewrites the file's bytes between loads, so there the order of
 * writing, loading and rereading matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/fonts.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/text.hpp"

namespace zem_gui {
namespace {

namespace fs = std::filesystem;

// The atlas comparison walks this list, so a family left out of it would go uncompared without any
// failure.
constexpr Family kFamilies[] = {Family::Proportional, Family::Medium, Family::SemiBold, Family::Monospace};

std::vector<unsigned char> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators hand over raw bytes, whitespace included. A file that cannot be opened
  // gives an empty vector, not an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::vector<unsigned char>& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // next load sees the whole file.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool same_glyph(const ImFontGlyph& a, const ImFontGlyph& b) {
  // Floats are compared exactly: a cached glyph must hold the baked values themselves, not close
  // ones.
  return a.Codepoint == b.Codepoint && a.Visible == b.Visible && a.Colored == b.Colored && a.AdvanceX == b.AdvanceX &&
         a.X0 == b.X0 && a.Y0 == b.Y0 && a.X1 == b.X1 && a.Y1 == b.Y1 && a.U0 == b.U0 && a.V0 == b.V0 && a.U1 == b.U1 &&
         a.V1 == b.V1;
}

// Everything text is drawn from: the image, the white pixel and line
// texture coordinates, and every font's metrics and glyphs.
void expect_same_atlas(const FontSet& got, const FontSet& want) {
  // ASSERT in a helper leaves only the helper; the calling test goes on after it.
  ASSERT_EQ(got.width(), want.width());
  ASSERT_EQ(got.height(), want.height());
  EXPECT_TRUE(std::ranges::equal(got.pixels(), want.pixels()));
  const ImFontAtlas& ga = *got.atlas();
  const ImFontAtlas& wa = *want.atlas();
  EXPECT_TRUE(ga.IsBuilt());
  EXPECT_EQ(ga.TexID, wa.TexID);
  EXPECT_EQ(ga.TexUvWhitePixel.x, wa.TexUvWhitePixel.x);
  EXPECT_EQ(ga.TexUvWhitePixel.y, wa.TexUvWhitePixel.y);
  EXPECT_EQ(std::memcmp(ga.TexUvLines, wa.TexUvLines, sizeof(wa.TexUvLines)), 0);
  EXPECT_EQ(got.pictograph_count(), want.pictograph_count());
  for (char32_t c = kPictographFirst; c <= kPictographLast; ++c)
    ASSERT_EQ(got.has_pictograph(c), want.has_pictograph(c)) << std::hex << static_cast<std::uint32_t>(c);
  for (Family family : kFamilies) {
    // The size lists must agree before fonts are fetched, because font() answers a size it lacks
    // with another one (13 gives 13.5), and the wrong pair would be compared.
    ASSERT_EQ(got.baked_sizes(family), want.baked_sizes(family));
    for (float size : want.baked_sizes(family)) {
      SCOPED_TRACE(testing::Message() << "family " << static_cast<int>(family) << " size " << size);
      const ImFont& g = *got.font(family, size);
      const ImFont& w = *want.font(family, size);
      EXPECT_EQ(g.FontSize, w.FontSize);
      EXPECT_EQ(g.Ascent, w.Ascent);
      EXPECT_EQ(g.Descent, w.Descent);
      EXPECT_EQ(g.FallbackChar, w.FallbackChar);
      EXPECT_EQ(g.EllipsisChar, w.EllipsisChar);
      EXPECT_EQ(g.DotChar, w.DotChar);
      EXPECT_EQ(g.FallbackAdvanceX, w.FallbackAdvanceX);
      // Compared with its own set's atlas, not with want's: a loaded font has to point at the
      // atlas it was loaded into.
      EXPECT_EQ(g.ContainerAtlas, got.atlas());
      // Equal counts keep the index k within both ConfigData arrays; the same holds for
      // IndexLookup below.
      ASSERT_EQ(g.ConfigDataCount, w.ConfigDataCount);
      for (int k = 0; k < w.ConfigDataCount; ++k) EXPECT_STREQ(g.ConfigData[k].Name, w.ConfigData[k].Name);
      ASSERT_EQ(g.IndexLookup.Size, w.IndexLookup.Size);
      // Every character the lookup reaches, including the tab the library
      // makes from the space, finds the same glyph.
      for (int c = 0; c < w.IndexLookup.Size; ++c) {
        const ImFontGlyph* wg = w.FindGlyphNoFallback(static_cast<ImWchar>(c));
        const ImFontGlyph* gg = g.FindGlyphNoFallback(static_cast<ImWchar>(c));
        // Once this holds, a glyph found in want is also present in got, so gg can be dereferenced
        // below.
        ASSERT_EQ(gg == nullptr, wg == nullptr) << std::hex << c;
        if (wg) {
          ASSERT_TRUE(same_glyph(*gg, *wg)) << std::hex << c;
        }
        // Advances come from a table apart from the glyphs, so this also covers characters that
        // have no glyph.
        ASSERT_EQ(g.GetCharAdvance(static_cast<ImWchar>(c)), w.GetCharAdvance(static_cast<ImWchar>(c))) << c;
      }
    }
  }
}

// The vertices a frame of labels in every style draws, pictographs,
// fallback glyphs and the ellipsis of clipped text among them.
std::vector<ImDrawVert> drawn_with(std::shared_ptr<FontSet> fonts) {
  Context context(std::move(fonts));
  run_frame(context, ImVec2(320.0f, 240.0f), [&] {
    for (TextStyle style : {context.styles.heading, context.styles.body, context.styles.button, context.styles.small,
                            context.styles.monospace}) {
      ImGui::PushFont(context.font(style));
      // The escapes are U+1F47E, U+2197, U+00E9, U+2264 and U+1D538, then a tab. U+1D538 is no
      // pictograph and is drawn as the replacement character.
      ImGui::TextUnformatted("Boss \xF0\x9F\x91\xBE \xE2\x86\x97 caf\xC3\xA9 \xE2\x89\xA4 \xF0\x9D\x94\xB8\tend");
      ImGui::PopFont();
    }
    ImGui::Button("A label far too long for the narrow button it sits in", ImVec2(60.0f, 0.0f));
  });
  // The vertices are copied out, so the result stays valid after the context is destroyed on
  // return.
  std::vector<ImDrawVert> out;
  for (const auto& list : context.record()) out.insert(out.end(), list->VtxBuffer.begin(), list->VtxBuffer.end());
  return out;
}

bool same_vertices(const std::vector<ImDrawVert>& a, const std::vector<ImDrawVert>& b) {
  // The size test comes first because this form of std::equal takes b's length on trust and would
  // read past a shorter b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const ImDrawVert& x, const ImDrawVert& y) {
           return x.pos.x == y.pos.x && x.pos.y == y.pos.y && x.uv.x == y.uv.x && x.uv.y == y.uv.y && x.col == y.col;
         });
}

TEST(GuiFontCache, ASecondLoadReadsTheAtlasTheFirstBaked) {
  zem::testing::TempDir dir("zem-font-cache");
  // Nothing here creates the "cache" folder, so the first load has to make it for the file to
  // appear.
  const fs::path file = dir.path() / "cache" / "fonts.cache";
  // Held as shared_ptr because drawn_with passes the set on to a Context, while the test keeps its
  // own reference for the comparison.
  std::shared_ptr<FontSet> baked = FontSet::load(file);
  EXPECT_FALSE(baked->from_cache());
  ASSERT_TRUE(fs::is_regular_file(file));
  std::shared_ptr<FontSet> cached = FontSet::load(file);
  EXPECT_TRUE(cached->from_cache());
  expect_same_atlas(*cached, *baked);
  // Text drawn with either looks the same, glyph for glyph.
  const std::vector<ImDrawVert> want = drawn_with(baked);
  // Guards against two empty frames passing as equal. At four vertices a glyph, 100 is the work of
  // 25 glyphs.
  EXPECT_GT(want.size(), 100u);
  EXPECT_TRUE(same_vertices(drawn_with(cached), want));
}

TEST(GuiFontCache, AStaleOrDamagedFileIsBakedOverWithTheSameAtlas) {
  zem::testing::TempDir dir("zem-font-cache");
  const fs::path file = dir.path() / "fonts.cache";
  // The path is still empty, so this load bakes the atlas and also writes the file that the next
  // line reads as the good copy.
  const std::unique_ptr<FontSet> reference = FontSet::load(file);
  const std::vector<unsigned char> good = read_all(file);
  // The header: 8 bytes of magic, the format, the key of the fonts and
  // sizes baked, the payload's length and its hash.
  constexpr std::size_t kFormatAt = 8, kKeyAt = 12, kHeader = 36;
  // Makes the damage below land where it is meant to: the changed byte at 36 + 2000 = 2036 exists,
  // and a file cut in half still has over 2000 bytes, so its header stays whole and only the
  // payload is short.
  ASSERT_GT(good.size(), kHeader + 4096);
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
  };
  // Flips by XOR always change the byte, whatever it held; offset 12 + 3 = 15 falls in the key,
  // which starts at 12.
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }},
      {"another program's file", [](auto& b) { b[0] = 'X'; }},
      {"an older format", [&](auto& b) { b[kFormatAt] ^= 1; }},
      {"other fonts or sizes", [&](auto& b) { b[kKeyAt + 3] ^= 0x40; }},
      {"truncated", [](auto& b) { b.resize(b.size() / 2); }},
      {"a byte too many", [](auto& b) { b.push_back(0); }},
      {"a byte inside changed", [&](auto& b) { b[kHeader + 2000] ^= 0x10; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh copy of the good bytes, so damage does not add up from case
    // to case.
    std::vector<unsigned char> bytes = good;
    c.damage(bytes);
    write_all(file, bytes);
    const std::unique_ptr<FontSet> loaded = FontSet::load(file);
    EXPECT_FALSE(loaded->from_cache());
    EXPECT_TRUE(std::ranges::equal(loaded->pixels(), reference->pixels()));
    // Baked over with the very atlas of the first file: the next start
    // reads it again.
    EXPECT_EQ(read_all(file), good);
    EXPECT_TRUE(FontSet::load(file)->from_cache());
  }
}

TEST(GuiFontCache, AFolderInTheWayStillGivesTheFonts) {
  zem::testing::TempDir dir("zem-font-cache");
  const fs::path file = dir.path() / "fonts.cache";
  // A folder now stands at the cache file's own path, and its child keeps it from being empty, so
  // it can neither be opened as a file nor removed by a plain delete.
  fs::create_directories(file / "inside");
  const std::unique_ptr<FontSet> loaded = FontSet::load(file);
  EXPECT_FALSE(loaded->from_cache());
  EXPECT_TRUE(loaded->atlas()->IsBuilt());
  EXPECT_GT(loaded->pictograph_count(), 0u);
  // The load must leave what it found: clearing the path recursively to make room for the cache
  // would fail here.
  EXPECT_TRUE(fs::is_directory(file / "inside"));
}

}  // namespace
}  // namespace zem_gui
