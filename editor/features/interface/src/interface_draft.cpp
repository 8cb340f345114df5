/*
 * Holds an open interface file as editable text and a parsed element tree, keeping the two in
 * step. Text edits run forward through a parse into the tree, while edits to the tree run back
 * through write_back into the text. The text is what gets saved, compared for unsaved changes and
 * stored in the undo history. When a parse fails, the error is recorded and the last good tree
 * stays in place.
 */
#include "zem_editor_interface/interface_draft.hpp"

#include <utility>

#include <fmt/format.h>

#include "zem_editor_interface/interface_canvas.hpp"
#include "zem_editor_model/documents.hpp"

namespace zem_editor {

namespace {

// The document the text gives, or the message (with its causes) of why the
// text is no interface.
zem::Result<zem_xui::Element> parse_draft_text(std::string_view text) {
  // load_interface serves only as a check here: its result is dropped, and the tree comes from
  // parse_interface.
  if (auto checked = zem_xui::load_interface(text); !checked) return zem::fail(std::move(checked));
  auto parsed = zem_xui::parse_interface(text);
  // load_interface parsed the same text; a failure here would be the
  // parser's own fault.
  if (!parsed) return zem::fail("{}", parsed.error().display());
  return std::move(*parsed);
}

}  // namespace

bool interface_draft_dirty(const InterfaceDraft& draft) { return draft.source != draft.saved_source; }

// Text that does not parse still opens, with error set and document empty, so it can be repaired
// in the source view. Only a missing project or a failed read makes the load fail.
zem::Result<InterfaceDraft> load_interface_draft(const EditorState& state, std::string path) {
  if (!state.project) return zem::fail("open a project first");
  auto text = state.project->resources.read_text(path);
  if (!text) return zem::fail(std::move(text));
  InterfaceDraft draft;
  if (auto parsed = parse_draft_text(*text)) {
    draft.document = std::move(*parsed);
  } else {
    draft.error = parsed.error().to_string();
  }
  draft.path = std::move(path);
  draft.saved_source = *text;
  draft.source = std::move(*text);
  return draft;
}

void reparse_interface_draft(InterfaceDraft& draft) {
  draft.preview_classes.clear();
  if (auto parsed = parse_draft_text(draft.source)) {
    draft.document = std::move(*parsed);
    draft.error.reset();
  } else {
    draft.error = parsed.error().to_string();
  }
}

// Call this after draft.source holds the new text: previous is compared with it, and an unchanged
// text adds no step. A new step also empties the redo stack.
void record_undo(InterfaceDraft& draft, std::string previous) {
  if (previous == draft.source) return;
  // Drops the oldest steps to leave room for one more. With the stack exactly at the limit, size -
  // limit + 1 is 1, so one goes and the push returns it to the limit.
  if (draft.undo_stack.size() >= kInterfaceUndoLimit)
    draft.undo_stack.erase(
        draft.undo_stack.begin(),
        draft.undo_stack.begin() + static_cast<std::ptrdiff_t>(draft.undo_stack.size() - kInterfaceUndoLimit + 1));
  draft.undo_stack.push_back(std::move(previous));
  draft.redo_stack.clear();
}

void write_back(InterfaceDraft& draft) {
  if (!draft.document) return;
  std::string text;
  zem_xui::write_element(*draft.document, 0, text);
  std::string previous = std::exchange(draft.source, std::move(text));
  record_undo(draft, std::move(previous));
}

// Bypasses record_undo, which would clear the redo stack. With undo [A, B] and source C, an undo
// leaves undo [A], source B and redo [C].
void interface_undo_redo(InterfaceDraft& draft, bool redo) {
  std::vector<std::string>& from = redo ? draft.redo_stack : draft.undo_stack;
  std::vector<std::string>& to = redo ? draft.undo_stack : draft.redo_stack;
  if (from.empty()) return;
  std::string text = std::move(from.back());
  from.pop_back();
  to.push_back(std::exchange(draft.source, std::move(text)));
  draft.selected.reset();
  reparse_interface_draft(draft);
}

void remove_selected_interface_element(InterfaceDraft& draft) {
  // While error is set, the tree is older than the text, and writing it back would overwrite what
  // was typed.
  if (draft.error || draft.live_preview || !draft.selected || !draft.document) return;
  const std::string_view selected = *draft.selected;
  // For "root.0.2" the parent is "root.0". A path without a dot is the root, which cannot be
  // removed.
  const std::size_t dot = selected.rfind('.');
  if (dot == std::string_view::npos) return;
  // The child's path resolves only when its last part is a position within
  // the parent's children.
  zem_xui::Element* parent = find_element_by_path(*draft.document, selected.substr(0, dot));
  const zem_xui::Element* child = find_element_by_path(*draft.document, selected);
  if (!parent || !child) return;
  parent->children.erase(parent->children.begin() + (child - parent->children.data()));
  draft.selected.reset();
  write_back(draft);
}

void revert_interface_draft(InterfaceDraft& draft) {
  std::string replaced = std::exchange(draft.source, draft.saved_source);
  record_undo(draft, std::move(replaced));
  draft.selected.reset();
  reparse_interface_draft(draft);
}

zem::Result<void> save_interface_draft(InterfaceDraft& draft, EditorState& state) {
  if (!state.project) return zem::fail("open a project first");
  auto parsed = parse_draft_text(draft.source);
  if (!parsed) return zem::fail(std::move(parsed));
  const zem_resource::Resources& files = state.project->resources;
  auto on_disk = files.read_text(draft.path);
  if (!on_disk) return zem::fail(std::move(on_disk));
  // A file that already equals the draft's text is accepted too, since writing it loses nothing.
  if (*on_disk != draft.saved_source && *on_disk != draft.source)
    return zem::fail("{} changed on disk. Copy your edits before reopening it.", draft.path);
  if (auto written = files.write(draft.path, draft.source); !written) return zem::fail(std::move(written));
  // The draft counts as saved only once the write has succeeded; a failure before this leaves it
  // dirty with its edits intact.
  draft.document = std::move(*parsed);
  draft.error.reset();
  draft.saved_source = draft.source;
  set_status(state, fmt::format("Saved {}", draft.path));
  refresh_file_list(state, true);
  return {};
}

}  // namespace zem_editor
