#include "runner_render.hpp"

#include <algorithm>
#include <utility>

#include "zem_xui/runtime.hpp"

namespace zem_engine::runner::detail {

using zem_render::vulkan::OverlayDrawData;

std::optional<OverlayDrawData> interface_overlay(const zem_ecs::World& world) {
  auto overlay = world.try_resource<zem_xui::runtime::InterfaceOverlay>();
  if (!overlay || overlay->meshes.empty()) return std::nullopt;
  OverlayDrawData data;
  data.screen = overlay->size;
  data.pixels_per_point = overlay->scale;
  if (overlay->atlas) {
    data.atlas.pixels = overlay->atlas->pixels;
    data.atlas.width = static_cast<std::uint32_t>(overlay->atlas->width);
    data.atlas.height = static_cast<std::uint32_t>(overlay->atlas->height);
    data.atlas.version = overlay->atlas->version;
  }
  data.items.reserve(overlay->meshes.size());
  for (const auto& mesh : overlay->meshes) {
    zem_render::vulkan::OverlayItem item;
    item.vertices.reserve(mesh.vertices.size());
    for (const auto& v : mesh.vertices) item.vertices.push_back({{v.x, v.y}, {v.u, v.v}, {v.r, v.g, v.b, v.a}});
    item.indices = mesh.indices;
    item.image = mesh.texture;
    item.clip = {mesh.clip.min_x, mesh.clip.min_y, mesh.clip.max_x, mesh.clip.max_y};
    data.items.push_back(std::move(item));
  }
  return data;
}

void insert_ui_screen(zem_ecs::World& world, float physical_width, float physical_height, float scale) {
  scale = std::max(scale, 0.1f);
  zem_xui::runtime::UiScreen screen;
  screen.size = {physical_width / scale, physical_height / scale};
  screen.origin = {0.0f, 0.0f};
  screen.scale = scale;
  screen.inverse_scale = 1.0f / scale;
  world.insert_resource(screen);
}

zem::Result<void> record_game_frame(zem_render::vulkan::Renderer& renderer, VkCommandBuffer cmd,
                                    const zem_render::vulkan::ViewTarget& target,
                                    const zem_render::draw::RenderView& view, const zem_ecs::World& world,
                                    const OverlayDrawData* overlay, std::uint64_t frame_id) {
  if (auto scene = renderer.record_view(cmd, frame_id, target, view, world); !scene) return scene;
  if (!overlay) return {};
  return renderer.record_overlay(cmd, frame_id, target, *overlay);
}

}  // namespace zem_engine::runner::detail
