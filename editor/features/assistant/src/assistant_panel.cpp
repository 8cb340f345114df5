/*
 * Draws the parts of the assistant panel and chooses between them. Each frame assistant_panel_body
 * first lets assistant_panel_frame update the persona and the account, then passes a copy of the
 * current mode to assistant_body_row, which calls back orvo_identity_column and orvo_main_column.
 * The main column follows the sign-in stage: the intro, the approval view with its code, or the
 * chat. AssistantPanel and the account in EditorState carry what lasts between frames; the drawing
 * helpers keep nothing of their own.
 */
#include "zem_editor_assistant/assistant_panel.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "zem_base/log.hpp"
#include "zem_editor_assistant/assistant.hpp"
#include "zem_editor_kit/markdown.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_orvo/token.hpp"

namespace zem_editor {
namespace {

void text_line(std::string_view text, zem_gui::Family family, float size, Rgba color, bool wrap = true) {
  zem_gui::RichText t;
  t.append(text, text_format(family, size, color));
  zem_gui::rich_label(t, wrap);
}

// Lays the text out without drawing it, so a caller can place an item before submitting it. The
// colour is blank because only the size is used.
float text_width(std::string_view text, zem_gui::Family family, float size) {
  zem_gui::RichText t;
  t.append(text, text_format(family, size, Rgba{}));
  return zem_gui::layout_rich_text(zem_gui::Context::current(), t, 0.0f).size.x;
}

// Moves the cursor so that an item of `width` is centred in the column.
void centre_next(float width) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // With 150 points free, an item of 96 starts 27 further right. One wider than the column gives a
  // negative gap, which becomes 0, so it starts at the left edge.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((avail - width) * 0.5f, 0.0f));
}

void centred_line(std::string_view text, zem_gui::Family family, float size, Rgba color) {
  centre_next(text_width(text, family, size));
  text_line(text, family, size, color, false);
}

// Narrows the content region of the current window to end at `right` for
// the scope, so that wrapped text inside a bubble wraps at its edge.
class NarrowRegion {
public:
  // The smaller of the two edges wins, so a nested scope can narrow the region but not widen it.
  // Items submitted while the object lives see the new edge.
  explicit NarrowRegion(float right) : window_(ImGui::GetCurrentWindow()), old_(window_->ContentRegionRect.Max.x) {
    window_->ContentRegionRect.Max.x = std::min(old_, right);
  }
  // Puts the old edge back at the end of the scope; otherwise everything drawn later in the window
  // would wrap at the bubble's edge. Copies are deleted because each would restore the edge at a
  // time of its own.
  ~NarrowRegion() { window_->ContentRegionRect.Max.x = old_; }
  NarrowRegion(const NarrowRegion&) = delete;
  NarrowRegion& operator=(const NarrowRegion&) = delete;

private:
  ImGuiWindow* window_;
  float old_;
};

// A bubble of `share` of the available width (never under 200 points), at
// the right edge when `right`, holding the contents.
template <typename F>
void bubble(float share, bool right, const zem_gui::FrameStyle& style, F&& contents) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // For 500 points free and a share of 0.78 the bubble is 390 wide, and at the right it moves by
  // 110. With 150 free it is 200 wide and does not move, since the shift stops at 0.
  const float width = std::max(avail * share, 200.0f);
  if (right) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(avail - width, 0.0f));
  // Read after the shift and before the frame adds its padding, so it is the bubble's outer left
  // edge. The wrap edge below is counted from it.
  const float left = ImGui::GetCursorScreenPos().x;
  const float inner = width - style.inner.left - style.inner.right;
  zem_gui::frame(style, [&] {
    NarrowRegion narrow(left + width - style.inner.right);
    ImGui::BeginGroup();
    // An item of no height but full inner width holds the group open, so a short message still
    // gets a bubble of the chosen width.
    ImGui::Dummy(ImVec2(inner, 0.0f));
    contents();
    ImGui::EndGroup();
  });
}

