/*
 * Feeds key events to a headless ImGui context over an opened project and checks what the editor's
 * keyboard commands leave in its records. One fixture runs the editor's real feature registry and
 * walks a table of cases; the other runs a registry holding a single probe feature whose rows
 * count their runs. In both, events are queued on the context first, a frame then runs the
 * commands, and the test reads the state afterwards. Both frames also draw a window with one text
 * field, since whether that field has the focus decides which commands may act.
 */
#include "zem_editor/ui/keyboard_commands.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

using zem_gui::KeyEvent;
using zem_gui::KeyModifiers;
using zem_gui::NamedKey;

// Both ctrl and command are set while mac_cmd stays clear, as for a Ctrl press where Ctrl serves
// as the command key.
const KeyModifiers kCtrl{.alt = false, .ctrl = true, .shift = false, .mac_cmd = false, .command = true};
const KeyModifiers kCommandCtrlShift{.alt = false, .ctrl = true, .shift = true, .mac_cmd = false, .command = true};

// The two flags after the key are pressed and repeat, so a release is the same event with both
// false.
KeyEvent press(NamedKey key, KeyModifiers mods = {}) { return KeyEvent{key, true, false, mods}; }
// A held key as it arrives again: still pressed, with the repeat flag set. It stands for no new
// press, so it gets no release of its own.
KeyEvent repeat(NamedKey key, KeyModifiers mods = {}) { return KeyEvent{key, true, true, mods}; }

// The commands over an opened project, each frame followed by a window
// holding one text field that a case may give the keyboard focus.
class KeyCommands : public testing::ProjectFixture {
protected:
  void SetUp() override {
    open();
    install_fonts(gui);
    frame();
  }

  // The context is built anew in each frame over the fixture's members, so a test may assign a
  // fresh state_, ui or shell between frames and the next frame works on it. The commands run
  // before the window is drawn, so the text focus they see was settled by earlier frames.
  void frame() {
    zem_gui::run_frame(gui, ImVec2(1280.0f, 800.0f), [&] {
      // The program's features over the case's records.
      EditorContext ctx(editor_registry(), state_);
      lend_ui(ctx, ui);
      ctx.lend_state(shell);
      ctx.lend_state(view_record);
      ctx.set_gui(&gui);
      main_window_keyboard_commands(ctx);
      ImGui::Begin("typing");
      // The exchange clears the request as it is read, so the focus is asked for in one frame and
      // not again. The call applies to the next widget and must stand directly before the field.
      if (std::exchange(focus_field, false)) ImGui::SetKeyboardFocusHere();
      zem_gui::input_text("##typing", typed, 200.0f);
      ImGui::End();
    });
  }
  // Each list arrives in a frame of its own; the keys are let go after the
  // last.
  void keys(const std::vector<std::vector<KeyEvent>>& frames) {
    // The events of an inner list are queued together before one frame. With {{Num1, Num7, F1},
    // {Escape}} three presses wait for the first frame, and Escape is queued after that frame has
    // run.
    for (const auto& events : frames) {
      for (const KeyEvent& e : events) gui.key_event(e);
      frame();
    }
    // Repeats are passed over because they belong to a press already in the list: F5 pressed and
    // then repeated twice queues one release.
    for (const auto& events : frames)
      for (const KeyEvent& e : events)
        if (!e.repeat) gui.key_event(KeyEvent{e.key, false, false, e.modifiers});
    // Presses of one frame that the context hands on one a frame.
    do {
      // The body runs at least once, so the releases get a frame even when nothing is reported as
      // waiting; it then goes on until the queue is empty, and the checks see the effect of every
      // press.
      frame();
    } while (gui.input_waiting());
  }
  void type_in_field() {
    focus_field = true;
    // The focus lands a frame after it is asked for, and shows a frame later.
    for (int k = 0; k < 3; ++k) frame();
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  }

