#include "zem_gui/context.hpp"

#include <SDL_scancode.h>

#include <algorithm>
#include <cstring>

#include "input_keys.hpp"
#include "zem_base/error.hpp"
#include "zem_base/text.hpp"
#include "zem_gui/text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_gui {
namespace {

thread_local Context* g_current = nullptr;

// The library's keys by platform scan code, the codes the window feeder
// reports; scripted keys use the same codes.
struct KeyCode {
  Key key;
  ImGuiKey_ imgui;
  int scancode;
};
constexpr KeyCode kKeys[] = {
    {Key::Tab, ImGuiKey_Tab, SDL_SCANCODE_TAB},
    {Key::Left, ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
    {Key::Right, ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},
    {Key::Up, ImGuiKey_UpArrow, SDL_SCANCODE_UP},
    {Key::Down, ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},
    {Key::PageUp, ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
    {Key::PageDown, ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN},
    {Key::Home, ImGuiKey_Home, SDL_SCANCODE_HOME},
    {Key::End, ImGuiKey_End, SDL_SCANCODE_END},
    {Key::Insert, ImGuiKey_Insert, SDL_SCANCODE_INSERT},
    {Key::Delete, ImGuiKey_Delete, SDL_SCANCODE_DELETE},
    {Key::Backspace, ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
    {Key::Space, ImGuiKey_Space, SDL_SCANCODE_SPACE},
    {Key::Enter, ImGuiKey_Enter, SDL_SCANCODE_RETURN},
    {Key::Escape, ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},
    {Key::KeypadEnter, ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
    {Key::A, ImGuiKey_A, SDL_SCANCODE_A},
    {Key::C, ImGuiKey_C, SDL_SCANCODE_C},
    {Key::V, ImGuiKey_V, SDL_SCANCODE_V},
    {Key::X, ImGuiKey_X, SDL_SCANCODE_X},
    {Key::Y, ImGuiKey_Y, SDL_SCANCODE_Y},
    {Key::Z, ImGuiKey_Z, SDL_SCANCODE_Z},
};

constexpr int kLibraryKeyCount = 512;  // the library's key array

// The modifier flags the library reads, as bits.
constexpr unsigned kCtrl = 1;
constexpr unsigned kShift = 2;
constexpr unsigned kAlt = 4;
constexpr unsigned kSuper = 8;
constexpr unsigned kEveryModifier = kCtrl | kShift | kAlt | kSuper;
// Text reads only whether a chord is held: Ctrl (without Alt) types nothing.
constexpr unsigned kTextReads = kCtrl | kAlt | kSuper;

unsigned modifier_bits(const KeyModifiers& keys, bool super) {
  return (keys.ctrl || keys.command ? kCtrl : 0) | (keys.shift ? kShift : 0) | (keys.alt ? kAlt : 0) |
         (super || keys.mac_cmd ? kSuper : 0);
}

bool modifier_key(NamedKey key) { return key >= NamedKey::ShiftLeft && key <= NamedKey::SuperRight; }

// Keys that type a character and command nothing by themselves.
bool typing_key(NamedKey key) {
  return key == NamedKey::Space || key == NamedKey::IntlBackslash || (key >= NamedKey::Colon && key <= NamedKey::Z);
}

// Letters the library reads only as chords (select all, copy, paste...).
bool chord_letter(int scancode) {
  return scancode == SDL_SCANCODE_A || scancode == SDL_SCANCODE_C || scancode == SDL_SCANCODE_V ||
         scancode == SDL_SCANCODE_X || scancode == SDL_SCANCODE_Y || scancode == SDL_SCANCODE_Z;
}

bool library_key(int scancode) {
  return std::any_of(std::begin(kKeys), std::end(kKeys), [&](const KeyCode& k) { return k.scancode == scancode; });
}

// Whether a press commands something (a field's editing key, a shortcut),
// so that its order against typed text and clicks matters. Releases and
// plain typing keys only type.
bool key_acts(bool down, const std::optional<KeyEvent>& named, int scancode, unsigned modifiers) {
  if (!down) return false;
  const bool chord = (modifiers & (kCtrl | kAlt | kSuper)) != 0;
  if (named) {
    if (modifier_key(named->key)) return false;
    return chord || !typing_key(named->key);
  }
  return library_key(scancode) && (chord || !chord_letter(scancode));
}

}  // namespace

// The library's clipboard hooks carry text in its own code space.
struct ClipboardBridge {
  static const char* get(void* user) {
    auto* self = static_cast<Context*>(user);
    self->clipboard_out_ = to_gui_text(self->get_clipboard_ ? self->get_clipboard_() : self->clipboard_);
    return self->clipboard_out_.c_str();
  }
  static void set(void* user, const char* text) {
    auto* self = static_cast<Context*>(user);
    std::string plain = from_gui_text(text ? text : "");
    if (self->set_clipboard_)
      self->set_clipboard_(plain);
    else
      self->clipboard_ = std::move(plain);
  }
};

Context::Context(std::shared_ptr<FontSet> fonts) : fonts_(std::move(fonts)) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext(fonts_->atlas());
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // panel sizes live in the context's store, never in a file
  io.LogFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  io.FontDefault = fonts_->font(styles.body.family, styles.body.size);
  for (const auto& k : kKeys) io.KeyMap[k.imgui] = k.scancode;
  io.ClipboardUserData = this;
  io.GetClipboardTextFn = &ClipboardBridge::get;
  io.SetClipboardTextFn = &ClipboardBridge::set;
  ImGui::SetCurrentContext(previous);
}

Context::~Context() {
  if (g_current == this) g_current = nullptr;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(context_);
  if (previous != context_) ImGui::SetCurrentContext(previous);
}

void Context::make_current() {
  ImGui::SetCurrentContext(context_);
  g_current = this;
}

Context& Context::current() {
  if (!g_current) throw zem::Panic("no GUI context is current");
  return *g_current;
}

namespace {

// Escape closes the innermost open menu (a popup, context menu, submenu or
// drop-down list), as in any desktop program, and goes no further: nothing
// drawn this frame sees that press. Modal boxes take their own Escape.
// The library does this only with keyboard navigation, which is off.
void close_menu_on_escape(Context& context) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.OpenPopupStack.Size == 0) return;
  const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
  if (!menu || (menu->Flags & ImGuiWindowFlags_Modal)) return;
  const auto escape = [](const KeyEvent& e) { return e.key == NamedKey::Escape && e.pressed && !e.repeat; };
  const bool named = std::ranges::any_of(context.input().events, escape);
  if (!named && !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return;
  if (named) (void)context.take_key_events(escape);
  ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
}

}  // namespace

void Context::begin_frame(ImVec2 screen_size, float delta_seconds) {
  make_current();
  marks_.clear();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(std::max(screen_size.x, 1.0f), std::max(screen_size.y, 1.0f));
  io.DeltaTime = delta_seconds > 0.0f ? delta_seconds : 1.0f / 60.0f;
  io.FontDefault = fonts_->font(styles.body.family, styles.body.size);
  input_.events.clear();
  take_input();
  ImGui::NewFrame();
  input_.keys_down = keys_held_;
  input_.modifiers = modifiers_.keys;
  input_.dt = delta_seconds;
  close_menu_on_escape(*this);
}

namespace {

template <typename T>
void prepend(ImVector<T>& to, const ImVector<T>& from) {
  const int old = to.Size;
  to.resize(old + from.Size);
  std::memmove(to.Data + from.Size, to.Data, static_cast<std::size_t>(old) * sizeof(T));
  std::memcpy(to.Data, from.Data, static_cast<std::size_t>(from.Size) * sizeof(T));
}

// Puts a shadow beneath each visible window: drawn first in the window's
// own list, unclipped, so windows above it still cover it.
void prepend_window_shadows(const WindowShadows& shadows) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImDrawList shadow_list(ImGui::GetDrawListSharedData());
  for (ImGuiWindow* window : g.Windows) {
    if (!window->Active || window->Hidden || (window->Flags & ImGuiWindowFlags_NoBackground)) continue;
    const bool popup = (window->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0;
    if ((window->Flags & ImGuiWindowFlags_ChildWindow) && !popup) continue;
    const std::optional<Shadow>& shadow = popup ? shadows.popup : shadows.window;
    ImDrawList* list = window->DrawList;
    if (!shadow || list->CmdBuffer.Size == 0 || list->VtxBuffer.Size == 0) continue;
    shadow_list._ResetForNewFrame();
    shadow_list.PushClipRectFullScreen();
    shadow_list.PushTextureID(list->CmdBuffer[0].TextureId);
    const float rounding = popup ? g.Style.PopupRounding : g.Style.WindowRounding;
    draw_shadow(&shadow_list, window->Rect(), Corners::all(rounding), *shadow);
    shadow_list._PopUnusedDrawCmd();
    if (shadow_list.VtxBuffer.Size == 0) continue;
    const unsigned int vertices = static_cast<unsigned int>(shadow_list.VtxBuffer.Size);
    const unsigned int indices = static_cast<unsigned int>(shadow_list.IdxBuffer.Size);
    for (ImDrawCmd& cmd : list->CmdBuffer) {
      cmd.VtxOffset += vertices;
      cmd.IdxOffset += indices;
    }
    prepend(list->VtxBuffer, shadow_list.VtxBuffer);
    prepend(list->IdxBuffer, shadow_list.IdxBuffer);
    prepend(list->CmdBuffer, shadow_list.CmdBuffer);
    list->_VtxWritePtr = list->VtxBuffer.Data + list->VtxBuffer.Size;
    list->_IdxWritePtr = list->IdxBuffer.Data + list->IdxBuffer.Size;
    list->_VtxCurrentIdx += vertices;
  }
}

}  // namespace

ImDrawData* Context::end_frame() {
  make_current();
  if (shadows.window || shadows.popup) {
    ImGui::EndFrame();
    prepend_window_shadows(shadows);
  }
  ImGui::Render();
  ++frames_;
  typed_private_.clear();  // no field took it
  // A blinking caret needs frames while a field has focus.
  if (ImGui::GetIO().WantTextInput) request_repaint(0.5);
  // What still waits needs frames to get through.
  if (!queue_.empty()) request_repaint();
  return ImGui::GetDrawData();
}

std::vector<RecordedDrawList> Context::record() const {
  std::vector<RecordedDrawList> out;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context_);
  if (ImDrawData* data = ImGui::GetDrawData(); data && data->Valid) {
    for (int i = 0; i < data->CmdListsCount; ++i) out.emplace_back(data->CmdLists[i]->CloneOutput());
  }
  ImGui::SetCurrentContext(previous);
  return out;
}

namespace {

// Wheel steps turned at this many places may wait in one stretch of pointer
// events; later steps add to the last of them, so the pointer and the wheel
// stay at most that many frames behind however fast they come.
constexpr int kWheelPlaces = 2;

}  // namespace

void Context::enqueue(QueuedInput event) {
  request_repaint();
  using Kind = QueuedInput::Kind;
  // What no widget can tell apart from one event collapses as it comes:
  // moves in a row end where the last one does, wheel steps in a row add up.
  // Clicks, keys and text always keep their own place.
  if (!queue_.empty() && event.kind == Kind::Move && queue_.back().kind == Kind::Move) {
    queue_.back().pos = event.pos;
    return;
  }
  if (event.kind == Kind::Wheel) {
    // The stretch of pointer events at the back: these merges keep it a few
    // events long (the modifiers change only with a key event between).
    int places = 0;
    QueuedInput* last_wheel = nullptr;
    for (auto it = queue_.rbegin(); it != queue_.rend() && (it->kind == Kind::Move || it->kind == Kind::Wheel); ++it) {
      if (it->kind != Kind::Wheel) continue;
      if (!last_wheel) last_wheel = &*it;
      ++places;
    }
    const bool in_a_row = !queue_.empty() && queue_.back().kind == Kind::Wheel;
    if (last_wheel && (in_a_row || places >= kWheelPlaces) && last_wheel->modifiers.keys == event.modifiers.keys &&
        last_wheel->modifiers.super == event.modifiers.super) {
      last_wheel->wheel.x += event.wheel.x;
      last_wheel->wheel.y += event.wheel.y;
      return;
    }
  }
  queue_.push_back(std::move(event));
}

void Context::pointer_moved(ImVec2 pos) {
  queued_pointer_ = pos;
  enqueue({.kind = QueuedInput::Kind::Move, .pos = pos});
}

void Context::pointer_left() { pointer_moved(ImVec2(-FLT_MAX, -FLT_MAX)); }

void Context::pointer_button(int button, bool down, int clicks) {
  if (button < 0 || button >= 5) return;
  enqueue({.kind = QueuedInput::Kind::Button,
           .pos = queued_pointer_,
           .index = button,
           .down = down,
           .clicks = std::max(clicks, 0),
           .modifiers = queued_modifiers_});
}

void Context::wheel(float dx, float dy) {
  enqueue({.kind = QueuedInput::Kind::Wheel, .wheel = ImVec2(dx, dy), .modifiers = queued_modifiers_});
}

void Context::text_input(std::string_view utf8) {
  enqueue({.kind = QueuedInput::Kind::Text, .text = to_gui_text(utf8), .modifiers = queued_modifiers_});
}

void Context::deliver_text(const std::string& gui) {
  ImGuiIO& io = ImGui::GetIO();
  // The library drops typed private-use characters, so text holding a
  // pictograph (and whatever is typed after it this frame) reaches the
  // focused field through its callback instead, in order.
  bool has_private = !typed_private_.empty();
  zem::text::for_each_scalar(gui, [&](char32_t c, std::size_t, std::size_t) {
    has_private = has_private || (c >= kPictographPrivateFirst && c <= kPictographPrivateLast);
  });
  if (has_private) {
    typed_private_ += gui;
  } else {
    io.AddInputCharactersUTF8(gui.c_str());
  }
}

std::string Context::take_typed_private() { return std::exchange(typed_private_, {}); }

void Context::key(Key key, bool down) {
  for (const auto& k : kKeys)
    if (k.key == key) scancode(k.scancode, down);
}

void Context::scancode(int code, bool down) {
  if (code <= 0 || code >= kLibraryKeyCount) return;
  enqueue({.kind = QueuedInput::Kind::Key, .index = code, .down = down, .modifiers = queued_modifiers_});
}

void Context::modifiers(bool ctrl, bool shift, bool alt, bool super) {
  queued_modifiers_ = Modifiers{KeyModifiers{alt, ctrl, shift, false, ctrl}, super};
  enqueue({.kind = QueuedInput::Kind::Modifiers, .modifiers = queued_modifiers_});
}

void Context::key_event(const KeyEvent& event) {
  KeyEvent e = event;
  if (e.scancode < 0) e.scancode = usual_scancode(e.key);
  // Super is the one modifier a named event may not carry: it stays as
  // the window last reported it.
  queued_modifiers_ = Modifiers{e.modifiers, e.modifiers.mac_cmd || queued_modifiers_.super};
  const int index = e.scancode > 0 && e.scancode < kLibraryKeyCount ? e.scancode : 0;
  enqueue(
      {.kind = QueuedInput::Kind::Key, .index = index, .down = e.pressed, .named = e, .modifiers = queued_modifiers_});
}

void Context::focus(bool focused) {
  if (focused) {
    request_repaint();
    return;
  }
  queued_modifiers_ = {};
  enqueue({.kind = QueuedInput::Kind::FocusLost});
}

void Context::hide_press(const KeyEvent& event) {
  if (!event.pressed || event.scancode <= 0 || event.scancode >= kLibraryKeyCount) return;
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // The widgets drawn after this never see the press, nor the key held,
  // until its release comes.
  if (io.KeysDown[event.scancode]) keys_hidden_.set(static_cast<std::size_t>(event.scancode));
  io.KeysDown[event.scancode] = false;
  io.KeysDownDuration[event.scancode] = -1.0f;
  io.KeysDownDurationPrev[event.scancode] = -1.0f;
}

struct Context::FrameTaken {
  std::bitset<kLibraryKeyCount> keys;  // library keys changed
  std::bitset<kNamedKeyCount> named;   // named keys pressed or released
  std::bitset<5> buttons;              // buttons changed
  bool button = false;                 // any button changed
  bool wheel = false;
  bool text = false;
  bool acting_key = false;      // a press that commands something
  unsigned modifiers_read = 0;  // the modifier bits an event taken depends on
  // Keys changed only to type into the field that has the keyboard: they
  // may change again this frame, as the field reads only their text.
  std::bitset<kLibraryKeyCount> typed_keys;
  std::bitset<kNamedKeyCount> typed_named;
  bool field_has_keyboard = false;  // since the last frame
};

void Context::take_input() {
  FrameTaken frame;
  // What the widgets of the last frame asked for: the library's own flag
  // for this frame, and what the editor's keyboard commands read.
  frame.field_has_keyboard = ImGui::GetCurrentContext()->WantTextInputNextFrame > 0;
  while (!queue_.empty() && take(queue_.front(), frame)) {
    queue_.pop_front();
    ++taken_;
  }
}

bool Context::take_modifiers(const Modifiers& m, unsigned reads, FrameTaken& frame) {
  // The library holds one modifier state a frame: a change after an event
  // that read it waits for the next.
  const unsigned now = modifier_bits(modifiers_.keys, modifiers_.super);
  if (((modifier_bits(m.keys, m.super) ^ now) & frame.modifiers_read) != 0) return false;
  modifiers_ = m;
  frame.modifiers_read |= reads;
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = m.keys.ctrl || m.keys.command;
  io.KeyShift = m.keys.shift;
  io.KeyAlt = m.keys.alt;
  io.KeySuper = m.super || m.keys.mac_cmd;
  return true;
}

bool Context::take(const QueuedInput& e, FrameTaken& frame) {
  ImGuiIO& io = ImGui::GetIO();
  // A button change and the wheel act where the frame's pointer is.
  const bool pointer_fixed = frame.button || frame.wheel;
  const bool same_place = e.pos.x == io.MousePos.x && e.pos.y == io.MousePos.y;
  using Kind = QueuedInput::Kind;
  switch (e.kind) {
    case Kind::Move:
      if (pointer_fixed && !same_place) return false;
      io.MousePos = e.pos;
      return true;
    case Kind::Button: {
      const auto b = static_cast<std::size_t>(e.index);
      // A click after typed text or an editing key (Return) acts after the
      // field has taken them.
      if (frame.buttons.test(b) || frame.text || frame.acting_key) return false;
      if (pointer_fixed && !same_place) return false;
      if (!take_modifiers(e.modifiers, kEveryModifier, frame)) return false;
      io.MousePos = e.pos;
      if (io.MouseDown[b] == e.down) return true;
      io.MouseDown[b] = e.down;
      frame.buttons.set(b);
      frame.button = true;
      if (e.down && e.clicks > 0) {
        // The window system counts quick clicks by its events' own times;
        // the library would count by frame times, and slow frames would
        // part a double-click.
        io.MouseClickedLastCount[b] = static_cast<ImU16>(std::min(e.clicks, 0xFFFF) - 1);
        io.MouseClickedTime[b] = e.clicks > 1 ? ImGui::GetTime() + io.DeltaTime : -DBL_MAX;
        io.MouseClickedPos[b] = e.pos;
      }
      return true;
    }
    case Kind::Wheel:
      if (!take_modifiers(e.modifiers, kEveryModifier, frame)) return false;
      io.MouseWheelH += e.wheel.x;
      io.MouseWheel += e.wheel.y;
      frame.wheel = true;
      return true;
    case Kind::Text:
      // The library reads a frame's text before its keys, and a field that
      // a click activates takes the text of the whole frame.
      if (frame.acting_key || frame.button) return false;
      if (!take_modifiers(e.modifiers, kTextReads, frame)) return false;
      deliver_text(e.text);
      frame.text = true;
      return true;
    case Kind::Key: {
      const auto s = static_cast<std::size_t>(e.index);
      const auto k = e.named ? static_cast<std::size_t>(e.named->key) : 0;
      const bool hidden = e.index > 0 && keys_hidden_.test(s);
      const bool held = e.named ? keys_held_.test(k) : e.index > 0 && (io.KeysDown[s] || hidden);
      // A press of a key already down changes nothing, as the window's
      // automatic repeats do not (the library times its own), so it falls
      // in with whatever frame it reaches.
      const bool repeat = e.down && (held || (e.named && e.named->repeat));
      const bool library_change = e.index > 0 && !repeat && !hidden && io.KeysDown[s] != e.down;
      const bool named_change = e.named && !repeat && held != e.down;
      const bool acts =
          !repeat && key_acts(e.down, e.named, e.index, modifier_bits(e.modifiers.keys, e.modifiers.super));
      // While a field has the keyboard, a letter (or Shift) pressed and
      // released only types its text; what the field sees is the same
      // whether its changes come in one frame or several.
      const bool only_types =
          frame.field_has_keyboard && !acts && e.named && (typing_key(e.named->key) || modifier_key(e.named->key));
      const bool key_changed = library_change && (frame.keys.test(s) || (!only_types && frame.typed_keys.test(s)));
      const bool named_changed = named_change && (frame.named.test(k) || (!only_types && frame.typed_named.test(k)));
      if (key_changed || named_changed) return false;
      // A press after a click or a commanding press goes where they put the
      // keyboard, which the frame that takes them settles.
      if (e.down && !repeat && (frame.button || frame.acting_key)) return false;
      if (acts && frame.text) return false;
      if (!take_modifiers(e.modifiers, acts ? kEveryModifier : 0, frame)) return false;
      if (hidden && !e.down) keys_hidden_.reset(s);
      if (library_change) {
        io.KeysDown[s] = e.down;
        (only_types ? frame.typed_keys : frame.keys).set(s);
      }
      if (e.named) {
        if (named_change) {
          keys_held_.set(k, e.down);
          (only_types ? frame.typed_named : frame.named).set(k);
        }
        input_.events.push_back(*e.named);
      }
      frame.acting_key = frame.acting_key || acts;
      return true;
    }
    case Kind::Modifiers:
      return take_modifiers(e.modifiers, 0, frame);
    case Kind::FocusLost:
      return take_focus_lost(e, frame);
  }
  return true;
}

bool Context::take_focus_lost(const QueuedInput& e, FrameTaken& frame) {
  ImGuiIO& io = ImGui::GetIO();
  // Keys still held were released where this window no longer hears: each
  // release is a change like any other, one a key a frame.
  const std::bitset<kLibraryKeyCount> changed = frame.keys | frame.typed_keys;
  for (std::size_t s = 0; s < changed.size(); ++s)
    if ((io.KeysDown[s] || keys_hidden_.test(s)) && changed.test(s)) return false;
  if ((keys_held_ & (frame.named | frame.typed_named)).any()) return false;
  if (!take_modifiers(e.modifiers, 0, frame)) return false;
  for (std::size_t s = 0; s < frame.keys.size(); ++s) {
    if (!io.KeysDown[s]) continue;
    io.KeysDown[s] = false;
    frame.keys.set(s);
  }
  keys_hidden_.reset();
  frame.named |= keys_held_;
  keys_held_.reset();
  return true;
}

void Context::set_clipboard(std::function<std::string()> get, std::function<void(std::string_view)> set) {
  get_clipboard_ = std::move(get);
  set_clipboard_ = std::move(set);
}

std::string Context::clipboard_text() const { return get_clipboard_ ? get_clipboard_() : clipboard_; }

void Context::request_repaint(double seconds) {
  seconds = std::max(seconds, 0.0);
  if (!repaint_ || seconds < *repaint_) repaint_ = seconds;
}

std::optional<double> Context::take_repaint() { return std::exchange(repaint_, std::nullopt); }

ImTextureID Context::add_texture(std::string name, int width, int height, std::vector<unsigned char> rgba,
                                 bool linear_filter) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
    throw zem::Panic("texture pixels do not match their size");
  auto id = reinterpret_cast<ImTextureID>(next_texture_++);
  uploads_.push_back({id, std::move(name), width, height, std::move(rgba), linear_filter});
  ++live_textures_;
  return id;
}

void Context::free_texture(ImTextureID id) {
  // A texture freed before its upload never reaches the GPU.
  auto pending = std::find_if(uploads_.begin(), uploads_.end(), [&](const TextureUpload& u) { return u.id == id; });
  if (pending != uploads_.end()) {
    uploads_.erase(pending);
  } else {
    frees_.push_back(id);
  }
  if (live_textures_ > 0) --live_textures_;
}

std::vector<TextureUpload> Context::take_uploads() { return std::exchange(uploads_, {}); }
std::vector<ImTextureID> Context::take_frees() { return std::exchange(frees_, {}); }

ContextScope::ContextScope(Context& context) : previous_(g_current), previous_raw_(ImGui::GetCurrentContext()) {
  context.make_current();
}

ContextScope::~ContextScope() {
  g_current = previous_;
  ImGui::SetCurrentContext(previous_raw_);
}

}  // namespace zem_gui