zem_gui::FrameStyle bubble_style(bool user) {
  // The palette is looked up on each call, so a bubble takes the new colours in the next frame
  // after a theme change.
  const Palette& p = palette(theme_is_light());
  zem_gui::FrameStyle s;
  s.fill = to_gui(user ? faded(p.accent, 0.14f) : p.input_fill);
  s.stroke = to_gui(user ? faded(p.accent, 0.3f) : p.border);
  s.stroke_width = 1.0f;
  s.inner = {12.0f, 12.0f, 8.0f, 8.0f};
  s.corners = zem_gui::Corners::all(12.0f);
  return s;
}

// Opens a service address only when the browser may receive it.
void open_service_address(const std::string& address) {
  if (zem_orvo::is_browser_address(address)) (void)open_web_link(address);
}

// Needs session.details to be set, as it is read without a check; orvo_identity_column calls it
// only then.
void account_menu(Account& session) {
  const zem_orvo::OrvoAccount& account = *session.details;
  if (zem_gui::rich_button(
          "##orvo_account",
          [] {
            zem_gui::RichText t;
            t.append("Account \u25BE", text_format(zem_gui::Family::Medium, 11.5f, palette(theme_is_light()).text));
            return t;
          }(),
          zem_gui::ButtonStyle{.padding = ImVec2(8.0f, 3.0f)})
          .clicked)
    ImGui::OpenPopup("orvo_account_menu");
  // Unlike a child window, a popup is ended only when BeginPopup returned true, so EndPopup stays
  // inside the block.
  if (ImGui::BeginPopup("orvo_account_menu")) {
    // The last argument enables the item. An address the browser may not receive leaves the entry
    // visible but grey.
    if (ImGui::MenuItem("Manage account", nullptr, false, zem_orvo::is_browser_address(account.account_url)))
      open_service_address(account.account_url);
    if (ImGui::MenuItem("Buy credits", nullptr, false, zem_orvo::is_browser_address(account.credits_url)))
      open_service_address(account.credits_url);
    // Nothing reads `account` after this call, so sign_out may change the details it refers to.
    if (ImGui::MenuItem("Sign out")) sign_out(session);
    ImGui::EndPopup();
  }
}

void orvo_intro(AssistantPanel& panel, Account& account, const ModeInfo& mode) {
  const Palette& p = palette(theme_is_light());
  // Before sign-in no answer is running and no account is known, hence the false and the null in
  // the flags.
  assistant_intro_bubble(&mode, ChatFlags{panel.friendly, false, nullptr});
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  text_line(panel.friendly ? "Sign in with your Zem account and let's build something together."
                           : "Sign in with your Zem account to use the assistant.",
            zem_gui::Family::Proportional, 13.0f, p.muted_text);
  // Says why the last attempt ended, for example that it was denied. It stands above the button so
  // that the user reads it before trying again.
  if (account.sign_in_notice) {
    text_line(*account.sign_in_notice, zem_gui::Family::Proportional, 13.0f, p.error_text);
    mark_last_item("orvo_sign_in_notice");
  }
  if (editor_button("Sign in").clicked) start_sign_in(account, kAssistantClientName);
  mark_last_item("orvo_sign_in");
}