  // Looked up through state_ at each call, because the case loop replaces state_ and a kept
  // reference would point into the old world.
  zem_ecs::World& world() { return state_.app->world; }
  std::optional<zem_ecs::Entity> named(const char* name) { return zem_scene::find_by_name(world(), name); }
  // Dereferences the lookup, so the cube must exist. Cases that may delete it ask named() instead.
  float cube_x() { return world().get<zem_scene::Transform>(*named("Cube"))->translation.x; }
  // One scene step to undo: the cube moved to x.
  void move_cube_as_step(float x) {
    // The change comes first and the step is recorded after it. Two calls with base_x + 1 and
    // base_x + 2 leave two steps, and one undo then gives base_x + 1.
    world().get_mut<zem_scene::Transform>(*named("Cube"))->translation.x = x;
    record_undo_step(state_, true);
  }
  // Reads the scene back from its file and not from the world, so it shows what a save has
  // written. Needs scene_path to be set.
  std::string scene_file() const { return read(*state_.scene_path); }
  // The Diagram's open document, in the record the case's interface holds.
  DiagramView& diagram() { return ui.feature_states.get<DiagramState>().diagram; }

  zem_gui::Context gui;
  EditorUi ui = editor_ui_new(editor_registry());
  ShellState shell;
  // The case loop does not replace this record as it does ui and shell, so a case that depends on
  // the camera or on game_keyboard sets them itself.
  ViewRecord view_record;
  std::string typed;
  bool focus_field = false;
  float base_x = 0.0f;  // the cube's x as each case starts
};

// A single node with id 1, the id that the delete cases put in the Diagram's selection. An empty
// or one-element node list then tells whether the key reached the Diagram.
zem_diagram::Graph one_node_graph() {
  zem_diagram::Graph g;
  g.version = 0;
  zem_diagram::Node n;
  n.id = 1;
  n.kind = zem_diagram::kinds::OnStart{};
  g.nodes.push_back(std::move(n));
  g.next_id = 1;
  return g;
}

// One row of the table: given prepares the state after the reset, pressed goes to keys(), and then
// holds the checks. The functions capture the running test by reference, so they must be called
// before its body ends.
struct Case {
  const char* what;
  std::function<void()> given;
  std::vector<std::vector<KeyEvent>> pressed;  // frame by frame
  std::function<void()> then;
};

