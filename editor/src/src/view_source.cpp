#include "zem_editor/view_source.hpp"

#include "zem_core/time.hpp"
#include "zem_input/input.hpp"

namespace zem_editor {

zem_ecs::ChangeStamp world_changes(const zem_ecs::World& world) {
  static constexpr zem_ecs::TypeKey kFrameOwn[] = {zem_ecs::type_key<zem_core::Time>(),
                                                   zem_ecs::type_key<zem_input::Input>()};
  return world.change_stamp(kFrameOwn);
}

ViewSource view_source(const zem_render::draw::RenderView& view, std::uint32_t width, std::uint32_t height,
                       const zem_ecs::World& world, std::uint64_t project_switches, std::uint64_t content,
                       bool interface) {
  double elapsed = 0.0;
  if (auto time = world.try_resource<zem_core::Time>()) elapsed = time->elapsed;
  return ViewSource{view, width, height, project_switches, world_changes(world), elapsed, content, interface};
}

}  // namespace zem_editor
