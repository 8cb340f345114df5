// SDL event streams fed through the window feeder at chosen frame
// boundaries, against a small panel laid out as the editor's are (the
// header's Save button drawn before the fields): whatever the frames, the
// widgets end as the events in their order say.
#include <SDL.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/sdl_feeder.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_gui {
namespace {

const ImVec2 kScreen{640.0f, 480.0f};
const ImVec2 kNameField{40.0f, 18.0f};
const ImVec2 kNameEnd{250.0f, 18.0f};  // right of the text: the caret goes to its end
const ImVec2 kSave{70.0f, 220.0f};
const ImVec2 kNumber{60.0f, 310.0f};
const ImVec2 kList{440.0f, 150.0f};
const ImVec2 kAway{600.0f, 450.0f};

// A frame boundary written into a stream.
struct Frame {};
using Step = std::variant<SDL_Event, Frame>;
using Stream = std::vector<Step>;

Stream operator+(Stream a, const Stream& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

SDL_Event key_change(bool down, SDL_Keycode sym, SDL_Scancode code, Uint16 mod) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = code;
  e.key.keysym.mod = mod;
  return e;
}

Stream tap(SDL_Keycode sym, SDL_Scancode code, Uint16 mod = KMOD_NONE) {
  return {key_change(true, sym, code, mod), key_change(false, sym, code, mod)};
}

// A key pressed and released while a modifier key is held.
Stream chord(SDL_Keycode modifier_sym, SDL_Scancode modifier_code, Uint16 mod, SDL_Keycode sym, SDL_Scancode code) {
  return Stream{key_change(true, modifier_sym, modifier_code, mod)} + tap(sym, code, mod) +
         Stream{key_change(false, modifier_sym, modifier_code, KMOD_NONE)};
}

Stream ctrl_chord(SDL_Keycode sym, SDL_Scancode code) {
  return chord(SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL, sym, code);
}
Stream shift_chord(SDL_Keycode sym, SDL_Scancode code) {
  return chord(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, sym, code);
}

SDL_Event text_event(const std::string& text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, text.c_str(), sizeof(e.text.text) - 1);
  return e;
}

// Typed as a keyboard sends it: each key's press, its text, its release;
// capitals with Shift held around them.
Stream typed(const std::string& text) {
  Stream out;
  for (char c : text) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SDL_Scancode code = SDL_SCANCODE_SPACE;
    if (lower >= 'a' && lower <= 'z') code = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (lower - 'a'));
    if (lower >= '1' && lower <= '9') code = static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (lower - '1'));
    const bool shift = std::isupper(static_cast<unsigned char>(c)) != 0;
    const Uint16 mod = shift ? KMOD_LSHIFT : KMOD_NONE;
    if (shift) out.push_back(key_change(true, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
    out.push_back(key_change(true, lower, code, mod));
    out.push_back(text_event(std::string(1, c)));
    out.push_back(key_change(false, lower, code, mod));
    if (shift) out.push_back(key_change(false, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_NONE));
  }
  return out;
}

SDL_Event move_event(ImVec2 at) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = static_cast<Sint32>(at.x);
  e.motion.y = static_cast<Sint32>(at.y);
  return e;
}

SDL_Event button_event(bool down, ImVec2 at, Uint8 clicks) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = clicks;
  e.button.x = static_cast<Sint32>(at.x);
  e.button.y = static_cast<Sint32>(at.y);
  return e;
}

// `clicks`: the window system's count for this press (2: a double-click).
Stream click(ImVec2 at, Uint8 clicks = 1) {
  return {move_event(at), button_event(true, at, clicks), button_event(false, at, clicks)};
}

SDL_Event wheel_event(int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = y;
  e.wheel.preciseY = static_cast<float>(y);
  return e;
}

SDL_Event focus_event(bool gained) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
  return e;
}

