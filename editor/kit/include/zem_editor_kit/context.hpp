// All a feature may touch: the document, its World, the account, the GUI of
// the window being drawn, the features' own state records (keyed by type as
// World resources are), the registry's rows, and the shell's services (status
// line, panels, documents, popups, actions for the application, the fan-out
// of file changes). Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_base/type_name.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_ecs {
class World;
}
namespace zem_gui {
class Context;
}

namespace zem_editor {

class EditorApp;

// An action only the application object can carry out (it opens windows or
// dialogs, switches projects); run after the frame that asked for it.
using AppAction = std::function<void(EditorApp&)>;

class EditorContext {
public:
  // Both must outlive the context.
  EditorContext(const FeatureRegistry& registry, EditorState& doc);
  // One whose document is named later (a panic until then).
  explicit EditorContext(const FeatureRegistry& registry);
  EditorContext(const EditorContext&) = delete;
  EditorContext& operator=(const EditorContext&) = delete;

  const FeatureRegistry& registry() const { return *registry_; }
  EditorState& doc() { return *checked_doc(); }
  const EditorState& doc() const { return *checked_doc(); }
  // Names the document the context works on from now on.
  void set_doc(EditorState& doc) { doc_ = &doc; }
  // The sign-in session with the user's account, which the document holds
  // for every feature that calls the account service.
  Account& account() { return doc().account; }
  // The document's World: the scene being edited.
  zem_ecs::World& world();
  const zem_ecs::World& world() const;

  // The GUI of the window being drawn, which the shell names before it
  // draws a window; a panic when it named none.
  zem_gui::Context& gui() const;
  void set_gui(zem_gui::Context* gui) { gui_ = gui; }

  // ---- The view record and the figures ----
  // The context keeps its own of each; a caller that keeps them across
  // contexts lends its own (lend_state).
  ViewRecord& view() { return state<ViewRecord>(); }
  const ViewRecord& view() const { return state<ViewRecord>(); }
  Figures& figures() { return state<Figures>(); }
  const Figures& figures() const { return state<Figures>(); }

  // ---- The features' own records ----
  // The record of type S, installed by its feature; a panic naming the type
  // when none was installed (a feature's missing requirement).
  template <zem::NamedType S>
  S& state() {
    return *static_cast<S*>(find_state(zem::type_name<S>()));
  }
  template <zem::NamedType S>
  const S& state() const {
    return *static_cast<const S*>(find_state(zem::type_name<S>()));
  }
  template <zem::NamedType S>
  bool has_state() const {
    return states_.contains(zem::type_name<S>());
  }
  // Installs the record, replacing one of the same type.
  template <zem::NamedType S>
  S& install_state(S value) {
    S* held = new S(std::move(value));
    states_.insert_or_assign(zem::type_name<S>(), Held(held, [](void* p) { delete static_cast<S*>(p); }));
    return *held;
  }
  // Uses a record someone else keeps (which must outlive the context)
  // instead of one of the context's own.
  template <zem::NamedType S>
  S& lend_state(S& record) {
    states_.insert_or_assign(zem::type_name<S>(), Held(&record, [](void*) {}));
    return record;
  }
  // Uses every record of the store (which must outlive the context).
  void lend_states(const FeatureStates& store) {
    store.for_each(
        [&](std::string_view type, void* record) { states_.insert_or_assign(type, Held(record, [](void*) {})); });
  }

  // ---- Status ----
  void set_status(std::string_view text);
  void report_error(zem::Error error);

  // ---- Panels, documents, popups ----
  // Whether the panel shows now: available, its flag set, and its slot
  // open when the slot opens as a whole.
  bool shown(const PanelSpec& panel);
  // The panel's shown flag: its row's own when it names one, else the view
  // record's.
  bool& shown_flag(const PanelSpec& panel);
  // The panels of the View menu shown now, as the last-view guard counts
  // them.
  int shown_views();
  // Shows or hides the panel. Hiding the last view shown is refused with
  // "Keep at least one view open." in the status line; a panel of a closed
  // slot opens the slot with it in front; an unavailable panel does
  // nothing.
  void toggle(const PanelSpec& panel);
  // The document in the centre: the first open one in registry order; null
  // for the 3D view.
  const DocumentSpec* front() const;
  // The document the main window's keys go to: the first whose
  // `has_focus` holds or, having none, that is open; null for the 3D view.
  const DocumentSpec* keyed_document() const;
  // Leaves the document in front (unless it refuses) and opens this one;
  // false when it could not open (no opener, or the front one stayed).
  bool open(const DocumentSpec& document);
  // Leaves the document; false when it refused. The documents of project
  // files show one file between them (a diagram file shows in the Diagram
  // View over the Preview), so leaving one of them leaves the others too.
  bool close(const DocumentSpec& document);
  // Opens a project file: every document of project files is asked in
  // registry order, and each shows it or lets go of its own; false when
  // none took it.
  bool open_path(std::string_view path);
  bool is_open(const PopupSpec& popup) const;
  // Opens a popup that needs nothing to open; false for one that needs
  // its feature's own opener.
  bool open(const PopupSpec& popup);
  void close(const PopupSpec& popup);
  // The open popups in registry order.
  std::vector<const PopupSpec*> open_popups() const;

  // ---- The application ----
  void push_action(AppAction action) { actions_.push_back(std::move(action)); }
  std::vector<AppAction> take_actions() { return std::exchange(actions_, {}); }

  // ---- File changes, told to every feature ----
  void file_renamed(std::string_view from, std::string_view to);
  void file_deleted(std::string_view path);

private:
  using Held = std::unique_ptr<void, void (*)(void*)>;
  void* find_state(std::string_view type) const;
  EditorState* checked_doc() const;

  const FeatureRegistry* registry_;
  EditorState* doc_ = nullptr;
  zem_gui::Context* gui_ = nullptr;
  std::map<std::string_view, Held, std::less<>> states_;
  std::vector<AppAction> actions_;
};

}  // namespace zem_editor