// Needs account.sign_in to be set; orvo_main_column calls it only in the Pending stage. Until the
// service has given a code there is nothing to approve, so only the indicator and Cancel are
// shown.
void approval_view(const AssistantPanel& panel, Account& account) {
  const Palette& p = palette(theme_is_light());
  text_line("Approve Zem in your browser", zem_gui::Family::SemiBold, 16.0f, p.strong_text);
  if (!account.sign_in->code) {
    thinking_indicator(panel.friendly);
    if (editor_button("Cancel").clicked) cancel_sign_in(account);
    // Also leaves at once after a cancel, before anything below reads the sign-in again.
    return;
  }
  const zem_orvo::DeviceCode& code = *account.sign_in->code;
  text_line("Check that the page shows this code, then click Connect:", zem_gui::Family::Proportional, 13.0f,
            p.caption_text);
  zem_gui::FrameStyle frame;
  frame.stroke = to_gui(p.accent);
  frame.stroke_width = 1.5f;
  frame.corners = zem_gui::Corners::all(10.0f);
  frame.inner = {18.0f, 18.0f, 8.0f, 8.0f};
  const ImRect rect = zem_gui::frame(frame, [&] {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    text_line(code.user_code, zem_gui::Family::Monospace, 22.0f, p.strong_text, false);
    // The text's rectangle widened by 18 and 8 points, the frame's own padding, so that the mark
    // covers the whole frame. A change to frame.inner must be repeated here.
    return ImRect(ImVec2(start.x - 18.0f, start.y - 8.0f),
                  ImVec2(ImGui::GetItemRectMax().x + 18.0f, ImGui::GetItemRectMax().y + 8.0f));
  });
  zem_gui::mark_widget(zem_gui::Context::current(), "orvo_user_code", rect);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  // The address the service gave opens only when it is https.
  const std::string& address =
      code.verification_uri_complete && zem_orvo::is_browser_address(*code.verification_uri_complete)
          ? *code.verification_uri_complete
          : code.verification_uri;
  // Checked again because the plain verification address, used as the fallback, has not been
  // through the test yet. SameLine is inside the block so that Copy code starts the row when there
  // is no browser button.
  if (zem_orvo::is_browser_address(address)) {
    if (editor_button("Open browser").clicked) open_service_address(address);
    ImGui::SameLine();
  }
  if (editor_button("Copy code").clicked) ImGui::SetClipboardText(code.user_code.c_str());
  ImGui::SameLine();
  // `code` and `address` refer into the sign-in, so cancelling comes last, when neither is read
  // any more.
  if (editor_button("Cancel").clicked) cancel_sign_in(account);
  mark_last_item("orvo_sign_in_cancel");
}

void orvo_chat_panel(float h, AssistantPanel& panel, EditorState& state, const ModeInfo& mode) {
  const Palette& p = palette(theme_is_light());
  // Room kept for the notice and the input row below the history. With an item spacing of 8 it is
  // 64 points, so h = 300 leaves 236 for the history; a very low panel still gives it 40.
  const float footer = 28.0f + 20.0f + 2.0f * ImGui::GetStyle().ItemSpacing.y;
  ImGui::BeginChild("orvo_history", ImVec2(0.0f, std::max(h - footer, 40.0f)), false, ImGuiWindowFlags_NoBackground);
  chat_history_view(panel, state.account, assistant_project_key(state), &mode);
  ImGui::EndChild();
  text_line("Not available in this version", zem_gui::Family::Proportional, 11.5f, p.caption_text);
  mark_last_item("orvo_not_available");
  // Width left free for Send and Sign out. With 700 points available the input gets 530; with 200
  // it gets its minimum of 80.
  const float buttons = 170.0f;
  (void)zem_gui::input_text("##orvo_input", panel.input, std::max(ImGui::GetContentRegionAvail().x - buttons, 80.0f));
  mark_last_item("orvo_input");
  ImGui::SameLine();
  // Nothing is sent in this version: the service's chat call is not built.
  ImGui::BeginDisabled();
  (void)editor_button("Send");
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (editor_button("Sign out").clicked) sign_out(state.account);
}

// Adds 24 points around the ellipse, each turned by `rotation` in radians, and fills the outline.
// Screen y grows downwards, so a positive angle turns clockwise.
void fill_ellipse(ImDrawList* list, ImVec2 centre, ImVec2 radii, ImU32 color, float rotation) {
  constexpr int kSegments = 24;
  const float c = std::cos(rotation), s = std::sin(rotation);
  // Stops one short of the full turn: the fill closes the outline itself, and a point at the start
  // again would be a duplicate.
  for (int i = 0; i < kSegments; ++i) {
    const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / kSegments;
    const float x = radii.x * std::cos(a), y = radii.y * std::sin(a);
    list->PathLineTo(ImVec2(centre.x + x * c - y * s, centre.y + x * s + y * c));
  }
  list->PathFillConvex(color);
}

