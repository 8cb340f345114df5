/*
 * Runs a preview from start to end and draws it each frame. Starting one launches a detached
 * worker that builds the content and sends it through a channel; the per-frame poll takes the
 * result without waiting, swaps it in for the loading state and draws the panel for that kind of
 * content. Dropping a preview stops its sound and queues its textures, which are freed later when
 * a GUI context is available. Sounds and videos share one audio preview, so starting a video stops
 * a playing sound and clears its recorded path.
 */
#include <pthread.h>

#include <cmath>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_audio/audio.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/sound_preview.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_editor_previews/preview.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

// The worker's name as threads show it; the system keeps 15 characters.
constexpr char kPreviewWorkerName[] = "zem-asset-preview";

Rgba muted_path_color(bool light) { return theme_colour(ColourRole::CaptionText, light); }
Rgba accent_color(bool light) { return theme_colour(ColourRole::Accent, light); }
Rgba error_color(bool light) { return theme_colour(ColourRole::ErrorText, light); }
Rgba box_fill(bool light) { return theme_colour(ColourRole::CanvasFill, light); }

// The recorded path is cleared even when there is no audio resource to stop.
void stop_sound_preview(EditorState& state) {
  if (auto audio = state.app->world.try_resource_mut<zem_audio::Audio>()) zem_audio::stop_preview(*audio);
  state.sound_preview.reset();
}

// The last byte stays zero as the terminator, so the name becomes "zem-asset-previ". Linux rejects
// a longer name instead of shortening it.
void name_this_thread() {
  char name[16] = {};
  std::copy_n(kPreviewWorkerName, sizeof name - 1, name);
  (void)pthread_setname_np(pthread_self(), name);
}

// Gives back loading content at once, or error content when the thread cannot be started.
PreviewContent start_worker(const zem_resource::Resources& resources, const std::string& path) {
  // One slot is enough, as the worker sends a single result.
  auto [sender, receiver] = zem::make_channel<zem::Result<PreviewContent>>(1);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  try {
    // Captured by value, because the detached thread can outlive both the caller and the preview.
    std::thread worker([resources, path, cancel, sender = std::move(sender)] {
      name_this_thread();
      (void)sender.send(build_asset_preview(resources, path, cancel.get()));
    });
    worker.detach();
  } catch (const std::system_error& e) {
    return {ErrorContent{fmt::format("starting the preview worker: {}", e.what())}};
  }
  // The flag is shared with the worker; its owner sits in the loading content, so dropping that
  // content signals the worker.
  return {LoadingContent{std::move(receiver), CancelOnDrop(std::move(cancel))}};
}

}  // namespace

// Closes the tab and releases the preview but keeps preview_path, which lets the tab reopen on the
// same file later.
void drop_preview(PreviewState& previews, EditorState& state) {
  previews.preview_tab = false;
  // Moved out first, so the record already holds no preview while the old one is taken apart.
  std::optional<AssetPreview> old = std::exchange(previews.preview, std::nullopt);
  previews.preview_message.clear();
  if (!old) return;
  // Textures go back to the GUI in the next frame: no context is at hand
  // here.
  std::visit(
      [&](auto& kind) {
        // Checked at compile time: kinds without a texture member skip this step.
        if constexpr (requires { kind.texture; })
          if (kind.texture) previews.dropped_preview_textures.push_back(*kind.texture);
      },
      old->content.kind);
  // A loading preview drops its receiver (and cancels its conversion); a
  // playing video stops its decoders.
  old.reset();
  stop_sound_preview(state);
}

// Expects drop_preview to have run before it. The early return below sets just the tab and path,
// and would leave an older preview in place.
void start_preview(PreviewState& previews, EditorState& state, const std::string& path) {
  previews.preview_tab = true;
  previews.preview_path = path;
  if (lowercase_extension(path) == "zdiagram" || !state.project) return;
  AssetPreview preview;
  preview.content = start_worker(state.project->resources, path);
  preview.path = path;
  previews.preview = std::move(preview);
}

void free_dropped_preview_textures(zem_gui::Context& gui, PreviewState& previews) {
  // The list is emptied as it is read, so an id is not freed again in the next frame.
  for (ImTextureID id : std::exchange(previews.dropped_preview_textures, {})) gui.free_texture(id);
}

