// Images for the editor's previews and the import check: project files read
// under a size limit, decoded or (SVG) rasterised to at most 2048 pixels on
// the longer side.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {

// 8-bit RGBA, straight alpha, rows top to bottom.
using PreviewImage = zem_resource::Image;

// The first bytes of a project file, at most `limit`.
struct LimitedRead {
  std::vector<unsigned char> bytes;
  bool truncated = false;  // the file is longer than the limit
};

// Reads a project file under the project root (never inside a game pack),
// at most `limit` bytes.
zem::Result<LimitedRead> read_file_limited(const zem_resource::Resources& resources, std::string_view path,
                                           std::uint64_t limit);

// A project image decoded for preview; files over 64 MiB are refused.
zem::Result<PreviewImage> load_image_preview(const zem_resource::Resources& resources, std::string_view path);

// Decodes image bytes whose lower-case extension is given: SVG documents
// are rasterised (never enlarged, at most 2048 pixels on the longer side)
// from the bytes alone, so a document cannot pull in other files; other
// bytes go to the raster decoder, refused beyond 16384 pixels a side or
// 192 MiB of pixels.
zem::Result<PreviewImage> rasterize_svg_preview(std::span<const unsigned char> bytes, std::string_view extension);

}  // namespace zem_editor
