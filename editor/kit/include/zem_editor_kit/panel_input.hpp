// What several panels read from one frame's input: key presses among the
// frame's key events, and the drag payloads an object row or the asset
// browser carries.
#pragma once

#include <optional>
#include <string>

#include <imgui.h>

#include "zem_ecs/entity.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/input.hpp"

namespace zem_editor {

// Whether the frame's key events hold a press of the key.
bool key_pressed(const zem_gui::Context& gui, zem_gui::NamedKey key);

// The entity an object row's drag carries.
std::optional<zem_ecs::Entity> entity_payload(const ImGuiPayload* payload);

// The project path the asset browser's drag carries (its bytes, with or
// without a closing NUL); none for another drag or an empty path.
std::optional<std::string> asset_payload(const ImGuiPayload* payload);

// The project path the asset browser's drag carries, when it is a sound file.
std::optional<std::string> sound_payload(const ImGuiPayload* payload);

}  // namespace zem_editor
