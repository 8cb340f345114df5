// What the image of one 3D view (the Scene View or Game View, the camera
// preview) was drawn from. The frame draws a view's image again only when
// this differs from what the image shows; every other frame redraws the
// GUI over the image it already has.
#pragma once

#include <cstdint>
#include <optional>

#include "zem_ecs/world.hpp"
#include "zem_render/view.hpp"

namespace zem_editor {

struct ViewSource {
  // The view record: camera, selection, overlays, the view's toggles and
  // the theme's backdrop.
  zem_render::draw::RenderView view;
  std::uint32_t width = 0, height = 0;  // the image's size
  // The document's project_switches: each switch brings another World,
  // which may stand where the last one stood and count the same changes.
  std::uint64_t project = 0;
  zem_ecs::ChangeStamp changes;  // world_changes of that project's World
  double elapsed = 0.0;          // Time's elapsed seconds: animations
  std::uint64_t content = 0;     // the renderer's content revision
  bool interface = false;        // the game's interface drawn over it
  friend bool operator==(const ViewSource&, const ViewSource&) = default;
};

// Every change count of the world but those of the frame's own bookkeeping
// (Time, which every tick writes, and Input, which the frame and the tick
// write): equal readings mean nothing a view shows was written.
zem_ecs::ChangeStamp world_changes(const zem_ecs::World& world);

// What an image drawn now would be drawn from: the view at this size over
// the World of the document's `project_switches`-th project, with the
// renderer's content revision and whether the game's interface goes over it.
ViewSource view_source(const zem_render::draw::RenderView& view, std::uint32_t width, std::uint32_t height,
                       const zem_ecs::World& world, std::uint64_t project_switches, std::uint64_t content,
                       bool interface);

// Whether an image drawn from `drawn` (none: never drawn) is out of date.
inline bool out_of_date(const std::optional<ViewSource>& drawn, const ViewSource& now) {
  return !drawn || *drawn != now;
}

}  // namespace zem_editor
