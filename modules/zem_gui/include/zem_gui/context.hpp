// One GUI context: a Dear ImGui context over the shared font atlas, with the
// engine's additions: the frame's input fed by calls (from a window's feeder
// or from a test's script), text styles, user textures with upload and free
// lists for the renderer, a store of values of any type by id, per-frame
// widget marks, repaint requests, and copies of the frame's draw lists. No
// window and no GPU are needed: a context made alone is a headless one.
#pragma once

#include <any>
#include <bitset>
#include <cfloat>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_gui/fonts.hpp"
#include "zem_gui/input.hpp"

namespace zem_gui {

// How a text style draws: a font family at a size in points.
struct TextStyle {
  Family family = Family::Proportional;
  float size = 13.0f;
};

// The named text styles every widget reads; the theme sets them.
struct TextStyles {
  TextStyle heading{Family::SemiBold, 20.0f};
  TextStyle body{Family::Proportional, 13.0f};
  TextStyle button{Family::Medium, 13.0f};
  TextStyle small{Family::Proportional, 11.5f};
  TextStyle monospace{Family::Monospace, 13.0f};
};

// A soft shadow beneath a shape: moved by `offset`, grown by `spread`,
// fading out over `blur` points.
struct Shadow {
  ImVec2 offset;
  float blur = 0.0f;
  float spread = 0.0f;
  ImU32 color = 0;
};

// Shadows drawn beneath the library's own windows, each in its window's
// draw list so that windows above cover it.
struct WindowShadows {
  std::optional<Shadow> window;  // top-level windows
  std::optional<Shadow> popup;   // menus, popups, tooltips and modals
};

// Copies of draw lists are made and freed by the library's allocator.
struct DrawListDeleter {
  void operator()(ImDrawList* list) const { IM_DELETE(list); }
};
using RecordedDrawList = std::unique_ptr<ImDrawList, DrawListDeleter>;

// A user texture waiting to be uploaded by the renderer.
struct TextureUpload {
  ImTextureID id = nullptr;
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;  // tightly packed rows, sRGB, straight alpha
  bool linear_filter = true;
};

// Keys the engine feeds; the context maps them onto the library's key array.
enum class Key : std::uint8_t {
  Tab,
  Left,
  Right,
  Up,
  Down,
  PageUp,
  PageDown,
  Home,
  End,
  Insert,
  Delete,
  Backspace,
  Space,
  Enter,
  Escape,
  KeypadEnter,
  A,
  C,
  V,
  X,
  Y,
  Z,
};

class Context {
public:
  explicit Context(std::shared_ptr<FontSet> fonts = FontSet::shared());
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  ImGuiContext* raw() const { return context_; }
  const FontSet& fonts() const { return *fonts_; }
  ImFont* font(const TextStyle& style) const { return fonts_->font(style.family, style.size); }

  // Makes this the library's current context on this thread and the one
  // current() returns.
  void make_current();
  // The context made current last on this thread; panics when none is.
  static Context& current();

  // Starts a frame of the given size in points; delta in seconds (> 0).
  void begin_frame(ImVec2 screen_size, float delta_seconds);
  // Ends the frame; the draw data stays valid until the next begin_frame.
  ImDrawData* end_frame();
  // Copies of the last frame's draw lists, in drawing order.
  std::vector<RecordedDrawList> record() const;
  std::uint64_t frame_count() const { return frames_; }

  // ---- Input ----
  // Every call queues one event in arrival order; moves in a row, and wheel
  // steps in a row or past two places, merge as they come. A frame takes
  // events from the front until one the library (one input state a frame)
  // could not tell apart from an earlier one of the frame: a key or button
  // changing again (letters typed into a field may), text and a key whose
  // order matters, a click after text or keys, a move after a button change
  // or the wheel, a modifier change after an event that read it.
  void pointer_moved(ImVec2 pos);
  void pointer_left();
  // `clicks` is the window system's count of quick clicks at one place (2
  // for a double-click); 0 leaves it to the library's own timing.
  void pointer_button(int button, bool down, int clicks = 0);
  void wheel(float dx, float dy);
  // Typed text as UTF-8; pictographs go through the private-use mapping.
  void text_input(std::string_view utf8);
  // Typed text holding pictographs, for the focused field to insert (the
  // library refuses private-use characters from its own queue).
  std::string take_typed_private();
  void key(Key key, bool down);
  // A key by its platform scan code (the window feeder's path for keys
  // without a name), with the modifiers of the last event.
  void scancode(int code, bool down);
  void modifiers(bool ctrl, bool shift, bool alt, bool super);
  // A named key pressed or released with its modifiers: it joins the key
  // events and keys held of the frame that takes it, and the library's key
  // array (the window feeder's path for named keys, and the scripted one).
  void key_event(const KeyEvent& event);
  // Losing the focus releases the keys still held: their releases go to
  // the window that has the focus.
  void focus(bool focused);
  // Whether events wait for a frame.
  bool input_waiting() const { return !queue_.empty(); }
  // Counts of the events queued and taken so far: the events queued before
  // inputs_queued() was n have all been taken once inputs_taken() >= n.
  std::uint64_t inputs_queued() const { return taken_ + queue_.size(); }
  std::uint64_t inputs_taken() const { return taken_; }

