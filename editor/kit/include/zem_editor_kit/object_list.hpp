// The kinds of object the add-object lists offer, in their order, and the
// list itself as menu entries. The header's "Object" submenu, the Objects
// panel's menus and the Scene View's menu all show this one list; each does
// its own thing with the kind chosen.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "zem_editor_model/objects.hpp"

namespace zem_editor {

struct AddableObject {
  ObjectKind kind;
  std::string_view label;  // the entry's text
  std::string_view name;   // a mark's part: lowercase, no spaces
};

inline constexpr AddableObject kAddableObjects[] = {
    {ObjectKind::Entity, "Empty", "empty"},
    {ObjectKind::Cube, "Cube", "cube"},
    {ObjectKind::Sphere, "Sphere", "sphere"},
    {ObjectKind::Pyramid, "Pyramid", "pyramid"},
    {ObjectKind::Plane, "Plane", "plane"},
    {ObjectKind::Cylinder, "Cylinder", "cylinder"},
    {ObjectKind::Torus, "Torus", "torus"},
    {ObjectKind::Quad, "Quad", "quad"},
    {ObjectKind::Sprite, "Sprite", "sprite"},
    {ObjectKind::Camera, "Camera", "camera"},
    {ObjectKind::Camera2D, "Camera (2D)", "camera_2d"},
    {ObjectKind::Light, "Light", "light"},
    {ObjectKind::Terrain, "Terrain", "terrain"},
    {ObjectKind::Sound, "Sound", "sound"},
};

// An entry of the list that the window tests click, and its mark.
struct ObjectItemMark {
  ObjectKind kind;
  std::string_view mark;
};

// Draws the list's entries into the open menu, each "Add {}" when
// `labelled`; returns the kind chosen this frame, if any.
std::optional<ObjectKind> add_object_items(bool labelled, std::span<const ObjectItemMark> marks = {});

}  // namespace zem_editor
