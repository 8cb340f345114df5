// The start feature's rows: its record, the start page over the window
// while no project is open, and the Project menu's entries that create,
// open and reopen projects.
#include "zem_editor_start/feature.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_base/text.hpp"
#include "zem_editor_kit/app_requests.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_start/start_page.hpp"
#include "zem_editor_start/start_state.hpp"

namespace zem_editor {

namespace {

constexpr StateSpec kStartStates[] = {
    {StartState::kTypeName, [](FeatureStates& s) { s.install(StartState{}); }},
};

// The page covers the panels but stays under the notices and the popups.
constexpr FrameHook kStartFrameHooks[] = {
    {FramePhase::OverPanels,
     [](EditorContext& ctx) {
       if (!ctx.doc().project) start_page(ctx, ctx.doc().project_open_error);
       return false;
     }},
};

// Up to six recent projects under a separator.
void recent_project_entries(EditorContext& ctx) {
  const StartState& start = ctx.state<StartState>();
  if (start.recent_projects.empty()) return;
  ImGui::Separator();
  const std::size_t shown = std::min<std::size_t>(start.recent_projects.size(), 6);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::filesystem::path folder = start.recent_projects[i];
    const std::string text = fmt::format("{}##recent_{}", path_display_string(folder), i);
    const bool chosen = ImGui::MenuItem(text.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", zem::text::lossy_utf8(folder.native()).c_str());
    mark_last_item(fmt::format("menu_recent_{}", i));
    if (chosen) ctx.state<AppRequests>().emplace_back(SwitchProject{folder});
  }
}

constexpr MenuEntry kStartEntries[] = {
    {.path = "Project/New project\xE2\x80\xA6",
     .mark = "new_project_menu",
     .order = 10,
     .run = open_new_project_wizard},
    {.path = "Project/Open project\xE2\x80\xA6",
     .mark = "menu_open_project",
     .order = 20,
     .run = [](EditorContext& ctx) { ctx.state<AppRequests>().emplace_back(OpenProjectDialog{}); }},
};
// The application keeps the list the start page and the Project menu offer.
constexpr ProjectHooks kStartHooks{
    .recent_projects = [](EditorContext& ctx) { return &ctx.state<StartState>().recent_projects; },
};

constexpr MenuSource kStartSources[] = {{"Project", 90, recent_project_entries}};

void install_start(FeatureRegistry& registry) {
  registry.add(kStartStates);
  registry.add(kStartFrameHooks);
  registry.add(kStartEntries);
  registry.add(kStartSources);
  registry.add(kStartHooks);
}

}  // namespace

EditorFeature start_feature() { return {"start", {}, install_start}; }

}  // namespace zem_editor
