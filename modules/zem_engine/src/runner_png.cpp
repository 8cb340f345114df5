// Saving a screenshot: encoded in memory by the file's extension, then the
// file replaced atomically, so a failure never leaves a partial picture.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "zem_base/fs.hpp"
#include "zem_engine/runner.hpp"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace zem_engine::runner {

namespace {

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

zem::Result<std::vector<unsigned char>> encode_image(const std::filesystem::path& path, std::uint32_t width,
                                                     std::uint32_t height, std::span<const unsigned char> rgba) {
  constexpr std::uint32_t kIntMax = 0x7fffffff;
  if (width == 0 || height == 0 || width > kIntMax / 4 || height > kIntMax) {
    return zem::fail("an image of {}x{} pixels can't be encoded", width, height);
  }
  if (rgba.size() != std::size_t{width} * height * 4) {
    return zem::fail("{} pixel bytes for an image of {}x{}", rgba.size(), width, height);
  }
  const std::string ext = lower_extension(path);
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  std::vector<unsigned char> out;
  int ok = 0;
  if (ext == ".png") {
    ok = stbi_write_png_to_func(append_bytes, &out, w, h, 4, rgba.data(), w * 4);
  } else if (ext == ".bmp") {
    ok = stbi_write_bmp_to_func(append_bytes, &out, w, h, 4, rgba.data());
  } else if (ext == ".tga") {
    ok = stbi_write_tga_to_func(append_bytes, &out, w, h, 4, rgba.data());
  } else if (ext == ".jpg" || ext == ".jpeg") {
    ok = stbi_write_jpg_to_func(append_bytes, &out, w, h, 4, rgba.data(), 90);
  } else if (ext.empty()) {
    return zem::fail("the file name {} has no extension to choose an image format by", path.string());
  } else {
    return zem::fail("no image format is known for the extension \"{}\"", ext);
  }
  if (!ok) return zem::fail("the image encoder failed for {}", path.string());
  return out;
}

zem::Result<void> save_screenshot(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                  std::span<const unsigned char> rgba) {
  auto encoded = encode_image(path, width, height, rgba);
  if (!encoded) return zem::fail(std::move(encoded.error()).context("saving the screenshot"));
  auto written = zem::fs::write_atomic(path, std::span<const unsigned char>(*encoded));
  if (!written) return zem::fail(std::move(written.error()).context("saving the screenshot"));
  return {};
}

}  // namespace zem_engine::runner