// Sixteen bytes to a line: 20 bytes give a line at 0000 with 16 and one at 0010 with 4. Empty
// input gives no lines.
std::vector<std::string> hex_dump_lines(std::span<const unsigned char> bytes) {
  std::vector<std::string> lines;
  for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
    std::string hex;
    for (std::size_t i = offset; i < std::min(bytes.size(), offset + 16); ++i) {
      if (i > offset) hex += ' ';
      hex += fmt::format("{:02x}", bytes[i]);
    }
    lines.push_back(fmt::format("{:04x}   {}", offset, hex));
  }
  return lines;
}

namespace {

void colored_text(std::string_view text, zem_gui::Family family, float size, Rgba color) {
  zem_gui::RichText rich;
  rich.append(text, text_format(family, size, color));
  zem_gui::rich_label(rich, false);
}

// Both tests are needed: the audio preview may be playing a video's sound, and the recorded path
// alone does not show that playback is still going on.
bool sound_playing(EditorState& state, std::string_view path) {
  auto audio = state.app->world.try_resource_mut<zem_audio::Audio>();
  return audio && zem_audio::is_preview_playing(*audio) && state.sound_preview == path;
}

void waveform(const AudioPreview& sound) {
  const bool light = theme_is_light();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect box(at, ImVec2(at.x + width, at.y + 136.0f));
  ImGui::Dummy(box.GetSize());
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(box.Min, box.Max, to_gui(box_fill(light)), 8.0f);
  const float centre = box.GetCenter().y;
  const auto n = static_cast<float>(sound.peaks.size());
  for (std::size_t i = 0; i < sound.peaks.size(); ++i) {
    // Lines stand in the middle of equal slots: 4 peaks across 400 points land at 50, 150, 250 and
    // 350. With no peaks the loop is skipped, and so is the division by zero.
    const float x = box.Min.x + (static_cast<float>(i) + 0.5f) / n * width;
    // A peak of 1 reaches about 58 points each way, inside the box's half height of 68.
    const float a = sound.peaks[i] * box.GetHeight() * 0.43f;
    list->AddLine(ImVec2(x, centre - a), ImVec2(x, centre + a), to_gui(accent_color(light)), 1.0f);
  }
}

// The pixels are moved into the upload, so the size is taken from the frame beforehand.
void show_video_frame(zem_gui::Context& gui, VideoContent& video, VideoFrame frame) {
  video.width = frame.width;
  video.height = frame.height;
  asset_preview_texture(gui, video.texture, PreviewImage{frame.width, frame.height, std::move(frame.rgba)});
  video.pictures_shown = true;
}

// Shows the newest picture and checks the decoders; playback stops once
// they have ended.
void poll_video(zem_gui::Context& gui, VideoContent& video, EditorState& state) {
  if (auto frame = take_latest_video_frame(video.playback->frames())) show_video_frame(gui, video, std::move(*frame));
  // Destroys the playback, so nothing may use it afterwards; the calls below return at once or
  // come last.
  const auto stop = [&](std::string status) {
    video.playback.reset();
    if (auto audio = state.app->world.try_resource_mut<zem_audio::Audio>()) zem_audio::stop_preview(*audio);
    video.status = std::move(status);
  };
  const auto video_end = video.playback->video_exit();
  if (!video_end) return stop(video_end.error().to_string());
  // No exit code yet means the decoder is still running. Asking for a repaint keeps pictures
  // coming without user input, about 40 times a second.
  if (!*video_end) return gui.request_repaint(0.025);
  if (**video_end != 0) return stop("The local decoder could not play this video.");
  // The sound can outlast the pictures, so playback goes on until both have ended.
  const auto sound = video.playback->sound_running();
  if (!sound) return stop(sound.error().to_string());
  if (*sound) return gui.request_repaint(0.025);
  // The reader may still be cutting the last pictures the decoder wrote:
  // they are shown before playback ends.
  std::optional<VideoFrame> late;
  switch (video.playback->frames().try_recv(late)) {
    case zem::RecvStatus::Item:
      show_video_frame(gui, video, std::move(*late));
      return gui.request_repaint(0.025);
    case zem::RecvStatus::Empty:
      return gui.request_repaint(0.025);
    case zem::RecvStatus::Closed:
      // A closed channel means no more pictures can arrive, so playback can end below.
      break;
  }
  // A decoder that ended before its first picture played nothing.
  stop(video.pictures_shown ? "Playback ended" : "The video could not be played");
}

void video_drawing(zem_gui::Context& gui, const VideoContent& video) {
  if (!video.status.empty())
    colored_text(video.status, zem_gui::Family::Proportional, 13.0f, palette(theme_is_light()).muted_text);
  // The texture outlives the playback, so the last picture stays on screen after a stop.
  if (video.texture) asset_preview_drawing(gui, *video.texture, video.width, video.height);
}

void video_controls(PreviewState& previews, VideoContent& video, EditorState& state) {
  // Taken before the click is handled, so the label and the action agree.
  const bool playing = static_cast<bool>(video.playback);
  const zem_gui::Response button = editor_button(playing ? "Stop" : "Play");
  mark_last_item("preview_video_play");
  if (!button.clicked) return;
  if (playing) {
    video.playback.reset();
    if (auto audio = state.app->world.try_resource_mut<zem_audio::Audio>()) zem_audio::stop_preview(*audio);
    previews.preview_message.clear();
    return;
  }
  bool sound_wanted = false;
  std::uint32_t rate = 0;
  {
    // The block ends the use of this audio handle before the resource is asked for again below.
    auto audio = state.app->world.try_resource_mut<zem_audio::Audio>();
    if (audio) {
      zem_audio::stop_preview(*audio);
      // Without an output rate the video is started without sound.
      if (auto r = zem_audio::output_sample_rate(*audio)) {
        sound_wanted = true;
        rate = *r;
      }
    }
  }
  // Clears the path of the sound stopped above, since the audio preview now belongs to the video.
  state.sound_preview.reset();
  auto started = start_video_preview(video.path, sound_wanted, rate);
  if (!started) {
    previews.preview_message = started.error().to_string();
    return;
  }
  video.playback = std::make_unique<VideoPreview>(std::move(*started));
  // Reset for this run, because the closing message depends on whether a picture was shown.
  video.pictures_shown = false;
  video.status.clear();
  if (auto sound = video.playback->take_sound())
    if (auto audio = state.app->world.try_resource_mut<zem_audio::Audio>())
      zem_audio::set_preview_stream(*audio, std::move(*sound));
  previews.preview_message.clear();
}

void sound_controls(EditorState& state, std::string_view path, const AudioPreview& sound) {
  const zem_gui::Response button = editor_button(sound_playing(state, path) ? "Stop" : "Play");
  mark_last_item("preview_sound_play");
  if (button.clicked) toggle_sound_preview(state, std::string(path));
  ImGui::SameLine();
  ImGui::TextUnformatted(fmt::format("{:.1f} s", sound.duration).c_str());
}

void model_controls(const ModelContent& model, float& yaw, float& pitch, float& zoom) {
  ImGui::TextUnformatted(fmt::format("{} triangles", model.source_triangles).c_str());
  // Fewer triangles kept than the source has means the model was thinned, and the user is told.
  if (model.triangles.size() < model.source_triangles) {
    ImGui::SameLine();
    ImGui::TextUnformatted("Sampled geometry");
  }
  ImGui::SameLine();
  colored_text("Drag to orbit · Scroll to zoom", zem_gui::Family::Proportional, 12.0f,
               muted_path_color(theme_is_light()));
  ImGui::SameLine();
  // The model is drawn after these controls, so the reset view shows in the same frame.
  if (editor_button("Reset view").clicked) {
    yaw = -0.6f;
    pitch = 0.3f;
    zoom = 1.0f;
  }
  mark_last_item("preview_reset_view");
}

}  // namespace