// A simple puppy face from shapes; the mood sets the eyes and the mouth.
void draw_face(ImDrawList* list, const ImRect& r, std::string_view mood) {
  // The face is designed on a 96 point grid with offsets from its centre, and only the width sets
  // the scale. The 96 point column face has s = 1, the 28 point one in the greeting about 0.29.
  const float s = r.GetWidth() / 96.0f;
  const ImVec2 c = r.GetCenter();
  auto at = [&](float x, float y) { return ImVec2(c.x + x * s, c.y + y * s); };
  const Palette& p = palette(theme_is_light());
  const ImU32 fur = to_gui(p.face_fur);
  const ImU32 ear = to_gui(p.face_ear);
  const ImU32 dark = to_gui(p.face_features);
  // Later shapes cover earlier ones: ears, head, muzzle, then eyes, nose and mouth. The opposite
  // angles of 0.35, about 20 degrees, lean the tops of both ears outwards.
  fill_ellipse(list, at(-34.0f, -8.0f), ImVec2(12.0f * s, 26.0f * s), ear, -0.35f);
  fill_ellipse(list, at(34.0f, -8.0f), ImVec2(12.0f * s, 26.0f * s), ear, 0.35f);
  list->AddCircleFilled(at(0.0f, 2.0f), 34.0f * s, fur, 40);
  fill_ellipse(list, at(0.0f, 20.0f), ImVec2(18.0f * s, 13.0f * s), to_gui(p.face_muzzle), 0.0f);
  // Half the height of an eye: 1.5 makes a narrow slit, 4.5 an open eye.
  const float eye = mood == "sleepy" ? 1.5f : 4.5f;
  fill_ellipse(list, at(-12.0f, -4.0f), ImVec2(4.0f * s, eye * s), dark, 0.0f);
  fill_ellipse(list, at(12.0f, -4.0f), ImVec2(4.0f * s, eye * s), dark, 0.0f);
  fill_ellipse(list, at(0.0f, 12.0f), ImVec2(6.0f * s, 4.0f * s), dark, 0.0f);
  if (mood == "happy") {
    // Angles run clockwise from the right, so 0.15 to 0.85 of pi, or 27 to 153 degrees, is the
    // lower part of the circle: a smile.
    list->PathArcTo(at(0.0f, 17.0f), 8.0f * s, 0.15f * std::numbers::pi_v<float>, 0.85f * std::numbers::pi_v<float>);
    list->PathStroke(dark, 0, 2.0f * s);
  } else if (mood == "curious") {
    list->AddCircle(at(0.0f, 24.0f), 3.0f * s, dark, 12, 2.0f * s);
  } else {
    // Any mood without a mouth of its own, "sleepy" or an unknown name included, gets a straight
    // line.
    list->AddLine(at(-6.0f, 23.0f), at(6.0f, 23.0f), dark, 2.0f * s);
  }
}

}  // namespace

// The ids and moods are matched as text elsewhere: orvo_topic compares the ids, the start-up
// options fall back to "buddy", and draw_face reads the mood. The order counts too, since
// current_mode falls back to the first entry.
std::vector<ModeInfo> builtin_orvo_modes() {
  return {
      ModeInfo{"buddy",
               "Buddy",
               "Your game-making companion",
               "happy",
               "Hi, I'm **Orvo**! Ask me about your scenes, scripts, lights or anything else in your project.",
               {"How do I make the cube spin faster?", "Add a light that flickers like a torch",
                "What is the difference between a scene and a Fab?"}},
      ModeInfo{"sniff",
               "Sniff",
               "Tracks down errors",
               "curious",
               "I'll sniff out what went wrong. Describe the problem or paste an error from the Console.",
               {"Why does my script fail to load?", "Explain the last error in the Console"}},
  };
}

// Without a project there is no setting to switch the assistant off, so it is available.
bool assistant_available(const EditorState& state) { return !state.project || state.project->config.orvo.enabled; }

// Null only when there are no modes at all; an unknown id gives the first mode. The pointer goes
// into panel.modes and is valid only while that list is unchanged.
const ModeInfo* current_mode(const AssistantPanel& panel) {
  if (panel.modes.empty()) return nullptr;
  for (const ModeInfo& m : panel.modes) {
    if (m.id == panel.mode) return &m;
  }
  return &panel.modes.front();
}

