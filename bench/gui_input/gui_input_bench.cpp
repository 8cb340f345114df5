// Window events faster than the frames, fed through the SDL feeder of a
// window on SDL's dummy video driver, against a board of four buttons, a
// scrolling list and a text field. The counters are frames (the time of a
// run is only what those frames cost): how long the queue takes to empty,
// and whether every click landed where it was made.
#include <SDL.h>

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/sdl_feeder.hpp"
#include "zem_gui/widgets.hpp"

namespace {

const ImVec2 kScreen{640.0f, 480.0f};
constexpr float kFrameSeconds = 0.05f;

ImVec2 button_at(int i) { return ImVec2(60.0f + 100.0f * static_cast<float>(i), 80.0f); }

struct Board {
  std::vector<int> clicks;
  std::string text = "Spawn point";
  bool f5 = false;  // the F5 press reached the frame

  void draw(zem_gui::Context& context) {
    for (const zem_gui::KeyEvent& e : context.input().events) f5 = f5 || (e.key == zem_gui::NamedKey::F5 && e.pressed);
    ImGui::SetCursorScreenPos(ImVec2(8.0f, 8.0f));
    zem_gui::input_text("##text", text, 300.0f);
    for (int i = 0; i < 4; ++i) {
      ImGui::SetCursorScreenPos(ImVec2(button_at(i).x - 40.0f, button_at(i).y - 20.0f));
      ImGui::PushID(i);
      if (ImGui::Button("button", ImVec2(80.0f, 40.0f))) clicks.push_back(i);
      ImGui::PopID();
    }
    ImGui::SetCursorScreenPos(ImVec2(20.0f, 150.0f));
    ImGui::BeginChild("list", ImVec2(200.0f, 100.0f), true);
    for (int i = 0; i < 40; ++i) ImGui::Text("row %d", i);
    ImGui::EndChild();
  }
};

// One window, its context and feeder, and the board drawn each frame.
class Bench {
public:
  Bench() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    window_ = SDL_CreateWindow("input", 0, 0, 640, 480, 0);
    if (window_) feeder_.emplace(window_, context);
    frame();
    frame();
    frames = 0;
  }
  ~Bench() {
    feeder_.reset();
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  bool ready() const { return feeder_.has_value(); }

  void frame() {
    zem_gui::run_frame(
        context, kScreen, [&] { board.draw(context); }, kFrameSeconds);
    ++frames;
  }
  // Frames until the queue is empty; their count.
  int drain() {
    int n = 0;
    for (; n < 1'000'000 && context.input_waiting(); ++n) frame();
    return n;
  }

  void feed(SDL_Event e) {
    switch (e.type) {
      case SDL_MOUSEMOTION:
        e.motion.windowID = SDL_GetWindowID(window_);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        e.button.windowID = SDL_GetWindowID(window_);
        break;
      case SDL_MOUSEWHEEL:
        e.wheel.windowID = SDL_GetWindowID(window_);
        break;
      case SDL_TEXTINPUT:
        e.text.windowID = SDL_GetWindowID(window_);
        break;
      default:
        e.key.windowID = SDL_GetWindowID(window_);
        break;
    }
    feeder_->handle(e);
    peak = std::max(peak, context.inputs_queued() - context.inputs_taken());
  }
  void move(ImVec2 at) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = static_cast<Sint32>(at.x);
    e.motion.y = static_cast<Sint32>(at.y);
    feed(e);
  }
  void button(bool down, ImVec2 at) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = static_cast<Sint32>(at.x);
    e.button.y = static_cast<Sint32>(at.y);
    feed(e);
  }
  void click(ImVec2 at) {
    move(at);
    button(true, at);
    button(false, at);
  }
  void wheel(int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    feed(e);
  }
  void key(bool down, SDL_Keycode sym, SDL_Scancode code, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    feed(e);
  }
  // Typed as a keyboard sends it: press, text, release; capitals with Shift.
  void type(const std::string& text) {
    for (char c : text) {
      const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      SDL_Scancode code = SDL_SCANCODE_SPACE;
      if (lower >= 'a' && lower <= 'z') code = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (lower - 'a'));
      const bool shift = std::isupper(static_cast<unsigned char>(c)) != 0;
      const Uint16 mod = shift ? KMOD_LSHIFT : KMOD_NONE;
      if (shift) key(true, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, mod);
      key(true, lower, code, mod);
      SDL_Event e{};
      e.type = SDL_TEXTINPUT;
      e.text.text[0] = c;
      feed(e);
      key(false, lower, code, mod);
      if (shift) key(false, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_NONE);
    }
  }

  zem_gui::Context context;
  Board board;
  int frames = 0;
  std::uint64_t peak = 0;  // most events waiting at once

private:
  SDL_Window* window_ = nullptr;
  std::optional<zem_gui::SdlFeeder> feeder_;
};

