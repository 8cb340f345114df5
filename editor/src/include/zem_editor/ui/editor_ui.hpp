// The interface's own state between frames, beside the document state:
// which panels and views show, which dialogs are open and what they hold,
// the panels' scratch, the actions the frame hands to the editor
// application, and the values the application writes for the interface to
// show. One exists per editor process, changed in place on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_ecs/entity.hpp"
#include "zem_editor_kit/app_requests.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/search_record.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_json/value.hpp"

namespace zem_editor {

struct EditorUi {
  // Its key as a state of the editor's context.
  static constexpr std::string_view kTypeName = "zem_editor::EditorUi";

  // ---- Scratch shared by several panels ----
  std::optional<zem_ecs::Entity> last_selection;

  // ---- Written by the editor application ----
  AppRequests actions;  // taken and carried out after each frame

  // The registry the program built from its list of features, which the
  // main window's contexts are made over; it outlives the record.
  const FeatureRegistry* registry = nullptr;

  // The records of the features that keep their own, one of each, made
  // from that registry.
  FeatureStates feature_states;
};

// The state at start-up over the program's registry: every other field at
// its default.
EditorUi editor_ui_new(const FeatureRegistry& registry);

// Lends the record, and the records it holds for the others (the
// application's requests, the features' own records), to the context.
inline void lend_ui(EditorContext& ctx, EditorUi& ui) {
  ctx.lend_state(ui);
  ctx.lend_state(ui.actions);
  ctx.lend_states(ui.feature_states);
}

// Installs the record in the context, with the records it holds.
inline EditorUi& install_ui(EditorContext& ctx, EditorUi ui) {
  EditorUi& held = ctx.install_state(std::move(ui));
  ctx.lend_state(held.actions);
  ctx.lend_states(held.feature_states);
  return held;
}

// Clears the central view's per-frame fields once it is hidden, so that a
// running game stops receiving the keyboard and no camera preview is asked.
void reset_hidden_view(ViewRecord& view);

// The central view area (the Game View, where the documents show): whether
// the view record's flag shows it, and showing it.
bool central_view_flag(const FeatureRegistry& registry, const ViewRecord& view);
void show_central_view(const FeatureRegistry& registry, ViewRecord& view);

// A copy of the text that lives until the process ends; equal texts share
// one copy. Safe from any thread.
std::string_view intern_label(std::string text);

// The font family list `name`, then the primary families, then the
// secondary ones, with runs of equal neighbours kept once.
std::vector<std::string> add_font(const std::vector<std::string>& primary, const std::vector<std::string>& secondary,
                                  std::string_view name);

}  // namespace zem_editor