// Names a conversation by the project's root path. The empty string is the key of the conversation
// held without a project.
std::string assistant_project_key(const EditorState& state) {
  return state.project ? state.project->resources.root().string() : std::string();
}

// There is one place for a waiting question, so a second call replaces the first.
void queue_orvo_question(AssistantPanel& panel, std::string mode, std::string question) {
  panel.pending = PendingQuestion{std::move(mode), std::move(question)};
}

// A mode alone selects it and shows the panel. A question alone is queued for "buddy"; with mode
// "sniff" both the panel and the question get "sniff". The mode's name is not checked here, as
// current_mode handles an unknown one. The panel is only ever shown, never hidden, by these
// options.
void apply_assistant_startup_options(const StartupOptions& options, EditorState& state, AssistantPanel& panel) {
  if (options.orvo_mode) {
    panel.mode = *options.orvo_mode;
    state.assistant_visible = true;
  }
  if (options.orvo_ask) {
    queue_orvo_question(panel, options.orvo_mode.value_or("buddy"), *options.orvo_ask);
    panel.send_when_ready = true;
    state.assistant_visible = true;
  }
}

void assistant_panel_frame(zem_gui::Context& gui, AssistantPanel& panel, EditorState& state) {
  panel.friendly = !state.project || state.project->config.orvo.friendly;
  account_frame(state.account);
  // Spinner and bobbing face move only when frames are drawn, and a waiting sign-in must be looked
  // at without any mouse or key input. The test follows account_frame, so it sees the sign-in as
  // that call left it.
  if (panel.busy->load() || state.account.sign_in) gui.request_repaint(0.06);
}

void assistant_panel_body(zem_gui::Context& gui, AssistantPanel& panel, EditorState& state) {
  // Taken before anything is submitted, so it is the full room of the panel.
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  assistant_panel_frame(gui, panel, state);
  const ModeInfo* mode = current_mode(panel);
  if (!mode) {
    text_line("No assistant modes are available.", zem_gui::Family::Proportional, 13.0f,
              palette(theme_is_light()).muted_text);
    return;
  }
  // The columns get a copy because they may change the panel while they draw, and a pointer into
  // panel.modes would not survive a change to that list.
  const ModeInfo copy = *mode;
  const double time = ImGui::GetTime();
  // An available height of 381.6 gives 379. The floor of 1 matters because ImGui reads a child
  // height of 0 or less as a share of the remaining room.
  const float h = std::max(std::floor(avail.y) - 2.0f, 1.0f);
  assistant_body_row(gui, h, panel, copy, time, state);
}

// Returns the gaps over and under the face, both 4 at rest. Idle at time pi/3, d is 1.5, so the
// gap above is 5.5 and the face sinks. Busy with d = -4 the gap above stays 4 and the one below
// closes to 0, which lifts the text under the face. The limit of -4 keeps the lower gap from going
// negative.
FaceBob face_bob(bool busy, double input_time) {
  const double frequency = busy ? 6.0 : 1.5;
  const double amplitude = busy ? 4.0 : 1.5;
  const float d = static_cast<float>(amplitude * std::sin(frequency * input_time));
  return FaceBob{4.0f + std::max(d, 0.0f), 4.0f + std::max(std::min(d, 0.0f), -4.0f)};
}

void orvo_face_image(zem_gui::Context&, std::string_view mood, ImVec2 size) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The rectangle is taken before ItemSize, which moves the cursor on.
  const ImRect rect(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  ImGui::ItemSize(size);
  // The space is already reserved, so a clipped face skips only its drawing and the layout stays
  // the same. The id is 0 because the face takes no input.
  if (!ImGui::ItemAdd(rect, 0)) return;
  draw_face(window->DrawList, rect, mood);
}

// The friendly persona shows the mode's own name; the plain one describes its task, with
// "Assistant" for ids it does not know.
std::string orvo_topic(const ModeInfo& mode, bool friendly) {
  if (friendly) return mode.name;
  if (mode.id == "buddy") return "General help";
  if (mode.id == "sniff") return "Error explanations";
  return "Assistant";
}

