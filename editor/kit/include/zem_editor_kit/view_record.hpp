// The records every part of the editor reads through the context: the view
// record (which panels show, the Scene View's camera, where the Scene View
// stands in the window, the size and image of its render target, the
// selected camera's preview the Scene View asks for, and whether a running
// game has the keyboard) and the figures the application measures for the
// status bar.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_ecs/entity.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/scene_frame.hpp"
#include "zem_editor_kit/view.hpp"

namespace zem_editor {

// The rectangle that holds nothing: min at +inf, max at -inf.
inline ImRect empty_view_rect() {
  constexpr float inf = std::numeric_limits<float>::infinity();
  return ImRect(inf, inf, -inf, -inf);
}

// The selected camera's preview: the Scene View asks for it while drawing,
// the application renders it and hands back its image; kept here so the
// application reads and fills it without knowing which feature asks.
struct CameraPreview {
  std::optional<zem_ecs::Entity> request;  // the camera wanted this frame
  std::array<std::uint32_t, 2> pixel_size{};
  std::optional<ImTextureID> image;  // written by the application
};

struct ViewRecord {
  // Its key as a state of the editor's context.
  static constexpr std::string_view kTypeName = "zem_editor::ViewRecord";

  // Which panels show, by the mark of each panel's row; a panel not in it
  // yet shows as its row's `shown_by_default` says.
  std::map<std::string, bool, std::less<>> panels;
  EditorView camera;                     // the Scene View's camera
  ImRect view_rect = empty_view_rect();  // the Scene View's rectangle this frame
  std::array<std::uint32_t, 2> view_pixel_size{};
  std::optional<ImTextureID> scene_image;  // written by the application
  bool game_keyboard = false;              // a running game receives the keyboard
  CameraPreview camera_preview;            // the selected camera's preview
  SceneFrame scene;                        // what the Scene View hands its tools this frame
};

// Where the view record keeps whether the panel shows, from its row's
// default the first time it is asked. Rows whose flag lives elsewhere
// (`PanelSpec::visible`) are read through the context instead.
inline bool& panel_shown(ViewRecord& view, const PanelSpec& panel) {
  auto it = view.panels.find(panel.mark);
  if (it == view.panels.end()) it = view.panels.emplace(std::string(panel.mark), panel.shown_by_default).first;
  return it->second;
}
inline bool panel_shown(const ViewRecord& view, const PanelSpec& panel) {
  const auto it = view.panels.find(panel.mark);
  return it == view.panels.end() ? panel.shown_by_default : it->second;
}

// Forgets the central view once it is hidden, so that a running game stops
// receiving the keyboard.
inline void reset_view(ViewRecord& view) {
  view.view_rect = empty_view_rect();
  view.game_keyboard = false;
  view.view_pixel_size = {0, 0};
}

// Stops asking for the selected camera's preview.
inline void stop_camera_preview(ViewRecord& view) {
  view.camera_preview.request.reset();
  view.camera_preview.pixel_size = {0, 0};
}

// The volume-shadow statistics of the main view, as the status bar shows
// them.
struct ShadowStats {
  std::uint64_t lights = 0, casters = 0, volumes = 0, cached = 0, regenerated = 0;
  std::uint64_t triangles = 0, draw_calls = 0, dispatches = 0;
  float gpu_ms = 0.0f;
  std::uint64_t memory_bytes = 0;
  std::uint64_t culled_layer = 0, culled_range = 0, culled_distance = 0, culled_frustum = 0, culled_small = 0;
  std::uint64_t fallback_transparent = 0, fallback_alpha_tested = 0, fallback_budget = 0, fallback_invalid = 0,
                over_light_budget = 0;
};

// What the application measured, written once a frame before the interface
// draws.
struct Figures {
  static constexpr std::string_view kTypeName = "zem_editor::Figures";

  float fps = 0.0f;
  std::optional<ShadowStats> shadow_stats;
  std::string gpu_name;  // the graphics adapter's name
  // The popups draw in windows of their own; otherwise each draws as a
  // floating window inside the main window.
  bool popup_windows = false;
};

}  // namespace zem_editor
