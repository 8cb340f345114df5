#include "zem_editor/asset_preview.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "zem_base/testing/temp_dir.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

TEST(LowercaseExtension, OfTheLastPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"art/Logo.PNG", "png"},
      {"a/b.tar.GZ", "gz"},
      {"notes", ""},
      {".hidden", ""},
      {"dir.d/readme", ""},
      {"..", ""},
      {"a/..", ""},
      {"trailing.", ""},
      {"x/\xC3\x84.X", "x"},
      {"bad.\xFF\xFE", ""},
      {"shader.Wgsl", "wgsl"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(lowercase_extension(path), want) << path;
}

LimitedRead limited(std::string bytes, std::size_t limit = kTextPreviewLimit) {
  LimitedRead read;
  read.truncated = bytes.size() > limit;
  bytes.resize(std::min(bytes.size(), limit));
  read.bytes.assign(bytes.begin(), bytes.end());
  return read;
}

TEST(TextOrBinaryPreview, TextByKindBinaryOnAnyFault) {
  // A long text whose limit falls inside "ä" (two bytes) is cut before it.
  std::string long_text(kTextPreviewLimit - 1, 'a');
  long_text += "\xC3\xA4 and more";
  const auto cut = text_or_binary_preview(limited(long_text), "txt");
  ASSERT_TRUE(std::holds_alternative<TextPreview>(cut));
  EXPECT_EQ(std::get<TextPreview>(cut).text, std::string(kTextPreviewLimit - 1, 'a'));
  EXPECT_TRUE(std::get<TextPreview>(cut).truncated);

  struct Kind {
    const char* extension;
    TextKind kind;
  };
  for (const Kind k : {Kind{"x", TextKind::Script}, Kind{"md", TextKind::Markdown}, Kind{"txt", TextKind::Plain},
                       Kind{"", TextKind::Plain}}) {
    const auto text = text_or_binary_preview(limited("CREATE a\n"), k.extension);
    ASSERT_TRUE(std::holds_alternative<TextPreview>(text)) << k.extension;
    EXPECT_EQ(std::get<TextPreview>(text).kind, k.kind) << k.extension;
    EXPECT_FALSE(std::get<TextPreview>(text).truncated);
  }

  struct Binary {
    const char* what;
    std::string bytes;
    std::size_t shown;
    bool more;
  };
  const Binary binaries[] = {
      {"one zero byte", std::string("ab\0cd", 5), 5, false},
      {"a broken byte inside, not at a cut",
       "ab\xFF"
       "cd",
       5, false},
      {"256 bytes show whole", std::string(255, 'a') + '\0', 256, false},
      {"257 bytes show 256 and say more", std::string(256, 'a') + '\0', 256, true},
  };
  for (const Binary& b : binaries) {
    const auto got = text_or_binary_preview(limited(b.bytes), "txt");
    ASSERT_TRUE(std::holds_alternative<BinaryPreview>(got)) << b.what;
    const auto& binary = std::get<BinaryPreview>(got);
    EXPECT_EQ(binary.bytes.size(), b.shown) << b.what;
    EXPECT_EQ(std::string(binary.bytes.begin(), binary.bytes.end()), b.bytes.substr(0, b.shown)) << b.what;
    EXPECT_EQ(binary.more, b.more) << b.what;
  }
  // A broken byte at the very end of a cut file is a fault, not a cut.
  std::string broken(kTextPreviewLimit - 1, 'a');
  broken += "\xFF tail";
  EXPECT_TRUE(std::holds_alternative<BinaryPreview>(text_or_binary_preview(limited(broken), "txt")));
}

class FontSample : public ::testing::Test {
protected:
  zem::testing::TempDir dir_{"zem-font-preview"};
  zem_resource::Resources resources_{dir_.path()};
};

TEST_F(FontSample, DrawsThreeLightLinesOnTheDarkGround) {
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir_.path() / "sans.ttf");
  auto image = font_sample_preview(resources_, "sans.ttf");
  ASSERT_TRUE(image) << image.error().to_string();
  ASSERT_EQ(image->width, 960u);
  ASSERT_EQ(image->height, 288u);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const unsigned char* p = &image->pixels[(std::size_t{y} * image->width + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Counts pixels at the text colour in a band of rows.
  auto inked = [&](std::uint32_t top, std::uint32_t bottom, std::uint32_t left, std::uint32_t right) {
    int n = 0;
    for (std::uint32_t y = top; y < bottom; ++y)
      for (std::uint32_t x = left; x < right; ++x)
        if (pixel(x, y) == std::array<int, 4>{244, 238, 248, 255}) ++n;
    return n;
  };
  EXPECT_EQ(pixel(2, 2), (std::array<int, 4>{26, 25, 35, 255}));
  EXPECT_EQ(pixel(950, 280), (std::array<int, 4>{26, 25, 35, 255}));
  // Each line's letters stand above its baseline, from x = 35 on.
  EXPECT_GT(inked(30, 82, 35, 960), 500) << "The quick brown fox";
  EXPECT_GT(inked(125, 160, 35, 960), 500) << "capitals";
  EXPECT_GT(inked(200, 232, 35, 960), 500) << "small letters and digits";
  EXPECT_EQ(inked(0, 288, 0, 35), 0) << "nothing left of the margin";
  // Below the first line's descenders and above the capitals, nothing.
  EXPECT_EQ(inked(102, 125, 0, 960), 0);
}

TEST_F(FontSample, RefusesWhatIsNoFontOrTooLarge) {
  std::ofstream(dir_.path() / "not.ttf") << "plain text";
  auto bad = font_sample_preview(resources_, "not.ttf");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("reading font preview")) << bad.error().to_string();

  // A sparse file past the limit reads only up to it.
  { std::ofstream big(dir_.path() / "big.otf"); }
  fs::resize_file(dir_.path() / "big.otf", 32ull * 1024 * 1024 + 1);
  auto large = font_sample_preview(resources_, "big.otf");
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().to_string(), "This font exceeds the 32 MiB preview limit");
}

}  // namespace
}  // namespace zem_editor
