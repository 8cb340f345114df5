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

void Context::begin_frame(ImVec2 screen_size, float delta_seconds) {
  make_current();
  marks_.clear();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(std::max(screen_size.x, 1.0f), std::max(screen_size.y, 1.0f));
  io.DeltaTime = delta_seconds > 0.0f ? delta_seconds : 1.0f / 60.0f;
  io.FontDefault = fonts_->font(styles.body.family, styles.body.size);
  ImGui::NewFrame();
  // Held text goes into this frame once the keys before it were read by
  // an earlier one.
  std::size_t delivered = 0;
  while (delivered < held_text_.size() && keys_.settled_before(held_text_[delivered].first))
    deliver_text(held_text_[delivered++].second);
  held_text_.erase(held_text_.begin(), held_text_.begin() + static_cast<std::ptrdiff_t>(delivered));
  keys_.frame_read();
  // Changes held back take effect one a frame, seen by the next frame.
  const std::uint64_t limit = held_text_.empty() ? StateTrickle::kNone : held_text_.front().first;
  buttons_.next_frame([&](std::size_t b, bool down) { io.MouseDown[b] = down; }, limit);
  keys_.next_frame([&](std::size_t k, bool down) { io.KeysDown[k] = down; }, limit);
  input_.events = std::exchange(pending_events_, {});
  input_.keys_down = keys_held_;
  input_.modifiers = modifiers_;
  input_.dt = delta_seconds;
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
  if (keys_.busy() || buttons_.busy() || !held_text_.empty()) request_repaint();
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

void Context::pointer_moved(ImVec2 pos) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MousePos = pos;
  request_repaint();
}

void Context::pointer_left() {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  request_repaint();
}

void Context::pointer_button(int button, bool down) {
  if (button < 0 || button >= 5) return;
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  const auto index = static_cast<std::size_t>(button);
  // A click after held text waits for it: it could end the field first.
  if (buttons_.offer(index, down, io.MouseDown[button], !held_text_.empty())) io.MouseDown[button] = down;
  request_repaint();
}

void Context::wheel(float dx, float dy) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MouseWheelH += dx;
  ImGui::GetIO().MouseWheel += dy;
  request_repaint();
}

void Context::text_input(std::string_view utf8) {
  ImGui::SetCurrentContext(context_);
  std::string gui = to_gui_text(utf8);
  if (!held_text_.empty() || !keys_.settled_before(input_seq_)) {
    held_text_.emplace_back(input_seq_, std::move(gui));
  } else {
    deliver_text(gui);
  }
  request_repaint();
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
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  if (code < 0 || code >= IM_ARRAYSIZE(io.KeysDown)) return;
  const auto index = static_cast<std::size_t>(code);
  if (keys_hidden_.test(index)) {
    // A press that was taken stays away from the widgets until released.
    if (!down) {
      keys_hidden_.reset(index);
      io.KeysDown[code] = false;
    }
    request_repaint();
    return;
  }
  // As with buttons, taps faster than the frames still count, one a frame.
  if (keys_.offer(index, down, io.KeysDown[code], !held_text_.empty())) io.KeysDown[code] = down;
  request_repaint();
}

void Context::modifiers(bool ctrl, bool shift, bool alt, bool super) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = ctrl;
  io.KeyShift = shift;
  io.KeyAlt = alt;
  io.KeySuper = super;
  modifiers_ = KeyModifiers{alt, ctrl, shift, false, ctrl};
}

void Context::key_event(const KeyEvent& event) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  const KeyModifiers& m = event.modifiers;
  io.KeyCtrl = m.ctrl || m.command;
  io.KeyShift = m.shift;
  io.KeyAlt = m.alt;
  io.KeySuper = m.mac_cmd;
  modifiers_ = m;
  KeyEvent e = event;
  if (e.scancode < 0) e.scancode = usual_scancode(e.key);
  keys_held_.set(static_cast<std::size_t>(e.key), e.pressed);
  pending_events_.push_back(e);
  if (e.scancode > 0) scancode(e.scancode, e.pressed);
  request_repaint();
}

void Context::hide_press(const KeyEvent& event) {
  if (!event.pressed || event.scancode <= 0 || event.scancode >= 512) return;
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  const auto index = static_cast<std::size_t>(event.scancode);
  // A key tapped between two frames is up already: nothing to wait for.
  if (io.KeysDown[event.scancode]) keys_hidden_.set(index);
  keys_.drop(index);
  io.KeysDown[event.scancode] = false;
  io.KeysDownDuration[event.scancode] = -1.0f;
  io.KeysDownDurationPrev[event.scancode] = -1.0f;
}

bool Context::StateTrickle::offer(std::size_t index, bool down, bool current, bool queue) {
  if (index >= changed_.size()) return false;
  bool last = current;
  bool waits = false;
  for (const Waiting& w : waiting_) {
    if (w.index != index) continue;
    last = w.down;
    waits = true;
  }
  // A repeat of the state last asked for changes nothing.
  if (down == last) return false;
  const std::uint64_t seq = next_seq_++;
  if (!waits && !changed_[index] && !queue) {
    changed_[index] = true;
    coming_min_ = std::min(coming_min_, seq);
    return true;
  }
  waiting_.push_back({index, down, seq});
  return false;
}

void Context::StateTrickle::next_frame(const std::function<void(std::size_t, bool)>& apply, std::uint64_t limit) {
  std::fill(changed_.begin(), changed_.end(), false);
  std::vector<Waiting> later;
  for (const Waiting& w : waiting_) {
    if (changed_[w.index] || w.seq >= limit) {
      later.push_back(w);
      continue;
    }
    changed_[w.index] = true;
    coming_min_ = std::min(coming_min_, w.seq);
    apply(w.index, w.down);
  }
  waiting_ = std::move(later);
}

bool Context::StateTrickle::settled_before(std::uint64_t ticket) const {
  if (coming_min_ < ticket) return false;
  return std::none_of(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.seq < ticket; });
}

void Context::StateTrickle::drop(std::size_t index) {
  std::erase_if(waiting_, [&](const Waiting& w) { return w.index == index; });
}

void Context::focus(bool focused) {
  ImGui::SetCurrentContext(context_);
  // Keys released while another window had focus never report it.
  if (!focused) keys_held_.reset();
  ImGui::GetIO().AddFocusEvent(focused);
  request_repaint();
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
