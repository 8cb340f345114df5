// The Diagram feature's rows in a registry of their own, beside stand-ins for
// the Game View and the Preview, which the rows reach only by their marks.
#include "zem_editor_diagram/feature.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_diagram/graph.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"

namespace zem_editor {
namespace {

// What the stand-ins hold and saw.
struct Neighbours {
  static constexpr std::string_view kTypeName = "zem_editor::DiagramTestNeighbours";
  bool game_view = true;
  bool preview_open = false;
  std::string previewed;                // the last file the Preview was given
  std::vector<bool> game_view_toggles;  // each call of the Game View's hook
  int preview_leaves = 0;
};

// The hooks below are lambdas without captures, so whatever they read or record has to come
// through the context they are handed.
Neighbours& neighbours(EditorContext& ctx) { return ctx.state<Neighbours>(); }

constexpr PanelSpec kGameView[] = {
    {.title = "Game View",
     .mark = "view_4",
     .slot = PanelSlot::Centre,
     .order = 50,
     .sizes = {0.0f, 140.0f, 0.0f},
     .visible = [](EditorContext& ctx) -> bool& { return neighbours(ctx).game_view; },
     .draw = [](EditorContext&) {},
     .dock = "game_view",
     .toggled = [](EditorContext& ctx, bool shown) { neighbours(ctx).game_view_toggles.push_back(shown); }},
};

// A document of every project file, as the editor's Preview is: the
// context leaves a previewed diagram file with it.
constexpr DocumentSpec kPreview[] = {
    {.tab_title = "Preview",
     .mark = "open_preview",
     .is_open = [](const EditorContext& ctx) { return ctx.state<Neighbours>().preview_open; },
     .open_path =
         [](EditorContext& ctx, std::string_view path) {
           // Takes any path and reports it as opened, so previewed also receives diagram files,
           // not just the ones the Diagram View leaves alone.
           neighbours(ctx).preview_open = true;
           neighbours(ctx).previewed = path;
           return true;
         },
     .draw = [](EditorContext&) {},
     .leave =
         [](EditorContext& ctx) {
           // Counting the calls, rather than only clearing preview_open, lets a test tell one
           // leave from none or two.
           Neighbours& n = neighbours(ctx);
           ++n.preview_leaves;
           n.preview_open = false;
           return true;
         }},
};

void install_neighbours(FeatureRegistry& registry) {
  registry.add(kGameView);
  registry.add(kPreview);
}

class DiagramFeatureRows : public testing::ProjectFixture {
protected:
  // With the stand-ins after the feature, as the editor lists them; without
  // them the feature stands alone.
  void install(bool with_neighbours) {
    // The list holds both features, and the span's length picks between them: 2 takes both, 1
    // stops after the Diagram feature.
    const EditorFeature list[] = {diagram_feature(), {"neighbours", {}, install_neighbours}};
    // A failed ASSERT returns from install() only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(registry.install(std::span<const EditorFeature>(list, with_neighbours ? 2 : 1)));
    // The states are built from the registry, so this must follow the registration above. Building
    // them anew on each call is what gives tests that install in a loop a fresh Diagram record.
    states = FeatureStates(registry);
    ctx.lend_states(states);
    ctx.install_state(Neighbours{});
  }

  // Needs install() to have run, since the pointer found is dereferenced directly.
  const PanelSpec& panel() const { return *registry.find_panel("view_3"); }
  const DocumentSpec& document() const {
    for (const DocumentSpec* d : registry.documents())
      if (d->mark == "diagram_view") return *d;
    // ADD_FAILURE records the failure without returning, which a function that returns a reference
    // needs; the first document is then handed back just to satisfy the return type.
    ADD_FAILURE() << "no Diagram View";
    return *registry.documents().front();
  }
  const CommandSpec& command() const {
    for (const CommandSpec* c : registry.commands())
      if (c->mark == "toggle_diagram") return *c;
    ADD_FAILURE() << "no Diagram key";
    return *registry.commands().front();
  }
  DiagramState& diagram() { return ctx.state<DiagramState>(); }
  Neighbours& seen() { return ctx.state<Neighbours>(); }

