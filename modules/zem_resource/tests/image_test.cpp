// Icons from the installed Adwaita theme, converted by ImageMagick into every
// format the decoder claims, decode to the pixels ImageMagick itself reads
// back from the converted file; lossless formats also match the source PNG.
// QOI, which ImageMagick 6 does not write, comes from ffmpeg.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include <iterator>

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

std::vector<unsigned char> bytes_of_text(std::string_view text) { return {text.begin(), text.end()}; }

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
    {"pbm", "", 0, false},
    {"ppm", "-compress none", 0, false},
    {"pgm", "-compress none", 0, false},
    {"pbm", "-compress none", 0, false},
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
          for (int c = 0; c < 4; ++c)
            ASSERT_EQ(img->pixels[p + c], source->pixels[p + c]) << "pixel " << p / 4 << " channel " << c;
        }
      }
    }
  }
}

TEST(Images, QoiMadeByFfmpegDecodesToTheSourcePixels) {
  TempDir dir;
  for (const fs::path& icon : kIcons) {
    SCOPED_TRACE(icon.string());
    auto source = decode_image(bytes_of(icon));
    ASSERT_TRUE(source) << source.error().to_string();
    const fs::path file = dir / "icon.qoi";
    run("/usr/bin/ffmpeg -nostdin -v error -y -i '" + icon.string() + "' -pix_fmt rgba '" + file.string() + "'");
    const auto bytes = bytes_of(file);
    auto size = image_size(bytes);
    ASSERT_TRUE(size) << size.error().to_string();
    EXPECT_EQ(size->width, 48u);
    EXPECT_EQ(size->height, 48u);
    auto img = decode_image(bytes);
    ASSERT_TRUE(img) << img.error().to_string();
    EXPECT_EQ(img->pixels, source->pixels);

    // Cut before its last chunks, or declaring more pixels than its data
    // could hold, it fails without a picture.
    const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    auto short_data = decode_image(cut);
    ASSERT_FALSE(short_data);
    EXPECT_EQ(short_data.error().to_string(), "QOI data is truncated");
    std::vector<unsigned char> huge = bytes;
    for (std::size_t at : {4, 8}) {  // big-endian 11264 × 11264
      huge[at] = huge[at + 1] = huge[at + 3] = 0x00;
      huge[at + 2] = 0x2c;
    }
    auto too_big = decode_image(huge);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().to_string(), "QOI data is truncated");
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

// A PNG cut anywhere fails with a reason, never an empty one.
TEST(Images, ACutShortPngGivesAReason) {
  std::ifstream in(kIcons[0], std::ios::binary);
  ASSERT_TRUE(in) << kIcons[0];
  const std::vector<unsigned char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(png.size(), 200u);
  for (std::size_t keep :
       {std::size_t(8), std::size_t(20), std::size_t(33), std::size_t(60), png.size() / 2, png.size() - 13}) {
    const std::vector<unsigned char> cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(keep));
    auto r = decode_image(cut);
    ASSERT_FALSE(r) << keep;
    EXPECT_FALSE(r.error().message().empty()) << "cut at " << keep;
  }
  // The reader's context carries it too.
  zem_resource::testing::TempDir dir;
  dir.put("textures/t.png", std::string(png.begin(), png.begin() + 60));
  auto image = Resources(dir.path()).read_image("textures/t.png");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().to_string(), "decoding image textures/t.png: the image data is damaged or cut short");
}

TEST(Images, HugeDeclaredSizeIsRefusedFromTheHeader) {
  // A PNG whose header declares 16000 x 16000 RGBA pixels (about 1 GiB) with
  // no pixel data: refused by size before any decoder allocates for it.
  std::vector<unsigned char> png = {0x89, 'P', 'N',  'G',  0x0d, 0x0a, 0x1a, 0x0a,  // signature
                                    0,    0,   0,    13,   'I',  'H',  'D',  'R',   // header chunk
                                    0,    0,   0x3e, 0x80, 0,    0,    0x3e, 0x80,  // 16000 x 16000
                                    8,    6,   0,    0,    0,                       // 8-bit RGBA
                                    0,    0,   0,    0,                             // CRC (not checked)
                                    0,    0,   0,    0,    'I',  'E',  'N',  'D',  0xae, 0x42, 0x60, 0x82};
  auto r = decode_image(png);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("16000×16000 pixels is too large"), std::string::npos) << r.error().to_string();
}

