/*
 * Draws one menu item per addable object in the menu the caller has open, and returns the kind
 * clicked in this frame or nothing.
 */
#include "zem_editor_kit/object_list.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_gui/context.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

std::optional<ObjectKind> add_object_items(bool labelled, std::span<const ObjectItemMark> marks) {
  std::optional<ObjectKind> chosen;
  for (const AddableObject& entry : kAddableObjects) {
    const std::string text = labelled ? fmt::format("Add {}", entry.label) : std::string(entry.label);
    if (ImGui::MenuItem(text.c_str()) && !chosen) chosen = entry.kind;
    // GetItemRectMin and GetItemRectMax describe the last item submitted, so the mark is placed
    // before the next MenuItem is drawn.
    const auto mark = std::ranges::find(marks, entry.kind, &ObjectItemMark::kind);
    if (mark != marks.end())
      zem_gui::mark_widget(zem_gui::Context::current(), mark->mark,
                           ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  }
  return chosen;
}

}  // namespace zem_editor
