/*
 * Builds the GUI's own widgets on Dear ImGui: rounded frames and shadows, rich text labels and
 * buttons, text fields, modals and docked panels. Widgets lay themselves out at the window's
 * cursor, draw into its draw list and report hover, clicks and edits in a Response. What must
 * outlast a frame, such as panel sizes, slide positions, drags and button hover, is kept in the
 * Context under hashed ids. Text fields hand the library a mapped copy of the user's text and
 * merge an edit back into the original. Dock cuts panels from a shrinking rectangle, so the order
 * of its calls decides the layout.
 */
#include "zem_gui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zem_base/text.hpp"
#include "zem_gui/text.hpp"

namespace zem_gui {
namespace {

// Limits a radius to half the shorter side, so neighbouring arcs cannot overlap: on a 100 by 20
// rectangle a radius of 16 becomes 10. Negative radii, and radii on an inverted rectangle, become
// 0.
Corners clamp_corners(const ImRect& r, Corners c) {
  const float limit = std::max(0.0f, std::min(r.GetWidth(), r.GetHeight()) * 0.5f);
  for (float* v : {&c.nw, &c.ne, &c.sw, &c.se}) *v = std::clamp(*v, 0.0f, limit);
  return c;
}

// Adds one corner to the list's current path: an arc from a0 to a1, or just the point `sharp` when
// there is no radius.
void corner(ImDrawList* list, ImVec2 centre, float radius, float a0, float a1, ImVec2 sharp) {
  if (radius <= 0.0f) {
    list->PathLineTo(sharp);
  } else {
    list->PathArcTo(centre, radius, a0, a1);
  }
}

ImU32 scale_alpha(ImU32 color, float factor) {
  const auto a = static_cast<float>((color >> IM_COL32_A_SHIFT) & 0xFF);
  // Rounds to the nearest step: alpha 128 times 0.25 gives 32, while alpha 3 times 1/12 gives 0
  // and the colour vanishes.
  const auto scaled = static_cast<ImU32>(std::clamp(std::lround(a * factor), 0L, 255L));
  return (color & ~IM_COL32_A_MASK) | (scaled << IM_COL32_A_SHIFT);
}

// Reaches input_callback through UserData. Both pointers are borrowed and need to stay valid for
// the one library call they are passed to.
struct InputState {
  std::string* buffer;
  Context* context;
};

// Serves two events: the library asking for a buffer of another length, and the regular call while
// a field is active, which inserts the characters the Context has collected.
int input_callback(ImGuiInputTextCallbackData* data) {
  auto* state = static_cast<InputState*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    state->buffer->resize(static_cast<std::size_t>(data->BufTextLen));
    // Resizing may have moved the string's storage, so the library must be given the new address.
    data->Buf = state->buffer->data();
  } else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
    const std::string typed = state->context->take_typed_private();
    if (!typed.empty()) {
      if (data->HasSelection()) {
        // A selection made backwards has its start after its end. From 9 to 4, five bytes are
        // deleted starting at 4, and the cursor goes there, where the typed text replaces them.
        const int from = std::min(data->SelectionStart, data->SelectionEnd);
        data->DeleteChars(from, std::abs(data->SelectionEnd - data->SelectionStart));
        data->CursorPos = from;
      }
      data->InsertChars(data->CursorPos, typed.data(), typed.data() + typed.size());
      // InsertChars has moved the cursor past the new text; collapsing the selection there keeps
      // the next key from replacing it.
      data->SelectionStart = data->SelectionEnd = data->CursorPos;
    }
  }
  return 0;
}

