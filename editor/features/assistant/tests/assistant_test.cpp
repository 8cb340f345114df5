// The assistant panel in the headless GUI lane: the body row's columns, the
// conversation widgets, the sign-in against a scripted service, the panel's
// start-up options and the feature's rows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zem_base/fs.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_assistant/assistant.hpp"
#include "zem_editor_assistant/assistant_panel.hpp"
#include "zem_editor_assistant/feature.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/startup_options.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_http/testing/loopback_server.hpp"
#include "zem_orvo/sign_in.hpp"
#include "zem_orvo/token.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

// 4 + 40 = 44 characters, the length that the saved-token test below shows to be accepted; one of
// 43 is refused there.
const std::string kToken = "zot_" + std::string(40, 'q');

// Measures text just as the panel does. The headless tests cannot read drawn words, so they
// compare the width of a mark with the width of the text they expect.
float text_width(zem_gui::Context& gui, std::string_view text, zem_gui::Family family, float size) {
  zem_gui::RichText t;
  t.append(text, text_format(family, size, Rgba{}));
  return zem_gui::layout_rich_text(gui, t, 0.0f).size.x;
}

ChatMessage message_of(bool user, std::string text, std::optional<std::uint64_t> credits = std::nullopt) {
  ChatMessage m;
  m.user = user;
  m.text = std::move(text);
  m.credits_used = credits;
  return m;
}
// The text stays empty and `user` keeps its default, so chat_message_body must find the error
// before it looks at anything else.
ChatMessage failed(std::string text, std::string code) {
  ChatMessage m;
  m.error = ChatError{std::move(text), std::move(code)};
  return m;
}
zem_orvo::OrvoAccount account_of(std::string credits_url, std::string name = {}, std::int64_t credits = 0) {
  zem_orvo::OrvoAccount a;
  a.credits_url = std::move(credits_url);
  a.name = std::move(name);
  a.credits = credits;
  return a;
}

// A headless context with the editor's theme, the panel's state and an
// editor state without a project; the token file lives in a folder of the
// test's own.
class Assistant : public ::testing::Test {
protected:
  // The token path points into the temporary folder before the first frame, so no test reads or
  // writes the token of whoever runs it.
  Assistant() {
    install_fonts(gui_);
    apply_theme(gui_, false);
    state_.account.token_file = zem_orvo::orvo_token_path(dir_.path() / "settings");
  }
  // A test that stops early may leave a sign-in waiting. It is cancelled here, while the account
  // and the folder of its token file still exist.
  ~Assistant() override { cancel_sign_in(state_.account); }

