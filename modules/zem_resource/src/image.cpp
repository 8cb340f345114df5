// Image decoding: the format is recognised from the bytes. stb_image serves
// PNG, JPEG, GIF, BMP, TGA, Radiance HDR and binary PGM and PPM; libwebp
// WebP; libtiff TIFF; ICO, DDS, QOI and the netpbm forms stb_image does not
// read (bitmaps, and the plain text forms) have small readers of their own
// here.
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <optional>

#include <stb/stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <fmt/format.h>

#include "zem_resource/resources.hpp"

namespace zem_resource {
namespace {

using Bytes = std::span<const unsigned char>;

// Refuses sizes whose pixels could not reasonably be held (hostile headers).
constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 27;

// The product is formed in 64 bits, so two 32-bit sides cannot overflow it. The limit of 2^27
// pixels comes to 512 MiB at four bytes each.
zem::Result<void> blank_size_check(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return zem::fail("image has no pixels");
  if (width * height > kMaxPixels) return zem::fail("image of {}×{} pixels is too large", width, height);
  return {};
}

// Compressed data can describe far more pixels than it has bytes, but not
// without limit: an image above kAlwaysPixels must have at least one byte of
// data per kMaxPixelsPerByte pixels. This keeps a tiny hostile file from
// making the decoder allocate the largest allowed image before it fails.
constexpr std::uint64_t kAlwaysPixels = std::uint64_t(1) << 24;
constexpr std::uint64_t kMaxPixelsPerByte = 1024;

// Example: 8192×8192 is 67,108,864 pixels, above kAlwaysPixels, so at least 65,536 bytes of data
// are needed. A 4096×4096 image is exactly kAlwaysPixels and passes with any amount of data.
zem::Result<void> compressed_size_check(std::uint64_t width, std::uint64_t height, std::uint64_t data_bytes) {
  if (auto size = blank_size_check(width, height); !size) return size;
  const std::uint64_t pixels = width * height;
  if (pixels > kAlwaysPixels && data_bytes * kMaxPixelsPerByte < pixels)
    return zem::fail("image of {}×{} pixels declares more pixels than its {} bytes of data can hold", width, height,
                     data_bytes);
  return {};
}

// Gives the decoders their output buffer, already sized and zeroed, that is, transparent black.
// Pixels a decoder does not write keep that value, and a refused size fails before anything is
// allocated.
zem::Result<Image> blank(std::uint64_t width, std::uint64_t height) {
  if (auto size = blank_size_check(width, height); !size) return zem::fail(std::move(size.error()));
  Image img;
  img.width = static_cast<std::uint32_t>(width);
  img.height = static_cast<std::uint32_t>(height);
  img.pixels.assign(width * height * 4, 0);
  return img;
}

// Neither little-endian reader checks bounds: the caller must already know that at + 2 or at + 4
// bytes exist. The bytes 34 12 read as 0x1234.
std::uint16_t le16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t le32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The size is compared first, so data shorter than the magic gives false instead of a read past
// the end. A magic that contains a zero byte must come as a string_view with an explicit length,
// because a plain literal would end at that zero.
bool starts_with(Bytes b, std::string_view magic, std::size_t at = 0) {
  return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// ---- stb_image ----

// stb_image's reason for the last failure; it gives an empty one for data
// that ends early, which must still read as a reason.
std::string stb_reason() {
  const char* why = stbi_failure_reason();
  if (!why) return "unknown image format";
  if (!*why) return "the image data is damaged or cut short";
  return why;
}

zem::Result<Image> decode_stb(Bytes bytes) {
  // stb_image takes the length as an int; this bound keeps the casts below exact.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return zem::fail("image file is too large");
  int w = 0, h = 0, n = 0;
  // Refuse huge images from their header, before stb allocates for them.
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n)) {
    // When the header cannot be read at all, the check is skipped and the load below fails in its
    // turn, which gives the reason to report.
    if (auto size = blank_size_check(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)); !size)
      return zem::fail(std::move(size.error()));
  }
  // The final 4 asks for RGBA output whatever the file holds; n receives the file's own channel
  // count and is not used further.
  unsigned char* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
  if (!data) {
    return zem::fail("{}", stb_reason());
  }
  auto img = blank(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
  // stb_image owns its buffer, so the pixels are copied out and the buffer is freed on both paths,
  // whether or not blank succeeded.
  if (img) std::memcpy(img->pixels.data(), data, img->pixels.size());
  stbi_image_free(data);
  return img;
}

// ---- WebP ----

zem::Result<Image> decode_webp(Bytes bytes) {
  int w = 0, h = 0;
  // Only the header is parsed here. The size has to be known and accepted before blank allocates,
  // since the decoder then writes straight into img->pixels with rows of w * 4 bytes.
  if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return zem::fail("invalid WebP data");
  if (auto size = compressed_size_check(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), bytes.size());
      !size)
    return zem::fail(std::move(size.error()));
  auto img = blank(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
  if (!img) return img;
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), img->pixels.data(), img->pixels.size(), w * 4))
    return zem::fail("invalid WebP data");
  return img;
}

