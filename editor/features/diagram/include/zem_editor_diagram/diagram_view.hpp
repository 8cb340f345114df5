// The open diagram document of the Diagram editor and its file operations:
// opening, saving, the one edit commit through which every change is
// recorded for Undo and written at once, undo and redo, deleting, the new
// Diagram of an object and duplicating nodes; the feature's own record, with
// the one DiagramView that lives for the editor's whole run, changed on the
// main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

#include "zem_diagram/graph.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamedata/value.hpp"

namespace zem_editor {

// Undo keeps this many whole-document snapshots at most, as the scene
// history does; the oldest goes first.
inline constexpr std::size_t kDiagramUndoLimit = 200;

// A wire being pulled out of a pin and not yet dropped.
struct WireDrag {
  zem_diagram::PinRef from;
  std::optional<zem_gamedata::ValueType> pin_type;  // none: a flow pin
  bool from_output = false;
  friend bool operator==(const WireDrag&, const WireDrag&) = default;
};

// The open node picker.
struct NodePicker {
  std::string search;
  std::optional<WireDrag> wire;  // the dropped wire that opened it
  glm::vec2 place_at{0.0f};      // diagram coordinates of the new node
  glm::vec2 screen_at{0.0f};     // where the picker window opens
  bool focus_search = true;      // the first frame gives the search box the focus
};

// Diagram coordinates to screen points: screen = diagram × scale + offset.
struct DiagramScreenTransform {
  float scale = 1.0f;
  glm::vec2 offset{0.0f};
  friend bool operator==(const DiagramScreenTransform&, const DiagramScreenTransform&) = default;
};

// A rectangle in diagram coordinates.
struct DiagramRect {
  glm::vec2 min{0.0f};
  glm::vec2 max{0.0f};
  friend bool operator==(const DiagramRect&, const DiagramRect&) = default;
};

struct DiagramView {
  zem_diagram::Graph graph = empty_graph();
  std::vector<zem_diagram::Graph> undo;  // oldest first, at most kDiagramUndoLimit
  std::vector<zem_diagram::Graph> redo;  // the last is what Redo brings back
  std::string new_variable_name;
  std::optional<std::string> path;  // project path of the open document
  std::optional<zem_diagram::Link> selected_link;
  std::optional<WireDrag> wire_drag;
  std::optional<NodePicker> picker;
  std::optional<std::string> error;  // the last load or save error
  std::optional<std::string> pinned_path;
  std::optional<zem_ecs::Entity> pinned_selection;
  std::optional<DiagramScreenTransform> screen_transform;
  std::set<std::uint32_t> selection;
  std::optional<DiagramRect> scene_rect;  // the pan and zoom state; none fits the document
  bool pointer_over_canvas = false;
  // The canvas has the keyboard: set by a press on it, cleared by a press
  // anywhere else, so that Delete and Undo go to the diagram.
  bool canvas_focused = false;
  bool node_drag_active = false;
  // The file exists but could not be read or parsed: it is shown with its
  // error, and no edit, undo or save replaces it until it is reopened.
  bool read_only = false;

  // What nothing open, or a missing file, shows: version 0, next id 0.
  static zem_diagram::Graph empty_graph() {
    zem_diagram::Graph g;
    g.version = 0;
    return g;
  }
};

// The Diagram feature's own record, reached with `ctx.state<DiagramState>()`.
struct DiagramState {
  static constexpr std::string_view kTypeName = "zem_editor::DiagramState";

  DiagramView diagram;  // the open diagram document
  // diagram_visible as it was before a diagram document took the central
  // view; put back when it closes. The Diagram View is open while it is set.
  std::optional<bool> saved_diagram_view;
};

// Makes `path` the open document; the same path again keeps everything.
void open_diagram_file(DiagramView& view, EditorState& state, std::string_view path);

// Writes the document to its file; a failure goes to `error`.
void save_open_diagram(DiagramView& view, EditorState& state);

// Pushes a snapshot onto the undo list (dropping the oldest beyond the
// limit) and clears redo.
void push_diagram_undo(DiagramView& view, zem_diagram::Graph snapshot);

// The edit commit: snapshot, `change(graph)`, and when the graph differs,
// one undo step and a save. Nothing happens to a read-only document.
// Returns whether a step was recorded.
template <typename F>
bool commit_diagram_edit(DiagramView& view, EditorState& state, F&& change) {
  if (view.read_only) return false;
  zem_diagram::Graph snapshot = view.graph;
  std::forward<F>(change)(view.graph);
  if (view.graph == snapshot) return false;
  push_diagram_undo(view, std::move(snapshot));
  save_open_diagram(view, state);
  return true;
}

// Step back and forward through the snapshots, writing the file.
void undo_diagram(DiagramView& view, EditorState& state);
void redo_diagram(DiagramView& view, EditorState& state);

// Deletes the selected wire, or else the selected nodes with their wires.
void delete_diagram_nodes(DiagramView& view, EditorState& state);

// Copies the selected nodes 30 units right and down with the wires between
// them, as one step; the copies become the selection.
void duplicate_diagram_nodes(DiagramView& view, EditorState& state);

// Opens the diagram file as the central Diagram View, pinned to the file and
// the selection, with the Diagram panel shown; its visibility before is kept
// to be put back.
void open_diagram_document(DiagramState& diagram, EditorState& state, std::string_view path);

// Leaves the Diagram View: the Diagram panel's visibility comes back as it
// was before the document opened. Nothing while none is open.
void close_diagram_document(DiagramState& diagram, EditorState& state);

// The file name of an object's new Diagram: letters and digits (ASCII
// capitals lowered), others "_"; "logic" when nothing but "_" is left.
std::string diagram_file_stem(std::string_view name);

// Writes a new Diagram with one On Start node for the object under
// "diagrams/", attaches it and returns its path; nothing without a project
// or when the write fails (reported).
std::optional<std::string> create_object_diagram(EditorState& state, zem_ecs::Entity object);

}  // namespace zem_editor
