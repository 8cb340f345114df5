// What the Preview view shows of a project file, built on the preview
// worker from the decoders' results: the kind chosen by extension, the
// pictures as GUI textures, and what the view keeps between frames.
#pragma once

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
#include "zem_editor_model/image_preview.hpp"
#include "zem_editor_model/model_preview.hpp"
#include "zem_editor_model/preview_decoders.hpp"
#include "zem_editor_model/video_preview.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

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