void to_window(SDL_Event& e, Uint32 id) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      e.key.windowID = id;
      break;
    case SDL_TEXTINPUT:
      e.text.windowID = id;
      break;
    case SDL_MOUSEMOTION:
      e.motion.windowID = id;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      e.button.windowID = id;
      break;
    case SDL_MOUSEWHEEL:
      e.wheel.windowID = id;
      break;
    default:
      e.window.windowID = id;
      break;
  }
}

const Stream kReturn = tap(SDLK_RETURN, SDL_SCANCODE_RETURN);
const Stream kEnd = tap(SDLK_END, SDL_SCANCODE_END);
const Stream kBackspace = tap(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
// The name field takes the keyboard, its caret at the end.
const Stream kIntoName = click(kNameField) + kEnd;

// What the panel's widgets did.
struct Outcome {
  std::string name = "Spawn point";  // the field's text
  int saves = 0;
  std::string saved;  // the name the field had committed when Save acted
  float number = 1.0f;
  int double_clicks = 0;
  int f5_presses = 0;
  int shortcuts = 0;  // presses of F taken as a shortcut
  bool scrolled = false;
};

struct Panel {
  Outcome out;
  std::string committed = out.name;

  void draw(Context& context) {
    // As the editor's keyboard commands do: before the widgets, only while
    // no field has the keyboard.
    if (!ImGui::GetIO().WantTextInput)
      out.shortcuts += static_cast<int>(
          context.take_key_events([](const KeyEvent& e) { return e.pressed && e.key == NamedKey::F; }).size());
    for (const KeyEvent& e : context.input().events)
      if (e.key == NamedKey::F5 && e.pressed && !e.repeat) ++out.f5_presses;
    ImGui::SetCursorScreenPos(ImVec2(20.0f, 200.0f));
    if (ImGui::Button("Save", ImVec2(100.0f, 40.0f))) {
      ++out.saves;
      out.saved = committed;
    }
    ImGui::SetCursorScreenPos(ImVec2(8.0f, 8.0f));
    input_text("##name", out.name, 300.0f);
    // A rename takes effect when the field ends, as the Inspector's does.
    if (ImGui::IsItemDeactivatedAfterEdit()) committed = out.name;
    ImGui::SetCursorScreenPos(ImVec2(20.0f, 300.0f));
    ImGui::SetNextItemWidth(200.0f);
    ImGui::DragFloat("##number", &out.number);
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) ++out.double_clicks;
    ImGui::SetCursorScreenPos(ImVec2(340.0f, 100.0f));
    ImGui::BeginChild("list", ImVec2(200.0f, 100.0f), true);
    for (int i = 0; i < 40; ++i) ImGui::Text("row %d", i);
    out.scrolled = out.scrolled || ImGui::GetScrollY() > 0.0f;
    ImGui::EndChild();
  }
};

enum class Feed {
  EachEvent,  // a frame after every event
  AtOnce,     // frames only where the stream has them, then until the queue is empty
};

struct Case {
  const char* what;
  Stream stream;
  Outcome expected;
  float frame_seconds = 1.0f / 60.0f;
  std::vector<Feed> feeds = {Feed::EachEvent, Feed::AtOnce};
};

Outcome named(std::string name) {
  Outcome o;
  o.name = std::move(name);
  return o;
}

