// The central view of the main window: the Scene View (the scene through the
// editor camera, with selection, placement, camera drags and file drops)
// and the Game View (the scene through the game's camera), the selected
// camera's preview, and the small widgets drawn over or beside it. Drawn once
// per frame on the main thread; everything it keeps between frames lives in
// the editor state and the feature's record. The tools of the features (and
// its own) are the registry's scene tool rows, asked in priority order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/scene_pointer.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_render/view.hpp"

namespace zem_editor {

// Draws the view into all of the space left in the current window, with its
// pointer and keyboard handling; its rectangle and pixel size go to the
// context's view record.
void scene_game_view(EditorContext& ctx);

// A button over the view: the caption dark on a bright backdrop, light
// otherwise, corner radius 9.
zem_gui::Response overlay_button(std::string_view text);

// The "🎬 Cinematic" button of the view tab strip ("🎬 {name}" in the accent
// colour while a cinematic is open); `entries` draws the menu's entries
// while it is open. A submenu inside another menu.
void cinematic_menu_button(std::optional<std::string_view> open_cinematic, const std::function<void()>& entries);

// The scene image's size in pixels for a view rectangle: each extent times
// the pixels per point, rounded half away from zero, at least 1, saturated.
std::array<std::uint32_t, 2> view_pixel_size(const ImRect& rect, float pixels_per_point);

// The banner over the view's top-left corner.
std::string_view view_banner(bool playing, bool game_camera, bool two_d);

// The selected camera's preview panel: its width and its image's height.
struct CameraPreviewSize {
  float width = 0.0f;
  float height = 0.0f;
  friend bool operator==(const CameraPreviewSize&, const CameraPreviewSize&) = default;
};
CameraPreviewSize camera_preview_size(float view_width);

// The Scene View's context menu: fourteen "Add {}" entries; a click arms
// that kind in `placement`.
struct SceneViewState;
void add_object_menu(SceneViewState& scene);

// The view's own tools: the placement of the armed kind, the move gizmo and
// the Canvas tool.
std::span<const SceneToolSpec> scene_view_tools();

// The world distance along the ray to a rig volume placed by `world_from_volume`,
// found by sphere tracing its shape; none when the trace misses.
std::optional<float> trace_rig_volume(const zem_gamesys::rig::RigShape& shape, const glm::mat4& world_from_volume,
                                      const zem_render::draw::Ray& ray);

// The nearest of the listed entities whose RigVolume the ray hits; the
// earlier one on equal distances.
std::optional<zem_ecs::Entity> pick_rig_volume(const zem_ecs::World& world, std::span<const zem_ecs::Entity> volumes,
                                               const zem_render::draw::Ray& ray);

}  // namespace zem_editor