// Bytes a character takes in UTF-8. keep_bytes_around_edit needs it because the two forms differ
// in length: a character beyond 16 bits has 4 bytes in the user's text and 3 once to_gui_char has
// mapped it.
std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The user's text after an edit of its GUI form `before` gave `edited`.
// Only the edited span is mapped back; the bytes before and after it stay
// as they were, so what the GUI cannot hold (characters beyond its 16 bits
// other than the pictographs, stray bytes, the user's own private-use
// characters) survives an edit elsewhere in the field.
std::string keep_bytes_around_edit(std::string_view text, std::string_view before, std::string_view edited) {
  const std::size_t limit = std::min(before.size(), edited.size());
  std::size_t prefix = 0;
  while (prefix < limit && before[prefix] == edited[prefix]) ++prefix;
  // The suffix may not reach into the prefix. When "aa" becomes "aaa" the prefix is 2 and the
  // suffix stays 0; counted freely, it would claim the same bytes twice.
  std::size_t suffix = 0;
  while (suffix < limit - prefix && before[before.size() - 1 - suffix] == edited[edited.size() - 1 - suffix]) ++suffix;
  // Whole characters only: the kept head ends, and the kept tail starts,
  // where a character of the text starts.
  std::size_t head_gui = 0, head_text = 0;
  // Stays at the end, meaning no kept tail, if no character starts inside the common suffix.
  std::size_t tail_gui = before.size(), tail_text = text.size();
  bool tail_found = false;
  // Position in `before` that matches `begin` in `text`. The two stay in step because `before` is
  // `text` mapped character by character.
  std::size_t at = 0;
  zem::text::for_each_scalar(text, [&](char32_t c, std::size_t begin, std::size_t) {
    // Moves on to the last character that starts within the common prefix, so a character changed
    // halfway through falls into the edited span.
    if (at <= prefix) {
      head_gui = at;
      head_text = begin;
    }
    // Takes the first character that starts inside the common suffix. Since prefix and suffix do
    // not overlap, the tail never starts before the head ends.
    if (!tail_found && at >= before.size() - suffix) {
      tail_gui = at;
      tail_text = begin;
      tail_found = true;
    }
    at += utf8_length(to_gui_char(c));
  });
  // The walk visits only the starts of characters, so the end of the text is handled here.
  // Appending "d" to "abc" gives prefix 3, and all of "abc" is kept as the head.
  if (at <= prefix) {
    head_gui = at;
    head_text = text.size();
  }
  // The kept tail has the same length in `before` and `edited`. Take "a", a pictograph and "b", 5
  // bytes in GUI form and 6 in the text, and type "x" before the "b": head and tail meet at GUI
  // byte 4, text byte 5, span_end is 6 - (5 - 4) = 5, and only "x" is mapped back.
  const std::size_t span_end = edited.size() - (before.size() - tail_gui);
  std::string out(text.substr(0, head_text));
  out += from_gui_text(edited.substr(head_gui, span_end - head_gui));
  out += text.substr(tail_text);
  return out;
}

}  // namespace

// Only adds points, clockwise from the top left; the caller finishes the path with PathFillConvex
// or PathStroke. Y grows downward, so the angles from pi to 1.5 pi are the top left quarter.
void path_rounded_rect(ImDrawList* list, const ImRect& rect, const Corners& corners) {
  const Corners c = clamp_corners(rect, corners);
  const ImVec2 a = rect.Min, b = rect.Max;
  constexpr float pi = IM_PI;
  corner(list, ImVec2(a.x + c.nw, a.y + c.nw), c.nw, pi, 1.5f * pi, a);
  corner(list, ImVec2(b.x - c.ne, a.y + c.ne), c.ne, 1.5f * pi, 2.0f * pi, ImVec2(b.x, a.y));
  corner(list, ImVec2(b.x - c.se, b.y - c.se), c.se, 0.0f, 0.5f * pi, b);
  corner(list, ImVec2(a.x + c.sw, b.y - c.sw), c.sw, 0.5f * pi, pi, ImVec2(a.x, b.y));
}

static bool uniform(const Corners& c) { return c.nw == c.ne && c.nw == c.sw && c.nw == c.se; }

void fill_rounded_rect(ImDrawList* list, const ImRect& rect, const Corners& corners, ImU32 color) {
  if (!(color & IM_COL32_A_MASK) || rect.GetWidth() <= 0.0f || rect.GetHeight() <= 0.0f) return;
  if (uniform(corners)) {
    // The library's own path, with its cached arc points.
    list->AddRectFilled(rect.Min, rect.Max, color, clamp_corners(rect, corners).nw);
    return;
  }
  path_rounded_rect(list, rect, corners);
  list->PathFillConvex(color);
}

void stroke_rounded_rect(ImDrawList* list, const ImRect& rect, const Corners& corners, ImU32 color, float width) {
  if (!(color & IM_COL32_A_MASK) || width <= 0.0f) return;
  // Centred on the half pixel inside the edge, so a 1-point stroke is crisp.
  ImRect r = rect;
  r.Expand(-width * 0.5f);
  if (uniform(corners)) {
    list->AddRect(r.Min, r.Max, color, clamp_corners(r, corners).nw, 0, width);
    return;
  }
  path_rounded_rect(list, r, corners);
  // The closing segment is the left edge, from the bottom left corner back to the top left one
  // where the path began.
  list->PathStroke(color, ImDrawFlags_Closed, width);
}