// Goal: the key pressed after 10 s of a 1,000 Hz mouse moving over the list
// while its wheel turns at 62 Hz, at 50 ms frames, is taken within 3 frames.
void BM_KeyAfterMouseAndWheelFlood(benchmark::State& state) {
  double key_frames = 0, peak = 0;
  for (auto _ : state) {
    Bench b;
    if (!b.ready()) return state.SkipWithError("no SDL window on the dummy driver");
    for (int t = 0; t < 10'000; ++t) {
      b.move(ImVec2(30.0f + static_cast<float>(t % 180), 160.0f + static_cast<float>(t % 80)));
      if ((t + 1) * 62 / 1000 != t * 62 / 1000) b.wheel(-1);
      if (t % 50 == 49) b.frame();
    }
    b.key(true, SDLK_F5, SDL_SCANCODE_F5);
    b.key(false, SDLK_F5, SDL_SCANCODE_F5);
    int n = 0;
    while (!b.board.f5 && n < 1'000'000) {
      b.frame();
      ++n;
    }
    b.drain();
    key_frames = n;
    peak = static_cast<double>(b.peak);
  }
  state.counters["key_taken_after_frames"] = key_frames;
  state.counters["goal_frames"] = 3;
  state.counters["most_events_waiting"] = peak;
}
BENCHMARK(BM_KeyAfterMouseAndWheelFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

// Goal: 500 clicks within 1 s over the four buttons (the pointer moving
// between them at 1,000 Hz, a frame every 50 ms) are all taken within
// 1,000 frames, each on the button it was made on.
void BM_FiveHundredQuickClicks(benchmark::State& state) {
  double frames = 0, landed = 0;
  for (auto _ : state) {
    Bench b;
    if (!b.ready()) return state.SkipWithError("no SDL window on the dummy driver");
    std::vector<int> order;
    for (int i = 0; i < 500; ++i) {
      const int at = (i * 7) % 4;
      b.move(ImVec2((button_at((at + 3) % 4).x + button_at(at).x) / 2.0f, 85.0f));
      b.click(button_at(at));
      order.push_back(at);
      if (i % 25 == 24) b.frame();
    }
    b.drain();
    frames = b.frames;
    int in_place = 0;
    for (std::size_t i = 0; i < order.size() && i < b.board.clicks.size(); ++i)
      in_place += order[i] == b.board.clicks[i];
    landed = b.board.clicks.size() == order.size() ? in_place : -1;
  }
  state.counters["frames"] = frames;
  state.counters["goal_frames"] = 1000;
  state.counters["clicks_in_place"] = landed;
}
BENCHMARK(BM_FiveHundredQuickClicks)->Unit(benchmark::kMillisecond)->Iterations(3);

// 10,000 (wheel, move) pairs fed before one frame: frames to take them all.
void BM_WheelAndMovePairs(benchmark::State& state) {
  double frames = 0;
  for (auto _ : state) {
    Bench b;
    if (!b.ready()) return state.SkipWithError("no SDL window on the dummy driver");
    b.move(ImVec2(120.0f, 200.0f));
    for (int i = 0; i < 10'000; ++i) {
      b.wheel(-1);
      b.move(ImVec2(30.0f + static_cast<float>(i % 180), 200.0f));
    }
    frames = b.drain();
  }
  state.counters["frames"] = frames;
}
BENCHMARK(BM_WheelAndMovePairs)->Unit(benchmark::kMillisecond)->Iterations(3);

// 10,000 clicks on one button fed before one frame: a click needs a frame
// for its press and one for its release, so 20,000 is the floor.
void BM_TenThousandClicks(benchmark::State& state) {
  double frames = 0;
  for (auto _ : state) {
    Bench b;
    if (!b.ready()) return state.SkipWithError("no SDL window on the dummy driver");
    for (int i = 0; i < 10'000; ++i) b.click(button_at(1));
    frames = b.drain();
  }
  state.counters["frames"] = frames;
}
BENCHMARK(BM_TenThousandClicks)->Unit(benchmark::kMillisecond)->Iterations(1);

// 21 characters typed with their keys into the focused field before one
// frame: frames until they are all in the field.
void BM_TypedIntoAField(benchmark::State& state) {
  double frames = 0;
  for (auto _ : state) {
    Bench b;
    if (!b.ready()) return state.SkipWithError("no SDL window on the dummy driver");
    b.click(ImVec2(250.0f, 18.0f));
    b.drain();
    b.frame();
    b.type(" The quick brown Fox!");
    frames = b.drain();
    if (b.board.text != "Spawn point The quick brown Fox!") return state.SkipWithError("the field lost text");
  }
  state.counters["frames"] = frames;
}
BENCHMARK(BM_TypedIntoAField)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