// ---- TIFF ----

struct TiffSource {
  // The file's bytes, borrowed: they must stay alive for as long as the TIFF handle is open.
  Bytes bytes;
  // The read position shared by tiff_read and tiff_seek; it may lie past the end.
  toff_t pos = 0;
  // The first error libtiff reported, or empty; the callers use it as the failure text.
  std::string error;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t size) {
  auto* src = static_cast<TiffSource*>(h);
  // At or past the end the read gives 0 bytes, which also keeps the subtraction below from
  // wrapping. Near the end it is cut short: at position 90 of 100, a request for 20 bytes returns
  // 10.
  if (src->pos >= src->bytes.size() || size <= 0) return 0;
  tmsize_t n = std::min<tmsize_t>(size, static_cast<tmsize_t>(src->bytes.size() - src->pos));
  std::memcpy(buf, src->bytes.data() + src->pos, static_cast<std::size_t>(n));
  src->pos += static_cast<toff_t>(n);
  return n;
}
// The source is read-only memory, so a write reports failure.
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  // The position is not limited to the data: tiff_read handles one beyond the end. The sum is
  // unsigned, so a negative offset converted to toff_t still moves backwards by wrapping round.
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? src->pos : src->bytes.size();
  src->pos = base + off;
  return src->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
// Returning 0 tells libtiff that no memory mapping is available, so it fetches data through
// tiff_read.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* src = static_cast<TiffSource*>(user);
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  // Later messages are dropped, so the text that reaches the caller names the first thing that
  // went wrong. Returning 1 tells libtiff the message is handled and keeps it from the global
  // error handler.
  if (src->error.empty()) src->error = module ? fmt::format("{}: {}", module, buf) : std::string(buf);
  return 1;
}
// Warnings are discarded; the 1 keeps them from libtiff's global handler as well.
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The strips or tiles the file declares must lie inside it, and must be
// able to hold the image: all of it when stored uncompressed.
zem::Result<void> tiff_data_check(TIFF* tif, std::uint32_t w, std::uint32_t h, std::uint16_t bits,
                                  std::uint16_t samples, std::uint64_t file_size) {
  if (auto size = blank_size_check(w, h); !size) return size;
  const bool tiled = TIFFIsTiled(tif) != 0;
  std::uint64_t* counts = nullptr;
  std::uint64_t* offsets = nullptr;
  // Both arrays belong to the TIFF handle: they must not be freed here, nor used after it is
  // closed.
  if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts ||
      !TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) || !offsets)
    return zem::fail("invalid TIFF data: no image data");
  const std::uint64_t parts = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::uint64_t total = 0;
  for (std::uint64_t k = 0; k < parts; ++k) {
    // The offset is tested first so that file_size - offsets[k] cannot wrap. Adding offset and
    // count instead could overflow 64 bits and let a bad range through.
    if (offsets[k] > file_size || counts[k] > file_size - offsets[k])
      return zem::fail("invalid TIFF data: image data lies outside the file");
    total += counts[k];
  }
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_NONE) {
    // Each row is rounded up to whole bytes: 10 pixels of one 1-bit sample are 10 bits, so 2 bytes
    // per row, and 5 such rows need 10 bytes.
    const std::uint64_t row_bits = std::uint64_t(w) * bits * samples;
    if (total < (row_bits + 7) / 8 * h) return zem::fail("invalid TIFF data: the image data is truncated");
    return {};
  }
  // Compressed data has no exact expected length, so only the ratio of pixels to bytes is tested,
  // using the strips' or tiles' total and not the file size.
  return compressed_size_check(w, h, total);
}