Outcome saved(std::string name) {
  Outcome o;
  o.name = name;
  o.saves = 1;
  o.saved = std::move(name);
  return o;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"End and Shift+Home select the name, typing replaces it",
                 kIntoName + shift_chord(SDLK_HOME, SDL_SCANCODE_HOME) + typed("Entity") + kReturn, named("Entity")});
  out.push_back({"Ctrl+A selects the name, typing replaces it",
                 click(kNameField) + ctrl_chord(SDLK_a, SDL_SCANCODE_A) + typed("Crate") + kReturn, named("Crate")});
  out.push_back({"Backspace taps then text: the letters come after the deletions",
                 kIntoName + kBackspace + kBackspace + kBackspace + typed("nt") + kReturn, named("Spawn pont")});
  out.push_back({"text typed right after the click that focuses the field",
                 click(kNameField) + kEnd + typed("s") + kReturn, named("Spawn points")});
  {
    Outcome o;
    o.shortcuts = 1;
    out.push_back({"a letter typed with no field focused is a shortcut", typed("f"), o});
  }
  out.push_back({"a letter typed right after the click on a field is text, not a shortcut",
                 click(kNameEnd) + typed("f") + kReturn, named("Spawn pointf")});
  out.push_back({"text, Return, then a click on Save: Save sees the ended field",
                 kIntoName + typed("!") + kReturn + click(kSave), saved("Spawn point!")});
  out.push_back({"text, then a click on Save: the click ends the field first", kIntoName + typed("2") + click(kSave),
                 saved("Spawn point2")});
  {
    // A click whose pointer moved on before the frame still lands where it was.
    Outcome o;
    o.saves = 1;
    o.saved = "Spawn point";
    out.push_back(
        {"a click lands where it came, not where the pointer went next", click(kSave) + Stream{move_event(kAway)}, o});
  }
  {
    Outcome o;
    o.number = 42.0f;
    o.double_clicks = 1;
    out.push_back({"a double-click across slow frames edits the number",
                   click(kNumber, 1) + Stream{Frame{}, Frame{}} + click(kNumber, 2) + typed("42") + kReturn, o, 0.25f});
  }
  {
    // Quick frames would make a double-click of them by the library's own
    // timing; the window system counted two single clicks.
    Outcome o;
    out.push_back({"two single clicks at quick frames are no double-click", click(kNumber, 1) + click(kNumber, 1), o});
  }
  {
    Outcome o;
    o.f5_presses = 1;
    out.push_back({"a tap of a function key is one press", tap(SDLK_F5, SDL_SCANCODE_F5), o});
  }
  out.push_back({"a tap of an editing key is one press", kIntoName + kBackspace + kReturn, named("Spawn poin")});
  {
    // The focus goes to a popup window and comes back while Backspace is
    // down; its release was heard by the other window.
    Stream stream = kIntoName +
                    Stream{key_change(true, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, KMOD_NONE), focus_event(false),
                           focus_event(true)} +
                    typed("s") + kReturn;
    out.push_back({"a focus change while a key is down neither drops nor repeats it", stream, named("Spawn poins")});
  }
  {
    Outcome o;
    o.scrolled = true;
    out.push_back({"the wheel scrolls the list it turned over, though the pointer left it",
                   Stream{move_event(kList), wheel_event(-2), move_event(kAway)}, o});
  }
  return out;
}

class EventOrder : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("events", 0, 0, 640, 480, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  Outcome run(const Case& c, Feed feed) {
    Context context;
    SdlFeeder feeder(window_, context);
    Panel panel;
    auto frame = [&] {
      run_frame(
          context, kScreen, [&] { panel.draw(context); }, c.frame_seconds);
    };
    // The list knows how far it scrolls from its second frame.
    frame();
    frame();
    for (const Step& step : c.stream) {
      if (std::holds_alternative<Frame>(step)) {
        frame();
        continue;
      }
      SDL_Event e = std::get<SDL_Event>(step);
      to_window(e, SDL_GetWindowID(window_));
      EXPECT_TRUE(feeder.handle(e)) << e.type;
      if (feed == Feed::EachEvent) frame();
    }
    for (int i = 0; i < 400 && context.input_waiting(); ++i) frame();
    EXPECT_FALSE(context.input_waiting()) << "events still wait";
    frame();
    return panel.out;
  }

  SDL_Window* window_ = nullptr;
  zem::testing::ScopedEnv driver_{"SDL_VIDEODRIVER", "dummy"};
};

