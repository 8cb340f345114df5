/*
 * Drives the diagram canvas, node picker and details panel in a headless GUI with scripted
 * pointer, wheel and key input, and checks the layout, settings and highlight helpers directly. A
 * canvas test writes a graph into the project, opens it in the shared DiagramView and draws
 * frames. Those frames supply the screen transform and the named marks that turn diagram points
 * and widget names into pointer positions. Input goes to the GUI context and needs a frame after
 * it to take effect, so the helpers pair the two. Results are read from the view and, for saved
 * edits, from the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "zem_diagram/catalog.hpp"
#include "zem_diagram/graph.hpp"
#include "zem_editor_diagram/diagram.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

namespace k = zem_diagram::kinds;
using zem_diagram::Graph;
using zem_diagram::Link;
using zem_diagram::Node;
using zem_diagram::NodeKind;
using zem_gamedata::ValueKind;

// Size of the headless window. Scripted positions have to fall inside it, such as the click at
// 1100, 650 that is meant to land beside the picker.
const ImVec2 kDiagramScreen{1200.0f, 700.0f};
constexpr std::string_view kCanvasPath = "diagrams/canvas.zdiagram";

// Leaves `inputs` empty, so a node made here shows the catalog's defaults until a test stores a
// value.
Node make_node(std::uint32_t id, NodeKind kind, glm::vec2 pos) {
  Node n;
  n.id = id;
  n.kind = std::move(kind);
  n.pos = pos;
  return n;
}

// A canvas and its picker over a real project, driven by scripted input.
class DiagramCanvas : public testing::ProjectFixture {
protected:
  // Fonts and theme go in before the first frame, because text widths and widget sizes follow from
  // them.
  void SetUp() override {
    open();
    install_fonts(gui_);
    apply_theme(gui_, false);
  }

  // Goes through the file instead of assigning the graph, so later saves can be compared with what
  // is on disk. The frames afterwards let the canvas set `screen_transform`, which screen() and
  // diagram() need.
  void open_graph(const Graph& g) {
    put(kCanvasPath, zem_diagram::write_diagram_json(g));
    open_diagram_file(view_, state_, kCanvasPath);
    frame();
    frame();
  }

  // Draws one headless frame. `panel_` wins over `details_`, and the picker runs after the canvas,
  // on the view the canvas has just updated.
  void frame() {
    zem_gui::run_frame(gui_, kDiagramScreen, [&] {
      if (panel_) {
        diagram_details_panel(gui_, state_, view_);
        return;
      }
      if (details_) {
        // The fixed height of 120 leaves the rest of the window to the canvas below.
        ImGui::BeginChild("details", ImVec2(0, 120));
        diagram_details_body(gui_, state_, view_, data_);
        ImGui::EndChild();
      }
      diagram_canvas(gui_, state_, view_, data_, std::nullopt, {});
      diagram_node_picker(gui_, state_, view_, data_, std::nullopt);
    });
  }

  // Diagram point to window point: scaled first, then offset. With scale 2 and offset 10, 20 the
  // point 5, 5 lands on 20, 30. Reads `screen_transform` unchecked, so a canvas frame must have
  // been drawn before.
  ImVec2 screen(glm::vec2 d) const {
    const DiagramScreenTransform& t = *view_.screen_transform;
    const glm::vec2 s = d * t.scale + t.offset;
    return {s.x, s.y};
  }
  // Inverse of screen(): the offset comes off before the division, so 20, 30 under the same
  // transform gives 5, 5 back.
  glm::vec2 diagram(ImVec2 s) const {
    const DiagramScreenTransform& t = *view_.screen_transform;
    return (glm::vec2(s.x, s.y) - t.offset) / t.scale;
  }
  // Builds the layout afresh from the current graph, so ask again after an edit instead of keeping
  // an old position. A pin that isn't found fails the test but yields the origin, and the test
  // runs on.
  glm::vec2 pin(std::uint32_t node, std::string id, PinSide side) const {
    const DiagramLayout layout = build_diagram_layout(view_.graph, data_);
    auto p = pin_position(layout, {node, std::move(id)}, side, view_.graph.nodes);
    EXPECT_TRUE(p);
    return p.value_or(glm::vec2(0.0f));
  }

  // A pointer event counts only once a frame has consumed it, so the frame belongs to the move.
  void move(ImVec2 p) {
    gui_.pointer_moved(p);
    frame();
  }
  // Presses at `from`, moves in steps to `to` and releases there.
  void drag(ImVec2 from, ImVec2 to, int button = 0) {
    // Hovering gets its own frame before the press, and the path is split into quarters: a drag
    // 200 to the right passes 50, 100, 150 and 200. The canvas thus sees motion with the button
    // held, and the release falls on `to`.
    move(from);
    gui_.pointer_button(button, true);
    frame();
    for (int i = 1; i <= 4; ++i) move(ImVec2(from.x + (to.x - from.x) * i / 4.0f, from.y + (to.y - from.y) * i / 4.0f));
    gui_.pointer_button(button, false);
    frame();
  }
  // Press and release get separate frames, and both come after a frame in which the target was
  // already hovered.
  void click(ImVec2 at, int button = 0) {
    move(at);
    gui_.pointer_button(button, true);
    frame();
    gui_.pointer_button(button, false);
    frame();
  }
  // Finds a widget by the name it was marked with while being drawn, so it must have been on
  // screen in an earlier frame. The ASSERT leaves only this helper: after a missing mark the
  // calling test has failed but still carries on.
  void click_mark(std::string_view name) {
    auto it = gui_.marks().find(zem_gui::mark_id(name));
    ASSERT_NE(it, gui_.marks().end()) << name;
    click(it->second.GetCenter());
  }
  void press_key(zem_gui::Key key) {
    gui_.key(key, true);
    frame();
    gui_.key(key, false);
    frame();
  }
  bool exists(std::string_view path) const { return std::filesystem::exists(project_ / std::filesystem::path(path)); }
  // Reads back what was last saved. A file that doesn't parse fails the test and gives an empty
  // graph, so `*g` is only touched on success.
  Graph file_graph() const {
    auto g = zem_diagram::read_diagram_json(read(kCanvasPath));
    EXPECT_TRUE(g) << g.error().to_string();
    return g ? *g : Graph{};
  }

  zem_gui::Context gui_;
  DiagramView view_;
  // Default-constructed and not filled by these tests, so the expected nodes and pins don't rest
  // on any dataset.
  zem_gamedata::GameData data_;
  bool details_ = false;
  bool panel_ = false;  // the whole panel instead of canvas and picker
};

// Pins without a value type can't match and are passed over. The pins are resolved against `g`,
// since what a node accepts can depend on the graph it goes into.
bool has_input_of(const NodeKind& kind, ValueKind type, const zem_gamedata::GameData& data, const Graph& g) {
  const auto pins = zem_diagram::resolved_node_pins(kind, data, g);
  return std::any_of(pins.inputs.begin(), pins.inputs.end(),
                     [&](const zem_diagram::Pin& p) { return p.value_type && p.value_type->kind == type; });
}

// Follows a dropped wire to the end. The drop opens the picker with the wire's type and direction
// and leaves the graph alone; Enter takes the first entry, puts it at `place_at` and joins the
// wire to it.
TEST_F(DiagramCanvas, AWireDroppedInEmptySpaceOffersMatchingNodesAndEnterAddsOneWiredStep) {
  Graph g;
  g.version = 0;
  g.nodes.push_back(make_node(1, k::Convert{zem_diagram::Conversion::FloatToInt}, {0, 0}));
  // `next_id` holds the last id given out, so the added node gets 2.
  g.next_id = 1;
  open_graph(g);

  const glm::vec2 out = pin(1, "result", PinSide::Output);
  drag(screen(out), screen(out + glm::vec2(200, 120)));
  ASSERT_TRUE(view_.picker);
  ASSERT_TRUE(view_.picker->wire);
  EXPECT_EQ(view_.picker->wire->pin_type, (zem_gamedata::ValueType{ValueKind::Int, {}}));
  EXPECT_TRUE(view_.picker->wire->from_output);
  EXPECT_FALSE(view_.wire_drag);
  EXPECT_EQ(view_.graph, g);  // nothing changes until a node is chosen

  // Asked for while the picker is still open, because Enter closes it. The front of this list is
  // what Enter is expected to add.
  const std::vector<NodeKind> listed = picker_entries(state_, *view_.picker, data_, view_.graph, std::nullopt);
  ASSERT_FALSE(listed.empty());
  for (const NodeKind& kind : listed)
    EXPECT_TRUE(has_input_of(kind, ValueKind::Int, data_, view_.graph)) << zem_diagram::node_title(kind, data_);
  const NodeKind int_to_float = k::Convert{zem_diagram::Conversion::IntToFloat};
  EXPECT_NE(std::find(listed.begin(), listed.end(), int_to_float), listed.end());
  // Copied for the same reason: the picker that holds it is gone after Enter.
  const glm::vec2 place = view_.picker->place_at;

  press_key(zem_gui::Key::Enter);
  EXPECT_FALSE(view_.picker);
  ASSERT_EQ(view_.graph.nodes.size(), 2u);
  const Node& added = view_.graph.nodes[1];
  EXPECT_EQ(added.id, 2u);
  EXPECT_EQ(added.kind, listed.front());
  EXPECT_EQ(added.pos, place);
  // The wire should go to the first Int input in pin order. It is worked out here and not named,
  // so the test still holds if another node comes to head the list.
  const auto pins = zem_diagram::resolved_node_pins(added.kind, data_, view_.graph);
  auto first_int = std::find_if(pins.inputs.begin(), pins.inputs.end(), [](const zem_diagram::Pin& p) {
    return p.value_type && p.value_type->kind == ValueKind::Int;
  });
  ASSERT_NE(first_int, pins.inputs.end());
  ASSERT_EQ(view_.graph.links.size(), 1u);
  EXPECT_EQ(view_.graph.links[0], (Link{{1, "result"}, {2, first_int->id}}));
  EXPECT_EQ(view_.selection, std::set<std::uint32_t>{2});
  EXPECT_EQ(file_graph(), view_.graph);

  // One undo takes away both the node and its wire, and writes the file again.
  undo_diagram(view_, state_);
  EXPECT_EQ(view_.graph, g);
  EXPECT_EQ(file_graph(), g);
}

// Search ignores case and matches headings as well as titles: "variables" is in neither title, yet
// it lists the getter and setter of `speed`. A search that matches nothing gives an empty list.
TEST_F(DiagramCanvas, PickerListsFollowTheSearch) {
  Graph g;
  g.variables.push_back({"speed", zem_diagram::VariableScope::Object, zem_gamedata::Value(0.0)});
  struct Case {
    std::string search;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases{
      {"sEt pos", {"Set Position"}},
      {"variables", {"Get speed", "Set speed"}},
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    NodePicker picker;
    picker.search = c.search;
    std::vector<std::string> titles;
    for (const NodeKind& kind : picker_entries(state_, picker, data_, g, std::nullopt))
      titles.push_back(zem_diagram::node_title(kind, data_));
    EXPECT_EQ(titles, c.titles);
  }
  // Every entry with "set" in its title, in list order and under its heading.
  NodePicker picker;
  picker.search = "SET";
  const auto set = picker_entries(state_, picker, data_, g, std::nullopt);
  ASSERT_GE(set.size(), 3u);
  EXPECT_EQ(zem_diagram::node_title(set[0], data_), "Set Position");
  EXPECT_EQ(picker_category(set[0]), "OBJECTS");
  // An entry may be listed for its title or for its heading alone. Titles are written with "Set"
  // and headings in capitals, such as OBJECTS, so the two are searched for differently.
  for (const NodeKind& kind : set) {
    const std::string title = zem_diagram::node_title(kind, data_);
    const bool in_title = title.find("Set") != std::string::npos;
    EXPECT_TRUE(in_title || std::string(picker_category(kind)).find("SET") != std::string::npos) << title;
  }
}

// Enter on an empty list must leave the picker open and the graph untouched, while a click
// elsewhere closes the picker and adds nothing either.
TEST_F(DiagramCanvas, EnterWithNothingListedAndClicksOutsideBehaveAsThePickerSays) {
  open_graph(Graph{});
  const ImVec2 at(400, 300);
  click(at, 1);  // the picker gesture on empty canvas
  ASSERT_TRUE(view_.picker);
  EXPECT_FALSE(view_.picker->focus_search);  // the search box had its focus once
  // The picker keeps the diagram point under the click, not the window point, so the place stays
  // meaningful whatever the current pan and zoom.
  EXPECT_EQ(view_.picker->place_at, diagram(at));
  frame();
  gui_.text_input("no such node");
  frame();
  ASSERT_TRUE(view_.picker);
  EXPECT_EQ(view_.picker->search, "no such node");
  press_key(zem_gui::Key::Enter);
  ASSERT_TRUE(view_.picker);
  EXPECT_TRUE(view_.graph.nodes.empty());
  click(ImVec2(1100, 650));
  EXPECT_FALSE(view_.picker);
  EXPECT_TRUE(view_.graph.nodes.empty());
}

// Zooming has to change the offset along with the scale, or the point under the pointer would
// slide away. The wheel step here ends at `kMaxZoom`, so the offset must follow the scale after
// limiting, not the one asked for.
TEST_F(DiagramCanvas, WheelZoomKeepsThePointedDiagramPoint) {
  Graph g;
  g.nodes.push_back(make_node(1, k::OnStart{}, {0, 0}));
  open_graph(g);
  ASSERT_NEAR(view_.screen_transform->scale, 1.0f, 1e-5f);
  const ImVec2 p(300, 250);
  move(p);
  const glm::vec2 before = diagram(p);
  gui_.wheel(0.0f, 2.0f);  // 100 points
  frame();
  EXPECT_NEAR(view_.screen_transform->scale, kMaxZoom, 1e-4f);
  const glm::vec2 after = diagram(p);
  EXPECT_NEAR(after.x, before.x, 1e-2f);
  EXPECT_NEAR(after.y, before.y, 1e-2f);

  // Over the picker's window the wheel does not zoom.
  click(p, 1);
  ASSERT_TRUE(view_.picker);
  move(ImVec2(p.x + 30, p.y + 30));
  const float scale = view_.screen_transform->scale;
  gui_.wheel(0.0f, -3.0f);
  frame();
  EXPECT_EQ(view_.screen_transform->scale, scale);
}

TEST_F(DiagramCanvas, DefaultRegionsFitTheDocument) {
  const DiagramLayout none;
  const glm::vec2 panel(800, 400);
  // With no nodes the region has the panel's own size, shifted by a margin of 30: from -30, -30 to
  // 800 - 30, 400 - 30.
  const DiagramRect empty = default_diagram_region(Graph{}, none, panel);
  EXPECT_EQ(empty.min, glm::vec2(-30, -30));
  EXPECT_EQ(empty.max, glm::vec2(770, 370));

  Graph wide;
  wide.nodes.push_back(make_node(1, k::OnStart{}, {0, 0}));
  wide.nodes.push_back(make_node(2, k::OnStart{}, {3000, 0}));
  // A node whose stored place is not finite stays out of the region.
  wide.nodes.push_back(make_node(3, k::OnStart{}, {std::nanf(""), 0}));
  const DiagramLayout layout = build_diagram_layout(wide, {});
  // The margin of 30 goes around the node boxes: node 2 starts at 3000 and is 230 wide, so the
  // right edge is 3230 + 30. A NaN let into the minimum and maximum could leave the region without
  // usable bounds.
  const DiagramRect fitted = default_diagram_region(wide, layout, panel);
  EXPECT_EQ(fitted.min, glm::vec2(-30, -30));
  EXPECT_EQ(fitted.max, glm::vec2(3230 + 30, node_height(1) + 30));
  // The region is 3290 wide and the panel 800, so fitting it takes a scale of about 0.24, which
  // may not fall below `kMinZoom`.
  const float zoom = region_transform(fitted, ImRect(0, 0, panel.x, panel.y)).scale;
  EXPECT_LT(zoom, 1.0f);
  EXPECT_GE(zoom, kMinZoom);
}

// Grabbing one selected node moves the whole selection, and each node is rounded to the grid of 8
// from its own place. The offset 37.3, 21.6 takes node 1 to 40, 24 and node 3 from 0, 150 to 40,
// 168, as 171.6 is nearer to 168 than to 176. Spacing can shift a little: nodes 1 and 2 start 300
// apart and end 296 apart.
TEST_F(DiagramCanvas, DraggingSelectedNodesMovesThemAllAndSnapsInOneStep) {
  Graph g;
  g.nodes.push_back(make_node(1, k::OnStart{}, {0, 0}));
  g.nodes.push_back(make_node(2, k::Branch{}, {300, 0}));
  g.nodes.push_back(make_node(3, k::Delay{}, {0, 150}));
  g.next_id = 3;
  open_graph(g);
  view_.selection = {1, 2, 3};
  // 12 below node 1's top edge, on the header, where a drag moves the node and doesn't start a
  // wire.
  const ImVec2 header = screen({60, 12});
  drag(header, ImVec2(header.x + 37.3f, header.y + 21.6f));
  for (const Node& n : view_.graph.nodes) {
    EXPECT_EQ(std::fmod(n.pos.x, 8.0f), 0.0f) << n.id;
    EXPECT_EQ(std::fmod(n.pos.y, 8.0f), 0.0f) << n.id;
  }
  EXPECT_EQ(view_.graph.nodes[0].pos, glm::vec2(40, 24));
  EXPECT_EQ(view_.graph.nodes[1].pos, glm::vec2(336, 24));  // 337.3 to the nearest multiple of 8
  EXPECT_EQ(view_.graph.nodes[2].pos, glm::vec2(40, 168));
  EXPECT_EQ(view_.selection, (std::set<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(view_.node_drag_active);
  EXPECT_EQ(file_graph(), view_.graph);
  // However many frames the drag took, it leaves a single step.
  EXPECT_EQ(view_.undo.size(), 1u);
  undo_diagram(view_, state_);
  EXPECT_EQ(view_.graph, g);

  // An unselected node dragged alone: it becomes the selection.
  view_.selection = {1, 2};
  const ImVec2 third = screen({60, 162});
  drag(third, ImVec2(third.x + 16, third.y));
  EXPECT_EQ(view_.selection, std::set<std::uint32_t>{3});
  // y becomes 152 although the pointer moved only sideways: the stored 150 is off the grid and
  // gets rounded along with x.
  EXPECT_EQ(view_.graph.nodes[2].pos, glm::vec2(16, 152));
  EXPECT_EQ(view_.graph.nodes[0].pos, glm::vec2(0, 0));
}

// Runs through the outcomes of clicks and drags in sequence. The later checks rely on the wire and
// the selection that earlier ones left behind, so their order matters.
TEST_F(DiagramCanvas, ClicksSelectNodesAndWiresAndPinsConnectAndDisconnect) {
  Graph g;
  g.nodes.push_back(make_node(1, k::OnStart{}, {0, 0}));
  g.nodes.push_back(make_node(2, k::SetVisible{}, {400, 0}));
  g.nodes.push_back(make_node(3, k::Convert{zem_diagram::Conversion::IntToFloat}, {0, 200}));
  g.next_id = 3;
  open_graph(g);

  // A flow wire dropped on a flow input connects.
  drag(screen(pin(1, "then", PinSide::Output)), screen(pin(2, "exec", PinSide::Input) + glm::vec2(5, 3)));
  // The drop was 5, 3 away from the pin, so a near miss has to count as a hit.
  ASSERT_EQ(view_.graph.links.size(), 1u);
  EXPECT_EQ(view_.graph.links[0], (Link{{1, "then"}, {2, "exec"}}));
  EXPECT_EQ(file_graph().links, view_.graph.links);

  // A Float output dropped on a Bool input opens the picker instead.
  drag(screen(pin(3, "result", PinSide::Output)), screen(pin(2, "visible", PinSide::Input)));
  EXPECT_EQ(view_.graph.links.size(), 1u);
  ASSERT_TRUE(view_.picker);
  // Closes the picker, which could otherwise cover the canvas and catch the next drag.
  press_key(zem_gui::Key::Escape);
  EXPECT_FALSE(view_.picker);

  // Releasing close to the start pin does nothing.
  const std::size_t steps = view_.undo.size();
  drag(screen(pin(3, "result", PinSide::Output)), screen(pin(3, "result", PinSide::Output) + glm::vec2(10, 0)));
  EXPECT_FALSE(view_.picker);
  EXPECT_EQ(view_.undo.size(), steps);

  // Clicking the wire selects it and clears the node selection.
  view_.selection = {3};
  // The curve bends by the same amount at both ends, so the midpoint between the two pins lies on
  // it however far apart they are.
  const glm::vec2 a = pin(1, "then", PinSide::Output), b = pin(2, "exec", PinSide::Input);
  click(screen((a + b) * 0.5f));
  EXPECT_EQ(view_.selected_link, (Link{{1, "then"}, {2, "exec"}}));
  EXPECT_TRUE(view_.selection.empty());
  // A node click clears it; shift toggles.
  click(screen({60, 10}));
  EXPECT_FALSE(view_.selected_link);
  EXPECT_EQ(view_.selection, std::set<std::uint32_t>{1});
  // The second flag is shift. The first click adds node 2, which starts at 400 and so is hit at
  // 460; the second takes node 1 out again, leaving only 2.
  gui_.modifiers(false, true, false, false);
  click(screen({460, 10}));
  click(screen({60, 10}));
  // Shift has to be up again, or the click on empty canvas would still be a shift-click.
  gui_.modifiers(false, false, false, false);
  EXPECT_EQ(view_.selection, std::set<std::uint32_t>{2});
  // Empty canvas clears both.
  click(screen({250, 150}));
  // The point 250, 150 is free: node 1 ends at x 230, node 2 starts at 400 and node 3 starts at y
  // 200.
  EXPECT_TRUE(view_.selection.empty());
  EXPECT_FALSE(view_.picker);

  // Right-click on the connected pin removes its wires in one step; on an
  // unconnected pin nothing is recorded.
  const std::size_t before = view_.undo.size();
  click(screen(pin(2, "exec", PinSide::Input)), 1);
  EXPECT_TRUE(view_.graph.links.empty());
  EXPECT_EQ(view_.undo.size(), before + 1);
  click(screen(pin(2, "exec", PinSide::Input)), 1);
  EXPECT_EQ(view_.undo.size(), before + 1);
}

// The mark's name is made of the node id and the input id. `inputs` has no entry while the default
// is on show; the click stores the opposite value, false.
TEST_F(DiagramCanvas, AnInlineEditorStoresTheInputAsOneStep) {
  Graph g;
  g.nodes.push_back(make_node(1, k::SetVisible{}, {0, 0}));
  g.next_id = 1;
  open_graph(g);
  click_mark("diagram_literal_1_visible");  // the catalog default, true, is shown
  ASSERT_EQ(view_.graph.nodes[0].inputs.count("visible"), 1u);
  EXPECT_EQ(view_.graph.nodes[0].inputs.at("visible"), zem_gamedata::Value(false));
  EXPECT_EQ(file_graph(), view_.graph);
  EXPECT_EQ(view_.undo.size(), 1u);
  EXPECT_TRUE(view_.selection.empty());  // the editor took the click, not the node
}

// The field needs focus before it can take text, hence the click on it first. A new variable
// starts out as an Object-scoped Float of 0.
TEST_F(DiagramCanvas, AddingAVariableTrimsItsName) {
  details_ = true;
  open_graph(Graph{});
  click_mark("diagram_new_variable");
  gui_.text_input(" speed ");
  frame();
  click_mark("diagram_add_variable");
  ASSERT_EQ(view_.graph.variables.size(), 1u);
  const zem_diagram::Variable& v = view_.graph.variables[0];
  EXPECT_EQ(v.name, "speed");
  EXPECT_EQ(v.scope, zem_diagram::VariableScope::Object);
  EXPECT_EQ(v.default_value, zem_gamedata::Value(0.0));
  // Empty again after adding, so the second name isn't appended to the first.
  EXPECT_TRUE(view_.new_variable_name.empty());
  EXPECT_EQ(file_graph().variables, view_.graph.variables);
  // The same name again: "+ Add" stays disabled.
  click_mark("diagram_new_variable");
  gui_.text_input("speed");
  frame();
  // The button's mark is still found, so the button is drawn but doesn't accept the duplicate
  // name.
  click_mark("diagram_add_variable");
  EXPECT_EQ(view_.graph.variables.size(), 1u);
}

// The panel shows the file of the selected object's Diagram, unless a pinned file overrides it for
// as long as the selection stays the same.
TEST_F(DiagramCanvas, ThePanelFollowsTheSelectionAndThePinnedFile) {
  panel_ = true;
  zem_ecs::World& world = state_.app->world;
  const zem_ecs::Entity door = world.spawn_entity();
  world.insert(door, zem_scene::Transform{});
  world.insert(door, zem_scene::Name{"Door"});
  put("diagrams/shared.zdiagram", zem_diagram::write_diagram_json(Graph{}));

  state_.selection.reset();
  frame();
  EXPECT_FALSE(view_.path);

  // An object without a Diagram: its button adds one, but not while playing.
  state_.selection = door;
  // Draws the empty state, so that the button's mark exists before click_mark() looks for it.
  frame();
  frame();
  state_.playing = true;
  click_mark("diagram_empty_button");
  EXPECT_FALSE(exists("diagrams/door.zdiagram"));
  state_.playing = false;
  click_mark("diagram_empty_button");
  // The file name comes from the object's name, with Door turned into lower case.
  ASSERT_TRUE(exists("diagrams/door.zdiagram"));
  EXPECT_EQ(view_.path, std::string("diagrams/door.zdiagram"));
  ASSERT_TRUE(world.has<zem_gamesys::bridge::Diagram>(door));
  frame();
  EXPECT_EQ(view_.path, std::string("diagrams/door.zdiagram"));  // object mode

  // A pinned file stays while the selection does; "Use on Door" attaches it.
  view_.pinned_path = "diagrams/shared.zdiagram";
  // A pin holds only together with the selection it was made under, so both fields are set.
  view_.pinned_selection = door;
  frame();
  frame();
  EXPECT_EQ(view_.path, std::string("diagrams/shared.zdiagram"));
  click_mark("diagram_use_on");
  EXPECT_EQ(world.get_cloned<zem_gamesys::bridge::Diagram>(door)->graph, "diagrams/shared.zdiagram");
  // Attaching the file leaves the pin in place, so the path alone doesn't tell which of the two it
  // came from.
  EXPECT_EQ(view_.pinned_path, std::string("diagrams/shared.zdiagram"));
  frame();
  EXPECT_EQ(gui_.marks().count(zem_gui::mark_id("diagram_use_on")), 0u);  // Door is a user now

  // Another selection ends the pin for good.
  state_.selection.reset();
  frame();
  EXPECT_FALSE(view_.pinned_path);
  state_.selection = door;
  frame();
  EXPECT_FALSE(view_.pinned_path);
  EXPECT_EQ(view_.path, std::string("diagrams/shared.zdiagram"));  // Door's Diagram now
}

// The toolbar belongs to the whole panel, so the document is reached through a selected object's
// Diagram and not opened directly.
TEST_F(DiagramCanvas, TheToolbarFramesTheDocumentAndOpensThePickerInTheMiddle) {
  panel_ = true;
  zem_ecs::World& world = state_.app->world;
  const zem_ecs::Entity lift = world.spawn_entity();
  world.insert(lift, zem_scene::Transform{});
  world.insert(lift, zem_scene::Name{"Lift"});
  world.insert(lift, zem_gamesys::bridge::Diagram{std::string(kCanvasPath)});
  state_.selection = lift;
  Graph g;
  g.nodes.push_back(make_node(1, k::OnStart{}, {0, 0}));
  g.nodes.push_back(make_node(2, k::Delay{}, {600, 200}));
  put(kCanvasPath, zem_diagram::write_diagram_json(g));
  frame();
  frame();
  ASSERT_EQ(view_.path, std::string(kCanvasPath));

  // Far away, then "Frame all": every node is in view again.
  view_.scene_rect = DiagramRect{{5000, 5000}, {5400, 5200}};
  // `scene_rect` is the shown region in diagram units. The nodes start at 0, 0 and 600, 200, far
  // outside a region that begins at 5000, 5000.
  frame();
  click_mark("diagram_frame_all");
  ASSERT_TRUE(view_.scene_rect);
  const DiagramLayout layout = build_diagram_layout(view_.graph, data_);
  for (const Node& n : view_.graph.nodes) {
    const DiagramRect box = node_box(n, layout);
    EXPECT_GE(box.min.x, view_.scene_rect->min.x) << n.id;
    EXPECT_GE(box.min.y, view_.scene_rect->min.y) << n.id;
    EXPECT_LE(box.max.x, view_.scene_rect->max.x) << n.id;
    EXPECT_LE(box.max.y, view_.scene_rect->max.y) << n.id;
  }

  // Copied before the click, because the new node's place is the middle of the region shown at
  // that time. A region from 0, 0 to 400, 200 would give 200, 100.
  const DiagramRect shown = *view_.scene_rect;
  click_mark("diagram_add_node");
  ASSERT_TRUE(view_.picker);
  EXPECT_FALSE(view_.picker->wire);
  EXPECT_EQ(view_.picker->place_at, (shown.min + shown.max) * 0.5f);
}

TEST_F(DiagramCanvas, RemovingAVariableKeepsTheOthersInOrderAsOneStep) {
  details_ = true;
  Graph g;
  for (const char* name : {"a", "b", "c"})
    g.variables.push_back({name, zem_diagram::VariableScope::Object, zem_gamedata::Value(0.0)});
  open_graph(g);
  // The number in the mark is the position in the list, counted from 0, so 1 stands for "b".
  click_mark("diagram_remove_variable_1");
  ASSERT_EQ(view_.graph.variables.size(), 2u);
  EXPECT_EQ(view_.graph.variables[0].name, "a");
  EXPECT_EQ(view_.graph.variables[1].name, "c");
  EXPECT_EQ(file_graph().variables, view_.graph.variables);
  undo_diagram(view_, state_);
  EXPECT_EQ(view_.graph.variables, g.variables);
}

// The options are Self, then the named objects by their path, then the current choice if no object
// matches it. Keeping that last entry lets a stored target stay visible after its object has gone.
TEST_F(DiagramCanvas, TargetChoicesListNamedObjectsAndKeepAMissingOne) {
  zem_ecs::World& world = state_.app->world;
  // Whatever the world already holds is removed first, or its named objects could turn up among
  // the expected labels.
  for (zem_ecs::Entity e : world.alive_entities()) world.despawn_entity(e);
  const zem_ecs::Entity level = add_object(state_, ObjectKind::Entity);
  world.insert(level, zem_scene::Name{"Level"});
  // `level` is passed as the parent, which puts its name before the slash in "Level/Door".
  const zem_ecs::Entity door = add_object(state_, ObjectKind::Entity, level);
  world.insert(door, zem_scene::Name{"Door"});
  auto labels = [&](const zem_diagram::NodeTarget& current) {
    std::vector<std::string> out;
    for (const auto& option : target_options(world, current)) out.push_back(option.label);
    return out;
  };
  EXPECT_EQ(labels(zem_diagram::SelfObject{}), (std::vector<std::string>{"Self", "Level", "Level/Door"}));
  EXPECT_EQ(labels(zem_diagram::Picked{"Level/Door"}), (std::vector<std::string>{"Self", "Level", "Level/Door"}));
  EXPECT_EQ(labels(zem_diagram::Picked{"Level/Gate"}),
            (std::vector<std::string>{"Self", "Level", "Level/Door", "Level/Gate (missing)"}));
}

// The node starts with a row that fits none of the cases, so each has to replace or clear it.
// "enemies" gives orc, the first row in stored order. A dataset without rows and one that doesn't
// exist both give no row, and the chosen name is stored even so.
TEST(DiagramSettings, ChoosingADatasetStartsAtItsFirstRow) {
  zem_gamedata::GameData data;
  data.datasets.push_back({"enemies", "Enemies", {}, {{"orc", "Orc", {}}, {"elf", "Elf", {}}}});
  data.datasets.push_back({"empty", "Empty", {}, {}});
  struct Case {
    std::string dataset;
    std::optional<std::string> row;
  };
  for (const Case& c : {Case{"enemies", "orc"}, Case{"empty", std::nullopt}, Case{"gone", std::nullopt}}) {
    k::DatasetRow node{"empty", "stale"};
    choose_dataset(node, c.dataset, data);
    EXPECT_EQ(node.dataset, c.dataset);
    EXPECT_EQ(node.row, c.row) << c.dataset;
  }
}

// Numbers start at plain zero, but a Color starts with its four components at 1, and a Row keeps
// the dataset named by its type with no row chosen.
TEST(DiagramSettings, ANewTypeStartsFromItsZeroValue) {
  using zem_gamedata::Value;
  using zem_gamedata::ValueType;
  EXPECT_EQ(zero_value(ValueType{ValueKind::Color, {}}), Value(glm::vec4(1.0f)));
  EXPECT_EQ(zero_value(ValueType{ValueKind::Float, {}}), Value(0.0));
  EXPECT_EQ(zero_value(ValueType{ValueKind::Int, {}}), Value(std::int64_t{0}));
  EXPECT_EQ(zero_value(ValueType{ValueKind::Entity, {}}), Value(zem_gamedata::EntityBits{}));
  EXPECT_EQ(zero_value(ValueType{ValueKind::Row, "enemies"}), Value(zem_gamedata::RowRef{"enemies", std::nullopt}));
}

// A flow input and the first flow output share the top row, value inputs follow one to a row, and
// the remaining outputs come last on rows of their own. MakeVector3 therefore has `vector` below
// `z`, not beside `x`.
TEST(DiagramRows, PinsAreLaidOutInRows) {
  struct Case {
    const char* name;
    NodeKind kind;
    std::vector<std::pair<std::string, std::string>> rows;  // input id, output id
  };
  const std::vector<Case> cases{
      {"event", k::OnStart{}, {{"", "then"}}},
      {"action", k::SetPosition{}, {{"exec", "then"}, {"target", ""}, {"position", ""}}},
      {"two flow outputs",
       k::MoveOverTime{},
       {{"exec", "then"}, {"target", ""}, {"destination", ""}, {"duration", ""}, {"", "completed"}}},
      {"values only", k::MakeVector3{}, {{"x", ""}, {"y", ""}, {"z", ""}, {"", "vector"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = node_rows(zem_diagram::node_pins(c.kind, {}));
    std::vector<std::pair<std::string, std::string>> ids;
    // A missing side becomes an empty id, which is how the table above writes it.
    for (const PinRow& r : rows) ids.emplace_back(r.input ? r.input->id : "", r.output ? r.output->id : "");
    EXPECT_EQ(ids, c.rows);
  }
  EXPECT_EQ(node_height(4), 130.0f);
}

// The inner curve points are set off sideways from the ends. Between 0, 0 and 200, 0 the curve is
// a straight line, so a point 6 below its middle is 6 away. With ends only 20 apart the offset is
// held at 40, giving 0 + 40 and 20 - 40.
TEST(DiagramWires, TheNearerWireIsHovered) {
  // Sampled curve distance: on the curve's ends it is zero, off it grows.
  EXPECT_NEAR(wire_distance({0, 0}, {200, 0}, {100, 0}), 0.0f, 1e-3f);
  EXPECT_NEAR(wire_distance({0, 0}, {200, 0}, {100, 6}), 6.0f, 1e-3f);
  const auto c = wire_curve({0, 0}, {20, 50});
  EXPECT_EQ(c[1], glm::vec2(40, 0));  // the bend is at least 40
  EXPECT_EQ(c[2], glm::vec2(-20, 50));
}

// Lit means running and recent enough, measured from `now`. At 0.35 node 1 is 0.30 old and still
// lit, node 3 has age 0, and the wire is 0.25 old. Ids and wires without a recorded time stay
// dark.
TEST(DiagramHighlight, NodesAndWiresStayLitForALittleUnderASecond) {
  HighlightData h;
  h.now = 0.35;
  h.node_times = {{1, 0.05}, {2, 0.0}, {3, 0.35}};
  const Link wire{{1, "then"}, {3, "exec"}};
  h.link_times.emplace(wire, 0.1);
  // Not playing: nothing is lit, whatever the times say.
  EXPECT_FALSE(h.node_lit(1));
  EXPECT_FALSE(h.link_lit(wire));
  h.state = HighlightData::State::Running;
  EXPECT_TRUE(h.node_lit(1));
  EXPECT_FALSE(h.node_lit(2));  // exactly 0.35 s ago
  EXPECT_TRUE(h.node_lit(3));
  EXPECT_FALSE(h.node_lit(4));  // never ran
  EXPECT_TRUE(h.link_lit(wire));
  EXPECT_FALSE(h.link_lit(Link{{1, "then"}, {2, "exec"}}));
}

// Errors are spelled out, with singular or plural chosen by the count, while warnings show just
// the number beside their sign.
TEST(DiagramHeader, IssueCountsReadAsWords) {
  EXPECT_EQ(diagram_error_label(1), "● 1 error");
  EXPECT_EQ(diagram_error_label(3), "● 3 errors");
  EXPECT_EQ(diagram_warning_label(2), "⚠ 2");
}

}  // namespace
}  // namespace zem_editor