namespace {

void put16(std::vector<unsigned char>& b, std::uint16_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}

// A little-endian TIFF of one 8-bit grey strip, 122 bytes long, declaring
// the given size, compression and strip byte count.
std::vector<unsigned char> tiny_tiff(std::uint32_t size, std::uint16_t compression, std::uint32_t strip_bytes) {
  std::vector<unsigned char> b = {'I', 'I', 42, 0};
  put32(b, 8);
  const std::uint16_t kShort = 3, kLong = 4;
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  const Entry entries[] = {{256, kLong, size},         {257, kLong, size}, {258, kShort, 8},
                           {259, kShort, compression}, {262, kShort, 1},   {273, kLong, 122},
                           {277, kShort, 1},           {278, kLong, size}, {279, kLong, strip_bytes}};
  put16(b, 9);
  for (const Entry& e : entries) {
    put16(b, e.tag);
    put16(b, e.type);
    put32(b, 1);
    if (e.type == kShort) {
      put16(b, static_cast<std::uint16_t>(e.value));
      put16(b, 0);
    } else {
      put32(b, e.value);
    }
  }
  put32(b, 0);
  return b;
}

}  // namespace

TEST(Images, DeclaredSizesAreCheckedAgainstTheDataBeforeAllocating) {
  // Each file is a few hundred bytes at most but declares an image of up to
  // half a gigabyte; the message shows the data check refused it, not a
  // decoder that had already allocated the pixels.
  std::vector<unsigned char> dds(128, 0);
  dds[0] = 'D', dds[1] = 'D', dds[2] = 'S', dds[3] = ' ', dds[4] = 124;
  dds[13] = 0x2c;                // height 11264
  dds[17] = 0x2c;                // width 11264
  dds[80] = 0x40, dds[88] = 32;  // uncompressed RGB, 32 bits
  std::vector<unsigned char> dxt = dds;
  dxt[80] = 0x04, dxt[84] = 'D', dxt[85] = 'X', dxt[86] = 'T', dxt[87] = '1';

  std::vector<unsigned char> ico = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0};
  std::vector<unsigned char> bitmap(40, 0);
  bitmap[0] = 40;
  bitmap[5] = 0x2c;  // width 11264
  bitmap[9] = 0x58;  // height 2 x 11264
  bitmap[12] = 1, bitmap[14] = 32;
  ico.insert(ico.end(), bitmap.begin(), bitmap.end());

  // A lossless WebP header declaring 11264 x 11264 pixels and no image data.
  std::vector<unsigned char> webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
  const std::uint32_t bits = (11263u) | (11263u << 14);
  std::vector<unsigned char> vp8l = {0x2f};
  put32(vp8l, bits);
  put32(webp, static_cast<std::uint32_t>(vp8l.size()));
  webp.insert(webp.end(), vp8l.begin(), vp8l.end());
  webp[4] = static_cast<unsigned char>(webp.size() - 8);

  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"uncompressed TIFF", tiny_tiff(11264, 1, 11264u * 11264u), "image data lies outside the file"},
      {"LZW TIFF", tiny_tiff(11264, 5, 0), "declares more pixels than its 0 bytes"},
      {"uncompressed DDS", dds, "DDS data is truncated"},
      {"DXT1 DDS", dxt, "DDS data is truncated"},
      {"icon bitmap", ico, "icon bitmap is truncated"},
      {"WebP", webp, "declares more pixels than its"},
      {"packed bitmap", bytes_of_text("P4 11264 11264\n\xff\xff"), "netpbm data is truncated"},
      {"plain grey map", bytes_of_text("P2 11264 11264 255\n0 1 2"), "netpbm data is truncated"},
      {"plain colour map past its maximum", bytes_of_text("P3 1 1 15\n1 2 16 "),
       "netpbm sample 16 exceeds the maximum 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decode_image(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << r.error().to_string();
  }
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
