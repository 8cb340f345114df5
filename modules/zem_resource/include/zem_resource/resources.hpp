// File access for the game and the editor: a project folder on disk, or a
// loaded game pack held in memory, which is then read-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zem_base/error.hpp"

namespace zem_resource {

inline constexpr std::string_view kProjectFileName = "zem.project";

// A loaded game pack: entry name ("scenes/main.zscene") to the file's bytes.
struct GamePack {
  std::unordered_map<std::string, std::vector<unsigned char>> entries;
};

// 8-bit RGBA pixels, rows top to bottom, 4 × width bytes per row.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> pixels;
};

// A modification time: whole seconds since the Unix epoch plus nanoseconds.
struct TimeStamp {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const TimeStamp&, const TimeStamp&) = default;
};

// Outcome of looking a project path up in the pack.
struct PackLookup {
  bool loaded = false;                                // false: no pack is loaded
  zem::Result<std::span<const unsigned char>> entry;  // when loaded: the bytes or the error
};

// Project paths are texts relative to the project folder with "/" between
// components; white space around them and leading "/" are ignored. No path
// reaches outside the project folder, through ".." or through symbolic links.
class Resources {
public:
  static constexpr std::string_view kTypeName = "zem_resource::Resources";

  Resources() = default;
  explicit Resources(std::filesystem::path root, std::shared_ptr<const GamePack> pack = nullptr)
      : root_(std::move(root)), pack_(std::move(pack)) {}

  const std::filesystem::path& root() const { return root_; }
  const std::shared_ptr<const GamePack>& pack() const { return pack_; }

  zem::Result<std::vector<unsigned char>> read_bytes(std::string_view path) const;
  zem::Result<std::string> read_text(std::string_view path) const;
  zem::Result<Image> read_image(std::string_view path) const;
  // Creates missing folders, then replaces the file atomically. Fails with
  // a pack loaded.
  zem::Result<void> write(std::string_view path, std::span<const unsigned char> bytes) const;
  zem::Result<void> write(std::string_view path, std::string_view text) const;
  bool exists(std::string_view path) const;
  // The file-system path under the root; never one that leaves it.
  zem::Result<std::filesystem::path> resolve(std::string_view path) const;
  std::optional<TimeStamp> modified_secs(std::string_view path) const;
  PackLookup pack_entry(std::string_view path) const;
  std::optional<std::string> relative_path(const std::filesystem::path& fs_path) const;
  // Sorted project paths of the files with this extension (all without one).
  std::vector<std::string> files_with_extension(std::optional<std::string_view> extension) const;

private:
  std::filesystem::path root_;
  std::shared_ptr<const GamePack> pack_;
};

// True when both read the same source: equal roots and the same pack object.
bool file_stamp_eq(const Resources& a, const Resources& b);

// Decodes an image whose format is recognised from its bytes: PNG, JPEG,
// GIF, BMP, TGA, Radiance HDR, PNM, WebP, TIFF, ICO and DDS.
zem::Result<Image> decode_image(std::span<const unsigned char> bytes);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The width and height of an image in any format decode_image reads, from
// its header alone (the pixels are not decoded).
zem::Result<ImageSize> image_size(std::span<const unsigned char> bytes);

}  // namespace zem_resource