void draw_shadow(ImDrawList* list, const ImRect& rect, const Corners& corners, const Shadow& shadow) {
  if (!(shadow.color & IM_COL32_A_MASK)) return;
  ImRect base = rect;
  base.Translate(shadow.offset);
  base.Expand(shadow.spread);
  if (shadow.blur <= 0.0f) {
    fill_rounded_rect(list, base, corners, shadow.color);
    return;
  }
  // Stacked translucent copies from the blur's outer edge to its inner edge
  // approximate the blurred falloff.
  const int layers = std::clamp(static_cast<int>(shadow.blur / 2.0f), 2, 12);
  const ImU32 layer_color = scale_alpha(shadow.color, 1.0f / static_cast<float>(layers));
  for (int i = 0; i < layers; ++i) {
    const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(layers);
    // Samples the middle of each layer's share of the blur. With blur 16 and 8 layers, grow runs
    // from 7 down to -7 in steps of 2, so the rectangles straddle the edge of `base`.
    const float grow = shadow.blur * 0.5f * (1.0f - 2.0f * t);
    ImRect r = base;
    r.Expand(grow);
    Corners c = corners;
    // Radii follow the rectangle so the layers' corners stay concentric, and stop at 0 where a
    // layer shrinks by more than its radius.
    for (float* v : {&c.nw, &c.ne, &c.sw, &c.se}) *v = std::max(0.0f, *v + grow);
    fill_rounded_rect(list, r, c, layer_color);
  }
}

namespace detail {

// The frame's size is known only after its content, yet it has to lie beneath it. Content is
// therefore drawn into channel 1 while channel 0 waits for finish(), and a group measures the
// content.
FrameScope::FrameScope(const FrameStyle& s) : style(s), list(ImGui::GetWindowDrawList()) {
  splitter.Split(list, 2);
  splitter.SetCurrentChannel(list, 1);
  start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(start.x + style.inner.left, start.y + style.inner.top));
  ImGui::BeginGroup();
}

// Gives back the splitter's memory but merges nothing: finish() has to be called first, as it also
// closes the group opened by the constructor.
FrameScope::~FrameScope() { splitter.ClearFreeMemory(); }

ImRect FrameScope::finish() {
  ImGui::EndGroup();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  // The max keeps an empty frame as large as its padding. With 8 points of padding on both sides,
  // content 100 wide gives a frame 116 wide.
  const ImRect outer(start, ImVec2(std::max(inner_max.x, start.x + style.inner.left) + style.inner.right,
                                   std::max(inner_max.y, start.y + style.inner.top) + style.inner.bottom));
  // Channel 0 comes out beneath the content after the merge. Within it the order is shadow, fill,
  // stroke, from back to front.
  splitter.SetCurrentChannel(list, 0);
  if (style.shadow) draw_shadow(list, outer, style.corners, *style.shadow);
  fill_rounded_rect(list, outer, style.corners, style.fill);
  stroke_rounded_rect(list, outer, style.corners, style.stroke, style.stroke_width);
  splitter.Merge(list);
  // Goes back to the frame's corner and submits the padded rectangle as one item, so the layout
  // and the last-item queries see the whole frame and not just the group inside it.
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(outer);
  ImGui::ItemAdd(outer, 0);
  return outer;
}

}  // namespace detail

bool begin_area(const Area& area) {
  ImGui::SetNextWindowPos(area.pos, ImGuiCond_Always, area.pivot);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                           ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (!area.foreground) flags |= ImGuiWindowFlags_NoBringToFrontOnFocus;
  const bool shown = ImGui::Begin(area.id, nullptr, flags);
  // The window read them as it began; tooltips and popups opened inside
  // keep the style's padding and border.
  ImGui::PopStyleVar(2);
  return shown;
}

// Needed after begin_area whether it returned true or false, as the library pairs End with Begin
// in both cases.
void end_area() { ImGui::End(); }

