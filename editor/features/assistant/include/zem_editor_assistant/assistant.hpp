// Parts of the assistant panel: the body row with
// its two columns, the conversation column, one message's body and a code
// listing of an answer.
#pragma once

#include <string_view>

#include "zem_editor_assistant/assistant_panel.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/rich_text.hpp"

namespace zem_editor {

// The identity column (150 × h), a separator, and the main column over the
// rest of the row; the row is at least h high.
void assistant_body_row(zem_gui::Context& gui, float h, AssistantPanel& panel, const ModeInfo& mode, double input_time,
                        EditorState& state);

// The conversation of the project `key`: the intro and the suggestions
// while it is empty, else every message in its bubble, with the account's
// credit links.
void chat_history_view(AssistantPanel& panel, const Account& account, std::string_view key, const ModeInfo* mode);

// One message inside its bubble; `last` tells whether it ends the
// conversation.
void chat_message_body(const ChatMessage& message, bool last, const ChatFlags& flags);

// A prepared listing shown as one label.
void code_listing_label(const zem_gui::RichText& text);

}  // namespace zem_editor