void orvo_identity_column(zem_gui::Context& gui, float h, AssistantPanel& panel, const ModeInfo& mode,
                          double input_time, EditorState& state) {
  const Palette& p = palette(theme_is_light());
  const bool busy = panel.busy->load();
  const float top = ImGui::GetCursorPosY();
  if (panel.friendly) {
    // Signed out or still waiting for approval, the face is happy whatever the mode's mood is.
    const bool awake = busy || sign_in_stage(state.account) == SignInStage::SignedIn;
    const FaceBob bob = face_bob(busy, input_time);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + bob.above);
    centre_next(96.0f);
    orvo_face_image(gui, awake ? mode.mood : "happy", ImVec2(96.0f, 96.0f));
    mark_last_item("orvo_face");
    ImGui::Dummy(ImVec2(0.0f, bob.below));
  }
  centred_line(panel.friendly ? "Orvo" : "Editor Assistant", zem_gui::Family::SemiBold, 16.0f, p.strong_text);
  centred_line(busy ? "Working\u2026" : orvo_topic(mode, panel.friendly), zem_gui::Family::Proportional, 11.0f,
               p.caption_text);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  // Being signed in is not enough for the badge, the name and the menu: they wait until the
  // account's details are known.
  if (state.account.details) {
    const std::string balance = fmt::format("{} credits", state.account.details->credits);
    zem_gui::FrameStyle badge;
    badge.fill = to_gui(faded(p.accent, 0.15f));
    badge.inner = {8.0f, 8.0f, 2.0f, 2.0f};
    badge.corners = zem_gui::Corners::all(9.0f);
    // The 16 is the badge's padding of 8 on either side, added because text_width measures the
    // text alone.
    centre_next(text_width(balance, zem_gui::Family::SemiBold, 11.0f) + 16.0f);
    zem_gui::frame(badge, [&] { text_line(balance, zem_gui::Family::SemiBold, 11.0f, p.accent, false); });
    mark_last_item("orvo_credits_badge");
    centred_line(state.account.details->name, zem_gui::Family::Proportional, 10.5f, p.caption_text);
    centre_next(80.0f);
    account_menu(state.account);
  }
  // The column is h high whatever it holds.
  const float used = ImGui::GetCursorPosY() - top;
  if (used < h) ImGui::Dummy(ImVec2(0.0f, h - used - ImGui::GetStyle().ItemSpacing.y));
}

// Only the chat takes h, which it needs to divide the height between the history and the input
// row.
void orvo_main_column(float h, AssistantPanel& panel, EditorState& state, const ModeInfo& mode) {
  switch (sign_in_stage(state.account)) {
    case SignInStage::SignedOut:
      orvo_intro(panel, state.account, mode);
      break;
    case SignInStage::Pending:
      approval_view(panel, state.account);
      break;
    case SignInStage::SignedIn:
      orvo_chat_panel(h, panel, state, mode);
      break;
  }
}

void assistant_intro_bubble(const ModeInfo* mode, const ChatFlags& flags) {
  // The group joins face and bubble into one item, so the mark at the end covers both.
  ImGui::BeginGroup();
  if (flags.friendly) {
    orvo_face_image(zem_gui::Context::current(), "happy", ImVec2(28.0f, 28.0f));
    ImGui::SameLine();
  }
  // A view of the mode's own greeting, not a copy; it is used up within this call. A missing mode
  // or an empty greeting gives the general sentence.
  const std::string_view text =
      mode && !mode->greeting.empty() ? std::string_view(mode->greeting) : "Describe what you want to build or fix.";
  bubble(0.92f, false, bubble_style(false), [&] { markdown_view(text); });
  ImGui::EndGroup();
  mark_last_item("orvo_intro");
}

