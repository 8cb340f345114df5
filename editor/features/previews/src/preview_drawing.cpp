/*
 * Draws the picture, model and text parts of a preview, and holds the editing and saving of a
 * previewed script. Pictures are fitted over a checkerboard, and models are turned, shaded and
 * sorted on the CPU before they go into the ImGui draw list as flat triangles. For text, the
 * drawing code only raises save and cancel requests; the caller acts on them after the frame's
 * drawing through the two functions at the end. Those two share kept_text, the copy that leaving
 * the editor goes back to.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <glm/gtc/quaternion.hpp>

#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_editor_previews/code.hpp"
#include "zem_editor_previews/markdown_preview.hpp"
#include "zem_editor_previews/preview.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

constexpr float kWheelNotchPoints = 50.0f;  // one wheel notch as a scroll distance in points
constexpr float kCheckerCell = 12.0f;

// Where the script field's id is kept between frames.
ImGuiID script_field_key() {
  static const ImGuiID key = zem_gui::mark_id("preview.script_code_field");
  return key;
}

void note_script_code_field(zem_gui::Context& gui, ImGuiID field) { gui.put(script_field_key(), field); }

// min(a, b) where a NaN yields to the other value.
float min_of(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace

// The stored id can date from an earlier frame, so it counts only while ImGui has that same item
// active. Zero is ruled out because ImGui's active id is also zero when nothing is active.
bool script_code_field_focused(zem_gui::Context& gui) {
  const ImGuiID* field = gui.find<ImGuiID>(script_field_key());
  return field && *field != 0 && ImGui::GetActiveID() == *field;
}

void asset_preview_drawing(zem_gui::Context& gui, ImTextureID texture, std::uint32_t width, std::uint32_t height) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The picture fits the area but grows to twice its size at most. In an 800 by 600 area, a 1600
  // by 600 picture gets min(0.5, 1) = 0.5, and a 100 by 50 one gets 8, cut to 2.
  const float scale = std::min(min_of(avail.x / static_cast<float>(width), avail.y / static_cast<float>(height)), 2.0f);
  // Written as a negation so that a NaN scale is turned away along with zero and negative ones.
  if (!(scale > 0.0f)) return;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect area(at, ImVec2(at.x + avail.x, at.y + avail.y));
  // Claims the whole area in the layout, even where the centred picture leaves room around it.
  ImGui::InvisibleButton("preview_picture_area", avail, ImGuiButtonFlags_None);
  const ImVec2 size(static_cast<float>(width) * scale, static_cast<float>(height) * scale);
  const ImVec2 centre = area.GetCenter();
  const ImRect picture(ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f),
                       ImVec2(centre.x + size.x * 0.5f, centre.y + size.y * 0.5f));
  zem_gui::mark_widget(gui, "preview_picture", picture);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(area.Min, area.Max, true);
  // The dark colour covers the whole picture first, so the loop below has just the light cells to
  // add.
  list->AddRectFilled(picture.Min, picture.Max, to_gui(theme_colour(ColourRole::PreviewCheckerDark)));
  // Rounded up to cover a partial cell at the edge: a height of 100 gives 9 rows, and the last one
  // is trimmed from 12 points to 4 by the min below.
  const auto rows = static_cast<int>(std::ceil(picture.GetHeight() / kCheckerCell));
  const auto columns = static_cast<int>(std::ceil(picture.GetWidth() / kCheckerCell));
  for (int r = 0; r < rows; ++r)
    for (int c = r % 2; c < columns; c += 2) {
      const ImVec2 min(picture.Min.x + kCheckerCell * static_cast<float>(c),
                       picture.Min.y + kCheckerCell * static_cast<float>(r));
      const ImVec2 max(std::min(min.x + kCheckerCell, picture.Max.x), std::min(min.y + kCheckerCell, picture.Max.y));
      list->AddRectFilled(min, max, to_gui(theme_colour(ColourRole::PreviewCheckerLight)));
    }
  // Drawn after the checkerboard, which then shows through the transparent parts.
  list->AddImage(texture, picture.Min, picture.Max, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                 to_gui(theme_colour(ColourRole::ImageTint)));
  list->PopClipRect();
}

namespace {

// One triangle ready to paint: screen positions, a single shaded colour and its sorting key. A
// larger depth is nearer to the viewer.
struct ScreenTriangle {
  std::array<ImVec2, 3> points;
  float depth = 0.0f;
  ImU32 color = 0;
};

}  // namespace

// The caller keeps yaw, pitch and zoom between frames; this updates them from the mouse before
// drawing, so a drag shows in the same frame. The projection has no perspective: depth decides the
// painting order but not the size.
void asset_preview_animated_drawing(zem_gui::Context& gui, std::span<const PreviewTriangle> triangles, float& yaw,
                                    float& pitch, float& zoom) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // An ImGui invisible button must not have a zero size, so an empty canvas is left before one is
  // made.
  if (!(avail.x > 0.0f) || !(avail.y > 0.0f)) return;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect canvas(at, ImVec2(at.x + avail.x, at.y + avail.y));
  ImGui::InvisibleButton("preview_model", avail, ImGuiButtonFlags_MouseButtonLeft);
  zem_gui::mark_widget(gui, "preview_model", canvas);
  const ImGuiIO& io = ImGui::GetIO();
  // An active item stays active while the button is held, so a drag goes on outside the canvas.
  // 100 points turn the model by 1.2 radians.
  if (ImGui::IsItemActive()) {
    yaw += 0.012f * io.MouseDelta.x;
    // The limit is just short of a quarter turn (about 1.571), so the model cannot tip over the
    // top. Yaw is free to go round.
    pitch = std::clamp(pitch + 0.012f * io.MouseDelta.y, -1.56f, 1.56f);
  }
  if (ImGui::IsItemHovered()) {
    const float v = io.MouseWheel * kWheelNotchPoints;
    // The exponential makes steps multiply: one notch is exp(0.2), about 1.22 times larger, and a
    // notch back undoes it unless a limit was reached.
    zoom = std::clamp(zoom * std::exp(0.004f * v), 0.3f, 5.0f);
  }
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(canvas.Min, canvas.Max, to_gui(theme_colour(ColourRole::CanvasFill)), 8.0f);

  // Turned by the yaw about Y first, then by the pitch about X.
  const glm::quat q = glm::angleAxis(pitch, glm::vec3(1, 0, 0)) * glm::angleAxis(yaw, glm::vec3(0, 1, 0));
  const ImVec2 c = canvas.GetCenter();
  // Screen points per model unit: a 600 by 400 canvas at zoom 1 gives 400 * 0.3 = 120.
  const float k = std::min(avail.x, avail.y) * 0.3f * zoom;
  std::vector<ScreenTriangle> shown;
  shown.reserve(triangles.size());
  for (const PreviewTriangle& t : triangles) {
    std::array<glm::vec3, 3> v;
    for (int i = 0; i < 3; ++i) v[i] = q * glm::vec3(t.vertices[i][0], t.vertices[i][1], t.vertices[i][2]);
    // The normal points at the viewer (positive z) when the turned corners run counter-clockwise
    // on screen. Triangles facing away, edge-on or without area are dropped, so the winding of the
    // input matters.
    const glm::vec3 n = glm::cross(v[1] - v[0], v[2] - v[0]);
    if (!(n.z > 0.0f)) continue;
    float shade = 0.42f;
    const float inverse = 1.0f / glm::length(n);
    // A normal can be so small or so large that its length has no usable inverse; such a triangle
    // keeps the base shade of 0.42.
    if (std::isfinite(inverse) && inverse > 0.0f) {
      const glm::vec3 m = n * inverse;
      // The light is a unit vector from the upper left in front. It is applied to the turned
      // normal, so it stays put while the model turns. A triangle facing the viewer squarely gets
      // 0.42 + 0.58 * 0.597, about 0.77.
      const float light = std::max(0.0f, -0.39801487f * m.x + 0.696526f * m.y + 0.5970223f * m.z);
      shade = 0.42f + 0.58f * light;
    }
    const auto channel = [&](float x) {
      return static_cast<unsigned>(std::clamp(std::clamp(x, 0.0f, 1.0f) * shade * 255.0f, 0.0f, 255.0f));
    };
    ScreenTriangle s;
    // Model y points up and screen y points down, hence the minus.
    for (int i = 0; i < 3; ++i) s.points[i] = ImVec2(c.x + k * v[i].x, c.y - k * v[i].y);
    // The sum orders triangles as their average depth would, without the division.
    s.depth = v[0].z + v[1].z + v[2].z;
    s.color = IM_COL32(channel(t.color[0]), channel(t.color[1]), channel(t.color[2]), 255);
    shown.push_back(s);
  }
  // Farthest first, so nearer triangles paint over them; equal keys keep
  // the list's order.
  std::ranges::stable_sort(
      shown, [](const ScreenTriangle& a, const ScreenTriangle& b) { return std::strong_order(a.depth, b.depth) < 0; });
  // One mesh, written in batches of whole triangles that each stay within
  // the 16-bit index range (each batch starts a new vertex offset).
  const ImVec2 white = list->_Data->TexUvWhitePixel;
  // This is 21845 triangles, or 65535 vertices. A model with 50000 visible triangles goes out as
  // 21845, 21845 and 6310.
  constexpr std::size_t kBatchTriangles = 65535 / 3;
  for (std::size_t start = 0; start < shown.size(); start += kBatchTriangles) {
    const std::size_t end = std::min(shown.size(), start + kBatchTriangles);
    const auto count = static_cast<int>((end - start) * 3);
    // Corners are not shared, because each triangle has its own flat colour, so vertices and
    // indices are equal in number. Exactly the reserved count must be written below.
    list->PrimReserve(count, count);
    for (std::size_t t = start; t < end; ++t) {
      // Read before the vertices are written, as writing one moves the current index on.
      const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
      for (int i = 0; i < 3; ++i) list->PrimWriteVtx(shown[t].points[i], white, shown[t].color);
      for (int i = 0; i < 3; ++i) list->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    }
  }
}

namespace {

Rgba gutter_color(bool light) { return theme_colour(ColourRole::CaptionText, light); }

// Lines of a script as the gutter numbers them: a last line without a line
// break counts, and an empty text is one line.
int script_line_count(std::string_view text) {
  const auto breaks = static_cast<int>(std::ranges::count(text, '\n'));
  // "a" and "a\n" both count as 1, and "a\nb" as 2.
  return text.empty() || text.back() != '\n' ? breaks + 1 : breaks;
}

// The flags are raised here but not cleared, so the caller must pass them in as false.
void script_edit_buttons(bool& save_request, bool& cancel_request) {
  if (editor_button("Save").clicked) save_request = true;
  mark_last_item("script_save");
  ImGui::SameLine();
  if (editor_button("Cancel").clicked) cancel_request = true;
  mark_last_item("script_cancel");
}

// The group makes the column one item, so the code field can sit beside it. Zero spacing gives the
// numbers the same line pitch as the code.
void line_number_gutter(zem_gui::Context& gui, int lines) {
  ImGui::BeginGroup();
  ImGui::PushFont(gui.font({zem_gui::Family::Monospace, 13.0f}));
  ImGui::PushStyleColor(ImGuiCol_Text, to_gui(gutter_color(theme_is_light())));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  // Matches the field's inner padding, so number 1 is level with the first line of code.
  ImGui::Dummy(ImVec2(0.0f, ImGui::GetStyle().FramePadding.y));
  for (int n = 1; n <= lines; ++n) ImGui::TextUnformatted(fmt::format("{:>4}", n).c_str());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::EndGroup();
}

// The editable script: the field's own glyphs are hidden and the coloured
// text is drawn in their place, recoloured every frame so colours follow
// each keystroke.
void x_code_field(zem_gui::Context& gui, std::string& text, int lines) {
  // Pushed before any measuring, since the line height below depends on the current font.
  ImGui::PushFont(gui.font({zem_gui::Family::Monospace, 13.0f}));
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 520.0f);
  // Tall enough for the given lines, so the surrounding child window does the scrolling and the
  // gutter moves along with the code.
  const ImVec2 size(width, static_cast<float>(lines) * ImGui::GetTextLineHeight() + padding.y * 2.0f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::PushStyleColor(ImGuiCol_Text, no_colour());
  zem_gui::input_text_multiline("##script_code", text, size,
                                ImGuiInputTextFlags_AllowTabInput | ImGuiInputTextFlags_NoHorizontalScroll);
  // Read straight after the field, while it is still the last item.
  const ImGuiID id = ImGui::GetItemID();
  note_script_code_field(gui, id);
  mark_last_item("script_code");
  ImGui::PopStyleColor();
  const ImVec2 text_at(origin.x + padding.x, origin.y + padding.y);
  // Coloured after the field has taken this frame's input, so the drawn text includes the latest
  // keystroke.
  const zem_gui::RichText coloured = highlight_x_source(text);
  // With no width limit nothing wraps, and lines stay level with the gutter.
  const zem_gui::TextLayout layout = zem_gui::layout_rich_text(gui, coloured, FLT_MAX);
  zem_gui::draw_rich_text(ImGui::GetWindowDrawList(), gui, text_at, coloured, layout);
  // The caret, hidden with the field's glyphs, drawn again over the colours.
  if (const ImGuiInputTextState* state = ImGui::GetInputTextState(id); state && ImGui::IsItemActive()) {
    // The cursor counts wide characters, not UTF-8 bytes, which is why the loop walks TextW
    // instead of the string.
    const std::size_t caret = std::min<std::size_t>(state->Stb.cursor, state->TextW.size());
    // Each character's own advance, as the coloured text is laid out: a Tab
    // is as wide as four spaces.
    const ImFont* font = ImGui::GetFont();
    const float scale = ImGui::GetFontSize() / font->FontSize;
    int line = 0;
    float x = 0.0f;
    for (std::size_t i = 0; i < caret && state->TextW[static_cast<int>(i)] != 0; ++i) {
      const ImWchar c = state->TextW[static_cast<int>(i)];
      if (c == '\n') {
        ++line;
        x = 0.0f;
      } else {
        x += font->GetCharAdvance(c) * scale;
      }
    }
    const ImVec2 top(text_at.x + x, text_at.y + ImGui::GetTextLineHeight() * static_cast<float>(line));
    ImGui::GetWindowDrawList()->AddLine(top, ImVec2(top.x, top.y + ImGui::GetTextLineHeight()),
                                        to_gui(palette(theme_is_light()).strong_text), 1.0f);
  }
  ImGui::PopFont();
}

void script_code_editor(zem_gui::Context& gui, int lines, std::string& text) {
  line_number_gutter(gui, lines);
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  x_code_field(gui, text, lines);
}

}  // namespace

// Changes the text only for a script being edited, where the field writes straight into it. The
// original then survives in the preview's kept_text.
void preview_text_body(TextKind kind, std::string& text, bool editing, bool& save_request, bool& cancel_request) {
  zem_gui::Context& gui = zem_gui::Context::current();
  switch (kind) {
    case TextKind::Plain: {
      ImGui::PushFont(gui.font({zem_gui::Family::Monospace, gui.styles.body.size}));
      // The field edits a copy: the file's text never changes here.
      std::string shown = text;
      // One row more than there are line breaks, so the field shows the whole text without its own
      // scrolling.
      const float rows = static_cast<float>(std::ranges::count(shown, '\n') + 1);
      zem_gui::input_text_multiline("##preview_plain", shown,
                                    ImVec2(-FLT_MIN, rows * ImGui::GetTextLineHeight() + 8.0f),
                                    ImGuiInputTextFlags_ReadOnly);
      ImGui::PopFont();
      break;
    }
    case TextKind::Markdown: {
      ImGui::PushItemWidth(std::min(ImGui::GetContentRegionAvail().x, 840.0f));
      ImGui::BeginGroup();
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::min(ImGui::GetContentRegionAvail().x, 840.0f));
      render_markdown_preview(text);
      ImGui::PopTextWrapPos();
      ImGui::EndGroup();
      ImGui::PopItemWidth();
      break;
    }
    case TextKind::Script:
      if (!editing) {
        zem_gui::rich_label(highlight_x_source(text), false);
        break;
      }
      // Placed outside the scrolling child, so the buttons stay in view in a long script.
      script_edit_buttons(save_request, cancel_request);
      if (ImGui::BeginChild("script_editor", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar))
        script_code_editor(gui, script_line_count(text), text);
      // ImGui needs this call even when BeginChild returned false.
      ImGui::EndChild();
      break;
  }
}

// Switches script editing on or off. Switching off puts kept_text back, which drops unsaved edits;
// after a successful save kept_text equals the edited text, so nothing is lost.
void set_script_preview_editing(AssetPreview& preview, bool on) {
  // Leaving when the state is unchanged also protects kept_text: a second switch on would
  // otherwise replace it with half-edited text.
  if (lowercase_extension(preview.path) != "x" || on == preview.editing) return;
  auto* text = std::get_if<TextPreview>(&preview.content.kind);
  if (on) {
    // A script shown cut short never enters editing: a save would write the
    // cut text over the whole file.
    if (!text || text->truncated) return;
    preview.kept_text = text->text;
    preview.editing = true;
    return;
  }
  if (preview.kept_text && text) text->text = *preview.kept_text;
  preview.kept_text.reset();
  preview.editing = false;
}

// Returns true only once the file is written. It leaves editing as it was, so the caller decides
// whether the editor closes.
bool save_previewed_script(AssetPreview& preview, EditorState& state) {
  auto* text = std::get_if<TextPreview>(&preview.content.kind);
  if (!text || !state.project || text->truncated) return false;
  if (auto written = state.project->resources.write(preview.path, text->text); !written) {
    report_error(state, std::move(written.error()));
    return false;
  }
  // Must follow the successful write: leaving the editor restores this copy, and a stale one would
  // bring the old text back on screen.
  preview.kept_text = text->text;
  set_status(state, fmt::format("Saved {}", preview.path));
  return true;
}

}  // namespace zem_editor
