// What the scene view and the asset panels share: text placed by an anchor
// point on a draw list (the kit's one-line labels, reached through here),
// the frame's key presses and the drag payloads they accept (the kit's,
// reached through here) and the search words' matching.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_ecs/entity.hpp"
#include "zem_editor_kit/panel_input.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/input.hpp"
#include "zem_gui/rich_text.hpp"

namespace zem_editor {

// The words that do not occur in `lowered`.
std::vector<std::string_view> words_not_in(std::span<const std::string_view> words, std::string_view lowered);
// Whether every word occurs in `lowered`.
bool all_words_in(std::span<const std::string_view> words, std::string_view lowered);
// Whether every (lowercase) word occurs in `text` with its letters in any
// case: the text's full lowercase is searched, without a copy when the text
// is ASCII. `scratch` holds the lowercase of other texts.
bool all_words_in_any_case(std::span<const std::string_view> words, std::string_view text, std::string& scratch);

}  // namespace zem_editor
