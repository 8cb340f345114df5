// Image previews: project files read under a limit, pictures decoded under
// size limits, and SVG documents drawn at the size rsvg-convert gives
// (capped at 2048 pixels) without reaching any other file.
#include "zem_editor_model/image_preview.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_model/testing/tool_inputs.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

using testing::quoted;
using testing::run_tool;

std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// What rsvg-convert draws for a file, at its own size.
zem_resource::Image rsvg_convert(const fs::path& svg, const fs::path& png, const std::string& options = "") {
  // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
  // After a failure the caller gets an empty image, whose zero size then fails its own checks.
  EXPECT_TRUE(run_tool("rsvg-convert " + options + " -o " + quoted(png) + " " + quoted(svg))) << svg;
  const std::string bytes = zem::testing::slurp(png);
  auto image = zem_resource::decode_image(bytes_of(bytes));
  EXPECT_TRUE(image) << image.error().to_string();
  return image ? *image : zem_resource::Image{};
}

// An Adwaita icon, when the icon theme is installed.
std::optional<fs::path> adwaita_icon() {
  // Trying one fixed icon first keeps the test on the same picture wherever that icon is present.
  const fs::path preferred = "/usr/share/icons/Adwaita/scalable/places/folder-symbolic.svg";
  if (fs::is_regular_file(preferred)) return preferred;
  std::error_code ec;
  // The error code overloads keep a missing or unreadable theme folder from throwing. The loop
  // ends and the function reports no icon.
  for (fs::recursive_directory_iterator it("/usr/share/icons/Adwaita", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".svg" && it->is_regular_file()) return it->path();
  return std::nullopt;
}

class ImagePreview : public ::testing::Test {
protected:
  zem::testing::TempDir dir_{"zem-image-preview"};
  // Project paths are resolved against dir_, which has to be declared first because this
  // initialiser reads its path.
  zem_resource::Resources resources_{dir_.path()};
};

TEST_F(ImagePreview, ReadsAtMostTheLimitAndOnlyInsideTheProject) {
  dir_.put("notes.txt", "abcdef");
  struct Case {
    std::uint64_t limit;
    std::string bytes;
    bool truncated;
  };
  // The file has six bytes. A limit of 4 cuts it to "abcd", while a limit of exactly 6 does not
  // count as truncated. With 0 nothing is read, yet the result still says that there was more.
  const Case cases[] = {{0, "", true}, {4, "abcd", true}, {6, "abcdef", false}, {100, "abcdef", false}};
  for (const Case& c : cases) {
    auto read = read_file_limited(resources_, "notes.txt", c.limit);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(std::string(read->bytes.begin(), read->bytes.end()), c.bytes) << c.limit;
    EXPECT_EQ(read->truncated, c.truncated) << c.limit;
  }

  zem::testing::TempDir outside{"zem-image-outside"};
  outside.put("secret.txt", "secret");
  fs::create_symlink(outside / "secret.txt", dir_ / "link.txt");
  // Three ways out of the project: a parent step, an absolute path, and a link whose name is
  // inside while its target is not.
  for (const std::string& path :
       {std::string("../secret.txt"), (outside / "secret.txt").string(), std::string("link.txt")}) {
    auto read = read_file_limited(resources_, path, 100);
    EXPECT_FALSE(read) << path;
  }
  EXPECT_FALSE(read_file_limited(resources_, "missing.txt", 100));
}

TEST_F(ImagePreview, ImageFilesOverSixtyFourMebibytesAreRefused) {
  dir_.put("big.png", "");
  // One byte past the limit, 67108865, so an off-by-one in the comparison would show.
  fs::resize_file(dir_ / "big.png", (64ull << 20) + 1);  // sparse: no disk taken
  auto big = load_image_preview(resources_, "big.png");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_string(), "This image exceeds the 64 MiB input limit");

  fs::resize_file(dir_ / "big.png", 64ull << 20);
  // At exactly 64 MiB the size check must let the file through, so the failure has to come from
  // decoding and read differently.
  auto at_limit = load_image_preview(resources_, "big.png");
  ASSERT_FALSE(at_limit) << "zeros are no picture";
  EXPECT_NE(at_limit.error().to_string(), "This image exceeds the 64 MiB input limit");

  ASSERT_TRUE(run_tool("convert -size 30x20 xc:'#ff8000' " + quoted(dir_ / "Tile.PNG")));
  auto tile = load_image_preview(resources_, "Tile.PNG");
  ASSERT_TRUE(tile) << tile.error().to_string();
  EXPECT_EQ(tile->width, 30u);
  EXPECT_EQ(tile->height, 20u);
  // Four bytes per pixel in the order red, green, blue, alpha: 30 x 20 x 4 = 2400. #ff8000 reads
  // as 255, 128, 0, and alpha is full.
  ASSERT_EQ(tile->pixels.size(), 30u * 20u * 4u);
  EXPECT_EQ(std::vector<unsigned char>(tile->pixels.begin(), tile->pixels.begin() + 4),
            (std::vector<unsigned char>{255, 128, 0, 255}));
}

