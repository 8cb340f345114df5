/*
 * Decides in each frame whether a panel shows its scroll bar: once the pointer has stayed inside
 * for three seconds, or shortly after a wheel movement there. The timing is kept in the context
 * under the panel's name.
 */
#include "zem_editor_kit/panel_scroll.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

namespace zem_editor {

namespace {

constexpr double kHoverSeconds = 3.0;
constexpr double kAfterScrollSeconds = 1.2;

struct ScrollBarDelay {
  std::optional<double> hover_start;
  // Minus infinity keeps a panel that was never scrolled from counting as just scrolled.
  double last_scroll = -std::numeric_limits<double>::infinity();
};

}  // namespace

bool panel_scroll_bar_visible(zem_gui::Context& gui, std::string_view panel) {
  const double now = ImGui::GetTime();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImRect area(min, ImVec2(min.x + avail.x, min.y + avail.y));
  const ImGuiIO& io = ImGui::GetIO();
  const bool inside = ImGui::IsMousePosValid(&io.MousePos) && area.Contains(io.MousePos);
  const bool scrolled = inside && (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f);

  const ImGuiID id = ImHashStr(panel.data(), panel.size(), ImHashStr("scroll_bar_delay"));
  ScrollBarDelay& delay = gui.get_or<ScrollBarDelay>(id, ScrollBarDelay{});
  if (!inside) {
    delay.hover_start.reset();
  } else if (!delay.hover_start) {
    delay.hover_start = now;
  }
  if (scrolled) delay.last_scroll = now;

  const bool hovered_long = inside && now - *delay.hover_start >= kHoverSeconds;
  // Without input no frame may come, so one is asked for when the wait ends: entered at 10.0, seen
  // at 11.0, it asks for 2.0 seconds.
  if (inside && !hovered_long) gui.request_repaint(std::max(kHoverSeconds - (now - *delay.hover_start), 0.0));
  if (now - delay.last_scroll < kAfterScrollSeconds) {
    if (!hovered_long) gui.request_repaint(kAfterScrollSeconds);
    return true;
  }
  return hovered_long;
}

}  // namespace zem_editor