// The caller owns `open`: setting it opens the popup, and Escape or a click outside clears it.
// Call end_modal only after a true result; on false the popup is already ended or was never begun.
bool begin_modal(const char* id, bool& open, ImGuiWindowFlags flags) {
  if (open && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  if (!ImGui::BeginPopupModal(
          id, nullptr,
          flags | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings)) {
    return false;
  }
  // The caller cleared the flag itself, so the popup is closed and ended here without showing its
  // content again.
  if (!open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  // The click that opened the modal is not an outside click.
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  const bool outside = !ImGui::IsWindowAppearing() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                       !ImGui::IsMouseHoveringRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
  if (escape || outside) {
    // The result is still true for this frame: the content is drawn once more and end_modal is
    // still due.
    open = false;
    ImGui::CloseCurrentPopup();
  }
  return true;
}

void end_modal() { ImGui::EndPopup(); }

Response rich_label(const RichText& text, bool wrap) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  Response r;
  if (window->SkipItems) return r;
  Context& context = Context::current();
  // Kept at 1 or more when wrapping, because 0 is the value passed for text that is not wrapped.
  const float wrap_width = wrap ? std::max(ImGui::GetContentRegionAvail().x, 1.0f) : 0.0f;
  const TextLayout layout = layout_rich_text(context, text, wrap_width);
  const ImVec2 pos = window->DC.CursorPos;
  r.rect = ImRect(pos, ImVec2(pos.x + layout.size.x, pos.y + layout.size.y));
  ImGui::ItemSize(layout.size);
  // False when the label is clipped. The layout has already advanced and r.rect is set, so
  // scrolling stays correct while drawing is skipped.
  if (!ImGui::ItemAdd(r.rect, 0)) return r;
  draw_rich_text(window->DrawList, context, pos, text, layout);
  r.hovered = ImGui::IsItemHovered();
  // The label has no id, so a click counts when the mouse goes down, whereas rich_button leaves
  // the decision to ButtonBehavior.
  r.clicked = r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  return r;
}

Response rich_button(const char* id_text, const RichText& label, const ButtonStyle& style) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  Response r;
  if (window->SkipItems) return r;
  Context& context = Context::current();
  const ImGuiID id = window->GetID(id_text);
  const TextLayout layout = layout_rich_text(context, label, 0.0f);
  ImVec2 size(layout.size.x + style.padding.x * 2.0f, layout.size.y + style.padding.y * 2.0f);
  size.y = std::max(size.y, style.min_height);
  const ImVec2 pos = window->DC.CursorPos;
  r.rect = ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(r.rect, id)) return r;
  bool hovered = false, held = false;
  r.clicked = ImGui::ButtonBehavior(r.rect, id, &hovered, &held);
  r.hovered = hovered;
  // Last frame's hover, kept under the button's id, picks the fill before this frame's value
  // replaces it. A hovered_fill of 0 means the normal fill is used.
  bool& was_hovered = context.get_or<bool>(id, false);
  const ImU32 fill = was_hovered && style.hovered_fill ? style.hovered_fill : style.fill;
  was_hovered = hovered;
  const Corners corners = Corners::all(style.rounding);
  fill_rounded_rect(window->DrawList, r.rect, corners, fill);
  stroke_rounded_rect(window->DrawList, r.rect, corners, style.stroke, style.stroke_width);
  const ImVec2 origin(pos.x + (size.x - layout.size.x) * 0.5f, pos.y + (size.y - layout.size.y) * 0.5f);
  draw_rich_text(window->DrawList, context, origin, label, layout);
  return r;
}

namespace {

enum class FieldKind : std::uint8_t { OneLine, MultiLine };

// Every field: the user's text goes in mapped to the GUI's code space, and
// an edit comes out mapped back around its span. The library decodes a
// field's buffer with its own decoder, which the link-time redirect of
// text.cpp cannot reach, so raw pictographs would become U+FFFD in the
// field and its byte count would drift by one for each.
Response text_field(const char* id, std::string& text, FieldKind kind, ImVec2 size, std::string_view hint,
                    ImGuiInputTextFlags extra) {
  // Kept unchanged next to the working copy in `buffer`; comparing the two afterwards locates the
  // edit.
  const std::string before = to_gui_text(text);
  std::string buffer = before;
  InputState state{&buffer, &Context::current()};
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | extra;
  // Typed pictographs come in through the callback; a read-only field
  // takes none.
  if (!(extra & ImGuiInputTextFlags_ReadOnly)) flags |= ImGuiInputTextFlags_CallbackAlways;
  bool changed = false;
  if (kind == FieldKind::MultiLine) {
    // The size includes the terminator, hence the + 1. Text that needs more room goes through the
    // resize event in input_callback.
    changed = ImGui::InputTextMultiline(id, buffer.data(), buffer.capacity() + 1, size, flags, input_callback, &state);
    // The library shows hints on one-line fields only.
    if (buffer.empty() && !hint.empty() && !ImGui::IsItemActive()) {
      const std::string shown = to_gui_text(hint);
      const ImVec2 at(ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x,
                      ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
      ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), shown.c_str());
    }
  } else {
    // A width of 0 or less leaves the library's default item width in place.
    if (size.x > 0.0f) ImGui::SetNextItemWidth(size.x);
    if (hint.empty()) {
      changed = ImGui::InputText(id, buffer.data(), buffer.capacity() + 1, flags, input_callback, &state);
    } else {
      const std::string shown = to_gui_text(hint);
      changed = ImGui::InputTextWithHint(id, shown.c_str(), buffer.data(), buffer.capacity() + 1, flags, input_callback,
                                         &state);
    }
  }
  // The library edits a C string, so the length is taken again from its terminator.
  // keep_bytes_around_edit compares from the end, and leftover bytes there would spoil the match.
  buffer.resize(std::strlen(buffer.c_str()));
  Response r;
  r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  r.hovered = ImGui::IsItemHovered();
  r.clicked = ImGui::IsItemClicked();
  // Without an edit `text` is not touched at all, so merely showing a field cannot alter what the
  // GUI form is unable to hold.
  if (changed) {
    text = keep_bytes_around_edit(text, before, buffer);
    r.changed = true;
  }
  return r;
}

}  // namespace

