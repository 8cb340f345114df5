/*
 * Exercises undo and redo on a scene with a cube. record_undo_step compares the scene with
 * recorded_scene and, on a difference, puts the earlier scene on undo_stack and empties
 * redo_stack. undo and redo rebuild the scene from such an entry and shift one step between the
 * stacks. Since rebuilding replaces the objects, the selection is carried over by its position in
 * hierarchy order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zem_editor_model/history.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;

class HistoryTest : public testing::OpenedCubeFixture {};

TEST_F(HistoryTest, UndoAndRedoRestoreTheObjectAndTheSelection) {
  const float start = cube_x();
  // Selects the cube and then reads its position. The dereference needs the cube to be in the
  // hierarchy.
  const std::size_t position = *[&] {
    state_.selection = cube();
    return selection_position(state_);
  }();
  record_undo_step(state_, true);
  EXPECT_TRUE(state_.undo_stack.empty()) << "selecting records nothing";

  move_cube_to(start + 5.0f);
  record_undo_step(state_, true);
  ASSERT_EQ(state_.undo_stack.size(), 1u);

  undo(state_);
  EXPECT_EQ(cube_x(), start);
  ASSERT_TRUE(state_.selection);
  // cube() is asked again on purpose, because a handle taken before the undo may no longer name
  // the rebuilt object.
  EXPECT_EQ(*state_.selection, cube()) << "the rebuilt cube is selected again";
  EXPECT_EQ(selection_position(state_), position);
  EXPECT_EQ(state_.undo_stack.size(), 0u);
  EXPECT_EQ(state_.redo_stack.size(), 1u);
  // If recording right after an undo counted as a change, it would empty redo_stack and the redo
  // below would have nothing to restore.
  record_undo_step(state_, true);
  EXPECT_TRUE(state_.undo_stack.empty()) << "the restored scene is the recorded one";

  redo(state_);
  EXPECT_EQ(cube_x(), start + 5.0f);
  EXPECT_EQ(*state_.selection, cube());
  EXPECT_EQ(state_.undo_stack.size(), 1u);
  EXPECT_TRUE(state_.redo_stack.empty());

  // Nothing selected stays nothing selected.
  state_.selection.reset();
  undo(state_);
  EXPECT_EQ(state_.selection, std::nullopt);
  EXPECT_EQ(cube_x(), start);
}

// With the cube at start, +1 and +2, one undo returns it to +1. Moving to +3 then puts +1 on the
// stack beside start, which makes the two entries expected at the end.
TEST_F(HistoryTest, AChangeAfterUndoEmptiesRedo) {
  const float start = cube_x();
  move_cube_to(start + 1.0f);
  record_undo_step(state_, true);
  move_cube_to(start + 2.0f);
  record_undo_step(state_, true);
  undo(state_);
  ASSERT_EQ(state_.redo_stack.size(), 1u);
  move_cube_to(start + 3.0f);
  // With false the change is left for later, and the call with true below picks up the same move.
  record_undo_step(state_, false);
  EXPECT_EQ(state_.redo_stack.size(), 1u) << "not at rest: nothing yet";
  record_undo_step(state_, true);
  EXPECT_TRUE(state_.redo_stack.empty());
  EXPECT_EQ(state_.undo_stack.size(), 2u);
  redo(state_);
  EXPECT_EQ(cube_x(), start + 3.0f) << "redo without entries changes nothing";
}

// 201 moves put start up to start+200 on the stack, one more than fits, so start is dropped. The
// 200 undos therefore end at start+1, and the 200 redos at start+201.
TEST_F(HistoryTest, TwoHundredAndOneChangesKeepTwoHundred) {
  const float start = cube_x();
  for (int i = 1; i <= 201; ++i) {
    move_cube_to(start + static_cast<float>(i));
    record_undo_step(state_, true);
  }
  EXPECT_EQ(state_.undo_stack.size(), kUndoLimit);
  for (std::size_t i = 0; i < kUndoLimit; ++i) undo(state_);
  EXPECT_TRUE(state_.undo_stack.empty());
  EXPECT_EQ(cube_x(), start + 1.0f) << "the first state can no longer be reached";
  // On an empty stack undo must change neither the scene nor the redo entries.
  undo(state_);
  EXPECT_EQ(cube_x(), start + 1.0f);
  EXPECT_EQ(state_.redo_stack.size(), kUndoLimit);

  // Redo goes all the way back without trimming.
  for (std::size_t i = 0; i < kUndoLimit; ++i) redo(state_);
  EXPECT_EQ(cube_x(), start + 201.0f);
  EXPECT_EQ(state_.undo_stack.size(), kUndoLimit);
}

TEST_F(HistoryTest, NothingHappensWhilePlayingOrWithoutHistory) {
  const float start = cube_x();
  undo(state_);
  redo(state_);
  EXPECT_EQ(cube_x(), start);
  EXPECT_TRUE(state_.undo_stack.empty() && state_.redo_stack.empty());

  move_cube_to(start + 1.0f);
  record_undo_step(state_, true);
  ASSERT_EQ(state_.undo_stack.size(), 1u);
  start_play(state_);
  ASSERT_TRUE(state_.playing);
  // While playing, this move must be neither recorded nor undone, so the cube stays at +7 and both
  // stacks keep their size.
  move_cube_to(start + 7.0f);
  record_undo_step(state_, true);
  undo(state_);
  EXPECT_EQ(state_.undo_stack.size(), 1u);
  EXPECT_TRUE(state_.redo_stack.empty());
  EXPECT_EQ(cube_x(), start + 7.0f);
  stop_play(state_);
  EXPECT_EQ(state_.undo_stack.size(), 1u) << "play leaves the history as it was";
}

TEST_F(HistoryTest, AddingOrDeletingTheLastObjectIsAChange) {
  const Entity added = add_object(state_, ObjectKind::Entity);
  record_undo_step(state_, true);
  ASSERT_EQ(state_.undo_stack.size(), 1u);
  // After a recorded step, recorded_scene equals a fresh collection of the world. The next
  // comparison depends on that.
  EXPECT_EQ(state_.recorded_scene, zem_gamesys::scene_file::collect_current_scene(world()));
  delete_object(state_, added);
  record_undo_step(state_, true);
  ASSERT_EQ(state_.undo_stack.size(), 2u);
  // Adding and then deleting leads back to the first scene, which is also the oldest entry, at the
  // front of the stack.
  EXPECT_EQ(state_.recorded_scene, state_.undo_stack.front());
  record_undo_step(state_, true);
  EXPECT_EQ(state_.undo_stack.size(), 2u);
}

TEST_F(HistoryTest, ASceneThatDidNotLoadRecordsNothing) {
  // Set by hand to stand for a failed load. The move after it is a real change, so only this field
  // can keep it from being recorded.
  state_.scene_load_error = "the scene could not be loaded";
  move_cube_to(cube_x() + 1.0f);
  record_undo_step(state_, true);
  EXPECT_TRUE(state_.undo_stack.empty());
}

TEST_F(HistoryTest, AnEntryThatCannotBeSpawnedLeavesTheSceneAsItWas) {
  const float start = cube_x();
  state_.selection = cube();
  zem_gamesys::scene_file::SceneFile broken = state_.recorded_scene;
  // No entity in the file has this number, so spawning fails on the parent link of the last
  // entity.
  broken.entities.back().parent = 999;
  const auto before = zem_gamesys::scene_file::collect_current_scene(world());
  restore_snapshot(state_, broken);
  // A failed restore must not leave a half-built world: scene, selection and recorded_scene stay
  // as they were, and the reason goes to the status.
  EXPECT_EQ(zem_gamesys::scene_file::collect_current_scene(world()), before);
  EXPECT_EQ(state_.selection, cube());
  EXPECT_NE(state_.recorded_scene, broken);
  EXPECT_EQ(cube_x(), start);
  ASSERT_TRUE(state_.status);
  EXPECT_NE(state_.status->text.find("unknown parent 999"), std::string::npos) << state_.status->text;
}

TEST_F(HistoryTest, TheSelectionsPositionIsItsPlaceInHierarchyOrder) {
  EXPECT_EQ(selection_position(state_), std::nullopt);
  const std::vector<Entity> order = entities_in_hierarchy_order(world());
  ASSERT_GE(order.size(), 2u);
  state_.selection = order[1];
  // Positions count from zero, so the second object in the order is at 1.
  EXPECT_EQ(selection_position(state_), 1u);
  const Entity loose = world().spawn_entity();  // no Transform: not in the hierarchy
  state_.selection = loose;
  EXPECT_EQ(selection_position(state_), std::nullopt);
}

}  // namespace
}  // namespace zem_editor
