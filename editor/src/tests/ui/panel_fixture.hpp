// An opened project with the records a panel draws from (GUI, editor,
// shell and view records), and a context of the program's features lent
// them, for the panel tests that draw through the context.
#pragma once

#include <optional>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor::testing {

class PanelFixture : public ProjectFixture {
protected:
  // Made again on each call, so it always sees the fixture's records as
  // they are now.
  EditorContext& context() {
    ctx_.emplace(editor_registry(), state_);
    lend_ui(*ctx_, ui);
    ctx_->lend_state(shell);
    ctx_->lend_state(view_record);
    ctx_->set_gui(&gui);
    return *ctx_;
  }

  zem_gui::Context gui;
  EditorUi ui = editor_ui_new(editor_registry());
  ShellState shell;
  ViewRecord view_record;
  std::optional<EditorContext> ctx_;
};

}  // namespace zem_editor::testing
