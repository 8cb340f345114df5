// The assistant panel ("orvo"): its state between frames and the feature's
// record that holds it, the built-in modes, the conversation records and the
// panel's parts around the body row. Signed out it offers the device-code
// sign-in; signed in it shows the chosen mode's intro and conversation but
// sends nothing in this version: the account, modes and chat calls of the
// service are not built.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "zem_editor_kit/startup_options.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"
#include "zem_orvo/client.hpp"

namespace zem_editor {

// One assistant mode as the panel copies it for a frame.
struct ModeInfo {
  std::string id;
  std::string name;
  std::string tagline;
  std::string mood;                   // the face's mood while busy or signed in
  std::string greeting;               // the intro, Markdown; empty: the default invitation
  std::vector<std::string> examples;  // the suggested prompts
  friend bool operator==(const ModeInfo&, const ModeInfo&) = default;
};

// "buddy" (general help) and "sniff" (finding and explaining errors).
std::vector<ModeInfo> builtin_orvo_modes();

// A generated script in an answer.
struct AnswerPart {
  std::string path;  // the file it is meant for
  std::string code;
  friend bool operator==(const AnswerPart&, const AnswerPart&) = default;
};

struct ChatError {
  std::string text;
  std::string code;  // "out_of_credits", ...
  friend bool operator==(const ChatError&, const ChatError&) = default;
};

// One message of a conversation.
struct ChatMessage {
  bool user = false;
  std::string text;
  std::optional<ChatError> error;
  std::optional<std::uint64_t> credits_used;
  std::vector<AnswerPart> parts;
};

// A question waiting to be sent, and the mode it was asked in.
struct PendingQuestion {
  std::string mode;
  std::string question;
  friend bool operator==(const PendingQuestion&, const PendingQuestion&) = default;
};

// The assistant panel's state, kept in the feature's record.
struct AssistantPanel {
  std::vector<ModeInfo> modes = builtin_orvo_modes();
  std::string mode = "buddy";  // the chosen mode's id
  std::string input;
  bool request = false;  // the input asks to be sent
  std::optional<PendingQuestion> pending;
  bool send_when_ready = false;  // send `pending` once signed in and not busy
  std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
  bool friendly = true;  // the friendly persona
  // The conversations by project key (the project folder; "" without one).
  std::map<std::string, std::vector<ChatMessage>, std::less<>> conversations;
};

// The assistant's own record, made fresh by its feature's state row.
struct AssistantState {
  static constexpr std::string_view kTypeName = "zem_editor::AssistantState";
  AssistantPanel panel;
  bool focus_input = false;  // the panel focuses its input once
};

// Whether the assistant can be shown: with no project, or when the open
// project's assistant section enables it.
bool assistant_available(const EditorState& state);

// The mode whose id is the chosen one, else the first; none for an empty list.
const ModeInfo* current_mode(const AssistantPanel& panel);

// The conversation key of the open project.
std::string assistant_project_key(const EditorState& state);

// Stores the question and its mode as the pending question.
void queue_orvo_question(AssistantPanel& panel, std::string mode, std::string question);

// The panel's start-up options: "--orvo-mode" chooses the mode and shows
// the panel; "--orvo-ask" queues its question in that mode (or "buddy"),
// sets the send-when-ready flag and shows the panel.
void apply_assistant_startup_options(const StartupOptions& options, EditorState& state, AssistantPanel& panel);

// The frame's bookkeeping: the persona and the account's (the first token
// load and the sign-in worker's events); asks for a repaint in 60 ms while
// busy or pending.
void assistant_panel_frame(zem_gui::Context& gui, AssistantPanel& panel, EditorState& state);

// The client name the assistant panel's own sign-in gives.
inline constexpr std::string_view kAssistantClientName = "zem-editor";

// The content of the "orvo" panel: bookkeeping, then the body row over
// the whole area.
void assistant_panel_body(zem_gui::Context& gui, AssistantPanel& panel, EditorState& state);

// The left column: face, name, topic and the account badge.
void orvo_identity_column(zem_gui::Context& gui, float h, AssistantPanel& panel, const ModeInfo& mode,
                          double input_time, EditorState& state);
// The right column: intro, approval view or chat by the account's sign-in
// stage.
void orvo_main_column(float h, AssistantPanel& panel, EditorState& state, const ModeInfo& mode);

// The face's vertical bob: points of space above and below the picture.
struct FaceBob {
  float above = 4.0f;
  float below = 4.0f;
};
FaceBob face_bob(bool busy, double input_time);

// The assistant's face for a mood, drawn as an item of `size`.
void orvo_face_image(zem_gui::Context& gui, std::string_view mood, ImVec2 size);

// The topic line of a mode: its name with the friendly persona, else a
// plain topic by its id.
std::string orvo_topic(const ModeInfo& mode, bool friendly);

// What a message's drawing needs beside the message.
struct ChatFlags {
  bool friendly = true;
  bool busy = false;
  const zem_orvo::OrvoAccount* account = nullptr;
};

// The assistant's bubble while the conversation is empty.
void assistant_intro_bubble(const ModeInfo* mode, const ChatFlags& flags);
// One button per suggestion; a click replaces the input and raises the
// request flag.
void suggested_prompts(std::span<const std::string> examples, bool friendly, std::string& input, bool& request);
// The frame of one message around its body.
void message_bubble(const ChatMessage& message, std::size_t index, std::size_t last, const ChatFlags& flags);
// A spinner and "Orvo is thinking…" or "Generating response…".
void thinking_indicator(bool friendly);
// An answer: its text as Markdown, then its script parts.
void answer_view(std::span<const AnswerPart> parts, std::string_view text, bool streaming);

}  // namespace zem_editor
