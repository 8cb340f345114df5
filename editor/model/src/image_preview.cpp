/*
 * Turns image bytes into straight RGBA pixels for a preview while holding input, dimensions and
 * decoded size to fixed limits. load_image_preview reads a resource through read_file_limited,
 * refuses a truncated read and passes the bytes with the lowercase extension to
 * rasterize_svg_preview. That sends "svg" through librsvg and Cairo and leaves any other extension
 * to the raster decoder. A large SVG is scaled down to fit, whereas an oversized raster image is
 * refused.
 */
#include "zem_editor_model/image_preview.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "zem_base/fs.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {

namespace {

constexpr std::uint64_t kImageInputLimit = 64ull << 20;
constexpr double kSvgLongestSide = 2048.0;
constexpr std::uint32_t kMaxDecodeSide = 16384;
// This limit bites before the side limit for most shapes: 16384×3072 at 4 bytes a pixel is exactly
// 192 MiB, while 16384×16384 would take 1 GiB. The error text in decode_raster spells out the
// figure, so change both together.
constexpr std::uint64_t kMaxDecodeBytes = 192ull << 20;
// rsvg-convert's resolution, so a document measured in physical units
// comes out at the size the command-line tool gives.
constexpr double kSvgDpi = 96.0;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// A GLib error as ours, the GLib error freed.
zem::Error take_gerror(GError*& error, std::string_view fallback) {
  // The message is copied before g_clear_error frees it. A null error, or one without a message,
  // gives the fallback text.
  zem::Error e(error && error->message ? std::string(error->message) : std::string(fallback));
  g_clear_error(&error);
  return e;
}

// The document's size in pixels: its width and height, else its view box.
std::optional<std::pair<double, double>> svg_size(RsvgHandle* handle) {
  double w = 0, h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) && w > 0 && h > 0) return std::pair{w, h};
  gboolean has_width = false, has_height = false, has_viewbox = false;
  RsvgLength width{}, height{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height, &has_viewbox, &viewbox);
  if (has_viewbox && viewbox.width > 0 && viewbox.height > 0) return std::pair{viewbox.width, viewbox.height};
  return std::nullopt;
}

zem::Result<PreviewImage> rasterize_svg(std::span<const unsigned char> bytes) {
  GError* error = nullptr;
  // From the bytes alone, with no base file: references to other files
  // cannot be resolved, so a document cannot read anything else.
  std::unique_ptr<RsvgHandle, GObjectUnref> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error));
  if (!handle) return zem::fail(take_gerror(error, "the document could not be parsed").context("reading SVG"));
  // Set before svg_size asks for pixels, because sizes in physical units are converted with this
  // resolution.
  rsvg_handle_set_dpi(handle.get(), kSvgDpi);
  const auto size = svg_size(handle.get());
  if (!size) return zem::fail(zem::Error("the document has no size").context("reading SVG"));
  const auto [w, h] = *size;
  // The 1.0 cap means a small document is never enlarged. A 4096×1024 document gets scale 0.5 and
  // becomes 2048×512.
  const double scale = std::min(1.0, kSvgLongestSide / std::max(w, h));
  // At least one pixel is kept per side: 10000×1 scales to 2048×0.2, whose height would otherwise
  // round to 0.
  const int width = std::max(1, static_cast<int>(std::lround(w * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(h * scale)));

  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return zem::fail("allocating SVG preview");
  {
    // The viewport is in document units and the context's scale maps it onto the smaller surface.
    // The block destroys the context before the pixels are read.
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), scale, scale);
    const RsvgRectangle viewport{0, 0, w, h};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error))
      return zem::fail(take_gerror(error, "the document could not be drawn").context("reading SVG"));
  }
  // Cairo requires a flush before the pixel memory is read directly.
  cairo_surface_flush(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  if (!data || stride < width * 4) return zem::fail("reading SVG pixels");

  // Cairo holds premultiplied native-endian ARGB words; previews take
  // straight RGBA bytes.
  PreviewImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    // Rows are found by stride, which may be larger than width * 4.
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      std::uint32_t argb;
      std::memcpy(&argb, row + x * 4, 4);
      const unsigned a = argb >> 24;
      unsigned rgb[3] = {(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF};
      unsigned char* out = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      // Undoes the premultiplication, rounding to nearest: alpha 128 with a stored 64 gives (64 *
      // 255 + 64) / 128 = 128. Alpha 0 is handled apart to avoid dividing by zero.
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<unsigned char>(a == 0 ? 0 : std::min(255u, (rgb[c] * 255 + a / 2) / a));
      out[3] = static_cast<unsigned char>(a);
    }
  }
  return image;
}

zem::Result<PreviewImage> decode_raster(std::span<const unsigned char> bytes) {
  // The size comes from the header first, so a hostile one is refused
  // before any pixel memory is taken.
  auto size = zem_resource::image_size(bytes);
  if (!size) return zem::fail(std::move(size.error()));
  if (size->width > kMaxDecodeSide || size->height > kMaxDecodeSide)
    return zem::fail("image of {}×{} pixels exceeds the {} pixel limit per side", size->width, size->height,
                     kMaxDecodeSide);
  if (std::uint64_t(size->width) * size->height * 4 > kMaxDecodeBytes)
    return zem::fail("image of {}×{} pixels exceeds the 192 MiB decoding limit", size->width, size->height);
  return zem_resource::decode_image(bytes);
}

}  // namespace

// A file over the limit is still a success: bytes is sized to exactly `limit` and truncated is
// set, so a caller that needs the whole file must test the flag.
zem::Result<LimitedRead> read_file_limited(const zem_resource::Resources& resources, std::string_view path,
                                           std::uint64_t limit) {
  auto file = resources.resolve(path);
  if (!file) return zem::fail(std::move(file.error()));
  LimitedRead read;
  const int err = zem::fs::read_file_into(*file, read.bytes, limit);
  if (err == zem::fs::kFileTooLarge) {
    read.bytes.resize(limit);
    read.truncated = true;
  } else if (err != 0) {
    return zem::fail(zem::Error(std::generic_category().message(err)).context("reading " + file->string()));
  }
  return read;
}

zem::Result<PreviewImage> load_image_preview(const zem_resource::Resources& resources, std::string_view path) {
  auto read = read_file_limited(resources, path, kImageInputLimit);
  if (!read) return zem::fail(std::move(read.error()));
  if (read->truncated) return zem::fail("This image exceeds the 64 MiB input limit");
  return rasterize_svg_preview(read->bytes, lowercase_extension(path));
}

zem::Result<PreviewImage> rasterize_svg_preview(std::span<const unsigned char> bytes, std::string_view extension) {
  // The comparison is exact, so the extension must come in lowercase and without its dot.
  if (extension == "svg") return rasterize_svg(bytes);
  return decode_raster(bytes);
}

}  // namespace zem_editor