// A PNG signature and header chunk declaring a size, with no pixel data.
std::vector<unsigned char> png_header(std::uint32_t width, std::uint32_t height) {
  std::vector<unsigned char> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG stores numbers with the high byte first: 16385 is written as 00 00 40 01.
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
  // The first five bytes complete the 13-byte header and the other four fill the place of the CRC.
  for (unsigned char c : {8, 6, 0, 0, 0, 0, 0, 0, 0}) b.push_back(c);  // RGBA8, then a CRC
  return b;
}

TEST_F(ImagePreview, RasterSizesBeyondTheDecodingLimitsAreRefusedFromTheHeader) {
  struct Case {
    std::uint32_t width, height;
    std::string_view message;
  };
  // The first two rows pass the side limit by one pixel. The third stays within it on both sides
  // but needs 8000 x 6300 x 4 = 201600000 bytes, just above 192 MiB, which is 201326592.
  const Case cases[] = {
      {16385, 1, "exceeds the 16384 pixel limit per side"},
      {1, 16385, "exceeds the 16384 pixel limit per side"},
      {8000, 6300, "exceeds the 192 MiB decoding limit"},
  };
  for (const Case& c : cases) {
    // There is no pixel data behind the header, so these messages can only appear if the size is
    // judged before decoding starts.
    auto image = rasterize_svg_preview(png_header(c.width, c.height), "png");
    ASSERT_FALSE(image) << c.width << "x" << c.height;
    EXPECT_NE(image.error().to_string().find(c.message), std::string::npos) << image.error().to_string();
  }
  // The largest side allowed decodes (ImageMagick's policy refuses to make
  // it, ffmpeg does not).
  ASSERT_TRUE(run_tool("ffmpeg -nostdin -v error -y -f lavfi -i color=white:s=16384x2 -frames:v 1 " +
                       quoted(dir_ / "wide.png")));
  auto wide = load_image_preview(resources_, "wide.png");
  ASSERT_TRUE(wide) << wide.error().to_string();
  // At two rows high the picture needs only 131072 bytes, so the side limit is the only one being
  // tested.
  EXPECT_EQ(wide->width, 16384u);
}

