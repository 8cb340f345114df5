/*
 * Checks the rows of the shortcut grid against a fixed list of labels and against the hints that a
 * default set of controls gives. Row, label and enum value share one index, so the test pins the
 * order of the actions as well as their wording.
 */
#include "zem_editor_shell/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zem_editor_model/controls.hpp"

namespace zem_editor {
namespace {

// A new, renamed or moved action fails here until the list below is changed to match.
TEST(LayoutWidgets, ShortcutGridListsEveryActionInTableOrderWithItsBinding) {
  // The position in this list is the value of the Shortcut: "Undo" at index 1 is compared with the
  // row and the hint of Shortcut 1.
  const std::vector<std::string> labels = {"Save scene or script",
                                           "Undo",
                                           "Redo",
                                           "Play / stop",
                                           "Show shortcuts",
                                           "Release game input / exit Canvas",
                                           "Frame selection",
                                           "Toggle wireframe",
                                           "Toggle lighting",
                                           "Toggle grid",
                                           "Toggle collider outlines",
                                           "Toggle Canvas",
                                           "Toggle post-processing preview",
                                           "Toggle Diagram",
                                           "Toggle Orvo (AI puppy)",
                                           "Toggle Rig mode",
                                           "Toggle auto-rotate",
                                           "Switch 2D / 3D",
                                           "Toggle Console",
                                           "Delete selection",
                                           "Duplicate selection",
                                           "Rename selected object",
                                           "Camera left",
                                           "Camera right",
                                           "Camera down",
                                           "Camera up",
                                           "Camera forward / zoom in",
                                           "Camera back / zoom out"};
  Controls controls;
  const auto rows = shortcut_grid_rows(controls);
  // The same controls produce the rows and the expected hints, so the test does not depend on
  // which keys are bound by default.
  ASSERT_EQ(rows.size(), labels.size());
  // The sizes were asserted equal above, which keeps labels[i] in range.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first, labels[i]);
    EXPECT_EQ(rows[i].second, shortcut_hint(controls, static_cast<Shortcut>(i))) << labels[i];
  }
}

}  // namespace
}  // namespace zem_editor