  void frame(const std::function<void()>& build, ImVec2 size = ImVec2(900.0f, 600.0f)) {
    zem_gui::run_frame(gui_, size, build);
  }
  // Runs the whole panel, account handling included, whereas frame() draws only what the test
  // passes in.
  void panel_frame(ImVec2 size = ImVec2(900.0f, 400.0f)) {
    frame([&] { assistant_panel_body(gui_, panel_, state_); }, size);
  }
  // Marks are those of the last frame, so after a new frame a missing one means that the item was
  // not drawn. Tests rely on this to check what is hidden.
  std::optional<ImRect> mark(std::string_view name) const {
    auto it = gui_.marks().find(zem_gui::mark_id(name));
    if (it == gui_.marks().end()) return std::nullopt;
    return it->second;
  }
  // Press and release at the mark's centre, one frame each.
  void click(std::string_view name, const std::function<void()>& build) {
    // The position comes from the frame before, so the caller must have drawn the item once
    // already.
    const auto r = mark(name);
    // A failed ASSERT leaves only this helper, not the test that called it; the checks after the
    // call still run.
    ASSERT_TRUE(r) << "no mark " << name;
    gui_.pointer_moved(r->GetCenter());
    // One frame for each step: ImGui has to see the pointer over the item, then the press, then
    // the release, before it reports a click.
    frame(build);
    gui_.pointer_button(0, true);
    frame(build);
    gui_.pointer_button(0, false);
    frame(build);
  }
  // Every vertex colour of the last frame.
  std::vector<ImU32> colors() const {
    std::vector<ImU32> out;
    for (const auto& list : gui_.record())
      for (const auto& v : list->VtxBuffer) out.push_back(v.col);
    return out;
  }
  bool drew(ImU32 color) const {
    const auto all = colors();
    return std::find(all.begin(), all.end(), color) != all.end();
  }
  // Runs panel frames until `done` holds (at most 30 s of real time).
  bool panel_until(const std::function<bool()>& done) {
    // The deadline is in real time because the sign-in waits for a real local server, not for a
    // number of frames.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      panel_frame();
      // Asked after a frame, so the marks it looks at are fresh, and a sign-in gets its step in
      // each round.
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Declared first and so destroyed last: the token file's folder outlives the state that names
  // it.
  zem::testing::TempDir dir_{"zem-assistant"};
  zem_gui::Context gui_;
  EditorState state_ = new_editor_state();
  AssistantPanel panel_;
};

// ---- Conversation ----

TEST_F(Assistant, AnEmptyConversationShowsTheIntroAndThePromptsUntilTheFirstMessage) {
  // A new panel starts with the "buddy" mode, which has examples to show as prompts.
  const ModeInfo mode = *current_mode(panel_);
  // The empty key is the one assistant_project_key gives without a project.
  auto build = [&] { chat_history_view(panel_, state_.account, "", &mode); };
  frame(build);
  EXPECT_TRUE(mark("orvo_intro"));
  for (std::size_t i = 0; i < mode.examples.size(); ++i) EXPECT_TRUE(mark(fmt::format("orvo_prompt_{}", i))) << i;
  EXPECT_FALSE(mark("orvo_message_0"));

  // Another project's conversation is not this one's.
  panel_.conversations["/elsewhere"].push_back(message_of(true, "hi"));
  frame(build);
  EXPECT_TRUE(mark("orvo_intro"));

  panel_.conversations[""].push_back(message_of(true, "How do lights work?"));
  frame(build);
  EXPECT_TRUE(mark("orvo_message_0"));
  EXPECT_FALSE(mark("orvo_intro"));
  EXPECT_FALSE(mark("orvo_prompt_0"));
}

TEST_F(Assistant, ASuggestionClickReplacesTheInputAndRaisesTheRequest) {
  const ModeInfo mode = *current_mode(panel_);
  ASSERT_GE(mode.examples.size(), 2u);
  panel_.input = "half-typed";
  auto build = [&] { chat_history_view(panel_, state_.account, "", &mode); };
  frame(build);
  // The second prompt is clicked, not the first, so that a mix-up of the indices would show.
  click("orvo_prompt_1", build);
  // The half-typed text is gone: the suggestion replaces the input and is not added to it.
  EXPECT_EQ(panel_.input, mode.examples[1]);
  EXPECT_TRUE(panel_.request);
}

TEST_F(Assistant, TheCreditsLineReadsCreditForOneAndIsAbsentWithoutCount) {
  struct Case {
    bool user;
    std::optional<std::uint64_t> credits;
    std::optional<std::string> line;
  };
  // 0 and no count both give no line, and a user message shows none even with 3 credits, because
  // its branch returns earlier.
  const Case cases[] = {
      {false, 1, "1 credit"},
      {false, 2, "2 credits"},
      {false, 12, "12 credits"},
      {false, 0, std::nullopt},
      {false, std::nullopt, std::nullopt},
      {true, 3, std::nullopt},  // user messages never show one
  };
  for (const Case& c : cases) {
    const ChatMessage message = message_of(c.user, "Done.", c.credits);
    frame([&] { chat_message_body(message, true, ChatFlags{}); });
    const auto line = mark("orvo_credits");
    // Stops here on a mismatch, as the width check below reads the mark. 999 stands in the failure
    // message for a missing count.
    ASSERT_EQ(line.has_value(), c.line.has_value()) << c.credits.value_or(999);
    if (c.line) {
      EXPECT_FLOAT_EQ(line->GetWidth(), text_width(gui_, *c.line, zem_gui::Family::Proportional, 10.0f)) << *c.line;
    }
  }
}

TEST_F(Assistant, TheThinkingIndicatorShowsUntilTheFirstTextOfTheLastAnswer) {
  struct Case {
    const char* name;
    std::string text;
    bool busy;
    bool last;
    bool thinking;
  };
  // Each of the last three rows changes one condition of the first: there is text, nothing is
  // running, or a later message exists. Any of them is enough to hide the indicator.
  const Case cases[] = {
      {"streaming, nothing yet", "", true, true, true},
      {"streaming, first text", "Sure", true, true, false},
      {"not busy", "", false, true, false},
      {"an earlier answer", "", true, false, false},
  };
  for (const Case& c : cases) {
    // The message carries 2 credits so that the credits line tells whether drawing went past the
    // indicator.
    const ChatMessage message = message_of(false, c.text, 2);
    frame([&] { chat_message_body(message, c.last, ChatFlags{true, c.busy, nullptr}); });
    EXPECT_EQ(mark("orvo_thinking").has_value(), c.thinking) << c.name;
    // The indicator is all a thinking answer shows.
    EXPECT_EQ(mark("orvo_credits").has_value(), !c.thinking) << c.name;
  }
  // The friendly and the plain wording.
  for (const bool friendly : {true, false}) {
    frame([&] { thinking_indicator(friendly); });
    const std::string text = friendly ? "Orvo is thinking\u2026" : "Generating response\u2026";
    // The mark covers only the words, not the spinner, so its width tells the two wordings apart.
    EXPECT_FLOAT_EQ(mark("orvo_thinking")->GetWidth(), text_width(gui_, text, zem_gui::Family::Proportional, 13.0f));
  }
}

TEST_F(Assistant, OutOfCreditsOffersTheButtonOnlyWithAKnownAccountAndOpensOnlyHttps) {
  const std::string out = (dir_.path() / "opened").string();
  dir_.put("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + out + "'\n");
  ::chmod((dir_.path() / "bin" / "xdg-open").c_str(), 0755);
  // Kept to be put back at the end, since the environment is shared by all tests of the process. A
  // PATH that is not set becomes an empty string, because std::string cannot be built from null.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((dir_.path() / "bin").string() + ":" + old_path).c_str(), 1);

  struct Case {
    const char* name;
    std::string code;
    std::optional<zem_orvo::OrvoAccount> account;
    bool button;
    std::string opened;
  };
  // The last row separates two rules: the button depends on the error code and a known account,
  // the opening on the address. With plain http the button is there but a click opens nothing.
  const Case cases[] = {
      {"no account", "out_of_credits", std::nullopt, false, ""},
      {"another error", "rate_limited", account_of("https://zem.dev/credits"), false, ""},
      {"https address", "out_of_credits", account_of("https://zem.dev/credits"), true, "https://zem.dev/credits\n"},
      {"plain http address", "out_of_credits", account_of("http://zem.dev/credits"), true, ""},
  };
  for (const Case& c : cases) {
    // The script appends, so the record of the case before must go first. A file that is missing
    // afterwards reads as an empty string: nothing was opened.
    std::filesystem::remove(out);
    const ChatMessage message = failed("You're out of credits.", c.code);
    // Points into the case itself, which outlives every frame drawn for it.
    const ChatFlags flags{false, false, c.account ? &*c.account : nullptr};
    auto build = [&] { chat_message_body(message, true, flags); };
    frame(build);
    // The fixture uses the dark or light choice `false`, so the same palette gives the colour to
    // look for.
    EXPECT_TRUE(drew(to_gui(palette(false).error_text))) << c.name;
    ASSERT_EQ(mark("orvo_get_credits").has_value(), c.button) << c.name;
    if (c.button) click("orvo_get_credits", build);
    EXPECT_EQ(zem::fs::read_text(out).value_or(""), c.opened) << c.name;
  }
  ::setenv("PATH", old_path.c_str(), 1);
}

// ---- The body row ----

TEST_F(Assistant, TheIdentityColumnIsOffered150PointsAtAnyWidth) {
  // A narrow, a usual and a wide panel: the column must not shrink or grow with any of them.
  for (const float width : {420.0f, 900.0f, 1600.0f}) {
    panel_frame(ImVec2(width, 360.0f));
    const auto identity = mark("orvo_identity");
    const auto main = mark("orvo_main");
    ASSERT_TRUE(identity && main) << width;
    EXPECT_FLOAT_EQ(identity->GetWidth(), 150.0f) << width;
    // The row is floor(available) - 2 high; the main column takes the rest
    // of it after the separator.
    EXPECT_FLOAT_EQ(identity->GetHeight(), main->GetHeight()) << width;
    EXPECT_GE(identity->GetHeight(), 300.0f) << width;
    EXPECT_GT(main->Min.x, identity->Max.x) << width;
    // The main column asks for the rest of the width, so it ends at the window's padding; one
    // point of tolerance allows for rounding.
    EXPECT_NEAR(main->Max.x, width - ImGui::GetStyle().WindowPadding.x, 1.0f) << width;
  }
}

TEST_F(Assistant, TheFaceBobsBySineOfTheInputTime) {
  struct Case {
    bool busy;
    double time;
    float above;
    float below;
  };
  const double pi = std::numbers::pi;
  // The times are chosen so that the sine is 0, 1 or -1. For the busy face 6 * pi/12 is pi/2, so d
  // = 4 and the gap above is 4 + 4 = 8; for the idle one 1.5 * pi/3 is pi/2 too, and d = 1.5.
  const Case cases[] = {
      {false, 0.0, 4.0f, 4.0f},       {true, pi / 12.0, 8.0f, 4.0f},  // sin(6t) = 1, amplitude 4
      {false, -pi / 3.0, 4.0f, 2.5f},                                 // sin(1.5t) = -1, amplitude 1.5
      {true, -pi / 12.0, 4.0f, 0.0f},                                 // d = -4 reaches the floor
      {false, pi / 3.0, 5.5f, 4.0f},
  };
  const ModeInfo mode = *current_mode(panel_);
  for (const Case& c : cases) {
    panel_.busy->store(c.busy);
    float top = 0.0f;
    frame([&] {
      // Read inside the frame, because the cursor has a position only while a window is being
      // built.
      top = ImGui::GetCursorScreenPos().y;
      orvo_identity_column(gui_, 300.0f, panel_, mode, c.time, state_);
    });
    const auto face = mark("orvo_face");
    ASSERT_TRUE(face);
    // The gap above is measured on the drawn face, the gap below on face_bob's result, since
    // nothing marks the space under the face.
    EXPECT_NEAR(face->Min.y - top, c.above, 1e-3) << c.time;
    EXPECT_FLOAT_EQ(face->GetWidth(), 96.0f);
    const FaceBob bob = face_bob(c.busy, c.time);
    EXPECT_NEAR(bob.below, c.below, 1e-3) << c.time;
  }
  panel_.busy->store(false);
}

TEST_F(Assistant, TheCreditsBadgeShowsOnlyWithAKnownAccount) {
  const ModeInfo mode = *current_mode(panel_);
  auto build = [&] { orvo_identity_column(gui_, 300.0f, panel_, mode, 0.0, state_); };
  frame(build);
  EXPECT_FALSE(mark("orvo_credits_badge"));
  // Setting the details is enough: the badge does not ask for the sign-in stage, so no token is
  // needed here.
  state_.account.details = account_of("", "ada@example.org", 42);
  frame(build);
  const auto badge = mark("orvo_credits_badge");
  ASSERT_TRUE(badge);
  // 16 is the badge's padding of 8 on both sides, which the mark includes.
  EXPECT_FLOAT_EQ(badge->GetWidth(), 16.0f + text_width(gui_, "42 credits", zem_gui::Family::SemiBold, 11.0f));
}

// The plain persona of a project that asks for it: no face, the plain
// name and topic.
class AssistantInProject : public testing::ProjectFixture {};

TEST_F(AssistantInProject, ThePersonaFollowsTheProjectsFriendlyStyle) {
  open();
  zem_gui::Context gui;
  install_fonts(gui);
  AssistantPanel panel;
  // There is no such file, so the panel starts signed out and reads no token from elsewhere.
  state_.account.token_file = dir_.path() / "no_token";
  for (const bool friendly : {true, false}) {
    // Changed between frames on the open project: the panel must take up the setting in the next
    // frame, without a restart.
    state_.project->config.orvo.friendly = friendly;
    zem_gui::run_frame(gui, ImVec2(900.0f, 400.0f), [&] { assistant_panel_body(gui, panel, state_); });
    EXPECT_EQ(panel.friendly, friendly);
    EXPECT_EQ(gui.marks().contains(zem_gui::mark_id("orvo_face")), friendly);
  }
  const ModeInfo& buddy = *current_mode(panel);
  EXPECT_EQ(orvo_topic(buddy, true), "Buddy");
  EXPECT_EQ(orvo_topic(buddy, false), "General help");
}

// ---- The saved token and the sign-in ----

TEST_F(Assistant, TheSavedTokenIsReadTheFirstTime) {
  struct Case {
    std::string file;
    bool signed_in;
  };
  // One character decides: 43 leave the panel signed out, 44 sign it in. The spaces and the line
  // break around the second token do not count.
  const Case cases[] = {
      {std::string(43, 'a'), false},
      {"  " + std::string(44, 'a') + "\n", true},
  };
  for (const Case& c : cases) {
    AssistantPanel panel;
    // A new account has not looked for its token yet, so the next frame reads the file of this
    // case. The path is set again because the reset cleared it.
    state_.account = Account{};
    state_.account.token_file = dir_.path() / "orvo_token";
    dir_.put("orvo_token", c.file);
    frame([&] { assistant_panel_body(gui_, panel, state_); });
    EXPECT_EQ(sign_in_stage(state_.account) == SignInStage::SignedIn, c.signed_in);
    EXPECT_EQ(mark("orvo_sign_in").has_value(), !c.signed_in);
    EXPECT_EQ(mark("orvo_not_available").has_value(), c.signed_in);
    if (c.signed_in) {
      // The token is kept without the surrounding white space.
      EXPECT_EQ(state_.account.token, std::string(44, 'a'));
      // Signed in, nothing can be sent in this version.
      EXPECT_TRUE(mark("orvo_input"));
    }
  }
}

// A scripted account service: one device code, then the polls answered by
// `answer` (which the test may change while the sign-in waits).
struct Service {
  zem_http::testing::LoopbackServer server;
  // Atomic because the test changes it while the server answers requests.
  std::atomic<int> answer{0};  // 0 pending, 1 denied, 2 expired, 3 approved
  Service() {
    // The code is valid for 600 s, far beyond the 30 s that panel_until waits, so it cannot run
    // out by itself. An interval of 0 asks for no pause between the polls.
    server.on("/oauth/device/code",
              zem_http::testing::ScriptedResponse{
                  .body = R"({"device_code":"d1","user_code":"BDWP-HQPK","verification_uri":"https://zem.dev/device",)"
                          R"("expires_in":600,"interval":0})"});
    // The handler reads `answer` anew for each poll, so the outcome changes without a new server.
    // It captures `this`, so a Service has to stay where it was built.
    server.on("/oauth/token", [this](const zem_http::testing::RecordedRequest&) {
      switch (answer.load()) {
        case 0:
          // Pending answers come slowly, so that the worker does not spin.
          return zem_http::testing::ScriptedResponse{
              .status = 400, .body = R"({"error":"authorization_pending"})", .delay = std::chrono::milliseconds(20)};
        case 1:
          return zem_http::testing::ScriptedResponse{.status = 400, .body = R"({"error":"access_denied"})"};
        case 2:
          return zem_http::testing::ScriptedResponse{.status = 400, .body = R"({"error":"expired_token"})"};
        default:
          return zem_http::testing::ScriptedResponse{.body = R"({"access_token":")" + kToken + R"("})"};
      }
    });
  }
};

TEST_F(Assistant, SignInShowsTheCodeThenEndsByTheServicesAnswer) {
  struct Case {
    int answer;
    SignInStage stage;
    std::optional<std::string_view> notice;
  };
  // Denied and expired return to the intro with a notice; approval signs in and leaves none.
  const Case cases[] = {
      {1, SignInStage::SignedOut, zem_orvo::kSignInDenied},
      {2, SignInStage::SignedOut, zem_orvo::kSignInExpired},
      {3, SignInStage::SignedIn, std::nullopt},
  };
  for (const Case& c : cases) {
    Service service;
    (void)zem_orvo::remove_orvo_token(*state_.account.token_file);
    // Each case begins signed out, with neither the token nor the file of the case before.
    sign_out(state_.account);
    // Sends the sign-in to the local server instead of the real service.
    state_.account.make_client = [&] { return zem_orvo::orvo_client_new(service.server.url(), std::nullopt); };
    panel_frame();
    ASSERT_TRUE(mark("orvo_sign_in"));
    click("orvo_sign_in", [&] { assistant_panel_body(gui_, panel_, state_); });
    // The code comes from the server after the click, so frames are run until the panel shows it.
    ASSERT_TRUE(panel_until([&] { return mark("orvo_user_code").has_value(); })) << c.answer;
    EXPECT_EQ(sign_in_stage(state_.account), SignInStage::Pending);
    // The frame holds the user code with 18 points either side.
    EXPECT_FLOAT_EQ(mark("orvo_user_code")->GetWidth(),
                    36.0f + text_width(gui_, "BDWP-HQPK", zem_gui::Family::Monospace, 22.0f));
    // The panel asks for frames while the sign-in waits.
    EXPECT_TRUE(gui_.take_repaint());

    // Set only now: had it been set earlier, the sign-in could have ended before the Pending stage
    // was checked.
    service.answer = c.answer;
    ASSERT_TRUE(panel_until([&] { return sign_in_stage(state_.account) != SignInStage::Pending; })) << c.answer;
    EXPECT_EQ(sign_in_stage(state_.account), c.stage);
    // Draws the panel once more in its settled stage, for the marks checked below.
    panel_frame();
    if (c.notice) {
      EXPECT_EQ(state_.account.sign_in_notice, std::string(*c.notice));
      EXPECT_TRUE(mark("orvo_sign_in"));
      EXPECT_TRUE(mark("orvo_sign_in_notice"));
      // An attempt that failed must not leave a token file behind.
      EXPECT_FALSE(fs::exists(*state_.account.token_file));
    } else {
      EXPECT_EQ(state_.account.token, kToken);
      EXPECT_TRUE(mark("orvo_not_available"));
      struct stat st {};
      ASSERT_EQ(::stat(state_.account.token_file->c_str(), &st), 0);
      // The token is a secret, so only its owner may read or write the file. The mask 07777
      // includes the special bits, so those must be off as well.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      // Loaded from the file again, which shows that the next start would find the same token.
      EXPECT_EQ(zem_orvo::load_orvo_token(*state_.account.token_file), kToken);
      // Signing out forgets the token and its file.
      sign_out(state_.account);
      EXPECT_FALSE(fs::exists(*state_.account.token_file));
      EXPECT_EQ(sign_in_stage(state_.account), SignInStage::SignedOut);
    }
  }
}

// ---- Start-up options ----

// The editor's context over a registry with the assistant alone, lent the
// records its rows make, as the editor lends them.
struct AssistantRows {
  // The order matters: the feature's rows go into the registry first, the records are made from
  // those rows, and only then are they lent to the context.
  AssistantRows() {
    const EditorFeature features[] = {assistant_feature()};
    // ADD_FAILURE rather than ASSERT, which cannot be used in a constructor because it returns
    // from the function.
    if (auto installed = registry.install(features); !installed) ADD_FAILURE() << installed.error().to_string();
    states = FeatureStates(registry);
    ctx.lend_states(states);
  }
  AssistantState& assistant() { return ctx.state<AssistantState>(); }

  FeatureRegistry registry;
  FeatureStates states;
  EditorState state = new_editor_state();
  // Declared last because it takes the registry and the state, which must exist before it and
  // outlive it.
  EditorContext ctx{registry, state};
};

StartupOptions startup_options(std::optional<std::string> mode, std::optional<std::string> ask, bool orvo = false) {
  StartupOptions o;
  o.orvo_mode = std::move(mode);
  o.orvo_ask = std::move(ask);
  o.orvo = orvo;
  return o;
}

TEST_F(Assistant, StartUpOptionsQueueTheQuestionAndShowThePanel) {
  struct Case {
    const char* args;
    StartupOptions options;
    std::string mode;
    std::optional<PendingQuestion> pending;
    bool visible;
  };
  // "--orvo" leaves the panel hidden here, as the assistant's start-up row does not read that
  // option. The first row shows the fallback: a question without a mode is queued for "buddy".
  // `args` only names the case in a failure.
  const Case cases[] = {
      {"--orvo-ask why", startup_options(std::nullopt, "why"), "buddy", PendingQuestion{"buddy", "why"}, true},
      {"--orvo-mode sniff --orvo-ask why", startup_options("sniff", "why"), "sniff", PendingQuestion{"sniff", "why"},
       true},
      {"--orvo-mode sniff", startup_options("sniff", std::nullopt), "sniff", std::nullopt, true},
      // The editor state's own switch.
      {"--orvo", startup_options(std::nullopt, std::nullopt, true), "buddy", std::nullopt, false},
      {"", StartupOptions{}, "buddy", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Through the feature's start-up row, on its fresh record.
    AssistantRows rows;
    // A hook may have no start-up function, so it is tested before the call.
    for (const ProjectHooks* hooks : rows.registry.project_hooks())
      if (hooks->startup) hooks->startup(rows.ctx, c.options);
    const AssistantPanel& panel = rows.assistant().panel;
    EXPECT_EQ(panel.mode, c.mode) << c.args;
    EXPECT_EQ(panel.pending, c.pending) << c.args;
    // The question and the wish to send it are set together; a mode alone sets neither.
    EXPECT_EQ(panel.send_when_ready, c.pending.has_value()) << c.args;
    EXPECT_EQ(rows.state.assistant_visible, c.visible) << c.args;
    // "buddy" and "sniff" are both in the built-in list, so the id found must be the one asked
    // for. An unknown mode would give the first entry instead.
    EXPECT_EQ(current_mode(panel)->id, c.mode) << c.args;
  }
}

// ---- The feature's rows ----

TEST(AssistantFeature, TheKeyCommandShowsThePanelOnlyWhileTheProjectAllowsIt) {
  struct Case {
    const char* name;
    std::optional<bool> enabled;  // the project's assistant section; none: no project
    bool before;
    bool after;
    bool focus;  // the panel's input takes the keyboard
  };
  // The command refuses in two cases. Switched off by the project, a hidden panel stays hidden; as
  // the only view shown, a visible one stays visible. Neither counts as showing it, so the input
  // does not take the keyboard.
  const Case cases[] = {
      {"no project", std::nullopt, false, true, true},
      {"enabled", true, false, true, true},
      {"switched off", false, false, false, false},
      // The only view shown stays.
      {"the last view", std::nullopt, true, true, false},
  };
  for (const Case& c : cases) {
    AssistantRows rows;
    if (c.enabled) {
      zem_resource::ProjectConfig config;
      config.orvo.enabled = *c.enabled;
      // The project is put together in memory, since this test needs nothing of it but the
      // assistant's setting.
      rows.state.project = zem_resource::Project{zem_resource::Resources("/nowhere"), config};
    }
    rows.state.assistant_visible = c.before;
    const auto& commands = rows.registry.commands();
    // The row is looked up by its key, as a key press would find it, not by its place in the list.
    const auto command =
        std::ranges::find_if(commands, [](const CommandSpec* row) { return row->key == Shortcut::Orvo; });
    ASSERT_NE(command, commands.end());
    (*command)->run(rows.ctx);
    EXPECT_EQ(rows.state.assistant_visible, c.after) << c.name;
    // Set by the panel's own `toggled` function, so it also shows that the command went through
    // the context's toggle and did not just change the flag.
    EXPECT_EQ(rows.assistant().focus_input, c.focus) << c.name;
    const PanelSpec* panel = rows.registry.find_panel("view_6");
    ASSERT_TRUE(panel);
    EXPECT_EQ(rows.ctx.shown(*panel), c.after) << c.name;
  }
}

TEST(AssistantFeature, ThePanelGrowsWithTheRoomUpTo380) {
  // Worked through: a room of 100 gives 80, raised to 240 for both values; 400 gives 320 for both;
  // 1000 gives a maximum of 800, while the starting size stops at 380.
  struct Case {
    float room;
    float size, max;
  };
  // The panel takes 0.8 of the room, at least 240, and starts at most 380.
  const Case cases[] = {{100.0f, 240.0f, 240.0f}, {400.0f, 320.0f, 320.0f}, {1000.0f, 380.0f, 800.0f}};
  AssistantRows rows;
  const PanelSpec* panel = rows.registry.find_panel("view_6");
  // sizes_for is optional for a panel, so it is checked before it is called.
  ASSERT_TRUE(panel && panel->sizes_for);
  for (const Case& c : cases) {
    const PanelSizes sizes = panel->sizes_for(rows.ctx, c.room);
    EXPECT_FLOAT_EQ(sizes.size, c.size) << c.room;
    // The minimum does not follow the room. It stays below the lowest maximum of 240, so the range
    // is never empty.
    EXPECT_FLOAT_EQ(sizes.min, 230.0f) << c.room;
    EXPECT_FLOAT_EQ(sizes.max, c.max) << c.room;
  }
}

}  // namespace
}  // namespace zem_editor