// Returns a handle the caller must close with TIFFClose, or null with the reason, if any, in
// src.error. The handle keeps the address of src, so src must outlive it and must not move.
TIFF* open_tiff(TiffSource& src) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_on_warning, &src);
  // Caps any single allocation by libtiff at the bytes of the largest accepted image, 2^27 × 4.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxPixels * 4));
  // In the mode, "r" is for reading and "m" turns memory mapping off. The options are needed only
  // during the open call and can be freed straight after it.
  TIFF* tif = TIFFClientOpenExt("image", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                                tiff_unmap, opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

zem::Result<ImageSize> tiff_image_size(Bytes bytes) {
  TiffSource src;
  src.bytes = bytes;
  TIFF* tif = open_tiff(src);
  if (!tif) return zem::fail("{}", src.error.empty() ? "invalid TIFF data" : src.error);
  // TIFFGetField leaves its output alone when a tag is absent, so both start at a defined 0.
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFClose(tif);
  return ImageSize{w, h};
}

zem::Result<Image> decode_tiff(Bytes bytes) {
  TiffSource src;
  src.bytes = bytes;
  TIFF* tif = open_tiff(src);
  if (!tif) return zem::fail("{}", src.error.empty() ? "invalid TIFF data" : src.error);
  // Closes the handle on each of the returns below. It is declared after src and therefore
  // destroyed before it, as the handle still points to src while closing.
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};

  std::uint32_t w = 0, h = 0;
  // Photometric is read without libtiff's default, so a file lacking the tag keeps 0, which is
  // PHOTOMETRIC_MINISWHITE. That value is not among the plain forms below and leads to the RGBA
  // interface.
  std::uint16_t bits = 8, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  // This must come before blank, so that a file whose declared data cannot fill the image fails
  // without the pixels being allocated.
  if (auto size = tiff_data_check(tif, w, h, bits, samples, bytes.size()); !size)
    return zem::fail(std::move(size.error()));
  auto img = blank(w, h);
  if (!img) return img;

  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  // Only the first extra sample decides. Colours already multiplied by alpha take the RGBA
  // interface instead of the line-by-line path.
  bool associated = extra_count > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;

  // Plain 8-bit grey or RGB(A) is read line by line, exactly as stored: the
  // RGBA interface would premultiply unassociated alpha.
  bool plain = bits == 8 && planar == PLANARCONFIG_CONTIG && !associated &&
               ((photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)) ||
                ((photometric == PHOTOMETRIC_MINISBLACK) && (samples == 1 || samples == 2)));
  if (plain) {
    tmsize_t line_size = TIFFScanlineSize(tif);
    // The loop below reads samples bytes for each of w pixels, so a shorter line would be overrun.
    // A longer one is accepted, and its tail is ignored.
    if (line_size < static_cast<tmsize_t>(w) * samples) return zem::fail("invalid TIFF data");
    std::vector<unsigned char> line(static_cast<std::size_t>(line_size));
    for (std::uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
        return zem::fail("{}", src.error.empty() ? "invalid TIFF data" : src.error);
      unsigned char* out = img->pixels.data() + std::size_t(y) * w * 4;
      for (std::uint32_t x = 0; x < w; ++x) {
        const unsigned char* p = line.data() + std::size_t(x) * samples;
        if (samples >= 3) {
          out[x * 4 + 0] = p[0];
          out[x * 4 + 1] = p[1];
          out[x * 4 + 2] = p[2];
          out[x * 4 + 3] = samples == 4 ? p[3] : 255;
        } else {
          // Grey is copied to the three colour channels; with two samples the second is taken as
          // alpha, otherwise the pixel is opaque.
          out[x * 4 + 0] = out[x * 4 + 1] = out[x * 4 + 2] = p[0];
          out[x * 4 + 3] = samples == 2 ? p[1] : 255;
        }
      }
    }
    return img;
  }
  // Everything else goes through libtiff's own conversion into packed 32-bit pixels. Asking for
  // ORIENTATION_TOPLEFT puts the top row first, as Image requires; the library's default would
  // start at the bottom.
  std::vector<std::uint32_t> raster(std::size_t(w) * h);
  if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
    return zem::fail("{}", src.error.empty() ? "unsupported TIFF data" : src.error);
  for (std::size_t k = 0; k < raster.size(); ++k) {
    // The channels are taken out with libtiff's macros because the packed value's byte order in
    // memory depends on the machine.
    std::uint32_t px = raster[k];
    img->pixels[k * 4 + 0] = static_cast<unsigned char>(TIFFGetR(px));
    img->pixels[k * 4 + 1] = static_cast<unsigned char>(TIFFGetG(px));
    img->pixels[k * 4 + 2] = static_cast<unsigned char>(TIFFGetB(px));
    img->pixels[k * 4 + 3] = static_cast<unsigned char>(TIFFGetA(px));
  }
  return img;
}

// ---- ICO ----