// Draws the controls and content for the kind held. Save and cancel come back as flags and are not
// acted on here, because the visitor still holds a reference into the content.
void preview_body(PreviewState& previews, bool is_script, std::string_view path, PreviewContent& content, float& yaw,
                  float& pitch, float& zoom, EditorState& state, bool editing, bool& save_request,
                  bool& cancel_request) {
  zem_gui::Context& gui = zem_gui::Context::current();
  const bool light = theme_is_light();
  if (!is_script) colored_text(path, zem_gui::Family::Proportional, 12.0f, muted_path_color(light));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  std::visit(
      [&](auto& kind) {
        using T = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, LoadingContent>) {
          spinner();
        } else if constexpr (std::is_same_v<T, ImageContent>) {
          // The decoded picture is uploaded the first time it is drawn, then its pixels are
          // released and the texture is used from then on.
          if (kind.pending) {
            asset_preview_texture(gui, kind.texture, *kind.pending);
            kind.pending.reset();
          }
          if (!kind.texture) return;
          ImGui::TextUnformatted(fmt::format("{} × {}", kind.width, kind.height).c_str());
          asset_preview_drawing(gui, *kind.texture, kind.width, kind.height);
        } else if constexpr (std::is_same_v<T, ModelContent>) {
          model_controls(kind, yaw, pitch, zoom);
          asset_preview_animated_drawing(gui, kind.triangles, yaw, pitch, zoom);
        } else if constexpr (std::is_same_v<T, AudioPreview>) {
          sound_controls(state, path, kind);
          // Redraws while the sound plays, so the button returns to Play when it ends without any
          // input.
          if (sound_playing(state, path)) gui.request_repaint(0.1);
          waveform(kind);
        } else if constexpr (std::is_same_v<T, VideoContent>) {
          video_controls(previews, kind, state);
          if (!previews.preview_message.empty())
            colored_text(previews.preview_message, zem_gui::Family::Proportional, 13.0f, error_color(light));
          // Tested after the controls, which may just have started or stopped the playback.
          if (kind.playback) poll_video(gui, kind, state);
          video_drawing(gui, kind);
        } else if constexpr (std::is_same_v<T, TextPreview>) {
          if (kind.truncated) ImGui::TextUnformatted("Showing the first 256 KiB");
          if (ImGui::BeginChild("preview_text", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar))
            preview_text_body(kind.kind, kind.text, editing, save_request, cancel_request);
          // Called whatever BeginChild returned, as ImGui requires.
          ImGui::EndChild();
        } else if constexpr (std::is_same_v<T, BinaryPreview>) {
          ImGui::TextUnformatted(kind.more ? "Binary file · first 256 bytes" : "Binary file");
          for (const std::string& line : hex_dump_lines(kind.bytes))
            colored_text(line, zem_gui::Family::Monospace, 13.0f, palette(light).text);
        } else {
          // The remaining kind carries an error message. A new kind without a message member would
          // fail to compile here until it gets its own branch.
          colored_text(kind.message, zem_gui::Family::Proportional, 13.0f, error_color(light));
        }
      },
      content.kind);
}

