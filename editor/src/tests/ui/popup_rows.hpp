// The program's popup rows over one interface record, named by their
// marks, for tests that open and close popups through their states.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/popups.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_shell/shell_state.hpp"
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

// The marks of the popups open over `ui` and `shell`, in the rows' order.
inline std::vector<std::string_view> open_popup_marks(EditorUi& ui, ShellState& shell) {
  EditorContext ctx(editor_registry());
  lend_ui(ctx, ui);
  ctx.lend_state(shell);
  return popup_marks(ctx.open_popups());
}

// The popup's close button, as its window's.
inline void close_popup_row(std::string_view mark, EditorState& state, EditorUi& ui, ShellState& shell) {
  EditorContext ctx(editor_registry(), state);
  lend_ui(ctx, ui);
  ctx.lend_state(shell);
  ctx.close(popup_row(mark));
}

// The popup's content for one frame, while it is open.
inline void draw_popup_row(zem_gui::Context& gui, EditorState& state, EditorUi& ui, ShellState& shell,
                           std::string_view mark) {
  EditorContext ctx(editor_registry(), state);
  lend_ui(ctx, ui);
  ctx.lend_state(shell);
  ctx.set_gui(&gui);
  popup_window_ui(ctx, popup_row(mark));
}

// Every open popup's content for one frame, in the rows' order.
inline void draw_open_popups(zem_gui::Context& gui, EditorState& state, EditorUi& ui, ShellState& shell) {
  EditorContext ctx(editor_registry(), state);
  lend_ui(ctx, ui);
  ctx.lend_state(shell);
  ctx.set_gui(&gui);
  for (const PopupSpec* p : ctx.open_popups()) popup_window_ui(ctx, *p);
}

// The same with the shell's own popups closed.
inline std::vector<std::string_view> open_popup_marks(EditorUi& ui) {
  ShellState closed;
  return open_popup_marks(ui, closed);
}
inline void close_popup_row(std::string_view mark, EditorState& state, EditorUi& ui) {
  ShellState closed;
  close_popup_row(mark, state, ui, closed);
}
inline void draw_popup_row(zem_gui::Context& gui, EditorState& state, EditorUi& ui, std::string_view mark) {
  ShellState closed;
  draw_popup_row(gui, state, ui, closed, mark);
}
inline void draw_open_popups(zem_gui::Context& gui, EditorState& state, EditorUi& ui) {
  ShellState closed;
  draw_open_popups(gui, state, ui, closed);
}

}  // namespace zem_editor::testing