// The bitmap form of an icon image: a BITMAPINFOHEADER with doubled height,
// the colour rows bottom-up, then a 1-bit transparency mask.
zem::Result<Image> decode_ico_bitmap(Bytes b, std::uint32_t dir_width, std::uint32_t dir_height) {
  if (b.size() < 40 || le32(b, 0) < 40) return zem::fail("invalid icon bitmap header");
  std::uint32_t header = le32(b, 0);
  auto width = static_cast<std::int32_t>(le32(b, 4));
  auto height2 = static_cast<std::int32_t>(le32(b, 8));
  std::uint16_t bpp = le16(b, 14);
  std::uint32_t compression = le32(b, 16);
  std::uint32_t colors_used = le32(b, 32);
  if (width <= 0 || height2 <= 0 || compression != 0) return zem::fail("unsupported icon bitmap");
  std::uint32_t w = static_cast<std::uint32_t>(width);
  // The stored height counts the colour rows and the mask rows together: a 32×32 icon says 64. A
  // stored height of 1 halves to 0, and the directory's height, or else the width, is used.
  std::uint32_t h = static_cast<std::uint32_t>(height2) / 2;
  if (h == 0) h = dir_height ? dir_height : w;
  (void)dir_width;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
    return zem::fail("unsupported icon bit depth {}", bpp);
  if (auto size = blank_size_check(w, h); !size) return zem::fail(std::move(size.error()));

  // The palette, or the pixels when there is none, begins after the header's own stated length,
  // which may exceed 40. That length comes from the data, so it is compared with b.size() before
  // use.
  std::size_t at = header;
  std::vector<std::array<unsigned char, 4>> palette;
  if (bpp <= 8) {
    // A colour count of 0 means the full palette for the depth, for example 16 entries at 4 bits.
    // Entries are stored blue, green, red and a fourth byte, which is ignored in favour of 255.
    std::size_t count = colors_used ? colors_used : (std::size_t(1) << bpp);
    if (count > 256 || at > b.size() || count * 4 > b.size() - at) return zem::fail("icon palette is truncated");
    for (std::size_t k = 0; k < count; ++k)
      palette.push_back({b[at + k * 4 + 2], b[at + k * 4 + 1], b[at + k * 4], 255});
    at += count * 4;
  }
  // Rows are padded to 4 bytes. For width 17 at 4 bits, 68 bits round up to three 32-bit words, so
  // stride is 12; the mask's 17 bits fit one word, so mask_stride is 4.
  std::size_t stride = ((std::size_t(w) * bpp + 31) / 32) * 4;
  std::size_t mask_stride = ((std::size_t(w) + 31) / 32) * 4;
  if (at > b.size() || stride * h > b.size() - at) return zem::fail("icon bitmap is truncated");
  auto img = blank(w, h);
  if (!img) return img;
  // The mask may be absent or cut short without an error; the image then keeps the alpha set by
  // the colour loop.
  bool has_mask = at + stride * h + mask_stride * h <= b.size();
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    // Rows are stored bottom-up, so output row 0 comes from stored row h - 1.
    const unsigned char* row = b.data() + at + std::size_t(h - 1 - y) * stride;
    unsigned char* out = img->pixels.data() + std::size_t(y) * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      unsigned char* px = out + x * 4;
      if (bpp == 32 || bpp == 24) {
        const unsigned char* p = row + std::size_t(x) * (bpp / 8);
        px[0] = p[2];
        px[1] = p[1];
        px[2] = p[0];
        px[3] = bpp == 32 ? p[3] : 255;
        // A single non-zero alpha byte is enough to treat the alpha channel as real; if every one
        // is zero, the mask decides.
        if (bpp == 32 && p[3]) any_alpha = true;
      } else {
        std::size_t bit = std::size_t(x) * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit 12: byte 1,
        // shifted by 8 - 4 - 4 = 0, so the low half of that byte.
        unsigned idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // A palette with a stated colour count can be shorter than the depth allows, so an index
        // can point past it.
        if (idx >= palette.size()) return zem::fail("icon colour index out of range");
        std::memcpy(px, palette[idx].data(), 4);
      }
    }
  }
  // The mask gives transparency unless 32-bit colours carry their own alpha.
  if (has_mask && !(bpp == 32 && any_alpha)) {
    // A set mask bit makes the pixel transparent. A clear one must set 255 for 32-bit images,
    // whose alpha bytes were all zero here and would leave the picture invisible; the other depths
    // are already opaque.
    std::size_t mask_at = at + stride * h;
    for (std::uint32_t y = 0; y < h; ++y) {
      const unsigned char* row = b.data() + mask_at + std::size_t(h - 1 - y) * mask_stride;
      for (std::uint32_t x = 0; x < w; ++x)
        if ((row[x / 8] >> (7 - x % 8)) & 1)
          img->pixels[(std::size_t(y) * w + x) * 4 + 3] = 0;
        else if (bpp == 32)
          img->pixels[(std::size_t(y) * w + x) * 4 + 3] = 255;
    }
  }
  return img;
}

// Declared ahead because decode_ico needs it before its definition; image_size uses it too, so
// both settle on the same entry.
std::size_t best_icon(Bytes b, std::uint16_t count);

zem::Result<Image> decode_ico(Bytes b) {
  // Needs at least 6 bytes, which decode_image checks before calling.
  std::uint16_t count = le16(b, 4);
  if (count == 0 || 6 + std::size_t(count) * 16 > b.size()) return zem::fail("invalid icon directory");
  // A 6-byte header is followed by 16-byte entries, so entry 2 starts at byte 38.
  std::size_t e = 6 + best_icon(b, count) * 16;
  std::uint32_t size = le32(b, e + 8), offset = le32(b, e + 12);
  // Testing the offset first keeps b.size() - offset from wrapping.
  if (offset > b.size() || size > b.size() - offset) return zem::fail("icon image lies outside the file");
  Bytes data = b.subspan(offset, size);
  // An entry holds either a complete PNG file or a bare bitmap. In the directory a side of 0
  // stands for 256, since one byte cannot hold that number.
  if (starts_with(data, "\x89PNG\r\n\x1a\n")) return decode_stb(data);
  return decode_ico_bitmap(data, b[e] ? b[e] : 256, b[e + 1] ? b[e + 1] : 256);
}

// ---- DDS ----

void rgb565(std::uint16_t c, unsigned char out[4]) {
  // Each field is scaled so that its maximum becomes 255, rounding down: 0xF800 gives 255, 0, 0,
  // and a green field of 32 gives 32 * 255 / 63 = 129.
  out[0] = static_cast<unsigned char>(((c >> 11) & 31) * 255 / 31);
  out[1] = static_cast<unsigned char>(((c >> 5) & 63) * 255 / 63);
  out[2] = static_cast<unsigned char>((c & 31) * 255 / 31);
  out[3] = 255;
}

