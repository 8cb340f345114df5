// Widgets and layout helpers over the library's own: rich-text labels and
// buttons, framed groups with soft shadows, floating areas, modals closed by
// Escape or an outside click, text fields that keep pictographs, dock panels
// whose sizes live in the context's store, right-to-left rows and widget
// marks. All draw into the current window of Context::current().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_gui/context.hpp"
#include "zem_gui/rich_text.hpp"

namespace zem_gui {

// What a widget reports for this frame.
struct Response {
  ImRect rect;
  bool hovered = false;
  bool clicked = false;
  bool changed = false;
};

// ---- Shapes ----

struct Corners {
  float nw = 0.0f, ne = 0.0f, sw = 0.0f, se = 0.0f;
  static Corners all(float r) { return {r, r, r, r}; }
};

struct Margin {
  float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
  static Margin all(float m) { return {m, m, m, m}; }
};

void path_rounded_rect(ImDrawList* list, const ImRect& rect, const Corners& corners);
void fill_rounded_rect(ImDrawList* list, const ImRect& rect, const Corners& corners, ImU32 color);
void stroke_rounded_rect(ImDrawList* list, const ImRect& rect, const Corners& corners, ImU32 color, float width);
void draw_shadow(ImDrawList* list, const ImRect& rect, const Corners& corners, const Shadow& shadow);

// ---- Frames ----

struct FrameStyle {
  ImU32 fill = 0;  // 0: none
  ImU32 stroke = 0;
  float stroke_width = 0.0f;
  Margin inner;
  Corners corners;
  std::optional<Shadow> shadow;
};

namespace detail {
// Contents go to a second channel of the window's draw list, so that the
// frame, sized only when they end, is drawn beneath them.
struct FrameScope {
  explicit FrameScope(const FrameStyle& style);
  ~FrameScope();
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;
  ImRect finish();
  const FrameStyle& style;
  ImDrawList* list;
  ImDrawListSplitter splitter;
  ImVec2 start;
};
}  // namespace detail

// Draws the contents inside a frame sized to them; returns their result.
template <typename F>
auto frame(const FrameStyle& style, F&& contents) -> std::invoke_result_t<F> {
  detail::FrameScope scope(style);
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    contents();
    scope.finish();
  } else {
    auto result = contents();
    scope.finish();
    return result;
  }
}

// ---- Floating areas ----

struct Area {
  const char* id = "area";
  ImVec2 pos;
  ImVec2 pivot;  // (0, 0) top-left anchor … (1, 1) bottom-right
  bool foreground = true;
};

bool begin_area(const Area& area);
void end_area();

template <typename F>
auto area(const Area& a, F&& contents) -> std::invoke_result_t<F> {
  begin_area(a);
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    contents();
    end_area();
  } else {
    auto result = contents();
    end_area();
    return result;
  }
}

// ---- Modals ----

// Shows a modal while `open` is set; Escape or a click outside it clears
// `open`. The contents may clear it too. Returns whether it was drawn.
// `flags` join the modal's own (ImGuiWindowFlags_NoBackground for a modal
// that draws its own frame).
bool begin_modal(const char* id, bool& open, ImGuiWindowFlags flags = 0);
void end_modal();

template <typename F>
bool modal(const char* id, bool& open, F&& contents, ImGuiWindowFlags flags = 0) {
  if (!begin_modal(id, open, flags)) return false;
  contents();
  end_modal();
  return true;
}

// ---- Text and buttons ----

// A wrapping label: the text laid out at the available width (or unwrapped
// when `wrap` is false), drawn at the cursor.
Response rich_label(const RichText& text, bool wrap = true);

struct ButtonStyle {
  ImU32 fill = 0;
  ImU32 hovered_fill = 0;
  ImU32 stroke = 0;
  float stroke_width = 0.0f;
  float rounding = 0.0f;
  ImVec2 padding{12.0f, 6.0f};
  float min_height = 0.0f;
};

// A button showing rich text. The hover fill follows the previous frame's
// hover state, kept in the context's store under the button's id.
Response rich_button(const char* id, const RichText& label, const ButtonStyle& style);

// Text fields over UTF-8 text. Each edits the text in the GUI's code space
// (zem_gui/text.hpp) and gives back the user's own bytes, pictographs,
// joiners and variation selectors included; a field made with the
// library's own calls would save U+FFFD and stray bytes in their place.

// A one-line field. `flags` adds the library's own (a password field hides
// what is typed).
Response input_text(const char* id, std::string& text, float width = -1.0f, ImGuiInputTextFlags flags = 0);

// The same with a hint text shown while the field is empty, and `rows`
// lines of height (more than one makes a multi-line field).
Response input_text(const char* id, std::string& text, float width, std::string_view hint, int rows = 1);

// A multi-line field of `size` (a zero extent takes the library's default)
// with the library's `flags` (Tab typed into the text, no sideways
// scrolling, read-only).
Response input_text_multiline(const char* id, std::string& text, ImVec2 size, ImGuiInputTextFlags flags = 0);

// Gives the keyboard to the next field. The field takes it in the next
// frame, so that frame is asked for at once: a window drawn only on events
// would otherwise leave the field without the keyboard until something
// happens, and the first keys typed into it would go nowhere.
void focus_next_field();

// An image of a user texture (Context::add_texture).
Response image(ImTextureID texture, ImVec2 size);

// ---- Marks ----

// Records a widget's screen rectangle for this frame under a stable name
// (salt "zem_mark"), in the context's per-frame memory.
void mark_widget(Context& context, std::string_view name, const ImRect& rect);
ImGuiID mark_id(std::string_view name);

// ---- Dock panels ----

enum class Side : std::uint8_t { Left, Right, Top, Bottom };

// Splits a rectangle into side panels and a remaining centre. Each panel's
// size is kept in the context's store under its id, so that a drag of its
// inner edge lasts; forget_panel_size brings back the default.
class Dock {
public:
  Dock(Context& context, ImRect available);
  // Takes a panel from the remaining area; `resizable` panels have a
  // draggable inner edge and stay within [min_size, max_size].
  ImRect take(const char* id, Side side, float default_size, bool resizable = false, float min_size = 40.0f,
              float max_size = 10000.0f);
  // A panel shown and hidden by a flag slides in and out: nothing once it
  // has gone; while it moves, a panel of its size times how far out it is,
  // not resizable and for its fill only; once fully out, `take` itself.
  struct Sliding {
    ImRect rect;
    bool settled = false;  // fully shown: draw the contents
  };
  std::optional<Sliding> take_sliding(const char* id, Side side, bool shown, float default_size, bool resizable = false,
                                      float min_size = 40.0f, float max_size = 10000.0f);
  ImRect remaining() const { return remaining_; }

private:
  ImRect cut(Side side, float size);

  Context& context_;
  ImRect remaining_;
};

// How long a docked panel takes to slide fully in or out.
inline constexpr float kPanelSlideSeconds = 1.0f / 12.0f;

void forget_panel_size(Context& context, const char* id);
ImGuiID panel_size_id(const char* id);

// ---- Right-to-left rows ----

// Places items from a right edge leftwards on one row.
class RightToLeftRow {
public:
  RightToLeftRow(float right, float top, float spacing);
  // Moves the cursor so that an item of `width` ends at the current edge.
  void next(float width);

private:
  float right_;
  float top_;
  float spacing_;
  bool first_ = true;
};

}  // namespace zem_gui