TEST_F(KeyCommands, ActAfterWhereTheKeyboardIs) {
  // Stops the test early if no scene is open, since scene_file() dereferences the path.
  ASSERT_TRUE(state_.scene_path);
  const std::vector<Case> cases = {
      {"typing in a field keeps undo, delete and the view toggles from the scene",
       [&] {
         // Gives undo something to take back: if Ctrl+Z got past the field, the cube would return
         // to base_x and the first check would fail.
         move_cube_as_step(base_x + 3.0f);
         state_.selection = named("Cube");
         type_in_field();
       },
       {{press(NamedKey::Z, kCtrl), press(NamedKey::Delete), press(NamedKey::Num1), press(NamedKey::Num7)}},
       [&] {
         EXPECT_FLOAT_EQ(cube_x(), base_x + 3.0f);
         EXPECT_TRUE(named("Cube"));
         EXPECT_FALSE(state_.wireframe);
         EXPECT_FALSE(state_.diagram_visible);
       }},
      {"typing in a field still saves, plays and shows the shortcuts",
       [&] {
         // A value easy to find as text in the scene file. It is set without an undo step, as
         // saving is what the case looks at.
         world().get_mut<zem_scene::Transform>(*named("Cube"))->translation.x = 42.0f;
         type_in_field();
       },
       {{press(NamedKey::S, kCtrl), press(NamedKey::F5), press(NamedKey::F1)}},
       [&] {
         EXPECT_NE(scene_file().find("42"), std::string::npos);
         EXPECT_TRUE(state_.playing);
         EXPECT_TRUE(shell.show_shortcuts);
       }},
      {"a game holding the keyboard leaves only save, play, help and release",
       [&] {
         start_play(state_);
         // The flag is set by hand once play has started. Escape comes in a later list because it
         // frees the keyboard; sent first, it would let the view toggles through.
         view_record.game_keyboard = true;
       },
       {{press(NamedKey::Num1), press(NamedKey::Num7), press(NamedKey::F1)}, {press(NamedKey::Escape)}},
       [&] {
         EXPECT_FALSE(state_.wireframe);
         EXPECT_FALSE(state_.diagram_visible);
         EXPECT_TRUE(shell.show_shortcuts);
         EXPECT_FALSE(view_record.game_keyboard);
         EXPECT_TRUE(state_.playing);
       }},
      {"delete goes to the focused Diagram's nodes, not the scene object",
       [&] {
         // Both the cube and a Diagram node are selected, so either could be deleted and the
         // Diagram's focus has to decide.
         state_.selection = named("Cube");
         state_.diagram_visible = true;
         diagram().graph = one_node_graph();
         diagram().path = "diagrams/keys.zdiagram";
         diagram().selection = {1};
         diagram().canvas_focused = true;
       },
       {{press(NamedKey::Delete)}},
       [&] {
         EXPECT_TRUE(diagram().graph.nodes.empty());
         EXPECT_TRUE(named("Cube"));
       }},
      {"with the Diagram hidden the same key deletes the scene object",
       [&] {
         state_.selection = named("Cube");
         // The Diagram keeps its selected node and its focus flag here; being hidden is enough to
         // send the key to the scene.
         state_.diagram_visible = false;
         diagram().graph = one_node_graph();
         diagram().selection = {1};
         diagram().canvas_focused = true;
       },
       {{press(NamedKey::Delete)}},
       [&] {
         EXPECT_EQ(diagram().graph.nodes.size(), 1u);
         EXPECT_FALSE(named("Cube"));
       }},
      // Each reaches its own frame, in order: the redo takes back the undo.
      {"undo and redo fed before one frame act in their order",
       [&] {
         // Two steps and one undo leave the cube at base_x + 1 with one step on either side. The
         // fed undo goes to base_x and the redo back to base_x + 1, with one redo step left. An
         // undo alone would end at base_x with two redo steps, a redo alone at base_x + 2 with
         // none.
         move_cube_as_step(base_x + 1.0f);
         move_cube_as_step(base_x + 2.0f);
         undo(state_);
         ASSERT_FLOAT_EQ(cube_x(), base_x + 1.0f);
       },
       {{press(NamedKey::Z, kCtrl), press(NamedKey::Z, kCommandCtrlShift)}},
       [&] {
         EXPECT_FLOAT_EQ(cube_x(), base_x + 1.0f);
         EXPECT_EQ(state_.redo_stack.size(), 1u);
       }},
      {"a held undo undoes again with each repeat",
       [&] {
         // The press takes the cube from base_x + 2 to base_x + 1, and the repeat from there to
         // base_x.
         move_cube_as_step(base_x + 1.0f);
         move_cube_as_step(base_x + 2.0f);
       },
       {{press(NamedKey::Z, kCtrl)}, {repeat(NamedKey::Z, kCtrl)}},
       [&] { EXPECT_FLOAT_EQ(cube_x(), base_x); }},
      {"a held play key starts the game once",
       [] {},
       {{press(NamedKey::F5)}, {repeat(NamedKey::F5)}, {repeat(NamedKey::F5)}},
       [&] { EXPECT_TRUE(state_.playing); }},
      {"dimension from a distance of 1 gives the lowest 2D zoom",
       [&] {
         // Starts in 3D so that T switches to 2D. The 2D height is derived from the distance but
         // kept within limits: 1 ends at the lower one, 2, and the next case's 1000 at the upper
         // one, 200.
         view_record.camera.camera.two_d = false;
         view_record.camera.camera.distance = 1.0f;
       },
       {{press(NamedKey::T)}},
       [&] {
         EXPECT_TRUE(view_record.camera.camera.two_d);
         EXPECT_FLOAT_EQ(view_record.camera.camera.height, 2.0f);
       }},
      {"dimension from a distance of 1000 gives the highest 2D zoom",
       [&] {
         view_record.camera.camera.two_d = false;
         view_record.camera.camera.distance = 1000.0f;
       },
       {{press(NamedKey::T)}},
       [&] {
         EXPECT_TRUE(view_record.camera.camera.two_d);
         EXPECT_FLOAT_EQ(view_record.camera.camera.height, 200.0f);
       }},
      {"turning the Canvas on turns Rig mode off",
       [&] {
         // The two modes exclude each other, so the case starts with Rig mode on and expects one
         // key to change both flags.
         state_.canvas_mode = false;
         state_.rig_mode = true;
       },
       {{press(NamedKey::Num5)}},
       [&] {
         EXPECT_TRUE(state_.canvas_mode);
         EXPECT_FALSE(state_.rig_mode);
       }},
      {"release leaves the Canvas",
       [&] { state_.canvas_mode = true; },
       {{press(NamedKey::Escape)}},
       [&] { EXPECT_FALSE(state_.canvas_mode); }},
      {"typing in a field, release keeps the Canvas",
       [&] {
         state_.canvas_mode = true;
         // The field has the focus when Escape arrives, so the key is spent on the field and the
         // Canvas mode stays.
         type_in_field();
       },
       {{press(NamedKey::Escape)}},
       [&] { EXPECT_TRUE(state_.canvas_mode); }},
      {"with the Diagram focused, release keeps the Canvas",
       [&] {
         state_.canvas_mode = true;
         state_.diagram_visible = true;
         // A visible Diagram with canvas focus takes Escape ahead of the Canvas, even with no node
         // selected.
         diagram().graph = one_node_graph();
         diagram().canvas_focused = true;
       },
       {{press(NamedKey::Escape)}},
       [&] { EXPECT_TRUE(state_.canvas_mode); }},
      {"one release frees the game's keyboard and leaves the Canvas",
       [&] {
         state_.canvas_mode = true;
         start_play(state_);
         view_record.game_keyboard = true;
       },
       {{press(NamedKey::Escape)}},
       [&] {
         // One Escape clears both holds on the view, yet the game itself goes on running.
         EXPECT_FALSE(view_record.game_keyboard);
         EXPECT_FALSE(state_.canvas_mode);
         EXPECT_TRUE(state_.playing);
       }},
      {"delete and duplicate together only delete",
       [&] { state_.selection = named("Cube"); },
       {{press(NamedKey::Delete), press(NamedKey::D, kCtrl)}},
       [&] {
         // Both names are checked because a duplicate that also acted would leave a copy behind
         // although the cube is gone.
         EXPECT_FALSE(named("Cube"));
         EXPECT_FALSE(named("Cube copy"));
       }},
      {"duplicate alone copies the selection",
       [&] { state_.selection = named("Cube"); },
       {{press(NamedKey::D, kCtrl)}},
       [&] {
         EXPECT_TRUE(named("Cube"));
         EXPECT_TRUE(named("Cube copy"));
       }},
      {"two actions on one key: only the one read first acts",
       [&] {
         // F1 already shows the shortcuts, so it now stands for two actions. The binding lives in
         // state_, which is replaced for the next case.
         state_.controls.bindings[Shortcut::Wireframe] = Bindings{Binding{"F1"}, {}};
       },
       {{press(NamedKey::F1)}},
       [&] {
         EXPECT_TRUE(shell.show_shortcuts);
         EXPECT_FALSE(state_.wireframe);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the project as saved, with nothing focused.
    state_ = new_editor_state();
    open();
    base_x = cube_x();
    ui = editor_ui_new(editor_registry());
    shell = ShellState{};
    {
      // The scope makes this context the current one for the ImGui call. Without the clearing, a
      // field focused by an earlier case would still hold the keyboard, and the scene's keys would
      // be kept from this one.
      zem_gui::ContextScope scope(gui);
      ImGui::ClearActiveID();
    }
    frame();
    c.given();
    keys(c.pressed);
    c.then();
    // Play is ended while its state still exists; the next round assigns over state_.
    if (state_.playing) stop_play(state_);
  }
}

// A held save key writes once: a change made while it stays held is not
// written by its repeats.
TEST_F(KeyCommands, AHeldSaveWritesOnce) {
  world().get_mut<zem_scene::Transform>(*named("Cube"))->translation.x = 42.0f;
  // The events are fed by hand because keys() would release the key after its last list, and the
  // save key has to stay down here.
  gui.key_event(press(NamedKey::S, kCtrl));
  frame();
  const std::string saved = scene_file();
  ASSERT_NE(saved.find("42"), std::string::npos);
  // A save made by the repeat would write 77 and change the file, so comparing the whole text
  // shows that none happened.
  world().get_mut<zem_scene::Transform>(*named("Cube"))->translation.x = 77.0f;
  gui.key_event(repeat(NamedKey::S, kCtrl));
  frame();
  EXPECT_EQ(scene_file(), saved);
}

// ---- Command rows and documents of a feature ----

// What the probe's rows did, and what their conditions say.
struct KeyProbe {
  static constexpr std::string_view kTypeName = "zem_editor::KeyProbe";
  bool allowed = false;  // the grid row's `when`
  // These answer the document row's conditions and are independent of each other, so a case can
  // have the focus without being open.
  bool doc_open = false, doc_focused = false, doc_takes_header = false;
  // The counters go up and are not reset by a frame, so a test either assigns a fresh KeyProbe or
  // compares with a count taken earlier.
  int grid_runs = 0, always_runs = 0, frames = 0, scene_deletes = 0, doc_removes = 0, doc_saves = 0;
};

// The rows' functions capture nothing, so they reach the record through the context they are
// handed. Running takes this form, conditions the const one below.
KeyProbe& probe_of(EditorContext& ctx) { return ctx.state<KeyProbe>(); }
const KeyProbe& probe_of(const EditorContext& ctx) { return ctx.state<KeyProbe>(); }

// One row for each way of running: on its key while a condition holds, on its key even during
// typing, in each frame without a key, and on Delete while no document has the keys. The rows
// without a condition leave it unset.
constexpr CommandSpec kProbeCommands[] = {
    {Shortcut::Grid, "probe_grid", [](const EditorContext& ctx) { return probe_of(ctx).allowed; },
     [](EditorContext& ctx) { ++probe_of(ctx).grid_runs; }},
    {.key = Shortcut::Lighting,
     .mark = "probe_always",
     .run = [](EditorContext& ctx) { ++probe_of(ctx).always_runs; },
     .always = true},
    {.key = Shortcut::Up,
     .mark = "probe_frames",
     .run = [](EditorContext& ctx) { ++probe_of(ctx).frames; },
     .every_frame = true},
    {Shortcut::Delete, "probe_scene_delete", [](const EditorContext& ctx) { return ctx.keyed_document() == nullptr; },
     [](EditorContext& ctx) { ++probe_of(ctx).scene_deletes; }},
};
// Open without focus it takes the keys; with a focus test, only while
// that holds.
constexpr DocumentSpec kProbeDocuments[] = {
    {.tab_title = "Probe",
     .mark = "probe_document",
     .is_open = [](const EditorContext& ctx) { return probe_of(ctx).doc_open; },
     .has_focus = [](const EditorContext& ctx) { return probe_of(ctx).doc_focused; },
     .save = [](EditorContext& ctx) { ++probe_of(ctx).doc_saves; },
     .takes_header = [](const EditorContext& ctx) { return probe_of(ctx).doc_takes_header; },
     .remove = [](EditorContext& ctx) { ++probe_of(ctx).doc_removes; }},
};
// Installing the feature calls this function, which adds both tables to the registry. The document
// row sets neither undo nor redo, and the tests rely on that gap.
constexpr EditorFeature kKeyProbe[] = {{"probe", {}, [](FeatureRegistry& r) {
                                          r.add(kProbeCommands);
                                          r.add(kProbeDocuments);
                                        }}};

// The registry here holds the probe alone, so no built-in row can answer a key in its place. One
// context lives through all frames of a test, unlike the one rebuilt per frame above.
class KeyRows : public testing::ProjectFixture {
protected:
  KeyRows() {
    // The rows are installed before the first frame, so the constructor's own frame already counts
    // in the probe.
    EXPECT_TRUE(registry.install(kKeyProbe));
    open();
    install_fonts(gui);
    ctx.set_gui(&gui);
    frame();
  }
  void frame() {
    zem_gui::run_frame(gui, ImVec2(1280.0f, 800.0f), [&] {
      main_window_keyboard_commands(ctx);
      ImGui::Begin("typing");
      if (std::exchange(focus_field, false)) ImGui::SetKeyboardFocusHere();
      zem_gui::input_text("##typing", typed, 200.0f);
      ImGui::End();
    });
  }
  // Takes two frames, one for the press and one for the release, so an every-frame row runs twice
  // per tap.
  void tap(NamedKey key, KeyModifiers mods = {}) {
    gui.key_event(press(key, mods));
    frame();
    gui.key_event(KeyEvent{key, false, false, mods});
    frame();
  }

  zem_gui::Context gui;
  FeatureRegistry registry;
  // Members are initialised in the order declared: the context needs the registry, and the three
  // references after it need the context.
  EditorContext ctx{registry, state_};
  EditorUi& ui = install_ui(ctx, editor_ui_new(editor_registry()));
  ShellState& shell = ctx.install_state(ShellState{});
  // Refers to the record held by the context. Assigning KeyProbe{} to it resets that record in
  // place, and the rows' functions see the new values.
  KeyProbe& probe = ctx.install_state(KeyProbe{});
  std::string typed;
  bool focus_field = false;
};

// The keys and the header's buttons ask by different tests: a click takes
// the focus away, so the header asks `takes_header` alone; an action the
// row lacks goes to the scene (null) from the header.
TEST_F(KeyRows, TheKeysAndTheHeaderFindTheirDocumentEachByTheirOwnTest) {
  struct Case {
    const char* what;
    bool open, focused, takes_header;
    DocumentAction action;
    bool from_keys, from_header;  // whether each finds the probe
  };
  const Case cases[] = {
      {"open, its focus test failing: neither", true, false, false, DocumentAction::Save, false, false},
      {"focused: the keys' save", false, true, false, DocumentAction::Save, true, false},
      {"taking the header: its save", false, false, true, DocumentAction::Save, false, true},
      {"focused and taking the header: both", false, true, true, DocumentAction::Save, true, true},
      {"no undo in its row: the keys' goes to it and stops, the header's to the scene", false, true, true,
       DocumentAction::Undo, true, false},
  };
  // Documents are compared by address, so the lookup has to return the row in this very table and
  // not a copy of it.
  const DocumentSpec* probe_doc = &kProbeDocuments[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probe = KeyProbe{};
    probe.doc_open = c.open;
    probe.doc_focused = c.focused;
    probe.doc_takes_header = c.takes_header;
    // In the last case the keys still find the probe although its row has no undo, so the action
    // stops there, while the header gets null and falls to the scene.
    EXPECT_EQ(acting_document(ctx, c.action, ActionFrom::Keys) == probe_doc, c.from_keys);
    EXPECT_EQ(acting_document(ctx, c.action, ActionFrom::Header) == probe_doc, c.from_header);
  }
  probe = KeyProbe{};
  probe.doc_takes_header = true;
  EXPECT_TRUE(run_document_action(ctx, *probe_doc, DocumentAction::Save));
  EXPECT_EQ(probe.doc_saves, 1);
  EXPECT_FALSE(run_document_action(ctx, *probe_doc, DocumentAction::Redo)) << "its row has no redo";
  // Availability asks only for a step test, not for the action itself: with no test in the row,
  // undo counts as available although the row cannot undo.
  EXPECT_TRUE(document_action_available(ctx, *probe_doc, DocumentAction::Undo)) << "no step test: always";
}

TEST_F(KeyRows, ARowRunsOnItsKeyOnlyWhileItsWhenHolds) {
  // Kept to show that the editor's own grid setting stays as it was when the probe's row refuses
  // the key.
  const bool grid = state_.grid;
  tap(NamedKey::Num3);
  EXPECT_EQ(probe.grid_runs, 0) << "its when does not hold";
  EXPECT_EQ(state_.grid, grid) << "no other row has the key";
  probe.allowed = true;
  tap(NamedKey::Num3);
  EXPECT_EQ(probe.grid_runs, 1);
  tap(NamedKey::Num1);
  EXPECT_EQ(probe.grid_runs, 1) << "another key";
  // Three taps run two frames each, on top of the constructor's one, so 4 is a loose lower bound.
  EXPECT_GE(probe.frames, 4) << "the every-frame row runs without a key";
}

TEST_F(KeyRows, TypingInAFieldLeavesOnlyTheRowsThatRunAlways) {
  // The grid row's condition holds from here on, so typing is the one thing left that can stop it.
  probe.allowed = true;
  focus_field = true;
  for (int k = 0; k < 3; ++k) frame();
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  // Taken once the field has the focus; the four frames of the two taps below must add nothing to
  // it.
  const int frames = probe.frames;
  tap(NamedKey::Num3);
  tap(NamedKey::Num2);
  EXPECT_EQ(probe.grid_runs, 0);
  EXPECT_EQ(probe.always_runs, 1);
  EXPECT_EQ(probe.frames, frames) << "nor the every-frame row";
}

TEST_F(KeyRows, TheDocumentWithTheKeysTakesDeleteAndSaveFromTheRows) {
  struct Case {
    const char* what;
    bool open, focused;
    int doc_removes, scene_deletes;
  };
  // An open document with a failing focus test loses the keys, while focus alone is enough to take
  // them: the focus test, where a row has one, decides.
  const Case cases[] = {
      {"closed and unfocused: the scene's row", false, false, 0, 1},
      {"open but its focus test fails: the scene's row", true, false, 0, 1},
      {"focused: the document", false, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probe = KeyProbe{};
    probe.doc_open = c.open;
    probe.doc_focused = c.focused;
    tap(NamedKey::Delete);
    EXPECT_EQ(probe.doc_removes, c.doc_removes);
    EXPECT_EQ(probe.scene_deletes, c.scene_deletes);
    tap(NamedKey::S, kCtrl);
    // The remove count serves as the expected save count too, since both keys go to the same
    // document: 1 and 1 with the focus, 0 and 0 without.
    EXPECT_EQ(probe.doc_saves, c.doc_removes);
  }
  // The game running, the document removes nothing, and the press is not
  // handed on to the scene.
  probe = KeyProbe{};
  // With the focus the probe remains the keyed document during play, so the condition of the
  // scene's delete row still fails and neither counter moves.
  probe.doc_focused = true;
  start_play(state_);
  tap(NamedKey::Delete);
  stop_play(state_);
  EXPECT_EQ(probe.doc_removes, 0);
  EXPECT_EQ(probe.scene_deletes, 0);
}

}  // namespace
}  // namespace zem_editor