// One 4×4 colour block of BC1 (with its 1-bit alpha mode) or of BC2/BC3.
void decode_color_block(const unsigned char* blk, bool bc1, unsigned char out[16][4]) {
  std::uint16_t c0 = static_cast<std::uint16_t>(blk[0] | (blk[1] << 8));
  std::uint16_t c1 = static_cast<std::uint16_t>(blk[2] | (blk[3] << 8));
  unsigned char pal[4][4];
  rgb565(c0, pal[0]);
  rgb565(c1, pal[1]);
  // In BC1 the order of the two end colours selects the mode: c0 > c1 gives two blends between
  // them, otherwise there is one blend and a transparent black. BC2 and BC3 use the four-colour
  // form in either order. Channel ends of 255 and 0 blend to 170 and 85.
  if (!bc1 || c0 > c1) {
    for (int k = 0; k < 3; ++k) {
      pal[2][k] = static_cast<unsigned char>((2 * pal[0][k] + pal[1][k]) / 3);
      pal[3][k] = static_cast<unsigned char>((pal[0][k] + 2 * pal[1][k]) / 3);
    }
    pal[2][3] = pal[3][3] = 255;
  } else {
    for (int k = 0; k < 3; ++k) pal[2][k] = static_cast<unsigned char>((pal[0][k] + pal[1][k]) / 2);
    pal[2][3] = 255;
    pal[3][0] = pal[3][1] = pal[3][2] = pal[3][3] = 0;
  }
  std::uint32_t bits = static_cast<std::uint32_t>(blk[4]) | (static_cast<std::uint32_t>(blk[5]) << 8) |
                       (static_cast<std::uint32_t>(blk[6]) << 16) | (static_cast<std::uint32_t>(blk[7]) << 24);
  // Each pixel takes 2 bits, lowest first and row by row: pixel 5 uses bits 10 and 11. The copy
  // includes the palette's alpha, so BC2 and BC3 alpha must be written afterwards.
  for (int p = 0; p < 16; ++p) std::memcpy(out[p], pal[(bits >> (2 * p)) & 3], 4);
}

void decode_bc3_alpha(const unsigned char* blk, unsigned char out[16][4]) {
  unsigned a[8];
  a[0] = blk[0];
  a[1] = blk[1];
  // The order of the end values again selects the mode: six blends, or four blends plus fixed 0
  // and 255. With ends 255 and 0, a[2] is 6 * 255 / 7 = 218 and a[7] is 36.
  if (a[0] > a[1]) {
    for (unsigned k = 1; k < 7; ++k) a[k + 1] = ((7 - k) * a[0] + k * a[1]) / 7;
  } else {
    for (unsigned k = 1; k < 5; ++k) a[k + 1] = ((5 - k) * a[0] + k * a[1]) / 5;
    a[6] = 0;
    a[7] = 255;
  }
  std::uint64_t bits = 0;
  // Six bytes hold sixteen 3-bit indices, 48 bits in all, which is why a 64-bit value collects
  // them. Only the alpha bytes of out are written.
  for (int k = 0; k < 6; ++k) bits |= static_cast<std::uint64_t>(blk[2 + k]) << (8 * k);
  for (int p = 0; p < 16; ++p) out[p][3] = static_cast<unsigned char>(a[(bits >> (3 * p)) & 7]);
}

unsigned channel(std::uint32_t px, std::uint32_t mask) {
  // A channel without a mask reads as full. The return also protects the loop below, which would
  // find no set bit to stop at.
  if (!mask) return 255;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  // Assumes the mask's bits are contiguous. With mask 0xF800 the shift is 11 and max is 31; a
  // field of 16 becomes (16 * 255 + 15) / 31 = 132, where max / 2 rounds to nearest.
  std::uint32_t max = mask >> shift;
  return static_cast<unsigned>((((px & mask) >> shift) * 255 + max / 2) / max);
}

