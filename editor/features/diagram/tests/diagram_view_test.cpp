/*
 * Exercises opening, editing, undoing, duplicating and deleting in a diagram document, and
 * creating one for an object, without drawing anything. A change goes through
 * commit_diagram_edit() or the delete and duplicate commands, which record a step on the view's
 * undo list and write the file at once. The tests therefore compare both the view and the file
 * with an expected graph. The failure cases check what must survive: the bytes of a file that
 * can't be read, and a change whose save failed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zem_diagram/graph.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_diagram::Graph;
using zem_diagram::Link;
using zem_diagram::Node;

constexpr std::string_view kPath = "diagrams/lift.zdiagram";

// On Start → Set Position, fed by Make Vector3; written by the format's
// own writer so that each step can be compared with the file.
Graph lift_graph() {
  Graph g;
  g.version = 0;
  // Nodes are appended in call order, so id 3 sits at index 2, which is how the tests reach it.
  auto node = [&](std::uint32_t id, zem_diagram::NodeKind kind, glm::vec2 pos) {
    Node n;
    n.id = id;
    n.kind = std::move(kind);
    n.pos = pos;
    g.nodes.push_back(std::move(n));
  };
  node(1, zem_diagram::kinds::OnStart{}, {0, 0});
  node(2, zem_diagram::kinds::SetPosition{}, {280, 0});
  node(3, zem_diagram::kinds::MakeVector3{}, {0, 120});
  g.links.push_back({{1, "then"}, {2, "exec"}});
  g.links.push_back({{3, "vector"}, {2, "position"}});
  // The highest id in use, so the next node gets 4.
  g.next_id = 3;
  return g;
}

class DiagramFiles : public testing::ProjectFixture {
protected:
  void SetUp() override { open(); }

  // An unreadable file fails the test and comes back as an empty graph, so `*g` is only read on
  // success.
  Graph file_graph(std::string_view path = kPath) const {
    auto g = zem_diagram::read_diagram_json(read(path));
    EXPECT_TRUE(g) << g.error().to_string();
    return g ? *g : Graph{};
  }
  bool exists(std::string_view path) const { return fs::exists(project_ / fs::path(path)); }

  // Gives the object a Transform and a Name but no Diagram, which is left for
  // create_object_diagram() to add.
  zem_ecs::Entity named(std::string name) {
    zem_ecs::Entity e = state_.app->world.spawn_entity();
    state_.app->world.insert(e, zem_scene::Transform{});
    state_.app->world.insert(e, zem_scene::Name{std::move(name)});
    return e;
  }

  DiagramView view_;
};

// Builds up three steps: a literal, a removed wire, removed nodes. A copy of the expected graph is
// kept for each, because undo has to come back through exactly these states.
TEST_F(DiagramFiles, EditsDeletesUndoAndRedoWriteTheFileAtEachStep) {
  const Graph original = lift_graph();
  put(kPath, zem_diagram::write_diagram_json(original));
  open_diagram_file(view_, state_, kPath);
  ASSERT_EQ(view_.graph, original);
  ASSERT_FALSE(view_.error);

  // A literal edit.
  ASSERT_TRUE(commit_diagram_edit(view_, state_, [](Graph& g) {
    ASSERT_TRUE(zem_diagram::set_input(*zem_diagram::find_node(g, 3), "x", zem_gamedata::Value(2.5)));
  }));
  Graph edited = original;
  edited.nodes[2].inputs["x"] = zem_gamedata::Value(2.5);
  EXPECT_EQ(file_graph(), edited);

  // The selected wire goes first, the selected nodes stay selected.
  view_.selected_link = Link{{3, "vector"}, {2, "position"}};
  view_.selection = {1, 2};
  delete_diagram_nodes(view_, state_);
  Graph unwired = edited;
  // The last link is the one from 3 to 2 that was selected above.
  unwired.links.pop_back();
  EXPECT_EQ(file_graph(), unwired);
  EXPECT_EQ(view_.selection, (std::set<std::uint32_t>{1, 2}));
  EXPECT_FALSE(view_.selected_link);

  // Then the nodes with the wires on them.
  delete_diagram_nodes(view_, state_);
  Graph only_vector = unwired;
  // Nodes 1 and 2 lead the list, and the one wire still there runs between them.
  only_vector.nodes.erase(only_vector.nodes.begin(), only_vector.nodes.begin() + 2);
  only_vector.links.clear();
  EXPECT_EQ(file_graph(), only_vector);
  EXPECT_TRUE(view_.selection.empty());

  const std::vector<Graph> back{unwired, edited, original};
  for (const Graph& expected : back) {
    undo_diagram(view_, state_);
    EXPECT_EQ(view_.graph, expected);
    EXPECT_EQ(file_graph(), expected);
  }
  // Nothing further to undo: nothing written.
  fs::remove(project_ / fs::path(kPath));
  // With the file removed, any write by this undo would bring it back and be noticed.
  undo_diagram(view_, state_);
  EXPECT_FALSE(exists(kPath));

  // Three steps were undone. One redo reaches the literal edit and leaves two more, which the next
  // edit throws away.
  redo_diagram(view_, state_);
  EXPECT_EQ(file_graph(), edited);
  // A new edit empties redo.
  commit_diagram_edit(view_, state_, [](Graph& g) { g.nodes[0].pos = {8, 8}; });
  EXPECT_TRUE(view_.redo.empty());
  redo_diagram(view_, state_);
  EXPECT_EQ(file_graph().nodes[0].pos, glm::vec2(8, 8));
}

// A missing file is not an error. What counts for an edit is whether the graph differs afterwards:
// clearing a list that is already empty returns false, records no step and creates no file.
TEST_F(DiagramFiles, EditsThatChangeNothingWriteAndRecordNothing) {
  open_diagram_file(view_, state_, kPath);  // not there yet: an empty document
  EXPECT_EQ(view_.graph, DiagramView::empty_graph());
  EXPECT_FALSE(view_.error);
  EXPECT_FALSE(commit_diagram_edit(view_, state_, [](Graph& g) { g.links.clear(); }));
  delete_diagram_nodes(view_, state_);  // nothing selected
  duplicate_diagram_nodes(view_, state_);
  EXPECT_FALSE(exists(kPath));
  EXPECT_TRUE(view_.undo.empty());

  // The first real edit creates the file.
  commit_diagram_edit(view_, state_, [](Graph& g) { ASSERT_TRUE(zem_diagram::add_node(g, {}, {0, 0})); });
  EXPECT_EQ(file_graph().nodes.size(), 1u);
}

// History, selection and shown region belong to the open path. Opening it again leaves them alone,
// so the call can be repeated; another path starts them afresh.
TEST_F(DiagramFiles, OpeningTheSamePathKeepsHistoryAndAnotherDropsIt) {
  put(kPath, zem_diagram::write_diagram_json(lift_graph()));
  open_diagram_file(view_, state_, kPath);
  commit_diagram_edit(view_, state_, [](Graph& g) { g.nodes[1].pos = {16, 16}; });
  view_.selection = {2};
  view_.scene_rect = DiagramRect{{0, 0}, {100, 100}};
  open_diagram_file(view_, state_, kPath);
  EXPECT_EQ(view_.undo.size(), 1u);
  EXPECT_EQ(view_.selection, std::set<std::uint32_t>{2});
  EXPECT_TRUE(view_.scene_rect);

  open_diagram_file(view_, state_, "diagrams/other.zdiagram");
  EXPECT_TRUE(view_.undo.empty());
  EXPECT_TRUE(view_.selection.empty());
  EXPECT_FALSE(view_.scene_rect);
  EXPECT_EQ(view_.graph, DiagramView::empty_graph());
}

// Of the 205 steps the oldest 5 are dropped. The earliest one left undoes edit 6, so undoing
// everything stops at 5 and not at the empty document.
TEST_F(DiagramFiles, UndoKeepsTheLatestTwoHundredSteps) {
  open_diagram_file(view_, state_, kPath);
  for (int i = 1; i <= 205; ++i)
    commit_diagram_edit(view_, state_, [&](Graph& g) { g.next_id = static_cast<std::uint32_t>(i); });
  EXPECT_EQ(view_.undo.size(), kDiagramUndoLimit);
  while (!view_.undo.empty()) undo_diagram(view_, state_);
  EXPECT_EQ(view_.graph.next_id, 5u);
  EXPECT_EQ(file_graph().next_id, 5u);
  EXPECT_EQ(view_.redo.size(), kDiagramUndoLimit);
}

// A file that can't be read opens read-only, with its path and the reason in `error`. None of the
// commands may write after that, since saving the view's graph would replace content that could
// still be mended by hand.
TEST_F(DiagramFiles, FilesThatDoNotReadKeepTheirBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"latin1", std::string("{\"nodes\": [], \"links\": [], \"name\": \"caf\xe9\"}"), "UTF-8"},
      {"broken", "{\"version\": 0, \"nodes\": [", "line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("diagrams/") + c.name + ".zdiagram";
    put(path, c.bytes);
    DiagramView view;
    open_diagram_file(view, state_, path);
    ASSERT_TRUE(view.error);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the message begins with the path.
    EXPECT_EQ(view.error->rfind(path + " can't be read: ", 0), 0u) << *view.error;
    EXPECT_NE(view.error->find(c.reason), std::string::npos) << *view.error;
    EXPECT_TRUE(view.read_only);

    EXPECT_FALSE(commit_diagram_edit(view, state_, [](Graph& g) { (void)zem_diagram::add_node(g, {}, {0, 0}); }));
    // Set by hand, so that delete and duplicate have a selection to act on.
    view.selection = {1};
    delete_diagram_nodes(view, state_);
    duplicate_diagram_nodes(view, state_);
    undo_diagram(view, state_);
    redo_diagram(view, state_);
    save_open_diagram(view, state_);
    EXPECT_EQ(read(path), c.bytes);
    EXPECT_TRUE(view.undo.empty());

    // Reopened once mended, it edits normally.
    put(path, zem_diagram::write_diagram_json(lift_graph()));
    // Opening the same path again would keep the open document as it is, so another path goes in
    // between to force a fresh read.
    open_diagram_file(view, state_, "diagrams/elsewhere.zdiagram");
    open_diagram_file(view, state_, path);
    EXPECT_FALSE(view.read_only);
    EXPECT_EQ(view.graph, lift_graph());
  }
}

// The path would land beside the project folder, which is where the test looks. The refusal comes
// when saving, with the same kind of message as a failed write.
TEST_F(DiagramFiles, APathLeavingTheProjectWritesNothingOutsideIt) {
  open_diagram_file(view_, state_, "../x");
  commit_diagram_edit(view_, state_, [](Graph& g) { (void)zem_diagram::add_node(g, {}, {0, 0}); });
  EXPECT_FALSE(fs::exists(project_.parent_path() / "x"));
  ASSERT_TRUE(view_.error);
  EXPECT_EQ(view_.error->rfind("Couldn't save ../x: ", 0), 0u) << *view_.error;
  // The change stays in the open document.
  EXPECT_EQ(view_.graph.nodes.size(), 1u);
}

TEST_F(DiagramFiles, AFailedSaveKeepsTheChangeAndSaysSo) {
  // A folder where the file should be.
  fs::create_directories(project_ / "diagrams/blocked.zdiagram");
  open_diagram_file(view_, state_, "diagrams/blocked.zdiagram");
  commit_diagram_edit(view_, state_, [](Graph& g) { (void)zem_diagram::add_node(g, {}, {0, 0}); });
  ASSERT_TRUE(view_.error);
  EXPECT_EQ(view_.error->rfind("Couldn't save diagrams/blocked.zdiagram: ", 0), 0u) << *view_.error;
  // The step is recorded in spite of the failed save, so the change can still be undone.
  EXPECT_EQ(view_.undo.size(), 1u);
  EXPECT_EQ(view_.graph.nodes.size(), 1u);
}

// A stored `next_id` can lag behind the ids present. New ids start above the larger of the two:
// with 3 stored and 9 in use the copy gets 10, and `next_id` moves to 10. Counting on from 3 would
// sooner or later reach 5 and 9.
TEST_F(DiagramFiles, NewNodeIdsStayAboveEveryIdInUse) {
  Graph g = lift_graph();
  g.nodes[0].id = 1;
  g.nodes[1].id = 5;
  g.nodes[2].id = 9;
  // The links name nodes 2 and 3, which don't exist after the renumbering.
  g.links.clear();
  g.next_id = 3;
  put(kPath, zem_diagram::write_diagram_json(g));
  open_diagram_file(view_, state_, kPath);
  view_.selection = {1};
  duplicate_diagram_nodes(view_, state_);
  EXPECT_EQ(view_.selection, std::set<std::uint32_t>{10});
  EXPECT_EQ(view_.graph.next_id, 10u);
  EXPECT_EQ(file_graph().nodes.back().id, 10u);
}

// Copies sit 30 to the right and below and take ids 4 and 5. The wire from 1 to 2 comes back as 4
// to 5, but the one from 3 isn't copied, because node 3 is not selected; that makes three links.
// The copies become the selection, so a repeat starts from them.
TEST_F(DiagramFiles, DuplicatesCopyTheWiresBetweenCopiedNodesOnly) {
  put(kPath, zem_diagram::write_diagram_json(lift_graph()));
  open_diagram_file(view_, state_, kPath);
  view_.selection = {1, 2};
  duplicate_diagram_nodes(view_, state_);
  const Graph& g = view_.graph;
  ASSERT_EQ(g.nodes.size(), 5u);
  EXPECT_EQ(g.nodes[3].pos, glm::vec2(30, 30));
  EXPECT_EQ(g.nodes[4].pos, glm::vec2(310, 30));
  ASSERT_EQ(g.links.size(), 3u);
  EXPECT_EQ(g.links[2], (Link{{4, "then"}, {5, "exec"}}));
  EXPECT_EQ(view_.selection, (std::set<std::uint32_t>{4, 5}));
  // Again: the copies are copied a further 30 on, in one undo step each.
  duplicate_diagram_nodes(view_, state_);
  // Index 6 is the copy of node 5, at 310 + 30, 30 + 30.
  EXPECT_EQ(view_.graph.nodes[6].pos, glm::vec2(340, 60));
  undo_diagram(view_, state_);
  EXPECT_EQ(view_.graph.nodes.size(), 5u);
}

// ASCII capitals are lowered, and a space or punctuation mark becomes an underscore; the Ä is
// outside ASCII and stays a capital. A name without letters or digits falls back to `logic`. The
// cases must run in this order, as a taken name gets _2 and then _3.
TEST_F(DiagramFiles, NewDiagramsAreNamedAfterTheirObjects) {
  struct Case {
    std::string name;
    std::string path;
  };
  fs::create_directories(project_ / "diagrams");
  const std::vector<Case> cases{
      {"Player 1", "diagrams/player_1.zdiagram"}, {"Boss!", "diagrams/boss_.zdiagram"},
      {"Ärger", "diagrams/Ärger.zdiagram"},       {"?!", "diagrams/logic.zdiagram"},
      {"--", "diagrams/logic_2.zdiagram"},        {"***", "diagrams/logic_3.zdiagram"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zem_ecs::Entity object = named(c.name);
    const std::optional<std::string> path = create_object_diagram(state_, object);
    ASSERT_EQ(path, c.path);
    const Graph g = file_graph(*path);
    EXPECT_EQ(g.version, 0u);
    EXPECT_EQ(g.next_id, 1u);
    ASSERT_EQ(g.nodes.size(), 1u);
    EXPECT_EQ(g.nodes[0].kind, zem_diagram::NodeKind(zem_diagram::kinds::OnStart{}));
    auto component = state_.app->world.get_cloned<zem_gamesys::bridge::Diagram>(object);
    ASSERT_TRUE(component);
    EXPECT_EQ(component->graph, c.path);
  }
  // The editor's own file list has to gain the new file as well, not just the disk.
  EXPECT_NE(std::find(state_.files.begin(), state_.files.end(), "diagrams/logic_3.zdiagram"), state_.files.end());
}

// A component attached in spite of the failure would name a file that doesn't exist.
TEST_F(DiagramFiles, ANewDiagramThatCannotBeWrittenAttachesNothing) {
  const zem_ecs::Entity object = named("Gate");
  // A file where the folder should be.
  put("diagrams", "in the way");
  EXPECT_FALSE(create_object_diagram(state_, object));
  EXPECT_FALSE(state_.app->world.has<zem_gamesys::bridge::Diagram>(object));
}

// With no project there is nowhere to save. The edit still succeeds in memory and sets no error,
// but an object can't be given a diagram, as that needs a file.
TEST(DiagramWithoutProject, OpensEmptyAndSavesNothing) {
  EditorState state = new_editor_state();
  DiagramView view;
  open_diagram_file(view, state, kPath);
  EXPECT_EQ(view.path, std::string(kPath));
  EXPECT_TRUE(commit_diagram_edit(view, state, [](Graph& g) { (void)zem_diagram::add_node(g, {}, {0, 0}); }));
  EXPECT_FALSE(view.error);
  EXPECT_FALSE(create_object_diagram(state, state.app->world.spawn_entity()));
}

}  // namespace
}  // namespace zem_editor
