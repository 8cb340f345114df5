/*
 * Loads, saves and edits the one diagram document held in a DiagramView, and creates new diagram
 * files for objects. Opening fills the view's graph or leaves it read-only with an error; saving
 * and history steps both respect that flag. Deleting and duplicating go through
 * commit_diagram_edit, while undo and redo swap whole graph snapshots and write the result to
 * disk. Opening a document also remembers whether the Diagram panel was visible, and closing puts
 * that back, so the two calls must be paired.
 */
#include "zem_editor_diagram/diagram_view.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_gamesys/bridge.hpp"

namespace zem_editor {

namespace {

const zem_resource::Resources* project_files(const EditorState& state) {
  return state.project ? &state.project->resources : nullptr;
}

}  // namespace

// Opening the path already shown changes nothing, which keeps its undo history and selection.
// Another path resets the whole view first.
void open_diagram_file(DiagramView& view, EditorState& state, std::string_view path) {
  if (view.path && *view.path == path) return;
  view = DiagramView{};
  view.path = std::string(path);
  const zem_resource::Resources* files = project_files(state);
  if (!files) return;
  // A file that is not there yet is a new, empty document; the first edit
  // creates it.
  if (!files->exists(path)) return;
  auto text = files->read_text(path);
  if (!text) {
    // Not readable as text: shown with its error and never saved over.
    view.error = fmt::format("{} can't be read: {}", path, text.error().to_string());
    // The graph is still empty here, so a save would replace the file's contents with an empty
    // diagram. The flag stops both saving and history steps.
    view.read_only = true;
    return;
  }
  auto graph = zem_diagram::read_diagram_json(*text);
  if (!graph) {
    view.error = fmt::format("{} can't be read: {}", path, graph.error().to_string());
    view.read_only = true;
    return;
  }
  view.graph = std::move(*graph);
}

// Close the previous document first: this function sets diagram_visible to true, so a second open
// without a close would remember true instead of the earlier visibility.
void open_diagram_document(DiagramState& diagram, EditorState& state, std::string_view path) {
  diagram.saved_diagram_view = state.diagram_visible;
  open_diagram_file(diagram.diagram, state, path);
  // The pins are set after opening because loading a different file resets the view they live in.
  diagram.diagram.pinned_path = std::string(path);
  diagram.diagram.pinned_selection = state.selection;
  state.diagram_visible = true;
}

// Clearing the remembered value marks the document as closed, so repeated calls do nothing.
void close_diagram_document(DiagramState& diagram, EditorState& state) {
  if (!diagram.saved_diagram_view) return;
  state.diagram_visible = *diagram.saved_diagram_view;
  diagram.saved_diagram_view.reset();
}

void save_open_diagram(DiagramView& view, EditorState& state) {
  const zem_resource::Resources* files = project_files(state);
  if (!view.path || !files || view.read_only) return;
  if (auto written = files->write(*view.path, zem_diagram::write_diagram_json(view.graph)); !written)
    view.error = fmt::format("Couldn't save {}: {}", *view.path, written.error().to_string());
}

// Stores the graph as it was before an edit and drops the oldest snapshots beyond the limit. A new
// edit clears redo, since those snapshots belong to a course of changes that no longer follows
// from the graph.
void push_diagram_undo(DiagramView& view, zem_diagram::Graph snapshot) {
  view.undo.push_back(std::move(snapshot));
  if (view.undo.size() > kDiagramUndoLimit)
    view.undo.erase(view.undo.begin(), view.undo.begin() + (view.undo.size() - kDiagramUndoLimit));
  view.redo.clear();
}

namespace {

// Moves the last snapshot of `from` into the graph and the graph onto `to`.
void step_history(DiagramView& view, EditorState& state, std::vector<zem_diagram::Graph>& from,
                  std::vector<zem_diagram::Graph>& to) {
  if (view.read_only || from.empty()) return;
  zem_diagram::Graph restored = std::move(from.back());
  from.pop_back();
  // The current graph goes to the opposite stack before it is replaced, which is what lets the
  // step be reversed.
  to.push_back(std::move(view.graph));
  if (to.size() > kDiagramUndoLimit) to.erase(to.begin());
  view.graph = std::move(restored);
  save_open_diagram(view, state);
}

}  // namespace

void undo_diagram(DiagramView& view, EditorState& state) { step_history(view, state, view.undo, view.redo); }

void redo_diagram(DiagramView& view, EditorState& state) { step_history(view, state, view.redo, view.undo); }

// A selected link takes precedence: only it is removed, and the selected nodes stay. Otherwise the
// selected nodes go together with each link that touches them, so no link is left pointing at a
// removed node.
void delete_diagram_nodes(DiagramView& view, EditorState& state) {
  std::optional<zem_diagram::Link> link = std::exchange(view.selected_link, std::nullopt);
  if (link) {
    commit_diagram_edit(view, state, [&](zem_diagram::Graph& g) { std::erase(g.links, *link); });
    return;
  }
  const std::set<std::uint32_t> selected = std::exchange(view.selection, {});
  commit_diagram_edit(view, state, [&](zem_diagram::Graph& g) {
    for (std::uint32_t id : selected) {
      std::erase_if(g.nodes, [&](const zem_diagram::Node& n) { return n.id == id; });
      std::erase_if(g.links, [&](const zem_diagram::Link& l) { return l.from.node == id || l.to.node == id; });
    }
  });
}

void duplicate_diagram_nodes(DiagramView& view, EditorState& state) {
  std::set<std::uint32_t> copies;
  commit_diagram_edit(view, state, [&](zem_diagram::Graph& g) {
    // Iterating over a copy matters because the loop below appends to g.links, which could
    // invalidate its iterators.
    const std::vector<zem_diagram::Link> links = g.links;
    std::map<std::uint32_t, std::uint32_t> copied;
    for (std::uint32_t id : view.selection) {
      const zem_diagram::Node* source = zem_diagram::find_node(g, id);
      if (!source) continue;
      auto new_id = zem_diagram::new_node_id(g);
      if (!new_id) break;  // the id space is used up: nothing more can be added
      // Copied before push_back, which may reallocate g.nodes and leave source dangling.
      zem_diagram::Node copy = *source;
      copy.id = *new_id;
      copy.pos += glm::vec2(30.0f, 30.0f);
      g.nodes.push_back(std::move(copy));
      copied.emplace(id, *new_id);
    }
    for (const zem_diagram::Link& link : links) {
      auto from = copied.find(link.from.node);
      auto to = copied.find(link.to.node);
      // Only links with both ends copied are repeated. With 1 -> 2 -> 3 and nodes 1 and 2 copied
      // as 7 and 8, 7 -> 8 is added and 2 -> 3 gets no counterpart.
      if (from == copied.end() || to == copied.end()) continue;
      g.links.push_back({{from->second, link.from.pin}, {to->second, link.to.pin}});
    }
    for (const auto& [source, copy] : copied) copies.insert(copy);
  });
  view.selection = std::move(copies);
}

std::string diagram_file_stem(std::string_view name) {
  std::string stem = lowercase_slug(name);
  // Covers an empty slug as well as one made only of underscores, so the file name is never blank.
  if (stem.find_first_not_of('_') == std::string::npos) return "logic";
  return stem;
}

std::optional<std::string> create_object_diagram(EditorState& state, zem_ecs::Entity object) {
  const zem_resource::Resources* files = project_files(state);
  if (!files) return std::nullopt;
  const std::string stem = diagram_file_stem(object_display_name(state.app->world, object));
  std::string path = fmt::format("diagrams/{}.zdiagram", stem);
  // Picks the first free name: door.zdiagram, then door_2.zdiagram, then door_3.zdiagram.
  for (std::uint64_t n = 2; files->exists(path); ++n) path = fmt::format("diagrams/{}_{}.zdiagram", stem, n);

  zem_diagram::Graph graph;
  graph.version = 0;
  graph.next_id = 1;
  zem_diagram::Node start;
  start.id = 1;
  start.kind = zem_diagram::kinds::OnStart{};
  graph.nodes.push_back(std::move(start));
  // The file is written before the component is attached, so a failed write leaves the object
  // unchanged.
  if (auto written = files->write(path, zem_diagram::write_diagram_json(graph)); !written) {
    report_error(state, std::move(written.error()).context(fmt::format("creating {}", path)));
    return std::nullopt;
  }
  if (state.app->world.is_alive(object)) state.app->world.insert(object, zem_gamesys::bridge::Diagram{path});
  refresh_file_list(state, true);
  return path;
}

}  // namespace zem_editor