void suggested_prompts(std::span<const std::string> examples, bool friendly, std::string& input, bool& request) {
  const Palette& p = palette(theme_is_light());
  // The right edge is read once, before the first button, while the cursor still stands at the
  // start of the row.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  zem_gui::ButtonStyle style;
  style.stroke = to_gui(p.border);
  style.stroke_width = 1.0f;
  style.rounding = 14.0f;
  style.hovered_fill = to_gui(p.hover_fill);
  style.padding = ImVec2(10.0f, 5.0f);
  for (std::size_t i = 0; i < examples.size(); ++i) {
    const std::string shown = friendly ? drop_unsupported_emoji(examples[i]) : strip_emoji(examples[i]);
    zem_gui::RichText label;
    label.append("\u201C" + shown + "\u201D", text_format(zem_gui::Family::Proportional, 11.5f, p.text));
    // The text plus 10 points of padding on both sides, which must agree with style.padding.
    const float width = zem_gui::layout_rich_text(zem_gui::Context::current(), label, 0.0f).size.x + 20.0f;
    if (i > 0) {
      ImGui::SameLine();
      // With the edge at 500, a button of 100 that would start at 420 ends at 520 and goes to a
      // new row. The first button stays where it is, however wide.
      if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
    }
    // All buttons share the id "##prompt"; the index keeps them apart.
    ImGui::PushID(static_cast<int>(i));
    const zem_gui::Response r = zem_gui::rich_button("##prompt", label, style);
    ImGui::PopID();
    mark_last_item(fmt::format("orvo_prompt_{}", i));
    if (r.clicked) {
      // The input gets the example as written, not the text shown, from which emoji may have been
      // dropped. What was typed before is lost.
      input = examples[i];
      request = true;
    }
  }
}

// `last` is the index of the last message, not the count. User messages sit at the right and are
// narrower, so the two sides of the conversation can be told apart.
void message_bubble(const ChatMessage& message, std::size_t index, std::size_t last, const ChatFlags& flags) {
  ImGui::PushID(static_cast<int>(index));
  bubble(message.user ? 0.78f : 0.92f, message.user, bubble_style(message.user),
         [&] { chat_message_body(message, index == last, flags); });
  mark_last_item(fmt::format("orvo_message_{}", index));
  ImGui::PopID();
}

void thinking_indicator(bool friendly) {
  const Palette& p = palette(theme_is_light());
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float size = 12.0f;
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect rect(pos, ImVec2(pos.x + size, pos.y + size));
  ImGui::ItemSize(rect.GetSize());
  if (ImGui::ItemAdd(rect, 0)) {
    // The arc spans 4.5 of the 6.28 radians, which leaves a gap to see it turn. At 6 radians a
    // second one turn takes about 1.05 s, as long as frames keep coming.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    window->DrawList->PathArcTo(rect.GetCenter(), size * 0.5f - 1.0f, start, start + 4.5f, 16);
    window->DrawList->PathStroke(to_gui(p.caption_text), 0, 2.0f);
  }
  ImGui::SameLine();
  text_line(friendly ? "Orvo is thinking\u2026" : "Generating response\u2026", zem_gui::Family::Proportional, 13.0f,
            p.caption_text, false);
  // The text was submitted last, so the mark covers it without the spinner.
  mark_last_item("orvo_thinking");
}

// Draws the text first and then each code part under its path, if it has one. Empty text and empty
// parts draw nothing.
void answer_view(std::span<const AnswerPart> parts, std::string_view text, bool streaming) {
  const Palette& p = palette(theme_is_light());
  if (!text.empty()) markdown_view(text);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const AnswerPart& part = parts[i];
    ImGui::PushID(static_cast<int>(i));
    if (!part.path.empty()) text_line(part.path, zem_gui::Family::Medium, 11.5f, p.caption_text);
    zem_gui::RichText listing;
    listing.append(part.code, text_format(zem_gui::Family::Monospace, 12.0f, p.code_text));
    const float height = zem_gui::layout_rich_text(zem_gui::Context::current(), listing, 0.0f).size.y;
    // A listing 100 points high gets a box of 112; one of 400 gets the limit of 240 and scrolls
    // inside. The index pushed above keeps the boxes apart, as they share one name.
    ImGui::BeginChild("listing", ImVec2(0.0f, std::min(height + 12.0f, 240.0f)), true,
                      ImGuiWindowFlags_HorizontalScrollbar);
    code_listing_label(listing);
    ImGui::EndChild();
    ImGui::PopID();
  }
  if (streaming && !text.empty()) ImGui::Dummy(ImVec2(0.0f, 2.0f));
}

}  // namespace zem_editor