TEST_F(ImagePreview, SvgIsDrawnAtTheSizeRsvgConvertGivesCappedAt2048) {
  dir_.put("small.svg",
           R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="60" height="50" )"
           R"(fill="#00ff00"/></svg>)");
  dir_.put("wide.svg",
           R"(<svg xmlns="http://www.w3.org/2000/svg" width="4096" height="1024"><rect width="4096" height="1024" )"
           R"(fill="blue"/></svg>)");
  dir_.put("viewbox.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 12"><circle cx="6" cy="6" )"
                          R"(r="5"/></svg>)");
  struct Case {
    std::string file;
    std::uint32_t width, height;
  };
  // wide.svg is halved on both sides, from 4096x1024 to 2048x512, which keeps its shape.
  // viewbox.svg has no width or height and takes 30x12 from its viewBox.
  std::vector<Case> cases = {{"small.svg", 100, 50}, {"wide.svg", 2048, 512}, {"viewbox.svg", 30, 12}};
  const auto icon = adwaita_icon();
  if (icon) {
    fs::copy_file(*icon, dir_ / "icon.svg");
    const auto reference = rsvg_convert(*icon, dir_ / "icon-reference.png");
    // The icon's size is unknown beforehand, so it is taken from the reference. It is not scaled
    // here, so the icon must be no larger than 2048 on a side.
    cases.push_back({"icon.svg", reference.width, reference.height});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // rsvg-convert's own size, scaled down only when a side passes 2048.
    const auto reference = rsvg_convert(dir_ / c.file, dir_ / (c.file + ".png"));
    // The 1.0 keeps small pictures from being enlarged. The two checks below hold the table's own
    // numbers against rsvg-convert.
    const double scale = std::min(1.0, 2048.0 / std::max(reference.width, reference.height));
    EXPECT_EQ(c.width, static_cast<std::uint32_t>(std::lround(reference.width * scale)));
    EXPECT_EQ(c.height, static_cast<std::uint32_t>(std::lround(reference.height * scale)));

    auto image = load_image_preview(resources_, c.file);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    ASSERT_EQ(image->pixels.size(), std::size_t(c.width) * c.height * 4);
    // A capped picture has no reference of the same size, so its pixels cannot be compared one to
    // one.
    if (c.width != reference.width) continue;
    // The same picture as rsvg-convert's, compared premultiplied so that
    // nearly transparent edges do not magnify rounding.
    int worst = 0;
    // Keeps the largest difference over alpha and the three colours. With alpha 2, colours 200 and
    // 100 count as 1 and 0, a difference of 1 instead of 100.
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
      const int a = image->pixels[i + 3], b = reference.pixels[i + 3];
      worst = std::max(worst, std::abs(a - b));
      for (int ch = 0; ch < 3; ++ch)
        worst = std::max(worst, std::abs(image->pixels[i + ch] * a / 255 - reference.pixels[i + ch] * b / 255));
    }
    EXPECT_LE(worst, 2);
  }
  // Comes last so that the three documents written above are checked even where no icon is
  // installed.
  if (!icon) GTEST_SKIP() << "adwaita-icon-theme is not installed: no Adwaita icon to draw";
}

TEST_F(ImagePreview, SvgDocumentsCannotPullInOtherFiles) {
  ASSERT_TRUE(run_tool("convert -size 10x10 xc:red " + quoted(dir_ / "red.png")));
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                          R"(width="10" height="10"><image xlink:href="red.png" width="10" height="10"/></svg>)";
  dir_.put("picture.svg", svg);
  // Drawn from its file, as rsvg-convert does, the picture shows the image.
  const auto reference = rsvg_convert(dir_ / "picture.svg", dir_ / "reference.png");
  ASSERT_EQ(reference.pixels.size(), 10u * 10u * 4u);
  // Index 223 is the alpha of the pixel at column 5, row 5. Being opaque, it proves that the link
  // in the document works, so the empty picture below is the preview's doing.
  ASSERT_EQ(reference.pixels[(5 * 10 + 5) * 4 + 3], 255) << "rsvg-convert reads the image beside the document";

  auto image = load_image_preview(resources_, "picture.svg");
  ASSERT_TRUE(image) << image.error().to_string();
  ASSERT_EQ(image->pixels.size(), 10u * 10u * 4u);
  // Starts at the first alpha byte and steps by pixel. The document still loads without an error;
  // its image is just left out, so every pixel stays transparent.
  for (std::size_t i = 3; i < image->pixels.size(); i += 4) ASSERT_EQ(image->pixels[i], 0) << "pixel " << i / 4;
}

TEST_F(ImagePreview, BrokenSvgIsReportedAsSuch) {
  // The tag is never closed, so parsing fails. The prefix tells this apart from a failure to
  // decode a picture.
  auto image = rasterize_svg_preview(bytes_of("<svg"), "svg");
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().to_string().starts_with("reading SVG: ")) << image.error().to_string();
}

}  // namespace
}  // namespace zem_editor