zem::Result<Image> decode_dds(Bytes b) {
  // 128 bytes are the 4-byte magic and the 124-byte header, and they cover each fixed offset read
  // below. The height is stored before the width.
  if (b.size() < 128 || le32(b, 4) != 124) return zem::fail("invalid DDS header");
  std::uint32_t h = le32(b, 12), w = le32(b, 16);
  std::uint32_t pf_flags = le32(b, 80), fourcc = le32(b, 84), bit_count = le32(b, 88);
  std::uint32_t masks[4] = {le32(b, 92), le32(b, 96), le32(b, 100), le32(b, 104)};
  if (auto size = blank_size_check(w, h); !size) return zem::fail(std::move(size.error()));
  std::size_t at = 128;
  constexpr std::uint32_t kFourCC = 0x4, kRGB = 0x40, kLuminance = 0x20000, kAlphaOnly = 0x2;
  if (pf_flags & kFourCC) {
    int kind = fourcc == 0x31545844 ? 1 : fourcc == 0x33545844 ? 2 : fourcc == 0x35545844 ? 3 : 0;  // DXT1/3/5
    if (!kind) return zem::fail("unsupported DDS compression");
    std::size_t block_bytes = kind == 1 ? 8 : 16;
    // Sides are rounded up to whole blocks: a width of 5 takes two blocks per row.
    std::size_t bw = (std::size_t(w) + 3) / 4, bh = (std::size_t(h) + 3) / 4;
    if (at + bw * bh * block_bytes > b.size()) return zem::fail("DDS data is truncated");
    auto img = blank(w, h);
    if (!img) return img;
    for (std::size_t by = 0; by < bh; ++by) {
      for (std::size_t bx = 0; bx < bw; ++bx) {
        const unsigned char* blk = b.data() + at + (by * bw + bx) * block_bytes;
        unsigned char px[16][4];
        // BC2 and BC3 blocks start with 8 bytes of alpha, with the colours in the second 8. The
        // colours are decoded first because that step sets alpha to 255.
        decode_color_block(kind == 1 ? blk : blk + 8, kind == 1, px);
        if (kind == 2) {
          // BC2 stores 4 bits of alpha per pixel, low half first; multiplying by 17 maps 15 to 255
          // and 8 to 136.
          for (int p = 0; p < 16; ++p) px[p][3] = static_cast<unsigned char>(((blk[p / 2] >> (4 * (p % 2))) & 15) * 17);
        } else if (kind == 3) {
          decode_bc3_alpha(blk, px);
        }
        for (int p = 0; p < 16; ++p) {
          std::size_t x = bx * 4 + p % 4, y = by * 4 + p / 4;
          // Blocks at the right and bottom edges can reach past the image, and their surplus
          // pixels are dropped.
          if (x < w && y < h) std::memcpy(img->pixels.data() + (y * w + x) * 4, px[p], 4);
        }
      }
    }
    return img;
  }
  if (!(pf_flags & (kRGB | kLuminance | kAlphaOnly)) ||
      (bit_count != 8 && bit_count != 16 && bit_count != 24 && bit_count != 32))
    return zem::fail("unsupported DDS pixel format");
  std::size_t bytes_pp = bit_count / 8;
  // Rows are taken as tightly packed, without padding between them.
  std::size_t pitch = std::size_t(w) * bytes_pp;
  if (at + pitch * h > b.size()) return zem::fail("DDS data is truncated");
  auto img = blank(w, h);
  if (!img) return img;
  bool has_alpha = (pf_flags & 0x1) || (pf_flags & kAlphaOnly);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const unsigned char* p = b.data() + at + y * pitch + x * bytes_pp;
      std::uint32_t v = 0;
      // The pixel is assembled low byte first, so that the header's masks apply to it whatever the
      // machine's byte order.
      for (std::size_t k = 0; k < bytes_pp; ++k) v |= static_cast<std::uint32_t>(p[k]) << (8 * k);
      unsigned char* out = img->pixels.data() + (y * w + x) * 4;
      // Luminance takes precedence over RGB and uses the first mask for the three colours. An
      // alpha-only image matches neither branch and keeps the black from blank.
      if (pf_flags & kLuminance) {
        out[0] = out[1] = out[2] = static_cast<unsigned char>(channel(v, masks[0]));
      } else if (pf_flags & kRGB) {
        out[0] = static_cast<unsigned char>(channel(v, masks[0]));
        out[1] = static_cast<unsigned char>(channel(v, masks[1]));
        out[2] = static_cast<unsigned char>(channel(v, masks[2]));
      }
      out[3] = has_alpha ? static_cast<unsigned char>(channel(v, masks[3])) : 255;
    }
  }
  return img;
}

// ---- QOI ----

std::uint32_t be32(Bytes b, std::size_t at) {
  // Big-endian, as QOI stores its sizes; like le32 it leaves the bounds to the caller.
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | static_cast<std::uint32_t>(b[at + 3]);
}

constexpr std::size_t kQoiHeader = 14;