TEST_F(EventOrder, WidgetsEndAsTheEventsSayAtAnyFrameBoundaries) {
  for (const Case& c : cases()) {
    for (Feed feed : c.feeds) {
      const Outcome got = run(c, feed);
      const char* how = feed == Feed::EachEvent ? "one event a frame" : "every event before one frame";
      const Outcome& want = c.expected;
      EXPECT_EQ(got.name, want.name) << c.what << ", " << how;
      EXPECT_EQ(got.saves, want.saves) << c.what << ", " << how;
      EXPECT_EQ(got.saved, want.saved) << c.what << ", " << how;
      EXPECT_EQ(got.number, want.number) << c.what << ", " << how;
      EXPECT_EQ(got.double_clicks, want.double_clicks) << c.what << ", " << how;
      EXPECT_EQ(got.f5_presses, want.f5_presses) << c.what << ", " << how;
      EXPECT_EQ(got.shortcuts, want.shortcuts) << c.what << ", " << how;
      EXPECT_EQ(got.scrolled, want.scrolled) << c.what << ", " << how;
    }
  }
}

// ---- Input faster than the frames ----
// Events fed at a scripted pace against a board of buttons, two lists and a
// field: how many frames the queue takes to empty, and what the widgets saw.

const ImVec2 kListOne{120.0f, 200.0f};  // inside the first list
const ImVec2 kListTwo{400.0f, 200.0f};  // inside the second
const ImVec2 kFieldEnd{250.0f, 18.0f};

ImVec2 board_button(int i) { return ImVec2(60.0f + 100.0f * static_cast<float>(i), 80.0f); }

// Frames run until the queue is empty, then counting starts again.
struct Settle {};
using PacedStep = std::variant<SDL_Event, Frame, Settle>;
using Paced = std::vector<PacedStep>;

Paced paced(const Stream& stream) {
  Paced out;
  for (const Step& s : stream) {
    if (std::holds_alternative<Frame>(s))
      out.emplace_back(Frame{});
    else
      out.emplace_back(std::get<SDL_Event>(s));
  }
  return out;
}

