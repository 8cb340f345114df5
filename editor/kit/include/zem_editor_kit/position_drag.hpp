// Who takes over a Position edit of the Inspector's Transform card. The
// rig feature installs it: in Rig mode's Pose step a volume's Position edit
// drags the volume with its chain of parent volumes instead of moving the
// volume alone. Without it every edit moves the object alone.
#pragma once

#include <optional>
#include <string_view>

#include "zem_ecs/entity.hpp"

namespace zem_editor {

class EditorContext;

struct PositionDrag {
  static constexpr std::string_view kTypeName = "zem_editor::PositionDrag";
  // The rig whose volumes an edit of the object's Position drags; none:
  // the object moves alone. Null: none for every object.
  std::optional<zem_ecs::Entity> (*rig_of)(const EditorContext& ctx, zem_ecs::Entity object) = nullptr;
};

}  // namespace zem_editor
