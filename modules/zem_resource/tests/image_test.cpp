// Icons from the installed Adwaita theme, converted by ImageMagick into every
// format the decoder claims, decode to the pixels ImageMagick itself reads
// back from the converted file; lossless formats also match the source PNG.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "zem_resource/resources.hpp"

using namespace zem_resource;
using zem_resource::testing::slurp;
using zem_resource::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// The real ImageMagick (a stand-in may shadow "convert" on the search path).
const fs::path kConvert = "/usr/bin/convert";
const fs::path kIcons[] = {"/usr/share/icons/Adwaita/48x48/places/folder-music.png",
                           "/usr/share/icons/Adwaita/48x48/devices/audio-headphones.png"};

void run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  ASSERT_EQ(rc, 0) << cmd;
}

std::vector<unsigned char> bytes_of(const fs::path& p) {
  std::string s = slurp(p);
  return std::vector<unsigned char>(s.begin(), s.end());
}

// ImageMagick's own reading of a file, as 8-bit RGBA.
std::vector<unsigned char> magick_rgba(const fs::path& file, const fs::path& out) {
  run(kConvert.string() + " '" + file.string() + "[0]' -depth 8 rgba:'" + out.string() + "'");
  return bytes_of(out);
}

struct Format {
  const char* ext;
  const char* options;  // for the conversion from PNG
  int tolerance;        // largest allowed difference per channel against ImageMagick's reading
  bool lossless;        // equal to the source PNG wherever it is not fully transparent
};

const Format kFormats[] = {
    {"png", "", 0, true},
    {"tif", "-compress lzw", 0, true},
    {"webp", "-define webp:lossless=true", 0, true},
    // ImageMagick 6 writes TGA rows top first even where it declares a
    // bottom-left origin; a top-left origin makes the file mean what it holds.
    {"tga", "-orient TopLeft", 0, true},
    {"tga", "-orient TopLeft -compress RLE", 0, true},
    {"bmp", "", 0, true},
    {"ico", "", 0, true},
    {"dds", "-define dds:compression=none -define dds:mipmaps=0", 0, true},
    {"gif", "", 0, false},
    {"ppm", "", 0, false},
    {"pgm", "", 0, false},
    {"jpg", "-quality 95 -sampling-factor 1x1", 3, false},
    {"webp", "-quality 80", 0, false},
    {"dds", "-define dds:compression=dxt5 -define dds:mipmaps=0", 3, false},
    // Radiance keeps shared-exponent mantissas; readers round them apart by a step or two.
    {"hdr", "", 2, false},
};

int max_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  int worst = 0;
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) worst = std::max(worst, std::abs(int(a[k]) - int(b[k])));
  return worst;
}

}  // namespace

TEST(Images, ConvertedIconsDecodeToTheSamePixels) {
  ASSERT_TRUE(fs::exists(kConvert)) << "ImageMagick missing (scripts/install-deps installs imagemagick)";
  TempDir dir;
  for (const fs::path& icon : kIcons) {
    ASSERT_TRUE(fs::exists(icon)) << icon << " missing (scripts/install-deps installs adwaita-icon-theme)";
    auto source = decode_image(bytes_of(icon));
    ASSERT_TRUE(source) << source.error().to_string();
    ASSERT_EQ(source->width, 48u);
    ASSERT_EQ(source->pixels, magick_rgba(icon, dir / "source.rgba"));

    int n = 0;
    for (const Format& f : kFormats) {
      SCOPED_TRACE(icon.filename().string() + " as " + f.ext + " " + f.options);
      fs::path file = dir / (std::to_string(n++) + "." + f.ext);
      run(kConvert.string() + " '" + icon.string() + "' " + f.options + " '" + file.string() + "'");
      auto img = decode_image(bytes_of(file));
      ASSERT_TRUE(img) << img.error().to_string();
      EXPECT_EQ(img->width, 48u);
      EXPECT_EQ(img->height, 48u);
      ASSERT_EQ(img->pixels.size(), 48u * 48u * 4u);
      auto truth = magick_rgba(file, dir / "truth.rgba");
      ASSERT_EQ(truth.size(), img->pixels.size());
      EXPECT_LE(max_difference(img->pixels, truth), f.tolerance);
      if (f.lossless) {
        for (std::size_t p = 0; p < img->pixels.size(); p += 4) {
          if (source->pixels[p + 3] == 0) {
            ASSERT_EQ(img->pixels[p + 3], 0) << "pixel " << p / 4;
            continue;
          }
          for (int c = 0; c < 4; ++c) ASSERT_EQ(img->pixels[p + c], source->pixels[p + c]) << "pixel " << p / 4 << " channel " << c;
        }
      }
    }
  }
}