zem::Result<Image> decode_qoi(Bytes b) {
  if (b.size() < kQoiHeader) return zem::fail("invalid QOI header");
  const std::uint32_t w = be32(b, 4), h = be32(b, 8);
  // The channel count is only validated: the output is RGBA in either case, and pixels start
  // opaque.
  if (b[12] != 3 && b[12] != 4) return zem::fail("invalid QOI header");
  if (auto size = blank_size_check(w, h); !size) return zem::fail(std::move(size.error()));
  // No chunk covers more than 62 pixels: data too short for the declared
  // size fails before the pixels are allocated.
  if (std::uint64_t{w} * h > (b.size() - kQoiHeader) * 62) return zem::fail("QOI data is truncated");
  auto img = blank(w, h);
  if (!img) return img;
  // Recently seen colours, addressed by a hash of the colour. The zeroed table and the opaque
  // black start pixel are part of the format, so other starting values would decode the same
  // stream differently.
  unsigned char seen[64][4] = {};
  unsigned char px[4] = {0, 0, 0, 255};
  std::size_t at = kQoiHeader;
  int run = 0;
  const auto need = [&](std::size_t n) { return at + n <= b.size(); };
  for (std::size_t p = 0; p < img->pixels.size(); p += 4) {
    // Inside a run no input is consumed and px is written again unchanged.
    if (run > 0) {
      --run;
    } else {
      if (!need(1)) return zem::fail("QOI data is truncated");
      const unsigned char op = b[at++];
      // These two full-byte codes must be tested before the 2-bit tags, because their top bits are
      // also those of a run. The 3-byte form leaves px[3] as it was, so alpha carries over.
      if (op == 0xFE || op == 0xFF) {
        const std::size_t n = op == 0xFE ? 3 : 4;
        if (!need(n)) return zem::fail("QOI data is truncated");
        std::memcpy(px, b.data() + at, n);
        at += n;
      } else if ((op & 0xC0) == 0x00) {
        std::memcpy(px, seen[op], 4);
      } else if ((op & 0xC0) == 0x40) {
        // Each 2-bit difference is stored with 2 added, giving -2 to 1. The cast wraps: a channel
        // at 0 with a stored 1 becomes 255.
        px[0] = static_cast<unsigned char>(px[0] + ((op >> 4) & 3) - 2);
        px[1] = static_cast<unsigned char>(px[1] + ((op >> 2) & 3) - 2);
        px[2] = static_cast<unsigned char>(px[2] + (op & 3) - 2);
      } else if ((op & 0xC0) == 0x80) {
        if (!need(1)) return zem::fail("QOI data is truncated");
        const unsigned char second = b[at++];
        // Green's change is stored with 32 added, and red's and blue's are relative to it with 8
        // added. For the bytes A2 9A, green changes by +2, red by 2 - 8 + 9 = +3 and blue by 2 - 8
        // + 10 = +4.
        const int green = (op & 0x3F) - 32;
        px[0] = static_cast<unsigned char>(px[0] + green - 8 + ((second >> 4) & 0x0F));
        px[1] = static_cast<unsigned char>(px[1] + green);
        px[2] = static_cast<unsigned char>(px[2] + green - 8 + (second & 0x0F));
      } else {
        // Counts the pixels after this one, which is written below: 0xC0 stands for one pixel, and
        // 0xFD for 62.
        run = op & 0x3F;
      }
      // The hash must match the encoder's exactly, or later index codes pick the wrong colour.
      // Opaque black gives 2805 % 64 = 53.
      std::memcpy(seen[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64], px, 4);
    }
    std::memcpy(img->pixels.data() + p, px, 4);
  }
  return img;
}

// ---- Netpbm bitmaps and plain forms (P1 to P4) ----

bool netpbm_stb_cannot_read(Bytes b) { return b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '4'; }