Paced operator+(Paced a, const Paced& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A 1,000 Hz mouse moving over the first list while its wheel turns at
// 62 Hz, with a frame every 50 ms; `steps` counts the wheel steps.
Paced mouse_and_wheel_flood(int milliseconds, int* steps) {
  Paced out;
  *steps = 0;
  for (int t = 0; t < milliseconds; ++t) {
    out.emplace_back(move_event(ImVec2(30.0f + static_cast<float>(t % 180), 160.0f + static_cast<float>(t % 80))));
    if ((t + 1) * 62 / 1000 != t * 62 / 1000) {
      out.emplace_back(wheel_event(-1));
      ++*steps;
    }
    if (t % 50 == 49) out.emplace_back(Frame{});
  }
  return out;
}

// 500 clicks in one second over the four buttons in turn, the pointer
// travelling between them at 1,000 Hz, a frame every 50 ms.
Paced quick_clicks(std::vector<int>* order) {
  Paced out;
  for (int i = 0; i < 500; ++i) {
    const int button = (i * 7) % 4;
    const ImVec2 from = board_button((button + 3) % 4);
    const ImVec2 to = board_button(button);
    // Two milliseconds a click: one moving there, one clicking.
    out.emplace_back(move_event(ImVec2((from.x + to.x) / 2.0f, to.y + 5.0f)));
    for (const Step& s : click(to)) out.emplace_back(std::get<SDL_Event>(s));
    order->push_back(button);
    if (i % 25 == 24) out.emplace_back(Frame{});
  }
  return out;
}

struct BoardSeen {
  int counted = 0;    // frames since the last Settle, those after the last step included
  int f5_after = -1;  // the frame after the last step that saw the F5 press
  std::vector<int> clicks;
  float wheel = 0.0f;  // the wheel's steps as the frames saw them
  bool scrolled_one = false;
  bool scrolled_two = false;
  std::vector<ImVec2> pointer;  // where the frames since the last Settle had the pointer, repeats left out
  std::string text = "Spawn point";
};

struct Board {
  BoardSeen seen;
  bool counting_after = false;  // the stream has all been fed
  int after = 0;                // frames run since

  void draw(Context& context) {
    const ImGuiIO& io = ImGui::GetIO();
    seen.wheel += io.MouseWheel;
    if (seen.pointer.empty() || seen.pointer.back().x != io.MousePos.x || seen.pointer.back().y != io.MousePos.y)
      seen.pointer.push_back(io.MousePos);
    for (const KeyEvent& e : context.input().events)
      if (e.key == NamedKey::F5 && e.pressed && counting_after && seen.f5_after < 0) seen.f5_after = after;
    ImGui::SetCursorScreenPos(ImVec2(8.0f, 8.0f));
    input_text("##text", seen.text, 300.0f);
    for (int i = 0; i < 4; ++i) {
      ImGui::SetCursorScreenPos(ImVec2(board_button(i).x - 40.0f, board_button(i).y - 20.0f));
      ImGui::PushID(i);
      if (ImGui::Button("button", ImVec2(80.0f, 40.0f))) seen.clicks.push_back(i);
      ImGui::PopID();
    }
    for (int list = 0; list < 2; ++list) {
      ImGui::SetCursorScreenPos(ImVec2(list == 0 ? 20.0f : 300.0f, 150.0f));
      ImGui::BeginChild(list == 0 ? "one" : "two", ImVec2(200.0f, 100.0f), true);
      for (int i = 0; i < 40; ++i) ImGui::Text("row %d", i);
      (list == 0 ? seen.scrolled_one : seen.scrolled_two) |= ImGui::GetScrollY() > 0.0f;
      ImGui::EndChild();
    }
  }
};

struct PacedCase {
  const char* what;
  Paced steps;
  int most_frames;  // frames after the last step until the queue is empty, at most
  std::optional<int> most_counted{};
  std::optional<int> f5_within{};
  std::optional<std::vector<int>> clicks{};
  std::optional<float> wheel{};
  std::optional<std::pair<bool, bool>> scrolled{};
  std::optional<std::vector<ImVec2>> pointer{};
  std::optional<std::string> text{};
};

std::vector<PacedCase> paced_cases() {
  std::vector<PacedCase> out;
  {
    Stream s{move_event(kListOne)};
    for (int i = 0; i < 10000; ++i) {
      s.push_back(wheel_event(-1));
      s.push_back(move_event(ImVec2(30.0f + static_cast<float>(i % 180), 200.0f)));
    }
    out.push_back({.what = "10,000 wheel steps among moves add up in a few frames",
                   .steps = paced(s),
                   .most_frames = 3,
                   .wheel = -10000.0f,
                   .scrolled = std::pair{true, false}});
  }
  {
    Stream s;
    for (int i = 0; i < 1000; ++i) s.push_back(move_event(ImVec2(static_cast<float>(i % 600), 300.0f)));
    s.push_back(move_event(kAway));
    out.push_back({.what = "moves in a row end where the last one does",
                   .steps = paced(s),
                   .most_frames = 1,
                   .pointer = std::vector<ImVec2>{kAway}});
  }
  out.push_back({.what = "a click between moves splits them; the click lands where it was made",
                 .steps = paced(Stream{move_event(kListOne), move_event(kListTwo)} + click(board_button(2)) +
                                Stream{move_event(kListOne), move_event(kAway)}),
                 .most_frames = 3,
                 .clicks = std::vector<int>{2},
                 .pointer = std::vector<ImVec2>{board_button(2), kAway}});
  out.push_back({.what = "the wheel turned over two lists in one frame's time scrolls each",
                 .steps = paced(Stream{move_event(kListOne), wheel_event(-1), move_event(kListTwo), wheel_event(-1),
                                       move_event(kAway)}),
                 .most_frames = 3,
                 .wheel = -2.0f,
                 .scrolled = std::pair{true, true}});
  {
    int steps = 0;
    Paced flood = mouse_and_wheel_flood(10000, &steps);
    out.push_back({.what = "after 10 s of a 1,000 Hz mouse and the wheel at 50 ms frames, a key comes at once",
                   .steps = flood + paced(tap(SDLK_F5, SDL_SCANCODE_F5)),
                   .most_frames = 4,
                   .f5_within = 3,
                   .wheel = static_cast<float>(-steps),
                   .scrolled = std::pair{true, false}});
  }
  {
    std::vector<int> order;
    Paced clicks = quick_clicks(&order);
    out.push_back({.what = "500 clicks in a second each land where they were made, in 1,000 frames",
                   .steps = clicks,
                   .most_frames = 1000,
                   .most_counted = 1000,
                   .clicks = order});
  }
  {
    // Into the field, caret at the end; then a sentence typed before one frame.
    const Paced into = paced(click(kFieldEnd) + kEnd) + Paced{Settle{}};
    out.push_back({.what = "text typed into the field with its keys takes one frame",
                   .steps = into + paced(typed(" Hello World")),
                   .most_frames = 1,
                   .text = std::string("Spawn point Hello World")});
    out.push_back({.what = "a letter typed again and again takes one frame",
                   .steps = into + paced(typed("sss")),
                   .most_frames = 1,
                   .text = std::string("Spawn pointsss")});
    out.push_back({.what = "text events in a row take one frame",
                   .steps = into + Paced{text_event("a"), text_event("b"), text_event("c")},
                   .most_frames = 1,
                   .text = std::string("Spawn pointabc")});
    out.push_back({.what = "an editing key between letters still splits them",
                   .steps = into + paced(typed("ab") + kBackspace + typed("c")),
                   .most_frames = 3,
                   .text = std::string("Spawn pointac")});
  }
  return out;
}

TEST_F(EventOrder, InputFasterThanTheFramesCollapsesAndKeepsEveryClick) {
  for (const PacedCase& c : paced_cases()) {
    Context context;
    SdlFeeder feeder(window_, context);
    Board board;
    auto frame = [&] {
      ++board.seen.counted;
      run_frame(
          context, kScreen, [&] { board.draw(context); }, 0.05f);
    };
    auto restart = [&] {
      board.seen.counted = 0;
      board.seen.pointer.clear();
      board.seen.clicks.clear();
      board.seen.wheel = 0.0f;
    };
    frame();
    frame();
    restart();
    for (const PacedStep& step : c.steps) {
      if (std::holds_alternative<Frame>(step)) {
        frame();
      } else if (std::holds_alternative<Settle>(step)) {
        for (int i = 0; i < 100 && context.input_waiting(); ++i) frame();
        frame();
        restart();
      } else {
        SDL_Event e = std::get<SDL_Event>(step);
        to_window(e, SDL_GetWindowID(window_));
        ASSERT_TRUE(feeder.handle(e)) << c.what;
      }
    }
    board.counting_after = true;
    int frames = 0;
    for (; frames < 100000 && context.input_waiting(); ++frames) {
      board.after = frames + 1;
      frame();
    }
    const BoardSeen& seen = board.seen;
    EXPECT_FALSE(context.input_waiting()) << c.what;
    EXPECT_LE(frames, c.most_frames) << c.what;
    if (c.most_counted) {
      EXPECT_LE(seen.counted, *c.most_counted) << c.what;
    }
    if (c.f5_within) {
      EXPECT_GE(seen.f5_after, 1) << c.what;
      EXPECT_LE(seen.f5_after, *c.f5_within) << c.what;
    }
    if (c.clicks) {
      EXPECT_EQ(seen.clicks, *c.clicks) << c.what;
    }
    if (c.wheel) {
      EXPECT_EQ(seen.wheel, *c.wheel) << c.what;
    }
    if (c.scrolled) {
      EXPECT_EQ(seen.scrolled_one, c.scrolled->first) << c.what;
      EXPECT_EQ(seen.scrolled_two, c.scrolled->second) << c.what;
    }
    if (c.pointer) {
      ASSERT_EQ(seen.pointer.size(), c.pointer->size()) << c.what;
      for (std::size_t i = 0; i < seen.pointer.size(); ++i) {
        EXPECT_EQ(seen.pointer[i].x, (*c.pointer)[i].x) << c.what << ", position " << i;
        EXPECT_EQ(seen.pointer[i].y, (*c.pointer)[i].y) << c.what << ", position " << i;
      }
    }
    if (c.text) {
      EXPECT_EQ(seen.text, *c.text) << c.what;
    }
  }
}

}  // namespace
}  // namespace zem_gui