Response input_text(const char* id, std::string& text, float width, ImGuiInputTextFlags flags) {
  return text_field(id, text, FieldKind::OneLine, ImVec2(width, 0.0f), {}, flags);
}

Response input_text(const char* id, std::string& text, float width, std::string_view hint, int rows) {
  if (rows <= 1) return text_field(id, text, FieldKind::OneLine, ImVec2(width, 0.0f), hint, 0);
  // Three rows with a line height of 13 and a vertical padding of 3 give 3 * 13 + 2 * 3 = 45
  // points.
  const float height = ImGui::GetTextLineHeight() * static_cast<float>(rows) + ImGui::GetStyle().FramePadding.y * 2.0f;
  return text_field(id, text, FieldKind::MultiLine, ImVec2(width > 0.0f ? width : 0.0f, height), hint, 0);
}

Response input_text_multiline(const char* id, std::string& text, ImVec2 size, ImGuiInputTextFlags flags) {
  return text_field(id, text, FieldKind::MultiLine, size, {}, flags);
}

// Call it right before the field. The library applies the request on a later frame, so a repaint
// is asked for in case nothing else causes one.
void focus_next_field() {
  ImGui::SetKeyboardFocusHere();
  Context::current().request_repaint();
}

Response image(ImTextureID texture, ImVec2 size) {
  ImGui::Image(texture, size);
  Response r;
  r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  r.hovered = ImGui::IsItemHovered();
  r.clicked = r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  return r;
}

// Hashed from a fixed seed and not from the window's id stack, so a name gives the same id
// wherever it is asked for. Panels use another seed and keep apart from marks.
ImGuiID mark_id(std::string_view name) { return ImHashStr(name.data(), name.size(), ImHashStr("zem_mark")); }

void mark_widget(Context& context, std::string_view name, const ImRect& rect) { context.mark(mark_id(name), rect); }

// Base id of a panel's state: the size is stored under it, the drag flag under + 1 and the slide
// position under + 2. A length of 0 makes ImHashStr read up to the terminator.
ImGuiID panel_size_id(const char* id) { return ImHashStr(id, 0, ImHashStr("zem_panel")); }

// Drops only the size, so the next take starts from its default_size; the slide position stays.
void forget_panel_size(Context& context, const char* id) { context.erase(panel_size_id(id)); }

Dock::Dock(Context& context, ImRect available) : context_(context), remaining_(available) {}

// Takes a strip off one side and shrinks remaining_ by the same amount. The size is limited to
// what is left: asking for 600 of a remaining 500 gives 500, and later cuts on that axis get
// nothing.
ImRect Dock::cut(Side side, float size) {
  const bool horizontal = side == Side::Left || side == Side::Right;
  const float extent = horizontal ? remaining_.GetWidth() : remaining_.GetHeight();
  const float s = std::clamp(size, 0.0f, std::max(extent, 0.0f));
  ImRect panel = remaining_;
  switch (side) {
    case Side::Left:
      panel.Max.x = remaining_.Min.x + s;
      remaining_.Min.x += s;
      break;
    case Side::Right:
      panel.Min.x = remaining_.Max.x - s;
      remaining_.Max.x -= s;
      break;
    case Side::Top:
      panel.Max.y = remaining_.Min.y + s;
      remaining_.Min.y += s;
      break;
    case Side::Bottom:
      panel.Min.y = remaining_.Max.y - s;
      remaining_.Max.y -= s;
      break;
  }
  return panel;
}