  // ---- The frame's keyboard input ----
  const FrameInput& input() const { return input_; }
  // Removes the events that `used` accepts from this frame's list, keeping
  // the order of the rest, and returns them. A removed press no longer
  // reaches the library's widgets this frame, nor while the key stays held.
  template <typename F>
  std::vector<KeyEvent> take_key_events(F&& used) {
    std::vector<KeyEvent> taken;
    std::erase_if(input_.events, [&](const KeyEvent& e) {
      if (!used(e)) return false;
      taken.push_back(e);
      return true;
    });
    for (const KeyEvent& e : taken) hide_press(e);
    return taken;
  }

  // ---- Clipboard ----
  // Where copy and paste go; the default keeps the text in the context.
  void set_clipboard(std::function<std::string()> get, std::function<void(std::string_view)> set);
  std::string clipboard_text() const;

  // ---- Repaint ----
  // Asks for another frame within `seconds` (0: at once); the earliest wins.
  void request_repaint(double seconds = 0.0);
  // The delay asked for since the last call, if any; clears it.
  std::optional<double> take_repaint();

  // ---- Textures ----
  ImTextureID add_texture(std::string name, int width, int height, std::vector<unsigned char> rgba, bool linear_filter);
  void free_texture(ImTextureID id);
  std::vector<TextureUpload> take_uploads();
  std::vector<ImTextureID> take_frees();
  std::size_t live_textures() const { return live_textures_; }
  // An id from the same counter for an image the caller owns and registers
  // with the renderer itself (nothing is uploaded or freed through it).
  ImTextureID reserve_texture_id() { return reinterpret_cast<ImTextureID>(next_texture_++); }

  // ---- Values of any type by id ----
  template <typename T>
  T* find(ImGuiID id) {
    auto it = store_.find(id);
    return it == store_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <typename T>
  T& get_or(ImGuiID id, T initial) {
    auto it = store_.find(id);
    if (it == store_.end() || !std::any_cast<T>(&it->second))
      it = store_.insert_or_assign(id, std::move(initial)).first;
    return *std::any_cast<T>(&it->second);
  }
  template <typename T>
  void put(ImGuiID id, T value) {
    store_.insert_or_assign(id, std::move(value));
  }
  void erase(ImGuiID id) { store_.erase(id); }

  // ---- Temporary memory: rectangles marked this frame, cleared per frame ----
  void mark(ImGuiID id, ImRect rect) { marks_[id] = rect; }
  const std::map<ImGuiID, ImRect>& marks() const { return marks_; }

  // ---- Style read by the editor's widgets ----
  TextStyles styles;
  WindowShadows shadows;
  bool light = false;

private:
  friend struct ClipboardBridge;
  ImGuiContext* context_ = nullptr;
  std::shared_ptr<FontSet> fonts_;
  std::unordered_map<ImGuiID, std::any> store_;
  std::map<ImGuiID, ImRect> marks_;
  std::optional<double> repaint_;
  std::vector<TextureUpload> uploads_;
  std::vector<ImTextureID> frees_;
  std::intptr_t next_texture_ = 2;  // 1 is the atlas
  std::size_t live_textures_ = 0;
  std::function<std::string()> get_clipboard_;
  std::function<void(std::string_view)> set_clipboard_;
  std::string clipboard_;
  std::string clipboard_out_;  // what the library last read, in its code space
  std::uint64_t frames_ = 0;
  std::string typed_private_;

  // The modifiers held, as the editor reads them and as the library does.
  struct Modifiers {
    KeyModifiers keys;
    bool super = false;
  };
  struct QueuedInput {
    enum class Kind : std::uint8_t { Move, Button, Wheel, Text, Key, Modifiers, FocusLost };
    Kind kind = Kind::Move;
    ImVec2 pos{};       // Move, Button: where the pointer is
    int index = 0;      // Button: the button; Key: the library's key index, 0 for none
    bool down = false;  // Button, Key
    int clicks = 0;     // Button
    ImVec2 wheel{};
    std::string text{};               // in the library's code space
    std::optional<KeyEvent> named{};  // Key: the named key event, if it has a name
    Modifiers modifiers{};            // held with the event
  };
  // What the frame being begun has taken so far.
  struct FrameTaken;
  std::deque<QueuedInput> queue_;
  std::uint64_t taken_ = 0;
  // The state after the last queued event, for events that do not carry it.
  Modifiers queued_modifiers_;
  ImVec2 queued_pointer_{-FLT_MAX, -FLT_MAX};
  void enqueue(QueuedInput event);
  // Takes what this frame can from the front of the queue.
  void take_input();
  bool take(const QueuedInput& event, FrameTaken& frame);
  bool take_modifiers(const Modifiers& m, unsigned reads, FrameTaken& frame);
  bool take_focus_lost(const QueuedInput& event, FrameTaken& frame);
  void deliver_text(const std::string& gui);
  // Presses taken from the frame: hidden from the library until released.
  std::bitset<512> keys_hidden_;
  std::bitset<kNamedKeyCount> keys_held_;
  Modifiers modifiers_;
  FrameInput input_;

  void hide_press(const KeyEvent& event);
};

// Makes a context current for a scope and restores the previous one after.
class ContextScope {
public:
  explicit ContextScope(Context& context);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

private:
  Context* previous_;
  ImGuiContext* previous_raw_;
};

}  // namespace zem_gui
