/*
 * Checks the starting values of an editor state and the two ways a message gets into it. An error
 * goes to the log, the console and the status at once, while a plain status just replaces the one
 * before. Each test builds its own state with new_editor_state.
 */
#include <gtest/gtest.h>

#include <thread>

#include "zem_base/testing/log_capture.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

TEST(EditorState, AFreshStateHasNothingOpenAndNothingChanged) {
  EditorState state = new_editor_state();
  ASSERT_TRUE(state.app);
  EXPECT_TRUE(state.app->paused);
  EXPECT_FALSE(state.app->modules().empty()) << "the engine is assembled";
  EXPECT_TRUE(state.app->world.try_resource<zem_core::Time>());
  EXPECT_TRUE(state.app->world.try_resource<zem_core::Console>());
  EXPECT_EQ(zem_scene::count_root_entities(state.app->world), 0u);
  EXPECT_FALSE(state.project);
  EXPECT_FALSE(state.playing);
  // Both snapshots start equal, so comparing them finds no change.
  EXPECT_EQ(state.recorded_scene, state.saved_scene);
  EXPECT_EQ(state.saved_scene.version, 1u);
  EXPECT_TRUE(state.saved_scene.entities.empty());
  EXPECT_EQ(state.terrain_brush, (TerrainBrush{4.0f, 0.5f, SculptMode::Off}));
  // The number is pinned too, so renumbering the enum fails here.
  EXPECT_EQ(static_cast<int>(SculptMode::Off), 255);
  EXPECT_TRUE(state.lighting && state.grid && state.colliders && state.volumes);
  EXPECT_FALSE(state.wireframe || state.canvas_mode || state.rig_mode || state.game_camera);
  EXPECT_EQ(state.controls, Controls{});
}

TEST(EditorState, ReportErrorReachesLogConsoleAndStatus) {
  EditorState state = new_editor_state();
  zem::testing::LogCapture log("zem_editor::state");
  // Passing no error does nothing, so a caller can hand on an optional error without testing it
  // first.
  report_error(state, std::nullopt);
  EXPECT_FALSE(state.status);
  EXPECT_TRUE(log.lines().empty());

  zem::Error error("permission denied");
  // Each context goes in front of the text so far, so the outermost step is read first.
  error.context("writing main.zscene").context("saving the scene");
  report_error(state, error);
  const std::string text = "saving the scene: writing main.zscene: permission denied";
  ASSERT_TRUE(state.status);
  EXPECT_EQ(state.status->text, text);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"error|" + text});
  auto console = state.app->world.try_resource<zem_core::Console>();
  ASSERT_TRUE(console);
  ASSERT_FALSE(console->lines.empty());
  EXPECT_EQ(console->lines.back().text, text);
  EXPECT_EQ(console->lines.back().source, "editor");
  EXPECT_EQ(console->lines.back().level, 2);
}

TEST(EditorState, ANewStatusReplacesTheOld) {
  EditorState state = new_editor_state();
  set_status(state, "Saved");
  ASSERT_TRUE(state.status);
  const MonotonicTime first = state.status->set_at;
  // The pause lets the clock move on; two equal readings would fail the strict comparison below.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::string_view borrowed = "Exported";
  set_status_text(state, borrowed);
  EXPECT_EQ(state.status->text, "Exported");
  EXPECT_GT(state.status->set_at, first);
}

}  // namespace
}  // namespace zem_editor
