/*
 * Lays out the body of the assistant panel and shows its conversation. assistant_body_row puts a
 * 150 point identity column and the main column side by side, both h high. chat_history_view takes
 * the messages stored under the project's key and draws either the greeting with suggested prompts
 * or one bubble per message. Each bubble calls back chat_message_body, which picks one of four
 * forms: error, user text, waiting indicator or answer.
 */
#include "zem_editor_assistant/assistant.hpp"

#include <fmt/format.h>

#include "zem_editor_kit/markdown.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_orvo/client.hpp"

namespace zem_editor {

namespace {

// "{} credit{}" for a count above 0; none otherwise.
std::optional<std::string> credits_line(std::optional<std::uint64_t> used) {
  if (!used || *used == 0) return std::nullopt;
  return fmt::format("{} credit{}", *used, *used == 1 ? "" : "s");
}

void label(std::string_view text, float size, Rgba color) {
  zem_gui::RichText t;
  t.append(text, text_format(zem_gui::Family::Proportional, size, color));
  zem_gui::rich_label(t);
}

}  // namespace

void assistant_body_row(zem_gui::Context& gui, float h, AssistantPanel& panel, const ModeInfo& mode, double input_time,
                        EditorState& state) {
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar;
  ImGui::BeginGroup();
  if (ImGui::BeginChild("orvo_identity", ImVec2(150.0f, h), false, flags))
    orvo_identity_column(gui, h, panel, mode, input_time, state);
  // EndChild pairs with BeginChild even when that returns false, and it makes the child the last
  // item, so the mark covers the whole column.
  ImGui::EndChild();
  mark_last_item("orvo_identity");
  // In the row the separator is a vertical line as tall as the row.
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  if (ImGui::BeginChild("orvo_main", ImVec2(0.0f, h), false, ImGuiWindowFlags_NoBackground))
    orvo_main_column(h, panel, state, mode);
  ImGui::EndChild();
  mark_last_item("orvo_main");
  ImGui::EndGroup();
}

void chat_history_view(AssistantPanel& panel, const Account& account, std::string_view key, const ModeInfo* mode) {
  std::vector<ChatMessage> messages;
  // find leaves the map alone for a project without messages; operator[] would add an empty
  // conversation just by looking.
  if (auto it = panel.conversations.find(key); it != panel.conversations.end()) messages = it->second;
  const ChatFlags flags{panel.friendly, panel.busy->load(), account.details ? &*account.details : nullptr};
  if (messages.empty()) {
    assistant_intro_bubble(mode, flags);
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    if (mode) suggested_prompts(mode->examples, panel.friendly, panel.input, panel.request);
    return;
  }
  // size() - 1 cannot wrap below zero here, since the empty case has returned above.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    message_bubble(messages[i], i, messages.size() - 1, flags);
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
  }
}

void chat_message_body(const ChatMessage& message, bool last, const ChatFlags& flags) {
  const Palette& p = palette(theme_is_light());
  if (message.error) {
    const std::string text =
        flags.friendly ? drop_unsupported_emoji(message.error->text) : strip_emoji(message.error->text);
    label(text, 13.0f, p.error_text);
    if (message.error->code == "out_of_credits" && flags.account) {
      if (editor_button(flags.friendly ? "Get more treats (credits)" : "Get more credits").clicked) {
        // Nothing is reported when the browser does not start.
        if (zem_orvo::is_browser_address(flags.account->credits_url)) (void)open_web_link(flags.account->credits_url);
      }
      mark_last_item("orvo_get_credits");
    }
    return;
  }
  if (message.user) {
    label(drop_unsupported_emoji(message.text), 13.0f, p.strong_text);
    return;
  }
  // Only the last message can still be growing, so an older empty answer goes on to answer_view
  // instead of showing the indicator.
  if (flags.busy && last && message.text.empty()) {
    thinking_indicator(flags.friendly);
    return;
  }
  answer_view(message.parts, message.text, flags.busy && last);
  if (auto credits = credits_line(message.credits_used)) {
    label(*credits, 10.0f, p.caption_text);
    mark_last_item("orvo_credits");
  }
}

// Wrapping is off so that long code lines stay whole and the listing's child window scrolls
// sideways.
void code_listing_label(const zem_gui::RichText& text) { zem_gui::rich_label(text, false); }

}  // namespace zem_editor