TEST(Images, TruncatedAndHostileHeadersFailCleanly) {
  // An icon directory pointing past the end, a DDS claiming a huge size, a
  // TIFF with nothing after its signature.
  std::vector<std::vector<unsigned char>> cases = {
      {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0xff, 0xff, 0, 0, 22, 0, 0, 0},
      {'I', 'I', '*', 0},
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},
  };
  std::vector<unsigned char> dds(128, 0);
  dds[0] = 'D', dds[1] = 'D', dds[2] = 'S', dds[3] = ' ', dds[4] = 124;
  dds[12] = dds[13] = dds[14] = 0xff;  // height
  dds[16] = dds[17] = dds[18] = 0xff;  // width
  cases.push_back(dds);
  for (const auto& bytes : cases) {
    auto r = decode_image(bytes);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_FALSE(r.error().message().empty());
    }
  }
}

TEST(Images, HugeDeclaredSizeIsRefusedFromTheHeader) {
  // A PNG whose header declares 16000 x 16000 RGBA pixels (about 1 GiB) with
  // no pixel data: refused by size before any decoder allocates for it.
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a,  // signature
                                    0, 0, 0, 13, 'I', 'H', 'D', 'R',               // header chunk
                                    0, 0, 0x3e, 0x80, 0, 0, 0x3e, 0x80,            // 16000 x 16000
                                    8, 6, 0, 0, 0,                                 // 8-bit RGBA
                                    0, 0, 0, 0,                                    // CRC (not checked)
                                    0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  auto r = decode_image(png);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("16000×16000 pixels is too large"), std::string::npos) << r.error().to_string();
}

// Sizes read from the headers alone match what ImageMagick's identify says,
// for odd sizes in every format (ICO stays within its 256-pixel limit).
TEST(Images, SizeFromTheHeaderMatchesIdentify) {
  TempDir dir;
  const std::pair<int, int> sizes[] = {{37, 23}, {1, 200}, {256, 7}};
  for (const auto& [w, h] : sizes) {
    for (const Format& f : kFormats) {
      fs::path file = dir / fmt::format("p{}x{}.{}", w, h, f.ext);
      run(fmt::format("{} -size {}x{} gradient:red-blue {} '{}'", kConvert.string(), w, h, f.options, file.string()));
      fs::path listing = dir / "identify.txt";
      run(fmt::format("/usr/bin/identify -format '%w %h\\n' '{}[0]' > '{}'", file.string(), listing.string()));
      int iw = 0, ih = 0;
      std::ifstream(listing) >> iw >> ih;
      auto size = image_size(bytes_of(file));
      ASSERT_TRUE(size.has_value()) << file << ": " << size.error().to_string();
      EXPECT_EQ(*size, (ImageSize{static_cast<std::uint32_t>(iw), static_cast<std::uint32_t>(ih)})) << file;
    }
  }
  const unsigned char not_a_picture[] = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_FALSE(image_size(not_a_picture).has_value());
  EXPECT_FALSE(image_size(std::span<const unsigned char>()).has_value());
}
