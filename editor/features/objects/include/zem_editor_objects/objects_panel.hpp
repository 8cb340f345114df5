// The Objects panel: the open scene's objects as an indented tree in
// hierarchy order, filtered by the header's search text, with selection,
// framing, renaming in place, collapsing, drags that reorder and reparent,
// sound drops and the add-object and row menus. The panel records what the
// user asks for while it draws and changes the scene only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_objects/objects_state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// One visible object of the tree, in display order.
struct ObjectRow {
  std::string name;
  std::string_view icon;
  zem_ecs::Entity entity;
  std::uint32_t depth = 0;
  std::uint32_t index_in_parent = 0;  // among its parent's children, or among the roots
  std::optional<zem_ecs::Entity> parent;
  bool has_children = false;
  friend bool operator==(const ObjectRow&, const ObjectRow&) = default;
};

// The row icon of an object of the category ("○" for an empty one).
std::string_view object_kind_icon(ObjectCategory category);

// The tree's rows, depth first: without a filter, the children of collapsed
// objects are left out; with one, the matching rows and their ancestors.
std::vector<ObjectRow> object_rows(const zem_ecs::World& world, const std::set<zem_ecs::Entity>& collapsed,
                                   std::string_view filter);

// The requests of one frame, applied after the rows in recorded order.
namespace objects_action {
struct Select {
  std::optional<zem_ecs::Entity> entity;
};
struct AddObject {
  ObjectKind kind = ObjectKind::Cube;
  std::optional<zem_ecs::Entity> parent;
};
struct Delete {
  zem_ecs::Entity entity;
};
struct Duplicate {
  zem_ecs::Entity entity;
};
struct Reparent {
  zem_ecs::Entity entity;
  std::optional<zem_ecs::Entity> parent;
  std::optional<std::uint32_t> index;  // none: the end of the list
};
struct BeginRename {
  zem_ecs::Entity entity;
};
struct Frame {
  zem_ecs::Entity entity;
};
struct ToggleCollapse {
  zem_ecs::Entity entity;
};
struct DropSound {
  zem_ecs::Entity entity;
  std::string path;
};
struct SaveAsFab {
  zem_ecs::Entity entity;
};
struct SetEnabled {
  zem_ecs::Entity entity;
  bool was_inactive = false;
};
}  // namespace objects_action
using ObjectsAction = std::variant<objects_action::Select, objects_action::AddObject, objects_action::Delete,
                                   objects_action::Duplicate, objects_action::Reparent, objects_action::BeginRename,
                                   objects_action::Frame, objects_action::ToggleCollapse, objects_action::DropSound,
                                   objects_action::SaveAsFab, objects_action::SetEnabled>;

// The reparenting that dropping `dragged` on a row asks for, `t` being the
// pointer's height within the row (0 top, 1 bottom): before the row under
// a quarter, after it over three quarters, else as the row's last child.
// None when the row is the dragged object itself.
std::optional<objects_action::Reparent> row_drop_reparent(const zem_ecs::World& world, const ObjectRow& row,
                                                          zem_ecs::Entity dragged, float t);

// Carries out the requests in order.
void apply_objects_actions(EditorState& state, ObjectsState& objects, EditorView& view,
                           std::vector<ObjectsAction> actions);

// Draws the panel into the current window and applies its requests; the
// header's search text filters the tree.
void hierarchy_panel(zem_gui::Context& gui, EditorState& state, ObjectsState& objects, EditorView& view,
                     std::string_view search_text);

// The header's "+" menu button, disabled while playing; a chosen kind is
// requested with no parent.
void add_object_button(bool stopped, ObjectsState& objects, std::vector<ObjectsAction>& requests);

// The row menu's entries after "Frame" and "Enable/Disable object": "Add
// child", "Rename", "Duplicate", "Save as Fab" and "Delete", the bindings'
// hints after four spaces; disabled while playing.
void object_menu_entries(bool stopped, EditorState& state, ObjectsState& objects, std::vector<ObjectsAction>& requests,
                         zem_ecs::Entity entity);

// The label of a row menu entry with its binding's hint ("Rename    F2").
std::string object_menu_label(std::string_view label, const Controls& controls, Shortcut action);

}  // namespace zem_editor
