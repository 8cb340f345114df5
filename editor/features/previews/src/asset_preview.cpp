/*
 * Turns a project path into the content its kind needs, and puts finished pictures into GUI
 * textures. The build step takes no GUI context: it leaves pixels in an ImageContent as `pending`,
 * and asset_preview_texture is the separate step that needs the context. Sprites are first reduced
 * by a two-pass filter whose weights are computed once per axis. Failures of the decoders and file
 * reads come back as the error of the Result, not as an ErrorContent.
 */
#include "zem_editor_previews/asset_preview.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>

#include "zem_editor_model/model_preview.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kPreviewLongestSide = 2048;

// One axis of a triangle-filtered reduction: for every output position the
// source positions it covers and their weights.
struct Taps {
  std::vector<std::uint32_t> first;
  // weights[o][k] belongs to source position first[o] + k.
  std::vector<std::vector<float>> weights;
};

// Each output position is mapped to its centre in the source and weighted by a triangle around it.
// From 4 to 2, ratio and support are 2; output 0 has centre 1 and covers sources 0 to 2 with
// weights 0.75, 0.75 and 0.25, which become about 0.43, 0.43 and 0.14 after division by 1.75. `to`
// must not be zero.
Taps triangle_taps(std::uint32_t from, std::uint32_t to) {
  Taps taps;
  const double ratio = static_cast<double>(from) / to;
  // Widening the triangle with the ratio lets every source pixel count in a reduction; a fixed
  // width of 1 would skip pixels.
  const double support = std::max(1.0, ratio);
  for (std::uint32_t o = 0; o < to; ++o) {
    const double centre = (o + 0.5) * ratio;
    const auto lo = static_cast<std::uint32_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::uint32_t>(std::min<double>(from, std::ceil(centre + support)));
    std::vector<float> w;
    double sum = 0.0;
    for (std::uint32_t s = lo; s < hi; ++s) {
      const double weight = std::max(0.0, 1.0 - std::abs(s + 0.5 - centre) / support);
      w.push_back(static_cast<float>(weight));
      sum += weight;
    }
    // The range is cut at the picture's edges, so the raw sum varies; dividing by it keeps edges
    // from darkening.
    if (sum > 0.0)
      for (float& x : w) x = static_cast<float>(x / sum);
    taps.first.push_back(lo);
    taps.weights.push_back(std::move(w));
  }
  return taps;
}

// The picture reduced with a triangle filter to fit 2048 × 2048, keeping its
// shape; smaller pictures are left as they are.
PreviewImage fit_preview_image(PreviewImage image) {
  const std::uint32_t longest = std::max(image.width, image.height);
  if (longest <= kPreviewLongestSide) return image;
  const double scale = static_cast<double>(kPreviewLongestSide) / longest;
  const auto side = [&](std::uint32_t v) {
    // A very thin picture keeps at least one pixel: 8192 × 1 has scale 0.25, and its height would
    // round to 0.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(v * scale)));
  };
  const std::uint32_t w = side(image.width), h = side(image.height);
  const Taps across = triangle_taps(image.width, w), down = triangle_taps(image.height, h);
  // Columns first into floats, then rows.
  std::vector<float> wide(static_cast<std::size_t>(w) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::size_t k = 0; k < across.weights[x].size(); ++k) {
        // The taps never reach past image.width, so this index stays inside row y.
        const std::size_t from = (static_cast<std::size_t>(y) * image.width + across.first[x] + k) * 4;
        for (int c = 0; c < 4; ++c)
          wide[(static_cast<std::size_t>(y) * w + x) * 4 + c] += across.weights[x][k] * image.pixels[from + c];
      }
  PreviewImage out;
  out.width = w;
  out.height = h;
  out.pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < down.weights[y].size(); ++k)
          sum += down.weights[y][k] * wide[((static_cast<std::size_t>(down.first[y]) + k) * w + x) * 4 + c];
        // Rounding happens only here, after both passes, so the first pass loses no precision to
        // bytes.
        out.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
      }
  return out;
}

// The size is copied before the pixels are moved away, and stays known once `pending` is gone.
PreviewContent image_content(PreviewImage image) {
  ImageContent content;
  content.width = image.width;
  content.height = image.height;
  content.pending = std::move(image);
  return {std::move(content)};
}

// T must be one of the alternatives of PreviewContent's variant, which picks the kind from the
// type.
template <typename T>
zem::Result<PreviewContent> wrap(zem::Result<T> built) {
  if (!built) return zem::fail(std::move(built));
  return PreviewContent{std::move(*built)};
}

bool one_of(std::string_view extension, std::initializer_list<std::string_view> set) {
  return std::ranges::find(set, extension) != set.end();
}

// Nothing is decoded here: `playback` stays empty, and a path that cannot be made canonical fails
// with the system's message.
zem::Result<PreviewContent> video_content(const zem_resource::Resources& resources, std::string_view path) {
  auto file = resources.resolve(path);
  if (!file) return zem::fail(std::move(file));
  std::error_code ec;
  fs::path canonical = fs::canonical(*file, ec);
  if (ec) return zem::fail("{}: {}", file->string(), ec.message());
  VideoContent video;
  video.path = std::move(canonical);
  return PreviewContent{std::move(video)};
}

}  // namespace

zem::Result<PreviewContent> build_asset_preview(const zem_resource::Resources& resources, std::string_view path,
                                                const std::atomic<bool>* cancel) {
  const std::string extension = lowercase_extension(fs::path(path));
  const FileKind* kind = file_kind(path);
  // A path without a known kind counts as Data and, like every kind without a case, ends in the
  // text or binary reading below.
  switch (kind ? kind->kind : AssetKind::Data) {
    case AssetKind::Sprites: {
      auto image = load_image_preview(resources, path);
      if (!image) return zem::fail(std::move(image));
      return image_content(fit_preview_image(std::move(*image)));
    }
    case AssetKind::Fonts: {
      auto sample = font_sample_preview(resources, path);
      if (!sample) return zem::fail(std::move(sample));
      return image_content(std::move(*sample));
    }
    case AssetKind::Models:
      // Files only Blender reads are converted first.
      if (one_of(extension, {"fbx", "stl", "usdz"})) return wrap(converted_model_preview(resources, path, cancel));
      return wrap(render_model_preview(resources, path));
    case AssetKind::Fabs:
      return wrap(fab_preview(resources, path));
    case AssetKind::Videos:
      return video_content(resources, path);
    case AssetKind::Sounds:
      return wrap(audio_preview(resources, path));
    default:
      break;
  }
  auto read = read_file_limited(resources, path, kTextPreviewLimit);
  if (!read) return zem::fail(std::move(read));
  // The visit moves whichever alternative was chosen into the wider variant of PreviewContent.
  return std::visit([](auto&& v) { return PreviewContent{std::move(v)}; },
                    text_or_binary_preview(std::move(*read), extension));
}

// A replacement changes the id in `slot`, so draw with the id read after this call, not an earlier
// copy.
void asset_preview_texture(zem_gui::Context& gui, std::optional<ImTextureID>& slot, const PreviewImage& image) {
  // A texture in flight may still be drawn this frame: the old one is freed
  // through the context (released once the frames using it are done) and a
  // new one takes the slot.
  if (slot) gui.free_texture(*slot);
  slot = gui.add_texture("asset-preview", static_cast<int>(image.width), static_cast<int>(image.height), image.pixels,
                         true);
}

}  // namespace zem_editor
