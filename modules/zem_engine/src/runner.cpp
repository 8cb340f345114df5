#include "zem_engine/runner.hpp"

#include <algorithm>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "zem_audio/audio.hpp"
#include "zem_collider/collider_world.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"
#include "zem_engine/engine.hpp"
#include "zem_gamedata/gamedata.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_gamesys/scenes/requests.hpp"
#include "zem_path/follow.hpp"
#include "zem_script/systems.hpp"

namespace zem_engine::runner {

WindowSettings window_settings(const zem_resource::ProjectConfig& config) {
  return WindowSettings{config.project.title, config.display.width, config.display.height, config.display.vsync,
                        config.display.fullscreen};
}

zem::Result<std::unique_ptr<zem_core::App>> build_game_world(const zem_resource::Project& project) {
  auto app = std::make_unique<zem_core::App>();
  app->world.insert_resource(zem_core::Time{});
  app->world.insert_resource(zem_core::Console{});
  try {
    install_engine(*app, project.resources, project.config);
  } catch (const zem::Panic& fault) {
    return zem::fail("{}", fault.what());
  }
  app->world.insert_resource(project.resources);

  const std::string& main_scene = project.config.project.main_scene;
  auto text = project.resources.read_text(main_scene);
  if (!text) return zem::fail(std::move(text.error()).context(fmt::format("loading main scene `{}`", main_scene)));
  auto scene = zem_gamesys::scene_file::parse_scene_file(*text);
  if (!scene) return zem::fail(std::move(scene.error()).context(fmt::format("in {}", main_scene)));
  auto spawned = zem_gamesys::scene_file::spawn_scene(app->world, *scene);
  if (!spawned) return zem::fail(std::move(spawned.error()).context(fmt::format("in {}", main_scene)));
  set_loaded_scene(*app, main_scene, std::move(*spawned));
  return app;
}

void set_loaded_scene(zem_core::App& app, std::string_view main_scene, std::vector<zem_ecs::Entity> entities) {
  using zem_gamesys::scenes::LoadedScenes;
  if (!app.world.try_resource<LoadedScenes>()) app.world.insert_resource(LoadedScenes{});
  auto loaded = app.world.resource_mut<LoadedScenes>();
  loaded->scenes.clear();
  loaded->scenes.push_back({zem_gamesys::scene_file::normalize_scene_path(main_scene), std::move(entities)});
}

void stop_game_activity(zem_ecs::World& world) {
  zem_script::finalize_scripts(world);
  zem_collider::reset_physics(world);
  zem_path::reset_path_states(world);
  zem_audio::stop_game_sounds(world);
}

zem_render::draw::RenderView default_view(float aspect) {
  constexpr float kFocal = 2.1445067f;  // 1 / tan(25 degrees)
  const glm::vec3 eye{0.0f, 2.0f, 8.0f};
  aspect = std::max(aspect, 0.001f);
  zem_render::draw::RenderView view;
  view.view = glm::lookAtRH(eye, glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  view.projection = glm::mat4(0.0f);
  view.projection[0][0] = kFocal / aspect;
  view.projection[1][1] = -kFocal;
  view.projection[2][2] = -1.0001f;
  view.projection[2][3] = -1.0f;
  view.projection[3][2] = -0.050005f;
  view.clear_color = glm::vec4(0.063f, 0.063f, 0.09f, 1.0f);
  view.camera_position = eye;
  return view;
}

zem_render::draw::RenderView game_view(const zem_ecs::World& world, float aspect) {
  aspect = std::max(aspect, 0.001f);
  zem_render::draw::RenderView view;
  if (auto camera = zem_render::draw::active_camera_view(world, aspect)) {
    view = std::move(*camera);
  } else {
    view = default_view(aspect);
  }
  if (auto time = world.try_resource<zem_core::Time>()) view.time = static_cast<float>(time->elapsed);
  return view;
}

}  // namespace zem_engine::runner
