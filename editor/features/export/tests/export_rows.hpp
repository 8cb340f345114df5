// The export feature's rows alone in a registry, over records the test
// keeps, for tests that open, draw and close its popups as the shell does.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_editor_export/export_state.hpp"
#include "zem_editor_export/feature.hpp"
#include "zem_editor_kit/app_requests.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor::testing {

inline const FeatureRegistry& export_registry() {
  static const FeatureRegistry registry = [] {
    FeatureRegistry r;
    const EditorFeature features[] = {export_feature()};
    if (auto installed = r.install(features); !installed)
      zem::panic("installing the export feature: {}", installed.error().to_string());
    return r;
  }();
  return registry;
}

// The feature's record made by its state row, the application's requests
// and the figures, lent to every context made over them.
class ExportRecords {
public:
  ExportState& exports() { return states_.get<ExportState>(); }
  AppRequests& requests() { return requests_; }
  Figures& figures() { return figures_; }

  // The marks of the open popups, in the rows' order.
  std::vector<std::string_view> open_popup_marks(EditorState& doc) {
    EditorContext ctx(export_registry(), doc);
    lend(ctx);
    std::vector<std::string_view> marks;
    for (const PopupSpec* p : ctx.open_popups()) marks.push_back(p->mark);
    return marks;
  }
  // The popup's close button, as its window's.
  void close_popup(std::string_view mark, EditorState& doc) {
    EditorContext ctx(export_registry(), doc);
    lend(ctx);
    ctx.close(row(mark));
  }
  // The popup's content for one frame, while it is open, as the shell
  // draws it.
  void draw_popup(zem_gui::Context& gui, EditorState& doc, std::string_view mark) {
    EditorContext ctx(export_registry(), doc);
    lend(ctx);
    ctx.set_gui(&gui);
    const PopupSpec& popup = row(mark);
    if (popup.is_open(ctx)) popup.draw(ctx);
  }

  // The row of this mark; a failed test (and a throw) when there is none.
  static const PopupSpec& row(std::string_view mark) {
    const PopupSpec* found = export_registry().find_popup(mark);
    if (!found) {
      ADD_FAILURE() << "no popup row " << mark;
      throw std::runtime_error("no popup row");
    }
    return *found;
  }

private:
  void lend(EditorContext& ctx) {
    ctx.lend_states(states_);
    ctx.lend_state(requests_);
    ctx.lend_state(figures_);
  }

  FeatureStates states_{export_registry()};
  AppRequests requests_;
  Figures figures_;
};

}  // namespace zem_editor::testing
