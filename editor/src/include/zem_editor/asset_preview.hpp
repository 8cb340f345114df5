// What the Preview view shows of a project file, built on the preview
// worker: the kind chosen by extension, text or binary views read under a
// limit, and a font's sample picture.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>

#include "zem_base/channel.hpp"
#include "zem_base/error.hpp"
#include "zem_editor/image_preview.hpp"
#include "zem_editor/video_preview.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

enum class TextKind : std::uint8_t { Plain = 0, Markdown = 1, Script = 2 };
TextKind text_kind_of(std::string_view extension);

inline constexpr std::uint64_t kTextPreviewLimit = 256 * 1024;
inline constexpr std::size_t kBinaryPreviewBytes = 256;

struct TextPreview {
  std::string text;
  bool truncated = false;  // the file is longer than the limit
  TextKind kind = TextKind::Plain;
};
struct BinaryPreview {
  std::vector<unsigned char> bytes;  // the first bytes, at most 256
  bool more = false;                 // the file holds more than these
};

// A file's first bytes (read with the text limit) as text when they are
// UTF-8 without a zero byte, else as the start of a binary file.
std::variant<TextPreview, BinaryPreview> text_or_binary_preview(LimitedRead read, std::string_view extension);

// A 960 × 288 sample picture of a font file of the project (at most 32 MiB):
// three lines of letters and digits, light on dark.
zem::Result<PreviewImage> font_sample_preview(const zem_resource::Resources& resources, std::string_view path);
// The same from the font's bytes.
zem::Result<PreviewImage> font_sample_image(std::span<const unsigned char> bytes);

// A sound's waveform: at most 256 peaks, each the largest magnitude of
// either channel over its share of the frames, and the length in seconds.
struct AudioPreview {
  std::vector<float> peaks;
  float duration = 0.0f;
};
inline constexpr std::size_t kAudioPreviewPeaks = 256;
// A project sound file (at most 64 MiB), decoded packet by packet: memory
// stays small however long the sound is.
zem::Result<AudioPreview> audio_preview(const zem_resource::Resources& resources, std::string_view path);

// One coloured triangle of a model preview; a model file's positions lie in
// the cube from -1 to 1.
struct PreviewTriangle {
  std::array<float, 4> color{};
  std::array<std::array<float, 3>, 3> vertices{};
};
static_assert(sizeof(PreviewTriangle) == 52);

// The contents of the Preview view, one per kind, in the view's kind order.
struct PreviewContent;
// Raises a shared flag when dropped (not when moved from): the worker's
// outside programs see it and stop.
class CancelOnDrop {
public:
  CancelOnDrop() = default;
  explicit CancelOnDrop(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  CancelOnDrop(CancelOnDrop&&) noexcept = default;
  CancelOnDrop& operator=(CancelOnDrop&& other) noexcept {
    raise();
    flag_ = std::move(other.flag_);
    return *this;
  }
  ~CancelOnDrop() { raise(); }

private:
  void raise() {
    if (flag_) flag_->store(true);
  }
  std::shared_ptr<std::atomic<bool>> flag_;
};
struct LoadingContent {
  zem::Receiver<zem::Result<PreviewContent>> receiver;  // the worker's one result
  CancelOnDrop cancel;                                  // stops a conversion nobody waits for any more
};
struct ImageContent {
  std::optional<ImTextureID> texture;   // absent until the first upload
  std::optional<PreviewImage> pending;  // present until uploaded
  std::uint32_t width = 0, height = 0;
};
struct ModelContent {
  std::vector<PreviewTriangle> triangles;
  std::uint64_t source_triangles = 0;  // before the triangle budget
};
struct VideoContent {
  std::filesystem::path path;              // canonical
  std::unique_ptr<VideoPreview> playback;  // while playing
  std::optional<ImTextureID> texture;      // the newest frame shown
  std::uint32_t width = 0, height = 0;
  bool pictures_shown = false;  // a frame of the current playback has been shown
  std::string status;
};
struct ErrorContent {
  std::string message;
};
struct PreviewContent {
  std::variant<LoadingContent, ImageContent, ModelContent, AudioPreview, VideoContent, TextPreview, BinaryPreview,
               ErrorContent>
      kind;
};

// The content of a project file, chosen by its extension; runs on the
// preview worker with its own copy of the project's file access. A Blender
// conversion stops once `cancel` turns true.
zem::Result<PreviewContent> build_asset_preview(const zem_resource::Resources& resources, std::string_view path,
                                                const std::atomic<bool>* cancel = nullptr);

// Uploads a preview picture as the texture "asset-preview" (linear, clamped,
// no mipmaps), or replaces the picture of the texture already in `slot`.
void asset_preview_texture(zem_gui::Context& gui, std::optional<ImTextureID>& slot, const PreviewImage& image);

// What the Preview view keeps of the open preview between frames.
struct AssetPreview {
  PreviewContent content;
  std::string path;                      // project path
  std::optional<std::string> kept_text;  // a script's saved text while it is edited
  float yaw = -0.6f;
  float pitch = 0.3f;
  float zoom = 1.0f;
  bool editing = false;
};

}  // namespace zem_editor
