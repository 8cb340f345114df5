// The Scene View drawn headlessly at 1280 × 720 over a project opened from
// the 3D Starter, with scripted input, plain drawing (no feathered edges,
// so the draw lists read back as shapes) and the helpers the scene-view
// tool tests share.
#pragma once

#include <algorithm>
#include <optional>
#include <string_view>

#include <imgui.h>
#include <glm/vec3.hpp>

#include "draw_primitives.hpp"
#include "panel_fixture.hpp"
#include "scripted_input.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_scene_view/scene_view.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor::testing {

inline const ImVec2 kToolScreen{1280.0f, 720.0f};

class SceneToolsTest : public PanelFixture {
protected:
  SceneToolsTest() {
    install_fonts(gui);
    plain_drawing(gui);
  }
  void frame(float delta = 1.0f / 60.0f) {
    zem_gui::run_frame(
        gui, kToolScreen, [&] { scene_game_view(context()); }, delta);
  }
  // A long frame: hover and double-click memories of earlier input lapse.
  void settle() { frame(1.0f); }
  std::optional<ImRect> mark(std::string_view name) const {
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    if (it == gui.marks().end()) return std::nullopt;
    return it->second;
  }
  zem_render::draw::RenderView camera() const {
    return editor_view_projection(view_record.camera.camera,
                                  view_record.view_rect.GetWidth() / std::max(view_record.view_rect.GetHeight(), 1.0f));
  }
  ImVec2 screen_of(const glm::vec3& p) const {
    return *project_to_screen(zem_render::draw::camera_view_proj(camera()), view_record.view_rect, p);
  }
  // The Starter's cube: its one model.
  zem_ecs::Entity cube() const {
    for (zem_ecs::Entity e : state_.app->world.alive_entities())
      if (state_.app->world.has<zem_gamesys::Model>(e)) return e;
    ADD_FAILURE() << "no cube in the fixture";
    return {};
  }
  glm::vec3 position(zem_ecs::Entity e) const {
    return glm::vec3(state_.app->world.get<zem_scene::GlobalTransform>(e)->matrix[3]);
  }

  ScriptedInput input{gui, [this] { frame(); }};
};

}  // namespace zem_editor::testing
