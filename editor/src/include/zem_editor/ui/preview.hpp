// The Preview view: opening, closing and discarding the preview of one
// project file, polling its worker, and drawing it by kind (pictures,
// models, sounds, videos, text, scripts with their editor, binary bytes,
// errors) with its controls.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zem_editor/asset_preview.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// Opens the preview of a project path (a .zdiagram opens in the Diagram
// view instead) in the central view, which shows; the content is built on
// the worker "zem-asset-preview".
void open_preview(EditorUi& ui, ViewRecord& view, EditorState& state, const std::string& path);
// Drops the preview (its sound stops); the last previewed path stays.
// Leaves the Preview: the preview is dropped (its sound stops), the Diagram
// panel's visibility comes back as it was, and the central view shows; the
// last previewed path stays for the tab to reopen.
void close_preview(EditorState& state, EditorUi& ui, ViewRecord& view);
// Drops the preview on a project switch: the last path and the search go
// too, and the central view shows.
void discard_preview(EditorUi& ui, ViewRecord& view, EditorState& state);

// Whether the script editor's field has the keyboard (it notes its widget
// id each frame it is drawn), so that save goes to the script.
bool script_code_field_focused(zem_gui::Context& gui);
// Gives the textures of dropped previews back to the GUI.
void free_dropped_preview_textures(zem_gui::Context& gui, EditorUi& ui);
// Once a frame: takes the worker's result, draws the preview panel, then
// carries out the script editor's Save and Cancel.
void poll_asset_preview(AssetPreview& preview, EditorUi& ui, EditorState& state);
// The panel: the controls row of models, sounds and videos, then the body.
void preview_panel(bool is_script, AssetPreview& preview, EditorUi& ui, EditorState& state, bool& save_request,
                   bool& cancel_request);
// The body by kind: path line, spinner, picture, turntable, waveform,
// video, text, hex lines or error.
void preview_body(EditorUi& ui, bool is_script, std::string_view path, PreviewContent& content, float& yaw,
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
