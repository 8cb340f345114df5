// The program's popup rows over one interface record, named by their
// marks, for tests that open and close popups through their states.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "zem_editor/features.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/popups.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor::testing {

// The row of this mark; a failed test (and a throw) when there is none.
inline const PopupSpec& popup_row(std::string_view mark) {
  const PopupSpec* row = editor_registry().find_popup(mark);
  if (!row) {
    ADD_FAILURE() << "no popup row " << mark;
    throw std::runtime_error("no popup row");
  }
  return *row;
}

inline std::vector<std::string_view> popup_marks(const std::vector<const PopupSpec*>& popups) {
  std::vector<std::string_view> marks;
  for (const PopupSpec* p : popups) marks.push_back(p->mark);
  return marks;
}

// The marks of the popups open over `ui`, in the rows' order.
inline std::vector<std::string_view> open_popup_marks(EditorUi& ui) {
  EditorContext ctx(editor_registry());
  ctx.lend_state(ui);
  return popup_marks(ctx.open_popups());
}

// The popup's close button, as its window's.
inline void close_popup_row(std::string_view mark, EditorState& state, EditorUi& ui) {
  EditorContext ctx(editor_registry(), state);
  ctx.lend_state(ui);
  ctx.close(popup_row(mark));
}

// The popup's content for one frame, while it is open.
inline void draw_popup_row(zem_gui::Context& gui, EditorState& state, EditorUi& ui, std::string_view mark) {
  EditorContext ctx(editor_registry(), state);
  ctx.lend_state(ui);
  ctx.set_gui(&gui);
  popup_window_ui(ctx, popup_row(mark));
}

// Every open popup's content for one frame, in the rows' order.
inline void draw_open_popups(zem_gui::Context& gui, EditorState& state, EditorUi& ui) {
  EditorContext ctx(editor_registry(), state);
  ctx.lend_state(ui);
  ctx.set_gui(&gui);
  for (const PopupSpec* p : ctx.open_popups()) popup_window_ui(ctx, *p);
}

}  // namespace zem_editor::testing