// Reads the header's numbers and the pixels of the plain forms, skipping
// white space and comments.
class NetpbmReader {
public:
  explicit NetpbmReader(Bytes b) : b_(b) {}
  // Gives nothing when no digit follows or the value exceeds 32 bits. The default of ten digits is
  // enough for UINT32_MAX and cannot overflow v. A limit of 1 reads plain bitmaps, whose digits
  // may stand together, as in 1011.
  std::optional<std::uint32_t> number(std::uint32_t max_digits = 10) {
    skip_space();
    std::uint64_t v = 0;
    std::uint32_t digits = 0;
    while (at_ < b_.size() && b_[at_] >= '0' && b_[at_] <= '9' && digits < max_digits) {
      v = v * 10 + (b_[at_++] - '0');
      ++digits;
    }
    if (digits == 0 || v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  // Where the last number ended; the packed bitmap's data is located from here.
  std::size_t& at() { return at_; }
  std::size_t left() const { return b_.size() - at_; }

private:
  void skip_space() {
    while (at_ < b_.size()) {
      if (b_[at_] == '#') {
        while (at_ < b_.size() && b_[at_] != '\n') ++at_;
      } else if (std::isspace(b_[at_])) {
        ++at_;
      } else {
        break;
      }
    }
  }
  Bytes b_;
  // Starts after the two-byte magic, which the caller must have checked.
  std::size_t at_ = 2;
};

zem::Result<Image> decode_netpbm(Bytes b) {
  const char kind = static_cast<char>(b[1]);
  const bool bitmap = kind == '1' || kind == '4';
  const std::uint32_t channels = kind == '3' ? 3 : 1;
  NetpbmReader in(b);
  // The declarators are evaluated in order, so the width is read before the height. Bitmaps have
  // no maximum in their header, hence the fixed 1 below.
  const auto w = in.number(), h = in.number();
  const auto maxval = bitmap ? std::optional<std::uint32_t>(1) : in.number();
  if (!w || !h || !maxval || *maxval == 0 || *maxval > 65535) return zem::fail("invalid netpbm header");
  if (auto size = blank_size_check(*w, *h); !size) return zem::fail(std::move(size.error()));
  const std::uint64_t samples = std::uint64_t{*w} * *h * channels;
  const std::uint64_t row_bytes = (std::uint64_t{*w} + 7) / 8;
  // Every sample takes at least a character (a bit in a packed bitmap): a
  // short file fails before the pixels are allocated.
  if (kind == '4' ? in.left() < 1 + row_bytes * *h : in.left() < samples) return zem::fail("netpbm data is truncated");
  auto img = blank(*w, *h);
  if (!img) return img;
  const auto put = [&](std::uint64_t sample, std::uint32_t value) {
    // In bitmaps 1 is black, the reverse of the other forms. Other samples are scaled with
    // rounding: 7 of 15 gives (7 * 255 + 7) / 15 = 119.
    const auto level = static_cast<unsigned char>(bitmap ? (value ? 0 : 255) : (value * 255 + *maxval / 2) / *maxval);
    // Sample 5 of a colour image belongs to pixel 5 / 3 = 1 and is its channel 5 % 3 = 2, blue.
    unsigned char* px = img->pixels.data() + sample / channels * 4;
    if (channels == 1)
      px[0] = px[1] = px[2] = level;
    else
      px[sample % 3] = level;
    px[3] = 255;
  };
  if (kind == '4') {
    const std::size_t start = in.at() + 1;  // one white-space byte after the header
    for (std::uint64_t y = 0; y < *h; ++y)
      for (std::uint64_t x = 0; x < *w; ++x) put(y * *w + x, (b[start + y * row_bytes + x / 8] >> (7 - x % 8)) & 1);
    return img;
  }
  for (std::uint64_t i = 0; i < samples; ++i) {
    const auto value = in.number(bitmap ? 1 : 10);
    if (!value) return zem::fail("netpbm data is truncated");
    if (*value > *maxval) return zem::fail("netpbm sample {} exceeds the maximum {}", *value, *maxval);
    put(i, *value);
  }
  return img;
}

// The directory entry decode_ico shows: the largest, then the deepest.
std::size_t best_icon(Bytes b, std::uint16_t count) {
  std::size_t best = 0;
  std::uint64_t best_area = 0;
  std::uint16_t best_bpp = 0;
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t e = 6 + k * 16;
    // A side of 0 means 256, so an area is at least 1 and the first entry always replaces the
    // initial best. On a full tie the earlier entry stays.
    std::uint64_t w = b[e] ? b[e] : 256, h = b[e + 1] ? b[e + 1] : 256;
    std::uint16_t bpp = le16(b, e + 6);
    if (w * h > best_area || (w * h == best_area && bpp > best_bpp)) {
      best = k;
      best_area = w * h;
      best_bpp = bpp;
    }
  }
  return best;
}

}  // namespace

// Tests the signatures in the same order as decode_image, so both treat a file as the same format.
// The pixel limit is not applied here, so a size can be returned for an image that decode_image
// refuses.
zem::Result<ImageSize> image_size(std::span<const unsigned char> bytes) {
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) {
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return zem::fail("invalid WebP data");
    return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  }
  if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4)))
    return tiff_image_size(bytes);
  if (starts_with(bytes, "DDS ")) {
    if (bytes.size() < 128 || le32(bytes, 4) != 124) return zem::fail("invalid DDS header");
    return ImageSize{le32(bytes, 16), le32(bytes, 12)};
  }
  if (starts_with(bytes, "qoif")) {
    if (bytes.size() < kQoiHeader) return zem::fail("invalid QOI header");
    return ImageSize{be32(bytes, 4), be32(bytes, 8)};
  }
  if (netpbm_stb_cannot_read(bytes)) {
    NetpbmReader in(bytes);
    const auto w = in.number(), h = in.number();
    if (!w || !h) return zem::fail("invalid netpbm header");
    return ImageSize{*w, *h};
  }
  if (starts_with(bytes, std::string_view("\0\0\1\0", 4)) && bytes.size() >= 6) {
    std::uint16_t count = le16(bytes, 4);
    if (count == 0 || 6 + std::size_t(count) * 16 > bytes.size()) return zem::fail("invalid icon directory");
    std::size_t e = 6 + best_icon(bytes, count) * 16;
    // The size comes from the chosen directory entry; the embedded PNG or bitmap is not opened.
    return ImageSize{bytes[e] ? bytes[e] : 256u, bytes[e + 1] ? bytes[e + 1] : 256u};
  }
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return zem::fail("image file is too large");
  int w = 0, h = 0, n = 0;
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n))
    return zem::fail("{}", stb_reason());
  return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// stb_image comes last because it takes whatever no signature above has claimed, including TGA,
// which has no leading magic to test. Its failure reason then serves for unknown data too.
zem::Result<Image> decode_image(std::span<const unsigned char> bytes) {
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return decode_webp(bytes);
  if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4)))
    return decode_tiff(bytes);
  if (starts_with(bytes, "DDS ")) return decode_dds(bytes);
  if (starts_with(bytes, "qoif")) return decode_qoi(bytes);
  if (netpbm_stb_cannot_read(bytes)) return decode_netpbm(bytes);
  if (starts_with(bytes, std::string_view("\0\0\1\0", 4)) && bytes.size() >= 6) return decode_ico(bytes);
  return decode_stb(bytes);
}

}  // namespace zem_resource
