// What the scene view and the object tree share: text placed by an anchor
// point on a draw list (the kit's one-line labels, reached through here),
// the frame's key presses and the drag payloads they accept.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_ecs/entity.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/input.hpp"
#include "zem_gui/rich_text.hpp"

namespace zem_editor {

// Whether the frame's key events hold a press of the key.
bool key_pressed(const zem_gui::Context& gui, zem_gui::NamedKey key);

// The entity an object row's drag carries.
std::optional<zem_ecs::Entity> entity_payload(const ImGuiPayload* payload);

// The project path the asset browser's drag carries, when it is a sound file.
std::optional<std::string> sound_payload(const ImGuiPayload* payload);

// The words that do not occur in `lowered`.
std::vector<std::string_view> words_not_in(std::span<const std::string_view> words, std::string_view lowered);
// Whether every word occurs in `lowered`.
bool all_words_in(std::span<const std::string_view> words, std::string_view lowered);
// Whether every (lowercase) word occurs in `text` with its letters in any
// case: the text's full lowercase is searched, without a copy when the text
// is ASCII. `scratch` holds the lowercase of other texts.
bool all_words_in_any_case(std::span<const std::string_view> words, std::string_view text, std::string& scratch);

}  // namespace zem_editor
