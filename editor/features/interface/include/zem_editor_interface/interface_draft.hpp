// The interface document being edited: its markup as typed and as last
// loaded or saved, the text history, the last valid element tree with the
// parse error of the current text, the canvas's selection, gesture, preview
// classes and sprite textures, and the view mode. Edits change the draft
// only; the file changes when the draft is saved, and only while nobody
// else changed it on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <imgui.h>

#include "zem_base/error.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_xui/doc.hpp"

namespace zem_editor {

// A move or resize on the canvas: the element and its geometry as the
// gesture found it.
struct CanvasGesture {
  std::string path;
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  friend bool operator==(const CanvasGesture&, const CanvasGesture&) = default;
};

// A sprite as the canvas last loaded it: the file's modification time in
// whole seconds, and its texture or the reason it did not load. A new
// entry (no time, empty message) loads on first use.
struct SpriteEntry {
  std::optional<std::int64_t> time;
  std::variant<std::string, ImTextureID> result;
};

struct InterfaceDraft {
  std::string path;                     // project path, as opened
  std::string source;                   // the markup now
  std::string saved_source;             // as last loaded or saved; dirty while it differs
  std::vector<std::string> undo_stack;  // earlier texts, oldest first
  std::vector<std::string> redo_stack;  // most recently undone last
  std::optional<std::string> canvas_message;
  std::optional<zem_xui::Element> document;  // the last text that parsed
  std::optional<std::string> error;          // why the current text does not
  std::optional<std::string> selected;       // element path
  std::optional<CanvasGesture> drag_origin;
  std::map<std::string, std::vector<std::string>> preview_classes;
  std::map<std::string, SpriteEntry> sprite_cache;
  std::uint8_t mode = 0;  // 0 Canvas, 1 Source
  bool live_preview = false;
};

inline constexpr std::size_t kInterfaceUndoLimit = 64;
inline constexpr std::uint8_t kInterfaceCanvasMode = 0;
inline constexpr std::uint8_t kInterfaceSourceMode = 1;

// Whether the text differs from the one last loaded or saved, byte for byte.
bool interface_draft_dirty(const InterfaceDraft& draft);

// Reads and checks the file. Markup that does not parse still opens, with
// its error and no document, so that it can be repaired as text.
zem::Result<InterfaceDraft> load_interface_draft(const EditorState& state, std::string path);

// Writes the text after checking that it is a valid interface and that the
// file still holds what was loaded or saved (or already this text); on any
// failure the file and the draft stay as they were.
zem::Result<void> save_interface_draft(InterfaceDraft& draft, EditorState& state);

// Parses the text again: a valid text replaces the document, an invalid
// one keeps it and sets the error. The preview classes are emptied.
void reparse_interface_draft(InterfaceDraft& draft);

// Makes `previous` (the text just replaced) an undo step, unless it equals
// the current text; at most 64 are kept and the redo steps go.
void record_undo(InterfaceDraft& draft, std::string previous);

// Writes the document back as the text, as one undo step.
void write_back(InterfaceDraft& draft);

// One step back (redo false) or forward through the text history; the
// selection clears and the text is parsed again.
void interface_undo_redo(InterfaceDraft& draft, bool redo);

// Removes the selected element with its subtree, as one undo step; nothing
// while the text has an error, in Live Preview, for the root, or for a path
// that names no child.
void remove_selected_interface_element(InterfaceDraft& draft);

// The text as last saved, as an undoable step; the selection clears.
void revert_interface_draft(InterfaceDraft& draft);

}  // namespace zem_editor