  // The context is built on this registry while it is still empty. Tests refill the same object by
  // assignment instead of making another, so the context keeps seeing the current rows. Being
  // declared last, the context is also destroyed first.
  FeatureRegistry registry;
  FeatureStates states;
  EditorContext ctx{registry, state_};
};

TEST_F(DiagramFeatureRows, ThePanelTakesTheWholeRoomWithoutAGameView) {
  struct Case {
    const char* what;
    bool with_neighbours;
    bool game_view;
    float room;
    float size, min, max;
  };
  // With the Game View shown, a room of 500 gives 300 (three fifths) and a maximum of 425 (85
  // percent). The same shares of 200 would be 120 and 170, both under the minimum of 180, so all
  // three sizes become 180. The last case leaves game_view true on purpose: without a registered
  // Game View row the flag must not count.
  const Case cases[] = {
      {"beside the Game View: most of the room", true, true, 500.0f, 300.0f, 180.0f, 425.0f},
      {"beside the Game View in little room: at least its smallest", true, true, 200.0f, 180.0f, 180.0f, 180.0f},
      {"the Game View hidden: all of the room", true, false, 500.0f, 500.0f, 100.0f, 500.0f},
      {"the Game View hidden in little room", true, false, 60.0f, 100.0f, 100.0f, 100.0f},
      {"no feature has a Game View", false, true, 500.0f, 500.0f, 100.0f, 500.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty registry, so the case without neighbours does not inherit the
    // Game View row of the one before.
    registry = FeatureRegistry{};
    ASSERT_NO_FATAL_FAILURE(install(c.with_neighbours));
    // Set after install(), which puts in a new Neighbours record and would undo an earlier change.
    seen().game_view = c.game_view;
    ASSERT_TRUE(panel().sizes_for);
    const PanelSizes sizes = panel().sizes_for(ctx, c.room);
    EXPECT_EQ(sizes.size, c.size);
    EXPECT_EQ(sizes.min, c.min);
    EXPECT_EQ(sizes.max, c.max);
  }
}

TEST_F(DiagramFeatureRows, TheKeyShowsAndHidesThePanelButKeepsTheLastView) {
  struct Case {
    const char* what;
    bool game_view, diagram;
    bool after;
    bool refused;
  };
  const Case cases[] = {
      {"shows the hidden panel", true, false, true, false},
      {"hides it beside the Game View", true, true, false, false},
      {"the last view stays", false, true, true, true},
  };
  ASSERT_NO_FATAL_FAILURE(install(true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen().game_view = c.game_view;
    state_.diagram_visible = c.diagram;
    // Cleared before the key runs, so a status afterwards can only come from this case's refusal.
    state_.status.reset();
    command().run(ctx);
    EXPECT_EQ(state_.diagram_visible, c.after);
    EXPECT_EQ(state_.status.has_value(), c.refused);
  }
}

TEST_F(DiagramFeatureRows, APinnedFileIsTheDocumentInFrontAndLeavingItLeavesThePreview) {
  for (const bool with_preview : {true, false}) {
    SCOPED_TRACE(with_preview ? "with the Preview" : "alone");
    registry = FeatureRegistry{};
    ASSERT_NO_FATAL_FAILURE(install(with_preview));
    // This asks whether the optional holds a value, not what the value is; a saved "false" would
    // fail here too.
    EXPECT_FALSE(diagram().saved_diagram_view) << "a fresh record";
    EXPECT_EQ(ctx.front(), nullptr);

    // Starting from a hidden panel makes both the showing on open and the restoring on close
    // visible.
    state_.diagram_visible = false;
    // A real entity is selected, so the comparison with pinned_selection below does not merely
    // match two empty selections.
    state_.selection = state_.app->world.spawn_entity();
    // Set directly because open_diagram_document is called without going through ctx.open_path,
    // which would have told the Preview.
    seen().preview_open = true;
    open_diagram_document(diagram(), state_, "diagrams/logic.zdiagram");
    EXPECT_TRUE(state_.diagram_visible);
    EXPECT_EQ(diagram().diagram.pinned_path, "diagrams/logic.zdiagram");
    EXPECT_EQ(diagram().diagram.pinned_selection, state_.selection);
    EXPECT_EQ(ctx.front(), &document()) << "in front of the Preview that holds it";

    EXPECT_TRUE(ctx.close(document()));
    EXPECT_EQ(seen().preview_leaves, with_preview ? 1 : 0);
    EXPECT_FALSE(state_.diagram_visible) << "the panel as it was";
    EXPECT_FALSE(diagram().saved_diagram_view);
    EXPECT_FALSE(document().is_open(ctx));
  }
}

// A diagram file opens in the Diagram View over the Preview; another file
// closes it and puts the Diagram panel's visibility back; leaving the
// Preview leaves the Diagram View too.
TEST_F(DiagramFeatureRows, DiagramFilesOpenByPathOverThePreview) {
  ASSERT_NO_FATAL_FAILURE(install(true));
  state_.diagram_visible = false;
  // The upper-case extension checks that the file type is matched regardless of case, while the
  // path is kept exactly as given.
  EXPECT_TRUE(ctx.open_path("diagrams/Logic.ZDIAGRAM"));
  EXPECT_EQ(diagram().diagram.pinned_path, "diagrams/Logic.ZDIAGRAM");
  EXPECT_EQ(ctx.front(), &document());
  EXPECT_EQ(seen().previewed, "diagrams/Logic.ZDIAGRAM");
  EXPECT_TRUE(state_.diagram_visible);

  EXPECT_TRUE(ctx.open_path("sprites/tile.png"));
  EXPECT_FALSE(document().is_open(ctx));
  EXPECT_FALSE(state_.diagram_visible) << "the panel as it was";
  EXPECT_EQ(seen().previewed, "sprites/tile.png");

  // The sprite closed the diagram, so it is opened again to test leaving from the Preview's side.
  ASSERT_TRUE(ctx.open_path("diagrams/logic.zdiagram"));
  EXPECT_TRUE(ctx.close(kPreview[0]));
  EXPECT_FALSE(document().is_open(ctx)) << "left with the Preview";
  EXPECT_FALSE(state_.diagram_visible);
}

TEST_F(DiagramFeatureRows, TheDiagramTakesTheKeysWhileItsCanvasHasThemAndShows) {
  struct Case {
    bool focused, visible, pinned;
    bool keyed;
  };
  const Case cases[] = {
      {true, true, false, true},
      {true, false, false, false},
      {false, true, false, false},
      {false, true, true, false},  // open in front, but its canvas let go of the keys
  };
  ASSERT_NO_FATAL_FAILURE(install(true));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "focused " << c.focused << " visible " << c.visible << " pinned " << c.pinned);
    // All cases share one install, so the pin of an earlier case has to be cleared.
    diagram().saved_diagram_view.reset();
    // Holding a value is what marks the document as open; the value itself is the panel visibility
    // to return to.
    if (c.pinned) diagram().saved_diagram_view = false;
    diagram().diagram.canvas_focused = c.focused;
    state_.diagram_visible = c.visible;
    EXPECT_EQ(ctx.keyed_document(), c.keyed ? &document() : nullptr);
  }
}

TEST_F(DiagramFeatureRows, InFrontTheDocumentHidesTheSceneViewAndItsCameraPreview) {
  open();
  put("diagrams/logic.zdiagram", zem_diagram::write_diagram_json(zem_diagram::Graph{}));
  for (const bool with_neighbours : {true, false}) {
    SCOPED_TRACE(with_neighbours ? "beside a Game View" : "alone");
    registry = FeatureRegistry{};
    ASSERT_NO_FATAL_FAILURE(install(with_neighbours));
    zem_gui::Context gui;
    install_fonts(gui);
    apply_theme(gui, false);
    ctx.set_gui(&gui);
    open_diagram_document(diagram(), state_, "diagrams/logic.zdiagram");
    ViewRecord& view = ctx.view();
    // Starts from a filled view and a held keyboard, so the empty values checked below must come
    // from the draw.
    view.view_rect = ImRect(10.0f, 10.0f, 300.0f, 200.0f);
    view.view_pixel_size = {290, 190};
    view.game_keyboard = true;
    zem_gui::run_frame(gui, ImVec2(900.0f, 600.0f), [&] {
      ImGui::Begin("centre");
      document().draw(ctx);
      ImGui::End();
    });
    // Empty means that Min.x is not left of Max.x; before the frame it was 10 against 300.
    EXPECT_FALSE(view.view_rect.Min.x < view.view_rect.Max.x) << "the empty rectangle";
    EXPECT_EQ(view.view_pixel_size, (std::array<std::uint32_t, 2>{0, 0}));
    EXPECT_FALSE(view.game_keyboard);
    // The braces with false make a list of one element: the hook must run exactly once, with shown
    // false. Standing alone there is no hook to call, so the list stays empty.
    EXPECT_EQ(seen().game_view_toggles, with_neighbours ? std::vector<bool>{false} : std::vector<bool>{});
    EXPECT_EQ(diagram().diagram.path, "diagrams/logic.zdiagram") << "the document drew its file";
    // The gui lives only for this pass of the loop while the context outlives it, so the pointer
    // is withdrawn first.
    ctx.set_gui(nullptr);
  }
}

}  // namespace
}  // namespace zem_editor
