// The Preview view: its record, starting and dropping the preview of one
// project file, polling its worker, and drawing it by kind (pictures,
// models, sounds, videos, text, scripts with their editor, binary bytes,
// errors) with its controls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zem_editor_model/state.hpp"
#include "zem_editor_previews/asset_preview.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// The feature's own record: the Preview document's tab, the file it shows
// and what it keeps of it between frames.
struct PreviewState {
  static constexpr std::string_view kTypeName = "zem_editor::PreviewState";
  bool preview_tab = false;
  std::optional<std::string> preview_path;
  std::optional<AssetPreview> preview;                // none while no file is previewed
  std::string preview_message;                        // the video control's failure, under the panel's toolbar
  std::vector<ImTextureID> dropped_preview_textures;  // freed by the next frame that draws the view
};

// Drops the preview (its sound stops, its textures wait for the next
// frame) and the tab closes; the last previewed path stays.
void drop_preview(PreviewState& previews, EditorState& state);
// Opens the tab on a project path and starts building its content on the
// worker "zem-asset-preview"; a .zdiagram builds nothing here (the Diagram
// view shows it instead), nor does a path without a project.
void start_preview(PreviewState& previews, EditorState& state, const std::string& path);

// Whether the script editor's field has the keyboard (it notes its widget
// id each frame it is drawn), so that save goes to the script.
bool script_code_field_focused(zem_gui::Context& gui);
// Gives the textures of dropped previews back to the GUI.
void free_dropped_preview_textures(zem_gui::Context& gui, PreviewState& previews);
// Once a frame: takes the worker's result, draws the preview panel, then
// carries out the script editor's Save and Cancel.
void poll_asset_preview(AssetPreview& preview, PreviewState& previews, EditorState& state);
// The panel: the controls row of models, sounds and videos, then the body.
void preview_panel(bool is_script, AssetPreview& preview, PreviewState& previews, EditorState& state,
                   bool& save_request, bool& cancel_request);
// The body by kind: path line, spinner, picture, turntable, waveform,
// video, text, hex lines or error.
void preview_body(PreviewState& previews, bool is_script, std::string_view path, PreviewContent& content, float& yaw,
                  float& pitch, float& zoom, EditorState& state, bool editing, bool& save_request,
                  bool& cancel_request);

// The hex view's lines: offset "{:04x}", three spaces, the bytes.
std::vector<std::string> hex_dump_lines(std::span<const unsigned char> bytes);

// An uploaded picture over a checkerboard, scaled to fit (at most 2×).
void asset_preview_drawing(zem_gui::Context& gui, ImTextureID texture, std::uint32_t width, std::uint32_t height);
// A model as a shaded solid, turned by dragging and zoomed by scrolling.
void asset_preview_animated_drawing(zem_gui::Context& gui, std::span<const PreviewTriangle> triangles, float& yaw,
                                    float& pitch, float& zoom);

// A Text preview's body: plain, Markdown, or a script coloured or edited.
void preview_text_body(TextKind kind, std::string& text, bool editing, bool& save_request, bool& cancel_request);
// Turns a previewed script's editing on or off; off puts the kept text back.
void set_script_preview_editing(AssetPreview& preview, bool on);
// Writes the edited script; true when written. A failure is reported and
// changes nothing, and a script shown cut short is never written.
bool save_previewed_script(AssetPreview& preview, EditorState& state);

}  // namespace zem_editor