void preview_panel(bool is_script, AssetPreview& preview, PreviewState& previews, EditorState& state,
                   bool& save_request, bool& cancel_request) {
  // A script's Edit switch, selected while editing; the controls of models,
  // sounds and videos come with the body, under the path.
  if (const auto* text = std::get_if<TextPreview>(&preview.content.kind); is_script && text) {
    // A script shown cut short cannot be edited: the switch is greyed.
    ImGui::BeginDisabled(text->truncated);
    // The text's size is passed so that the switch does not take the full width. Clicking it while
    // editing leaves the editor and drops unsaved edits, as Cancel does.
    if (ImGui::Selectable("Edit", preview.editing, ImGuiSelectableFlags_None, ImGui::CalcTextSize("Edit")))
      set_script_preview_editing(preview, !preview.editing);
    mark_last_item("preview_edit");
    ImGui::EndDisabled();
  }
  preview_body(previews, is_script, preview.path, preview.content, preview.yaw, preview.pitch, preview.zoom, state,
               preview.editing, save_request, cancel_request);
}

// Called each time the Preview is drawn: it takes a finished result if there is one, draws, then
// carries out what the buttons asked for.
void poll_asset_preview(AssetPreview& preview, PreviewState& previews, EditorState& state) {
  zem_gui::Context& gui = zem_gui::Context::current();
  if (auto* loading = std::get_if<LoadingContent>(&preview.content.kind)) {
    std::optional<zem::Result<PreviewContent>> received;
    switch (loading->receiver.try_recv(received)) {
      case zem::RecvStatus::Item:
        if (*received)
          preview.content = std::move(**received);
        else
          preview.content = {ErrorContent{received->error().to_string()}};
        break;
      case zem::RecvStatus::Closed:
        // The worker ended without sending anything.
        preview.content = {ErrorContent{"The preview could not be loaded."}};
        break;
      case zem::RecvStatus::Empty:
        // Nothing else would wake an idle editor when the result arrives, so the next look is
        // scheduled.
        gui.request_repaint(0.03);
        break;
    }
  }
  const bool is_script = lowercase_extension(preview.path) == "x";
  bool save = false, cancel = false;
  preview_panel(is_script, preview, previews, state, save, cancel);
  // Done once drawing is over, since this rewrites the text the field was showing.
  if (cancel) set_script_preview_editing(preview, false);
  if (save) {
    // A failed save keeps the edits and editing on, so the user can retry.
    if (save_previewed_script(preview, state)) set_script_preview_editing(preview, false);
  }
}

}  // namespace zem_editor
