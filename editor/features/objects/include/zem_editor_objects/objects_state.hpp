// The Objects panel's record: which objects the user folded in the tree,
// and the kind an add-object list asked for while the tree drew.
#pragma once

#include <optional>
#include <set>
#include <string_view>

#include "zem_ecs/entity.hpp"
#include "zem_editor_model/objects.hpp"

namespace zem_editor {

// What an add-object menu of the object tree asks the Objects panel to do
// once it has finished drawing.
struct AddObjectRequest {
  ObjectKind kind = ObjectKind::Cube;
  std::optional<zem_ecs::Entity> parent;
  friend bool operator==(const AddObjectRequest&, const AddObjectRequest&) = default;
};

struct ObjectsState {
  static constexpr std::string_view kTypeName = "zem_editor::ObjectsState";

  std::set<zem_ecs::Entity> collapsed_objects;
  std::optional<AddObjectRequest> object_tree_request;  // taken by the Objects panel after it draws
};

}  // namespace zem_editor