std::optional<Dock::Sliding> Dock::take_sliding(const char* id, Side side, bool shown, float default_size,
                                                bool resizable, float min_size, float max_size) {
  const ImGuiID size_id = panel_size_id(id);
  // A panel seen for the first time starts where its flag says.
  float& out = context_.get_or<float>(size_id + 2, shown ? 1.0f : 0.0f);
  // Share of the slide covered by this frame, so a full slide lasts kPanelSlideSeconds at any
  // frame rate.
  const float step = ImGui::GetIO().DeltaTime / kPanelSlideSeconds;
  out = std::clamp(out + (shown ? step : -step), 0.0f, 1.0f);
  if (out <= 0.0f) return std::nullopt;
  // Only a panel that is fully out goes through take and can be resized; while sliding it has no
  // drag edge.
  if (out >= 1.0f) return Sliding{take(id, side, default_size, resizable, min_size, max_size), true};
  context_.request_repaint();
  // Works on a copy, so the stored size survives the slide. At 300 points and out = 0.5 the strip
  // cut is 150 wide.
  float size = context_.get_or<float>(size_id, default_size);
  if (resizable) size = std::clamp(size, min_size, max_size);
  return Sliding{cut(side, size * out), false};
}

ImRect Dock::take(const char* id, Side side, float default_size, bool resizable, float min_size, float max_size) {
  const ImGuiID size_id = panel_size_id(id);
  float& size = context_.get_or<float>(size_id, default_size);
  const bool horizontal = side == Side::Left || side == Side::Right;
  const float extent = horizontal ? remaining_.GetWidth() : remaining_.GetHeight();
  // Both bounds are cut down to the space left, so the lower one cannot pass the upper one as long
  // as min_size is at most max_size. With 300 points left, a stored 350 becomes 300, and it stays
  // 300 when the window grows again.
  if (resizable) size = std::clamp(size, std::min(min_size, extent), std::max(std::min(max_size, extent), 0.0f));
  const ImRect panel = cut(side, size);
  if (!resizable) return panel;

  // The inner edge, a few points wide, drags the size.
  constexpr float grip = 3.0f;
  // The strip reaches 3 points to either side of the inner edge: for a left panel ending at 200 it
  // covers 197 to 203.
  ImRect edge = panel;
  switch (side) {
    case Side::Left:
      edge = ImRect(panel.Max.x - grip, panel.Min.y, panel.Max.x + grip, panel.Max.y);
      break;
    case Side::Right:
      edge = ImRect(panel.Min.x - grip, panel.Min.y, panel.Min.x + grip, panel.Max.y);
      break;
    case Side::Top:
      edge = ImRect(panel.Min.x, panel.Max.y - grip, panel.Max.x, panel.Max.y + grip);
      break;
    case Side::Bottom:
      edge = ImRect(panel.Min.x, panel.Min.y - grip, panel.Max.x, panel.Min.y + grip);
      break;
  }
  const ImGuiIO& io = ImGui::GetIO();
  // Remembered between frames, so a drag goes on when the pointer leaves the narrow strip and ends
  // only once the button is up.
  bool& dragging = context_.get_or<bool>(size_id + 1, false);
  if (!dragging && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && edge.Contains(io.MousePos)) dragging = true;
  if (dragging) {
    if (!io.MouseDown[ImGuiMouseButton_Left]) {
      dragging = false;
    } else {
      const float delta = horizontal ? io.MouseDelta.x : io.MouseDelta.y;
      // Left and top panels grow as the pointer moves right or down, the others the opposite way:
      // 5 points to the left widen a right panel by 5. The panel is already cut for this frame, so
      // the new size shows on the next one.
      size += (side == Side::Left || side == Side::Top) ? delta : -delta;
      size = std::clamp(size, min_size, max_size);
      context_.request_repaint();
    }
  }
  return panel;
}

RightToLeftRow::RightToLeftRow(float right, float top, float spacing) : right_(right), top_(top), spacing_(spacing) {}

// Call it before each widget with that widget's width. From right = 500 with spacing 8, widths 40
// and 60 start at 460 and 392; the first one gets no spacing.
void RightToLeftRow::next(float width) {
  if (!first_) right_ -= spacing_;
  right_ -= width;
  first_ = false;
  ImGui::SetCursorScreenPos(ImVec2(right_, top_));
}

}  // namespace zem_gui
