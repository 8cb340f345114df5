/*
 * Turns raw key events and ImGui drag payloads into typed answers, with nullopt for a payload of
 * another type or shape. The sound reader builds on the asset reader and narrows its path by file
 * kind.
 */
#include "zem_editor_kit/panel_input.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "zem_editor_kit/drag_payloads.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {

bool key_pressed(const zem_gui::Context& gui, zem_gui::NamedKey key) {
  return std::ranges::any_of(gui.input().events, [&](const zem_gui::KeyEvent& e) { return e.key == key && e.pressed; });
}

std::optional<zem_ecs::Entity> entity_payload(const ImGuiPayload* payload) {
  if (!payload || !payload->IsDataType(kEntityDragPayload) || payload->DataSize != sizeof(zem_ecs::Entity))
    return std::nullopt;
  zem_ecs::Entity e;
  // Copied by bytes, as the payload buffer need not be aligned for an Entity; the size check above
  // makes the copy exact.
  std::memcpy(&e, payload->Data, sizeof(e));
  return e;
}

std::optional<std::string> asset_payload(const ImGuiPayload* payload) {
  if (!payload || !payload->IsDataType(kAssetDragPayload) || !payload->Data || payload->DataSize <= 0)
    return std::nullopt;
  std::string_view path(static_cast<const char*>(payload->Data), static_cast<std::size_t>(payload->DataSize));
  // The path's bytes, with or without a closing NUL.
  if (path.back() == '\0') path.remove_suffix(1);
  // DataSize was above zero, so back() had a character to read; a lone NUL ends up empty here.
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

std::optional<std::string> sound_payload(const ImGuiPayload* payload) {
  std::optional<std::string> path = asset_payload(payload);
  const FileKind* kind = path ? file_kind(*path) : nullptr;
  if (!kind || kind->kind != AssetKind::Sounds) return std::nullopt;
  return path;
}

}  // namespace zem_editor
