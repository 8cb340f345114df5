/*
 * Gives panels one object through which they reach the document, the GUI and states kept by type,
 * and settles which views, documents and popups are open. What exists comes from the feature
 * registry, which is held by pointer and must outlive the context; the callbacks in its specs do
 * the actual work. The document and the GUI must be named before they are used, since reaching for
 * either earlier panics, as does asking for a state that was not installed.
 */
#include "zem_editor_kit/context.hpp"

#include <string>

#include "zem_core/app.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

EditorContext::EditorContext(const FeatureRegistry& registry, EditorState& doc) : EditorContext(registry) {
  doc_ = &doc;
}
EditorContext::EditorContext(const FeatureRegistry& registry) : registry_(&registry) {
  install_state(ViewRecord{});
  install_state(Figures{});
}

EditorState* EditorContext::checked_doc() const {
  if (!doc_) zem::panic("the editor context has no document: the shell names it before using the context");
  return doc_;
}

zem_ecs::World& EditorContext::world() { return doc().app->world; }
const zem_ecs::World& EditorContext::world() const { return doc().app->world; }

zem_gui::Context& EditorContext::gui() const {
  if (!gui_) zem::panic("the editor context has no GUI: the shell names the window's GUI before drawing it");
  return *gui_;
}

void* EditorContext::find_state(std::string_view type) const {
  const auto it = states_.find(type);
  if (it == states_.end())
    zem::panic("the editor state {} was never installed (its feature is missing or not required)", type);
  return it->second.get();
}

void EditorContext::set_status(std::string_view text) { set_status_text(doc(), text); }
void EditorContext::report_error(zem::Error error) { zem_editor::report_error(doc(), std::move(error)); }

bool EditorContext::shown(const PanelSpec& panel) {
  if (panel.available && !panel.available(*this)) return false;
  // A panel whose slot is not in the registry depends on its flag alone; otherwise the slot has to
  // be open as well.
  const SlotSpec* slot = registry_->find_slot(panel.slot);
  return shown_flag(panel) && (!slot || slot->open(*this));
}

// Returned by reference because toggle writes through it. A panel without a `visible` callback
// uses the flag kept in the view.
bool& EditorContext::shown_flag(const PanelSpec& panel) {
  return panel.visible ? panel.visible(*this) : panel_shown(view(), panel);
}

int EditorContext::shown_views() {
  int count = 0;
  for (const PanelSpec* p : registry_->panels())
    if (!p->title.empty() && shown(*p)) ++count;
  return count;
}

void EditorContext::toggle(const PanelSpec& panel) {
  if (panel.available && !panel.available(*this)) return;
  bool& flag = shown_flag(panel);
  const SlotSpec* slot = registry_->find_slot(panel.slot);
  if (slot && !slot->open(*this)) {
    // A panel of the closed slot is not shown, whatever its flag says.
    const bool was = flag;
    // Here toggling can only show: the flag becomes true even if it was already, and `toggled` is
    // called only when it really changed.
    flag = true;
    slot->bring_forward(*this, panel);
    if (!was && panel.toggled) panel.toggled(*this, true);
    return;
  }
  // The panel itself is in the count, so a count of 1 means it is the last view. Panels without a
  // title are not counted and can be hidden regardless.
  if (flag && !panel.title.empty() && shown_views() < 2) {
    set_status("Keep at least one view open.");
    return;
  }
  flag = !flag;
  if (flag && slot) slot->bring_forward(*this, panel);
  if (panel.toggled) panel.toggled(*this, flag);
}

const DocumentSpec* EditorContext::front() const {
  for (const DocumentSpec* d : registry_->documents())
    if (d->is_open(*this)) return d;
  return nullptr;
}

const DocumentSpec* EditorContext::keyed_document() const {
  // A document without has_focus counts as focused while it is open; among several, the first in
  // the registry wins.
  for (const DocumentSpec* d : registry_->documents())
    if (d->has_focus ? d->has_focus(*this) : d->is_open(*this)) return d;
  return nullptr;
}

bool EditorContext::open(const DocumentSpec& document) {
  if (!document.open) return false;
  // The front document has to close first, and its refusal leaves everything as it is. Opening the
  // one already in front skips this.
  if (const DocumentSpec* current = front(); current && current != &document && !close(*current)) return false;
  document.open(*this);
  return true;
}

bool EditorContext::close(const DocumentSpec& document) {
  if (!document.is_open(*this)) return true;
  if (document.leave && !document.leave(*this)) return false;
  // Only once it is closed, so that two of them leaving each other end.
  if (!document.open_path || document.is_open(*this)) return true;
  // Closing a document that has open_path closes the others that have it too. One refusal does not
  // end the loop: the rest are still closed and the result is false.
  bool left = true;
  for (const DocumentSpec* d : registry_->documents())
    if (d != &document && d->open_path && !close(*d)) left = false;
  return left;
}

bool EditorContext::open_path(std::string_view path) {
  // Every document with open_path is offered the path, even after one has taken it, so several may
  // react to the same file.
  bool taken = false;
  for (const DocumentSpec* d : registry_->documents())
    if (d->open_path && d->open_path(*this, path)) taken = true;
  return taken;
}

bool EditorContext::is_open(const PopupSpec& popup) const { return popup.is_open(*this); }

bool EditorContext::open(const PopupSpec& popup) {
  if (!popup.open) return false;
  popup.open(*this);
  return true;
}

void EditorContext::close(const PopupSpec& popup) {
  if (popup.close) popup.close(*this);
}

std::vector<const PopupSpec*> EditorContext::open_popups() const {
  std::vector<const PopupSpec*> open;
  for (const PopupSpec* p : registry_->popups())
    if (p->is_open(*this)) open.push_back(p);
  return open;
}

// Hooks without this callback are passed over; the others are told one after another, in the
// registry's order, before this returns.
void EditorContext::file_renamed(std::string_view from, std::string_view to) {
  for (const ProjectHooks* hooks : registry_->project_hooks())
    if (hooks->file_renamed) hooks->file_renamed(*this, from, to);
}

void EditorContext::file_deleted(std::string_view path) {
  for (const ProjectHooks* hooks : registry_->project_hooks())
    if (hooks->file_deleted) hooks->file_deleted(*this, path);
}

}  // namespace zem_editor
