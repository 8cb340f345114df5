// The Diagram canvas: its viewport (region, zoom, pan), the drawing of
// grid, wires, nodes and pins with their hit tests, and the frame's edits.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <glm/geometric.hpp>

#include "zem_core/time.hpp"
#include "zem_editor_diagram/diagram.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

using zem_diagram::Graph;
using zem_diagram::Link;
using zem_diagram::Node;
using zem_diagram::Pin;
using zem_diagram::PinRef;
using zem_gamedata::Value;
using zem_gamedata::ValueKind;
using zem_gamedata::ValueType;

// ---- Geometry ----

std::vector<PinRow> node_rows(const zem_diagram::NodePins& pins) {
  // Row 0 pairs the first flow input with the first flow output; below it come the value inputs
  // and then the remaining outputs, each alone in a row. Inputs [flow, a, b] with outputs [flow,
  // c] give four rows: flow/flow, a, b, c. The row index also fixes a pin's height on the node, so
  // drawing and hit tests both follow this order.
  std::vector<PinRow> rows;
  // Copied because the flow output that goes into row 0 is erased from the list below; otherwise
  // the last loop would give it a second row.
  std::vector<Pin> outputs = pins.outputs;
  auto flow_in = std::find_if(pins.inputs.begin(), pins.inputs.end(), [](const Pin& p) { return p.is_exec(); });
  auto flow_out = std::find_if(outputs.begin(), outputs.end(), [](const Pin& p) { return p.is_exec(); });
  if (flow_in != pins.inputs.end() || flow_out != outputs.end()) {
    PinRow first;
    if (flow_in != pins.inputs.end()) first.input = *flow_in;
    if (flow_out != outputs.end()) {
      first.output = *flow_out;
      outputs.erase(flow_out);
    }
    rows.push_back(std::move(first));
  }
  for (const Pin& in : pins.inputs)
    if (!in.is_exec()) rows.push_back({in, std::nullopt});
  // Flow outputs after the first are still in this list, so a node with several ways out gets a
  // row for each.
  for (Pin& out : outputs) rows.push_back({std::nullopt, std::move(out)});
  return rows;
}

// Pins are resolved against the game data and the graph, so a layout fits just the graph it was
// built from. Readers use at(), which throws for an id that has no entry. If two nodes share an
// id, emplace keeps the rows of the first.
DiagramLayout build_diagram_layout(const Graph& graph, const zem_gamedata::GameData& data) {
  DiagramLayout layout;
  layout.reserve(graph.nodes.size());
  for (const Node& node : graph.nodes)
    layout.emplace(node.id, node_rows(zem_diagram::resolved_node_pins(node.kind, data, graph)));
  return layout;
}

float node_height(std::size_t rows) {
  return kNodeHeaderHeight + kNodeRowHeight * static_cast<float>(rows) + kNodeBottomSpace;
}

// A node without a layout entry gets the box of a node with zero rows: header and bottom space.
DiagramRect node_box(const Node& node, const DiagramLayout& layout) {
  auto it = layout.find(node.id);
  const std::size_t rows = it == layout.end() ? 0 : it->second.size();
  return {node.pos, node.pos + glm::vec2(kNodeWidth, node_height(rows))};
}

namespace {

// Pins sit exactly on the left or right edge of the box, so half of each shape sticks out of it.
// The 14 is the middle of the 3 to 25 band that inline_editors uses for its fields, which keeps
// pin and field level.
glm::vec2 pin_centre(const Node& node, std::size_t row, PinSide side) {
  return {node.pos.x + (side == PinSide::Output ? kNodeWidth : 0.0f),
          node.pos.y + kNodeHeaderHeight + kNodeRowHeight * static_cast<float>(row) + 14.0f};
}

const std::optional<Pin>& row_pin(const PinRow& row, PinSide side) {
  return side == PinSide::Input ? row.input : row.output;
}

bool finite(glm::vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The pin of that id on one side of a node, with its centre.
std::optional<std::pair<glm::vec2, const Pin*>> node_pin(const Node& node, const DiagramLayout& layout,
                                                         std::string_view id, PinSide side) {
  // The returned pin points into this layout, so it must not be kept after the layout is gone.
  const std::vector<PinRow>& rows = layout.at(node.id);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::optional<Pin>& p = row_pin(rows[r], side);
    if (p && p->id == id) return std::pair{pin_centre(node, r, side), &*p};
  }
  return std::nullopt;
}

}  // namespace

std::optional<glm::vec2> pin_position(const DiagramLayout& layout, const PinRef& pin, PinSide side,
                                      const std::vector<Node>& nodes) {
  // A linear search, meant for single look-ups such as the ends of a dragged wire; drawing all
  // wires goes through FrameIndex and pin_end instead.
  auto node = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == pin.node; });
  if (node == nodes.end()) return std::nullopt;
  auto found = node_pin(*node, layout, pin.pin, side);
  if (!found) return std::nullopt;
  return found->first;
}

std::array<glm::vec2, 4> wire_curve(glm::vec2 from, glm::vec2 to) {
  // The two inner points are pushed sideways by half the horizontal distance, but by at least 40,
  // so that short and backward wires still leave an output to the right and enter an input from
  // the left. From x 0 to 200 they lie at 100 and 100; from 0 to 20 they lie at 40 and -20.
  const float dx = std::max(std::abs(to.x - from.x) * 0.5f, 40.0f);
  return {from, {from.x + dx, from.y}, {to.x - dx, to.y}, to};
}

namespace {

// Cubic Bezier point in Bernstein form: t 0 gives the first point and t 1 the last, so the sampled
// polyline in wire_distance starts and ends on the pins.
glm::vec2 bezier(const std::array<glm::vec2, 4>& c, float t) {
  const float u = 1.0f - t;
  return u * u * u * c[0] + 3.0f * u * u * t * c[1] + 3.0f * u * t * t * c[2] + t * t * t * c[3];
}

float segment_distance(glm::vec2 a, glm::vec2 b, glm::vec2 p) {
  const glm::vec2 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  // The projection is clamped to the segment, so a point beyond an end is measured to that end.
  // Two equal points would divide by zero; t stays 0 and the result is the distance to that point.
  const float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
  return glm::length(p - (a + t * ab));
}

}  // namespace

float wire_distance(glm::vec2 from, glm::vec2 to, glm::vec2 point) {
  const auto curve = wire_curve(from, to);
  // The curve lies inside the box of its four points: a pointer far outside
  // it needs no sampling.
  const glm::vec2 lo = glm::min(glm::min(curve[0], curve[1]), glm::min(curve[2], curve[3]));
  const glm::vec2 hi = glm::max(glm::max(curve[0], curve[1]), glm::max(curve[2], curve[3]));
  // Zero on an axis where the point is within the box, else the distance to the nearer side. For a
  // box from 0 to 100 and a point at 130 this is max(-130, 30, 0) = 30.
  const glm::vec2 outside = glm::max(glm::max(lo - point, point - hi), glm::vec2(0.0f));
  // This is the distance to the box, a lower bound of the distance to the curve. It is already
  // above kWireHitDistance, so a caller comparing with that limit decides the same as with the
  // exact value; don't use it as a true distance.
  if (outside.x > kWireHitDistance || outside.y > kWireHitDistance) return glm::length(outside);
  float best = std::numeric_limits<float>::infinity();
  glm::vec2 previous = from;
  // The curve is measured as 32 straight pieces, so the result is a close approximation that is
  // finer on short wires than on long ones.
  for (int i = 1; i <= 32; ++i) {
    const glm::vec2 next = bezier(curve, static_cast<float>(i) / 32.0f);
    best = std::min(best, segment_distance(previous, next, point));
    previous = next;
  }
  return best;
}

// ---- Colours ----

Rgba value_type_color(const ValueType& type) {
  switch (type.kind) {
    case ValueKind::Bool:
      return theme_colour(ColourRole::DiagramPinBool);
    case ValueKind::Int:
      return theme_colour(ColourRole::DiagramPinInt);
    case ValueKind::Float:
      return theme_colour(ColourRole::DiagramPinFloat);
    case ValueKind::Text:
      return theme_colour(ColourRole::DiagramPinText);
    case ValueKind::Color:
      return theme_colour(ColourRole::DiagramPinColour);
    case ValueKind::Vector2:
    case ValueKind::Vector3:
      return theme_colour(ColourRole::DiagramPinVector);
    case ValueKind::Transform:
      return theme_colour(ColourRole::DiagramPinTransform);
    case ValueKind::Entity:
      return theme_colour(ColourRole::DiagramPinEntity);
    // Rows have no colour of their own and leave the switch for the shared one below, as would a
    // kind the switch doesn't list.
    case ValueKind::Row:
      break;
  }
  return theme_colour(ColourRole::DiagramPinOther);
}

Rgba node_header_color(const zem_diagram::NodeKind& kind) {
  using Id = zem_diagram::NodeKindId;
  const auto id = kind.id();
  // The groups are ranges of the NodeKindId order and the first bound that fits wins. A new kind
  // is therefore coloured by where it stands in the enum: placed between SetVisible and
  // GetVelocity it gets the physics header, placed after SetScriptField the action header. Moving
  // one of the named bounds recolours its neighbours.
  const auto role = [id] {
    if (id <= Id::OnCustomEvent) return ColourRole::DiagramHeaderEvent;
    if (id <= Id::SetVisible) return ColourRole::DiagramHeaderTransform;
    if (id <= Id::GetVelocity) return ColourRole::DiagramHeaderPhysics;
    if (id <= Id::Constant) return ColourRole::DiagramHeaderData;
    if (id <= Id::SetVariable) return ColourRole::DiagramHeaderVariable;
    if (id <= Id::BreakVector3) return ColourRole::DiagramHeaderLogic;
    if (id <= Id::SetScriptField) return ColourRole::DiagramHeaderScriptField;
    return ColourRole::DiagramHeaderAction;
  }();
  return theme_colour(role);
}

namespace {

struct CanvasColors {
  Rgba grid, body, border, purple, error, flow, flow_outline, pin_label, target_text, background;
};

CanvasColors canvas_colors(bool light) {
  // The theme is passed in, so every colour of one set comes from the same light or dark choice.
  auto c = [light](ColourRole role) { return theme_colour(role, light); };
  return {.grid = c(ColourRole::CaptionText),
          .body = c(ColourRole::FaintFill),
          .border = c(ColourRole::Border),
          .purple = c(ColourRole::Accent),
          .error = c(ColourRole::ErrorText),
          .flow = c(ColourRole::DiagramWireExec),
          .flow_outline = c(ColourRole::DiagramWireExecOutline),
          .pin_label = c(ColourRole::MutedText),
          .target_text = c(ColourRole::CaptionText),
          .background = c(ColourRole::CanvasFill)};
}

ImU32 col(Rgba c) { return to_gui(c); }

}  // namespace

// ---- Highlight ----

bool HighlightData::node_lit(std::uint32_t node) const {
  // Times are compared only while an instance is running; in the other states nothing is lit,
  // whatever the maps hold.
  if (state != State::Running) return false;
  auto it = node_times.find(node);
  // Lit from the recorded moment until just before kLitSeconds have passed, measured on the game's
  // elapsed time that highlight_snapshot stored in `now`.
  return it != node_times.end() && now - it->second < kLitSeconds;
}

bool HighlightData::link_lit(const Link& link) const {
  if (state != State::Running) return false;
  auto it = link_times.find(link);
  return it != link_times.end() && now - it->second < kLitSeconds;
}

HighlightData highlight_snapshot(const EditorState& state, std::optional<zem_ecs::Entity> object) {
  HighlightData h;
  // Outside play the default record is returned, with no times, values or error in it.
  if (!state.playing) return h;
  const zem_ecs::World& world = state.app->world;
  h.now = world.resource<zem_core::Time>()->elapsed;
  // The state while playing until a match is found: it stays so when no object is given or when
  // none of the running instances belongs to it.
  h.state = HighlightData::State::NoRuntime;
  auto runtime = world.resource<zem_diagram::exec::DiagramRuntime>();
  if (!object) return h;
  // The first instance of the object wins. Its error, lit nodes, lit wires and last pin values are
  // taken together, so one frame draws from a single moment of the run.
  for (const zem_diagram::exec::DiagramInstance& instance : runtime->instances) {
    if (instance.entity != *object) continue;
    h.state = HighlightData::State::Running;
    h.runtime_error = instance.last_error;
    h.node_times = instance.lit_nodes;
    h.link_times.insert(instance.lit_wires.begin(), instance.lit_wires.end());
    h.last_values.insert(instance.pin_values.begin(), instance.pin_values.end());
    break;
  }
  return h;
}

// ---- Viewport ----

DiagramRect default_diagram_region(const Graph& graph, const DiagramLayout& layout, glm::vec2 panel) {
  // Starting from the inverted infinite box lets the first node set both corners; with no usable
  // node it stays inverted, which the test below detects.
  glm::vec2 lo(std::numeric_limits<float>::infinity());
  glm::vec2 hi(-std::numeric_limits<float>::infinity());
  for (const Node& node : graph.nodes) {
    if (!finite(node.pos)) continue;  // such a node can't be shown; it must not make the view NaN
    const DiagramRect box = node_box(node, layout);
    lo = glm::min(lo, box.min);
    hi = glm::max(hi, box.max);
  }
  if (!(hi.x > lo.x && hi.y > lo.y) || !finite(lo) || !finite(hi)) {
    lo = {0.0f, 0.0f};
    hi = {230.0f, 80.0f};
  }
  lo -= glm::vec2(30.0f);
  hi += glm::vec2(30.0f);
  // Content that fits in both directions takes a region of exactly the panel's size, so it shows
  // at scale 1 from the top left instead of being blown up. In an 800 by 400 panel the empty
  // diagram's region runs from (-30, -30) to (770, 370). Larger content keeps its own box and
  // region_zoom shrinks it.
  if (hi.x - lo.x <= panel.x && hi.y - lo.y <= panel.y) hi = lo + panel;
  return {lo, hi};
}

namespace {

float region_zoom(const DiagramRect& region, glm::vec2 panel) {
  const glm::vec2 size = region.max - region.min;
  // The smaller ratio wins so that the whole region fits: 400 by 400 units in an 800 by 400 panel
  // give min(2, 1) = 1. The region's size must be positive, which usable() checks for a stored
  // one. At the zoom limits the region shown may be larger or smaller than the one asked for.
  return std::clamp(std::min(panel.x / size.x, panel.y / size.y), kMinZoom, kMaxZoom);
}

bool usable(const DiagramRect& r) {
  return finite(r.min) && finite(r.max) && r.max.x - r.min.x > 0.0f && r.max.y - r.min.y > 0.0f;
}

}  // namespace

DiagramRect zoom_diagram_region(const DiagramRect& region, glm::vec2 panel, glm::vec2 d, float s) {
  const float z0 = region_zoom(region, panel);
  // Exponential, so equal scrolls multiply the zoom by equal factors and scrolling back undoes
  // scrolling in: s = 50 gives exp(0.3), about 1.35, and s = -50 its inverse, as long as the
  // limits are not reached.
  const float z1 = std::clamp(z0 * std::exp(0.006f * s), kMinZoom, kMaxZoom);
  // Keeps the diagram point under the pointer in place; `d` is the pointer's offset from the panel
  // centre in screen points. Going from zoom 1 to 2 with d = (100, 0) moves the centre by 100 - 50
  // = 50 units; the point that was 100 units to its right is now 50 units away, again 100 points
  // on screen. At a limit z1 equals z0 and nothing moves.
  const glm::vec2 centre = (region.min + region.max) * 0.5f + d / z0 - d / z1;
  // Built from the panel's size, so the new region has its proportions and region_zoom gives z1
  // back from it.
  const glm::vec2 half = panel / z1 * 0.5f;
  return {centre - half, centre + half};
}

DiagramScreenTransform region_transform(const DiagramRect& region, const ImRect& panel) {
  const glm::vec2 size(panel.GetWidth(), panel.GetHeight());
  const float scale = region_zoom(region, size);
  const glm::vec2 panel_centre(panel.GetCenter().x, panel.GetCenter().y);
  // The offset puts the region's centre on the panel's centre. A region from (0, 0) to (400, 200)
  // in an 800 by 400 panel at the screen origin has scale 2 and offset (400, 200) - 2 × (200, 100)
  // = (0, 0).
  return {scale, panel_centre - scale * (region.min + region.max) * 0.5f};
}

// ---- Drawing ----

namespace {

ImVec2 iv(glm::vec2 v) { return {v.x, v.y}; }
glm::vec2 gv(ImVec2 v) { return {v.x, v.y}; }
ImVec2 plus(ImVec2 a, float dx, float dy) { return {a.x + dx, a.y + dy}; }

struct Mapper {
  DiagramScreenTransform t;
  ImVec2 operator()(glm::vec2 d) const { return iv(d * t.scale + t.offset); }
  // The inverse of the call operator; it divides by the scale, which region_zoom keeps at kMinZoom
  // or more.
  glm::vec2 back(ImVec2 s) const { return (gv(s) - t.offset) / t.scale; }
};

// What a press on the canvas landed on, kept in the context's store while
// its button is held.
struct CanvasPress {
  enum class On : std::uint8_t { Empty, Node, Pin };
  On on = On::Empty;
  int button = 0;
  // The node is kept by id, not by pointer, because the press outlives the frame and the
  // document's nodes may be changed or moved in memory meanwhile.
  std::uint32_t node = 0;
  WireDrag pin;
  glm::vec2 start{0.0f};
  // Once set it stays set until release, so bringing the pointer back to the start doesn't turn a
  // drag into a click.
  bool dragging = false;
};

// Holds pointers into the frame's graph and layout, so it must not be stored across frames;
// CanvasPress copies the ids out of it.
struct PinHit {
  const Node* node = nullptr;
  const Pin* pin = nullptr;
  PinSide side = PinSide::Input;
  glm::vec2 centre{0.0f};
};

// The pin under the pointer (no node when none); later nodes lie on top.
PinHit pin_at(const Graph& graph, const DiagramLayout& layout, glm::vec2 p) {
  // Walked backwards because nodes are drawn in list order, the last one on top. A node whose
  // place is NaN or infinite fails the comparisons and is never hit.
  for (auto node = graph.nodes.rbegin(); node != graph.nodes.rend(); ++node) {
    const std::vector<PinRow>& rows = layout.at(node->id);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (PinSide side : {PinSide::Input, PinSide::Output}) {
        const std::optional<Pin>& pin = row_pin(rows[r], side);
        if (!pin) continue;
        const glm::vec2 c = pin_centre(*node, r, side);
        if (std::abs(p.x - c.x) <= kPinHitHalf && std::abs(p.y - c.y) <= kPinHitHalf)
          return PinHit{&*node, &*pin, side, c};
      }
    }
  }
  return {};
}

const Node* node_at(const Graph& graph, const DiagramLayout& layout, glm::vec2 p) {
  // The same back-to-front order as pin_at. The caller asks for a node only when no pin was hit,
  // so a pin on the edge wins over the body behind it.
  for (auto node = graph.nodes.rbegin(); node != graph.nodes.rend(); ++node) {
    const DiagramRect box = node_box(*node, layout);
    if (p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y) return &*node;
  }
  return nullptr;
}

// Look-ups over the document built once per frame, so that drawing and hit
// tests stay linear in the number of nodes and wires.
struct FrameIndex {
  // Points into graph.nodes, so the index is valid only while that list is unchanged.
  // draw_diagram_nodes holds to this by returning edits as events rather than making them.
  std::unordered_map<std::uint32_t, const Node*> nodes;
  std::unordered_set<zem_diagram::exec::PinKey, zem_diagram::exec::PinKeyHash> outputs, inputs;  // connected pins
  std::unordered_set<std::uint32_t> failed;                                                      // nodes with errors

  FrameIndex(const Graph& graph, const std::vector<zem_diagram::DiagramIssue>& issues) {
    nodes.reserve(graph.nodes.size());
    // A repeated id keeps its first node, as the layout does, so both agree on which node the id
    // means.
    for (const Node& n : graph.nodes) nodes.emplace(n.id, &n);
    for (const Link& l : graph.links) {
      // Inputs and outputs are kept in separate sets, so a pin id used on both sides of a node
      // isn't taken for connected on the wrong one.
      outputs.insert({l.from.pin, l.from.node});
      inputs.insert({l.to.pin, l.to.node});
    }
    for (const auto& issue : issues)
      if (!issue.warning && issue.node) failed.insert(*issue.node);
  }
  bool connected(std::uint32_t node, const std::string& pin, PinSide side) const {
    const auto& set = side == PinSide::Output ? outputs : inputs;
    return set.contains(zem_diagram::exec::PinKey{pin, node});
  }
};

// A wire whose two ends exist: their places and its output pin.
struct Wire {
  const Link* link = nullptr;
  glm::vec2 from{0.0f}, to{0.0f};
  const Pin* out = nullptr;
};

std::optional<std::pair<glm::vec2, const Pin*>> pin_end(const FrameIndex& index, const DiagramLayout& layout,
                                                        const PinRef& ref, PinSide side) {
  auto node = index.nodes.find(ref.node);
  if (node == index.nodes.end()) return std::nullopt;
  // Finds the node by hash and then scans its rows; a wire whose node or pin no longer exists
  // yields nothing and is left out of the drawing.
  return node_pin(*node->second, layout, ref.pin, side);
}

std::vector<Wire> drawable_wires(const Graph& graph, const FrameIndex& index, const DiagramLayout& layout) {
  std::vector<Wire> wires;
  wires.reserve(graph.links.size());
  for (const Link& link : graph.links) {
    // The start is looked for among outputs and the end among inputs, so a link stored the other
    // way round finds no pins and isn't drawn.
    auto from = pin_end(index, layout, link.from, PinSide::Output);
    auto to = pin_end(index, layout, link.to, PinSide::Input);
    // A wire to a node whose stored place is not finite can't be drawn.
    if (from && to && finite(from->first) && finite(to->first))
      wires.push_back({&link, from->first, to->first, from->second});
  }
  return wires;
}

// The grid's dots as one mesh, reserved in batches that stay within the
// 16-bit index range.
void draw_grid(ImDrawList* list, const Mapper& map, const DiagramRect& visible, ImU32 color) {
  // The radius grows with the zoom, so the dots keep their size relative to the nodes.
  const float r = 1.2f * map.t.scale;
  // The first grid multiple at or after the visible edge, which ties the dots to the diagram and
  // not to the panel. With a step of 20, for example, a left edge at 33 would start the dots at
  // 40.
  const float x0 = std::ceil(visible.min.x / kGridStep) * kGridStep;
  const float y0 = std::ceil(visible.min.y / kGridStep) * kGridStep;
  if (!std::isfinite(x0) || !std::isfinite(y0)) return;
  // Counts both ends: with a step of 20, dots from 40 up to an edge at 100 would be floor(60 / 20)
  // + 1 = 4. The lower bound of 0 comes before the cast because a negative float can't be
  // converted to an unsigned count.
  const auto columns = static_cast<std::size_t>(std::max(0.0f, std::floor((visible.max.x - x0) / kGridStep) + 1.0f));
  const auto rows = static_cast<std::size_t>(std::max(0.0f, std::floor((visible.max.y - y0) / kGridStep) + 1.0f));
  const std::size_t total = columns * rows;
  // A dot takes four vertices, so a batch has 32,000, well below the 65,536 that a 16-bit index
  // can reach.
  constexpr std::size_t kBatch = 8000;
  for (std::size_t start = 0; start < total; start += kBatch) {
    const std::size_t count = std::min(kBatch, total - start);
    // The reserved counts must match what the loop writes: each PrimRect fills exactly six indices
    // and four vertices.
    list->PrimReserve(static_cast<int>(count * 6), static_cast<int>(count * 4));
    for (std::size_t i = start; i < start + count; ++i) {
      // The running number is split into column and row. With no columns the total is 0 and the
      // loop isn't entered, so the division by `columns` can't be by zero.
      const ImVec2 c =
          map({x0 + kGridStep * static_cast<float>(i % columns), y0 + kGridStep * static_cast<float>(i / columns)});
      list->PrimRect(ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), color);
    }
  }
}

void draw_curve(ImDrawList* list, const Mapper& map, glm::vec2 from, glm::vec2 to, ImU32 color, float width) {
  const auto c = wire_curve(from, to);
  // The width is in diagram units and scales with the zoom, as the points do.
  list->AddBezierCubic(map(c[0]), map(c[1]), map(c[2]), map(c[3]), color, width * map.t.scale);
}

std::string pin_tooltip(const Pin& pin, PinSide side, const Node& node, const HighlightData& highlight) {
  // Flow pins may have no label, so the tooltip names them by side.
  std::string label = pin.label.empty() ? (side == PinSide::Input ? "Run" : "Then") : pin.label;
  std::string text =
      fmt::format("{} ({})", label, pin.value_type ? zem_gamedata::value_type_name(*pin.value_type) : "execution");
  if (highlight.state == HighlightData::State::Running) {
    auto it = highlight.last_values.find(zem_diagram::exec::PinKey{pin.id, node.id});
    if (it != highlight.last_values.end())
      text += fmt::format("\nLast value: {}", zem_gamedata::value_display_text(it->second));
  }
  return fmt::format("{}\nDrag to connect · right-click to disconnect", text);
}

// The value an inline editor shows: the stored literal of the pin's kind,
// else the catalog default, else the type's zero.
Value shown_literal(const Node& node, const Pin& pin) {
  auto stored = node.inputs.find(pin.id);
  // The pin must have a value type. A stored literal of another kind, as may remain when a pin's
  // type changes, is passed over here but not removed; editing the field then hands back a value
  // of the new kind.
  if (stored != node.inputs.end() && stored->second.kind() == pin.value_type->kind) return stored->second;
  if (pin.default_value) return *pin.default_value;
  return zero_value(*pin.value_type);
}

bool has_inline_editor(ValueKind kind) {
  return kind != ValueKind::Transform && kind != ValueKind::Entity && kind != ValueKind::Row;
}

void text_at(ImDrawList* list, zem_gui::Context& gui, float size, ImVec2 pos, ImU32 color, std::string_view text) {
  ImFont* font = gui.font({zem_gui::Family::Proportional, size});
  // The end pointer is passed because a string_view needn't end in a zero byte.
  list->AddText(font, size, pos, color, text.data(), text.data() + text.size());
}

float text_width(zem_gui::Context& gui, float size, std::string_view text) {
  ImFont* font = gui.font({zem_gui::Family::Proportional, size});
  // No wrapping: the width limit is the largest float. Callers measure at the unscaled size and
  // multiply by the zoom, or use the result directly as diagram units.
  return font->CalcTextSizeA(size, std::numeric_limits<float>::max(), 0.0f, text.data(), text.data() + text.size()).x;
}

// The inline editors of the unconnected value inputs, drawn above the
// shapes; they are submitted before the canvas senses the pointer so that
// they take it first.
void inline_editors(zem_gui::Context& gui, const Graph& graph, const FrameIndex& index, const DiagramDrawContext& ctx,
                    const Mapper& map, DiagramFrameEvents& events) {
  const float scale = map.t.scale;
  // Remembered because the window's own font scale is changed for the fields and must come back
  // for whatever is drawn after them.
  const float window_scale = ImGui::GetCurrentWindow()->FontWindowScale;
  // Scales the window's font so that field text is 11.5 diagram units high, like the pin labels.
  // With a base size of 23 and a zoom of 2 the factor is 2 × 11.5 / 23 = 1.
  ImGui::SetWindowFontScale(scale * 11.5f / ImGui::GetCurrentContext()->FontBaseSize);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(3.0f * scale, 2.0f * scale));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(3.0f * scale, 2.0f * scale));
  const ImVec4 clip(ctx.panel.Min.x, ctx.panel.Min.y, ctx.panel.Max.x, ctx.panel.Max.y);
  for (const Node& node : graph.nodes) {
    if (!finite(node.pos)) continue;
    const DiagramRect box = node_box(node, ctx.layout);
    const ImVec2 smin = map(box.min), smax = map(box.max);
    // Nodes wholly outside the panel submit no fields, which keeps a large diagram cheap.
    if (smax.x < clip.x || smin.x > clip.z || smax.y < clip.y || smin.y > clip.w) continue;
    const std::vector<PinRow>& rows = ctx.layout.at(node.id);
    // Node and pin ids together make each field's identity, so equal pin ids on two nodes don't
    // share focus or drag state.
    ImGui::PushID(static_cast<int>(node.id));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::optional<Pin>& pin = rows[r].input;
      // The order of the tests matters: a flow pin has no value type, so is_exec() must be asked
      // before the kind is read.
      if (!pin || pin->is_exec() || !has_inline_editor(pin->value_type->kind)) continue;
      if (index.connected(node.id, pin->id, PinSide::Input)) continue;
      // Measured at the unscaled size, so it is a width in diagram units and can be added to
      // node.pos; the mapper applies the zoom later.
      const float label = pin->label.empty() ? 0.0f : text_width(gui, 11.5f, pin->label);
      const float row_top = node.pos.y + kNodeHeaderHeight + kNodeRowHeight * static_cast<float>(r);
      const glm::vec2 from(node.pos.x + 18.0f + label, row_top + 3.0f);
      const glm::vec2 to(node.pos.x + kNodeWidth - 8.0f, row_top + 25.0f);
      // A long label can leave less than 12 units for the field, or even a negative width; such a
      // pin shows its label alone.
      if (to.x - from.x < 12.0f) continue;
      // The field edits a copy. The change leaves as an event and is committed after drawing,
      // since the index and the wires hold pointers into the graph.
      Value value = shown_literal(node, *pin);
      ImGui::SetCursorScreenPos(map(from));
      ImGui::PushID(pin->id.c_str());
      float width = (to.x - from.x) * scale;
      if (value.kind() == ValueKind::Text) width = std::min(width, 90.0f * scale);
      ImGui::SetNextItemWidth(width);
      if (edit_literal("##literal", value)) events.literal_edits.emplace_back(node.id, pin->id, std::move(value));
      zem_gui::mark_widget(gui, fmt::format("diagram_literal_{}_{}", node.id, pin->id),
                           ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
      ImGui::PopID();
    }
    ImGui::PopID();
  }
  // Must match the two PushStyleVar calls above the loop.
  ImGui::PopStyleVar(2);
  ImGui::SetWindowFontScale(window_scale);
}

}  // namespace

bool edit_literal(const char* id, Value& value) {
  ImGui::PushID(id);
  bool changed = false;
  // Read before the switch so that the width set by the caller can be given again to the widget
  // that is really drawn. The result is true only in a frame where the value changed.
  const float width = ImGui::CalcItemWidth();
  switch (value.kind()) {
    case ValueKind::Bool:
      changed = ImGui::Checkbox("##bool", &std::get<bool>(value));
      break;
    case ValueKind::Int:
      ImGui::SetNextItemWidth(width);
      // Edits the variant's own storage, so the alternative fetched must be the one kind() named;
      // std::get throws otherwise. No minimum or maximum is given, so the whole 64-bit range can
      // be reached.
      changed = ImGui::DragScalar("##int", ImGuiDataType_S64, &std::get<std::int64_t>(value), 0.1f);
      break;
    case ValueKind::Float:
      ImGui::SetNextItemWidth(width);
      changed =
          ImGui::DragScalar("##float", ImGuiDataType_Double, &std::get<double>(value), 0.05f, nullptr, nullptr, "%.3f");
      break;
    case ValueKind::Text: {
      std::string& text = std::get<std::string>(value);
      changed = zem_gui::input_text("##text", text, std::min(width, 90.0f * ImGui::GetCurrentWindow()->FontWindowScale))
                    .changed;
      break;
    }
    case ValueKind::Color:
      changed = ImGui::ColorEdit4("##color", &std::get<glm::vec4>(value).x,
                                  ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                                      ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf);
      break;
    case ValueKind::Vector2:
      ImGui::SetNextItemWidth(width);
      // The widget writes two floats from x onward, which relies on glm keeping the components
      // side by side. Equal limits of 0 mean no limit in ImGui.
      changed = ImGui::DragFloat2("##vec2", &std::get<glm::vec2>(value).x, 0.05f, 0.0f, 0.0f, "%.2f");
      break;
    case ValueKind::Vector3:
      ImGui::SetNextItemWidth(width);
      changed = ImGui::DragFloat3("##vec3", &std::get<glm::vec3>(value).x, 0.05f, 0.0f, 0.0f, "%.2f");
      break;
    case ValueKind::Transform:
    case ValueKind::Entity:
    case ValueKind::Row:
      // These kinds have no widget here, in step with has_inline_editor; the value is left alone
      // and false is returned.
      break;
  }
  ImGui::PopID();
  return changed;
}

DiagramFrameEvents draw_diagram_nodes(zem_gui::Context& gui, DiagramView& view, const DiagramDrawContext& ctx) {
  DiagramFrameEvents events;
  // Read-only on purpose for the whole frame: the screen transform is the one thing in the view
  // changed here, and diagram_canvas applies the returned events afterwards. Changing nodes or
  // links in between would leave the index, wires and hits pointing at old memory.
  const Graph& graph = view.graph;
  const Mapper map{ctx.transform};
  view.screen_transform = ctx.transform;
  const bool light = theme_is_light();
  const CanvasColors colors = canvas_colors(light);
  const ImGuiIO& io = ImGui::GetIO();
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(ctx.panel.Min, ctx.panel.Max, true);

  // Editors first in submission (so they take the pointer), above the
  // shapes in drawing.
  ImDrawListSplitter splitter;
  // Two layers separate submission order from drawing order: channel 1, filled first with the
  // fields, is merged on top of channel 0 with the grid, wires and nodes.
  splitter.Split(list, 2);
  splitter.SetCurrentChannel(list, 1);
  const FrameIndex index(graph, ctx.issues);
  inline_editors(gui, graph, index, ctx, map, events);
  splitter.SetCurrentChannel(list, 0);

  // The canvas senses what the editors left.
  ImGui::SetCursorScreenPos(ctx.panel.Min);
  // ImGui asserts that such a button has no zero side; diagram_canvas returns early for a panel
  // under one point. Coming after the fields, it doesn't take the pointer from one that already
  // has it.
  ImGui::InvisibleButton(
      "##diagram_canvas", ctx.panel.GetSize(),
      ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle);
  const bool canvas_hovered = ImGui::IsItemHovered() && ctx.pointer_free;
  const DiagramRect visible{map.back(ctx.panel.Min), map.back(ctx.panel.Max)};

  // 2. Grid.
  draw_grid(list, map, visible, col(faded(colors.grid, 0.35f)));

  // 3. Pointer.
  const bool pointer_known = ImGui::IsMousePosValid();
  // Set even when the pointer is outside the panel, so a wire or node drag can follow it there;
  // hovering needs the stricter `sensing`.
  if (pointer_known) events.pointer_at = map.back(io.MousePos);
  const bool pointer_inside = pointer_known && ctx.panel.Contains(io.MousePos);
  // The pointer senses nodes, pins and wires only over the canvas itself.
  const bool sensing = canvas_hovered && pointer_inside;
  // The fallback is never used for a hit, because `sensing` implies a known pointer.
  const glm::vec2 sense_at = events.pointer_at.value_or(glm::vec2(0.0f));

  // 4. Wire hover.
  const std::vector<Wire> wires = drawable_wires(graph, index, ctx.layout);
  if (events.pointer_at) {
    // Starting at the limit makes it the cut-off too: a wire must be strictly nearer than
    // kWireHitDistance, and of two equally near wires the first in the list wins.
    float best = kWireHitDistance;
    for (const Wire& wire : wires) {
      const float d = wire_distance(wire.from, wire.to, *events.pointer_at);
      if (d < best) {
        best = d;
        events.hovered_link = *wire.link;
      }
    }
  }

  // 6. Wires.
  const Rgba halo = faded(colors.purple, 0.45f);
  for (const Wire& wire : wires) {
    const Link& link = *wire.link;
    const glm::vec2* from = &wire.from;
    const glm::vec2* to = &wire.to;
    const Pin* out = wire.out;
    // A wire takes its look from its output pin: a value type gives that type's colour, none makes
    // it a flow wire.
    const bool value_wire = out && out->value_type;
    Rgba color = value_wire ? value_type_color(*out->value_type) : colors.flow;
    float width = value_wire ? 2.2f : 3.0f;
    bool plain = true;
    if (ctx.highlight.link_lit(link)) {
      color = colors.purple;
      // A lit value wire becomes 4.2 wide and a lit flow wire 5.
      width += 2.0f;
      plain = false;
    }
    if (view.selected_link == link) {
      // Drawn before the wire itself, so it shows as a glow 3 units wide on each side.
      draw_curve(list, map, *from, *to, col(halo), width + 6.0f);
      color = colors.purple;
      plain = false;
    } else if (events.hovered_link == link) {
      width += 1.5f;
    }
    // The outline goes under flow wires in the dark theme, and is 2 wider, so one unit shows on
    // each side. Lit and selected wires have `plain` cleared and go without it.
    if (!value_wire && !light && plain) draw_curve(list, map, *from, *to, col(colors.flow_outline), width + 2.0f);
    draw_curve(list, map, *from, *to, col(color), width);
  }

  // 7. Nodes.
  const float s = map.t.scale;
  const PinHit hovered_pin = sensing ? pin_at(graph, ctx.layout, sense_at) : PinHit{};
  // Looked up only when no pin was hit, so at most one of the two hits is set.
  const Node* hovered_node = sensing && !hovered_pin.node ? node_at(graph, ctx.layout, sense_at) : nullptr;
  for (const Node& node : graph.nodes) {
    if (!finite(node.pos)) continue;
    const DiagramRect box = node_box(node, ctx.layout);
    const ImVec2 a = map(box.min), b = map(box.max);
    // The margin of 10 covers what reaches beyond the box: the glow by 5 units and a flow pin's
    // tip by 8. Testing the bare box would cut these off at the panel's edge.
    if (b.x < ctx.panel.Min.x - 10 * s || a.x > ctx.panel.Max.x + 10 * s || b.y < ctx.panel.Min.y - 10 * s ||
        a.y > ctx.panel.Max.y + 10 * s)
      continue;
    const ImRect r(a, b);
    if (ctx.highlight.node_lit(node.id))
      zem_gui::fill_rounded_rect(list, ImRect(plus(a, -5 * s, -5 * s), plus(b, 5 * s, 5 * s)),
                                 zem_gui::Corners::all(10 * s), col(faded(colors.purple, 0.35f)));
    zem_gui::fill_rounded_rect(list, r, zem_gui::Corners::all(7 * s), col(colors.body));
    const bool runtime_failed = ctx.highlight.runtime_error && ctx.highlight.runtime_error->node == node.id;
    const bool failed = runtime_failed || index.failed.contains(node.id);
    // One frame is drawn, by priority: an error hides the selection colour, and the plain border
    // is what remains.
    if (failed)
      zem_gui::stroke_rounded_rect(list, r, zem_gui::Corners::all(7 * s), col(colors.error), 2 * s);
    else if (view.selection.contains(node.id))
      zem_gui::stroke_rounded_rect(list, r, zem_gui::Corners::all(7 * s), col(colors.purple), 2 * s);
    else
      zem_gui::stroke_rounded_rect(list, r, zem_gui::Corners::all(7 * s), col(colors.border), 1 * s);
    const ImRect header(a, ImVec2(b.x, a.y + kNodeHeaderHeight * s));
    zem_gui::fill_rounded_rect(list, header, {7 * s, 7 * s, 0, 0}, col(node_header_color(node.kind)));
    text_at(list, gui, 13 * s, ImVec2(a.x + 10 * s, a.y + (kNodeHeaderHeight - 13) * 0.5f * s),
            col(theme_colour(ColourRole::DiagramNodeTitle)), zem_diagram::node_title(node.kind, ctx.data));
    const std::vector<PinRow>& rows = ctx.layout.at(node.id);
    const bool has_target_pin =
        std::any_of(rows.begin(), rows.end(), [](const PinRow& row) { return row.input && row.input->id == "target"; });
    // The header shows the last part of the picked path, so "Level/House/Door" becomes "→ Door",
    // and a path without a slash is shown whole. Nodes without a "target" input skip it.
    if (const std::string* picked = node.target.picked_path(); picked && has_target_pin) {
      const std::size_t slash = picked->rfind('/');
      const std::string text = fmt::format("→ {}", slash == std::string::npos ? *picked : picked->substr(slash + 1));
      // Right-aligned: the text's width at size 10, times the zoom, is taken off the right edge.
      text_at(list, gui, 10 * s, ImVec2(b.x - 8 * s - text_width(gui, 10, text) * s, a.y + 8 * s),
              col(theme_colour(ColourRole::DiagramTargetPath)), text);
    }
    if (&node == hovered_node) {
      std::string hover;
      if (runtime_failed) hover = ctx.highlight.runtime_error->message;
      // The run's error comes first, then each issue of this node on its own line. Warnings are
      // listed too, although only errors turn the frame red.
      for (const auto& issue : ctx.issues)
        if (issue.node == node.id) hover += (hover.empty() ? "" : "\n") + issue.message;
      // Passed through "%s" so that a percent sign in a message isn't read as a format.
      if (!hover.empty()) ImGui::SetTooltip("%s", hover.c_str());
    }
    // Pins.
    for (std::size_t row = 0; row < rows.size(); ++row) {
      for (PinSide side : {PinSide::Input, PinSide::Output}) {
        const std::optional<Pin>& pin = row_pin(rows[row], side);
        if (!pin) continue;
        const ImVec2 c = map(pin_centre(node, row, side));
        const bool connected = index.connected(node.id, pin->id, side);
        if (pin->value_type) {
          const ImU32 pc = col(value_type_color(*pin->value_type));
          if (connected)
            list->AddCircleFilled(c, 5.5f * s, pc);
          else
            list->AddCircle(c, 5.5f * s, pc, 0, 1.6f * s);
        } else {
          // A flow pin is a pentagon pointing right, from 5 units left of the centre to 8 right of
          // it; it is filled when connected, as the circles are.
          const ImVec2 pts[5] = {plus(c, -5 * s, -6 * s), plus(c, 3 * s, -6 * s), plus(c, 8 * s, 0),
                                 plus(c, 3 * s, 6 * s), plus(c, -5 * s, 6 * s)};
          if (connected) list->AddConvexPolyFilled(pts, 5, col(colors.flow));
          list->AddPolyline(pts, 5, col(colors.flow_outline), ImDrawFlags_Closed, 1.5f * s);
        }
        // Comparing addresses works because pin_at and this loop read the same layout.
        if (hovered_pin.node == &node && hovered_pin.pin == &*pin)
          ImGui::SetTooltip("%s", pin_tooltip(*pin, side, node, ctx.highlight).c_str());
        if (!pin->label.empty()) {
          const float w = text_width(gui, 11.5f, pin->label) * s;
          const float x = side == PinSide::Input ? c.x + 12 * s : c.x - 12 * s - w;
          text_at(list, gui, 11.5f * s, ImVec2(x, c.y - 11.5f * 0.5f * s), col(colors.pin_label), pin->label);
        }
        // A target that can't be edited on the node shows in text what it refers to: the picked
        // path, or "Self" when none is picked. A connected pin shows nothing, since the wire
        // supplies the target.
        if (side == PinSide::Input && !connected && pin->id == "target" && pin->value_type &&
            !has_inline_editor(pin->value_type->kind)) {
          const std::string text = node.target.picked_path() ? *node.target.picked_path() : "Self";
          text_at(list, gui, 10.5f * s, ImVec2(b.x - 10 * s - text_width(gui, 10.5f, text) * s, c.y - 5.25f * s),
                  col(colors.target_text), text);
        }
      }
    }
  }

  // Pointer sensing: a press remembers what it landed on until released.
  const ImGuiID press_id = ImGui::GetID("##diagram_press");
  // A reference into the context's store, so assigning to `press` is what carries it to the next
  // frames.
  std::optional<CanvasPress>& press = gui.get_or<std::optional<CanvasPress>>(press_id, std::nullopt);
  // A press begins only over the free canvas, but once begun it is followed below even when the
  // pointer leaves the panel.
  if (!press && sensing) {
    // One press at a time: the first of left, right and middle wins, and other buttons are ignored
    // until it is released.
    for (int button = 0; button < 3; ++button) {
      if (!ImGui::IsMouseClicked(button)) continue;
      CanvasPress p;
      p.button = button;
      p.start = gv(io.MousePos);
      if (hovered_pin.node) {
        p.on = CanvasPress::On::Pin;
        p.pin = {{hovered_pin.node->id, hovered_pin.pin->id},
                 hovered_pin.pin->value_type,
                 hovered_pin.side == PinSide::Output};
      } else if (hovered_node) {
        p.on = CanvasPress::On::Node;
        p.node = hovered_node->id;
      }
      press = p;
      break;
    }
  }
  if (press) {
    // Read in the frame of the event, so what counts is the modifier at release or at the start of
    // a drag, not at the press.
    const bool multi = gesture_modifier_held(ctx.multiselect, gui.input().modifiers);
    const bool held = ImGui::IsMouseDown(press->button);
    if (held && !press->dragging && pointer_known &&
        glm::length(gv(io.MousePos) - press->start) > io.MouseDragThreshold) {
      press->dragging = true;
      // The first move carries the whole way since the press, so what was lost to the threshold is
      // made up and the node stays under the pointer. Eight points at a zoom of 2 are a first move
      // of 4 units; later frames add only their own delta.
      const glm::vec2 so_far = gv(io.MousePos) - press->start;
      if (press->on == CanvasPress::On::Node && press->button == 0) {
        // The start of a drag counts as a click too, so that an unselected node is selected before
        // the caller applies the move.
        events.clicked_node = std::pair{press->node, multi};
        events.drag_started = true;
        events.drag_moves.emplace_back(press->node, so_far / s);
      } else if (press->on == CanvasPress::On::Pin && press->button == 0) {
        events.new_wire_drag = press->pin;
      } else if (press->on == CanvasPress::On::Empty && ctx.pan_buttons[static_cast<std::size_t>(press->button)]) {
        // Pans are given in screen points, unlike node moves; diagram_canvas divides them by the
        // scale.
        events.pan = so_far;
      }
    } else if (held && press->dragging) {
      const glm::vec2 delta = gv(io.MouseDelta);
      if (press->on == CanvasPress::On::Node && press->button == 0 && (delta.x != 0.0f || delta.y != 0.0f))
        events.drag_moves.emplace_back(press->node, delta / s);
      else if (press->on == CanvasPress::On::Empty && ctx.pan_buttons[static_cast<std::size_t>(press->button)])
        events.pan = delta;
    }
    if (!held) {
      // A release after a drag reports no click, so panning with the left button doesn't clear the
      // selection.
      if (press->dragging) {
        if (press->on == CanvasPress::On::Node && press->button == 0) events.drag_stopped = true;
      } else if (press->on == CanvasPress::On::Node && press->button == 0) {
        events.clicked_node = std::pair{press->node, multi};
      } else if (press->on == CanvasPress::On::Pin && press->button == 1) {
        events.disconnect_pin = press->pin.from;
      } else if (press->on == CanvasPress::On::Empty) {
        events.empty_click = press->button;
      }
      // Without this no new press could begin, because the block above waits for an empty one.
      press.reset();
    }
    if (press && press->on == CanvasPress::On::Empty && press->dragging) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }

  // 9. The wire being dragged.
  const std::optional<WireDrag>& drag = events.new_wire_drag ? events.new_wire_drag : view.wire_drag;
  if (drag && events.pointer_at) {
    auto start =
        pin_position(ctx.layout, drag->from, drag->from_output ? PinSide::Output : PinSide::Input, graph.nodes);
    if (start) {
      // A wire pulled from an input runs from the pointer to the pin, so the curve still bends as
      // a finished wire from output to input would.
      const glm::vec2 from = drag->from_output ? *start : *events.pointer_at;
      const glm::vec2 to = drag->from_output ? *events.pointer_at : *start;
      if (drag->pin_type) {
        draw_curve(list, map, from, to, col(value_type_color(*drag->pin_type)), 2.5f);
      } else if (light) {
        draw_curve(list, map, from, to, col(theme_colour(ColourRole::DiagramWireExec, light)), 2.5f);
      } else {
        draw_curve(list, map, from, to, col(theme_colour(ColourRole::DiagramWireExecOutline, light)), 4.5f);
        draw_curve(list, map, from, to, col(theme_colour(ColourRole::DiagramWireExec, light)), 2.5f);
      }
    }
  }

  // 10. Over a node: within 8 of some box.
  if (events.pointer_at) {
    for (const Node& node : graph.nodes) {
      const DiagramRect box = node_box(node, ctx.layout);
      const glm::vec2 p = *events.pointer_at;
      if (p.x >= box.min.x - kNodeHoverMargin && p.x <= box.max.x + kNodeHoverMargin &&
          p.y >= box.min.y - kNodeHoverMargin && p.y <= box.max.y + kNodeHoverMargin) {
        // The margin makes a band around each node where diagram_canvas ignores wires and empty
        // clicks, so a near miss of a node or pin doesn't clear the selection.
        events.over_node = true;
        break;
      }
    }
  }
  if (!sensing) events.hovered_link.reset();

  // The channels must be joined before others draw to the list; the clip rectangle pushed before
  // the split is taken off after that.
  splitter.Merge(list);
  list->PopClipRect();
  return events;
}

// ---- The canvas ----

namespace {

struct DropTarget {
  PinRef pin;
  float distance = 0.0f;
};

// The nearest pin that takes the dropped wire, within 16 units.
std::optional<DropTarget> drop_target(const Graph& graph, const DiagramLayout& layout, const WireDrag& drag,
                                      glm::vec2 at) {
  std::optional<DropTarget> best;
  const PinSide side = drag.from_output ? PinSide::Input : PinSide::Output;
  for (const Node& node : graph.nodes) {
    // A wire can't be dropped on the node it came from.
    if (node.id == drag.from.node) continue;
    const std::vector<PinRow>& rows = layout.at(node.id);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::optional<Pin>& pin = row_pin(rows[r], side);
      // The types must be equal; two flow pins both have none and so match each other, but never a
      // value pin.
      if (!pin || pin->value_type != drag.pin_type) continue;
      const float d = glm::length(pin_centre(node, r, side) - at);
      // Strictly nearer than the best so far, so the first of two equally near pins is kept.
      if (d < 16.0f && (!best || d < best->distance)) best = DropTarget{{node.id, pin->id}, d};
    }
  }
  return best;
}

int gui_button(PointerButton b) { return b == PointerButton::Left ? 0 : b == PointerButton::Right ? 1 : 2; }

}  // namespace

// The frame in order: settle the region, draw and gather events, store the region, then apply the
// events. Selection comes before node moves because the moves act on the selection, and the wire
// drop comes before the picker because a drop on nothing is one way to open it.
void diagram_canvas(zem_gui::Context& gui, EditorState& state, DiagramView& view, const zem_gamedata::GameData& data,
                    std::optional<zem_ecs::Entity> object, const std::vector<zem_diagram::DiagramIssue>& issues) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  if (avail.x < 1.0f || avail.y < 1.0f) return;
  const ImRect panel(origin, plus(origin, avail.x, avail.y));
  const glm::vec2 panel_size(avail.x, avail.y);
  const bool light = theme_is_light();
  ImDrawList* list = ImGui::GetWindowDrawList();
  zem_gui::fill_rounded_rect(list, panel, zem_gui::Corners::all(8.0f), col(canvas_colors(light).background));
  zem_gui::mark_widget(gui, "diagram_canvas", panel);

  const HighlightData highlight = highlight_snapshot(state, object);
  // Rebuilt every frame, as an edit may change a node's pins. It describes the graph as it was
  // before this frame's edits.
  const DiagramLayout layout = build_diagram_layout(view.graph, data);
  // A stored region that is empty, inverted or not finite is replaced by the default one, so a bad
  // value can't reach the division in region_zoom.
  DiagramRect region = view.scene_rect && usable(*view.scene_rect)
                           ? *view.scene_rect
                           : default_diagram_region(view.graph, layout, panel_size);

  // Wheel zoom about the pointer, when the canvas is what lies under it.
  ImGuiIO& io = ImGui::GetIO();
  const bool pointer_here = ImGui::IsMousePosValid() && panel.Contains(io.MousePos) &&
                            ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  // A press on the canvas gives it the keyboard (a press elsewhere takes
  // it back, diagram_details_panel).
  if (pointer_here && (ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1) || ImGui::IsMouseClicked(2)))
    view.canvas_focused = true;
  if (pointer_here && (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f)) {
    const float scroll = io.MouseWheel * 50.0f;  // the library's lines in points
    // Used up here, so that code later in the frame doesn't scroll by the same turn. A purely
    // horizontal turn is used up too but zooms nothing.
    io.MouseWheel = 0.0f;
    io.MouseWheelH = 0.0f;
    if (scroll != 0.0f)
      region = zoom_diagram_region(region, panel_size, gv(io.MousePos) - gv(panel.GetCenter()), scroll);
  }
  const DiagramScreenTransform transform = region_transform(region, panel);

  const Gestures& gestures = state.controls.gestures;
  DiagramDrawContext ctx{layout,
                         highlight,
                         data,
                         issues,
                         gestures.diagram_multiselect,
                         panel,
                         transform,
                         pointer_here,
                         {gestures.diagram_pan_left, gestures.diagram_pan_right, gestures.diagram_pan_middle}};
  const DiagramFrameEvents ev = draw_diagram_nodes(gui, view, ctx);

  // The region now shown, moved by a pan of the empty canvas.
  glm::vec2 pan(0.0f);
  if (ev.pan != glm::vec2(0.0f)) pan = ev.pan / transform.scale;
  const Mapper map{transform};
  // Taken from the transform and not from `region`, so it covers the whole panel with its
  // proportions. The pan is subtracted so that the content follows the pointer: 50 points to the
  // right at a zoom of 2 move the region 25 units left, seen from the next frame on.
  view.scene_rect = DiagramRect{map.back(panel.Min) - pan, map.back(panel.Max) - pan};

  // Hovered wire.
  if (ev.hovered_link && !ev.over_node && !view.wire_drag && !ev.new_wire_drag) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::BeginTooltip();
    ImGui::SetWindowFontScale(11.0f / ImGui::GetCurrentContext()->FontBaseSize);
    ImGui::TextUnformatted("Click to select · Del removes the wire");
    ImGui::EndTooltip();
  }

  std::optional<std::optional<WireDrag>> open_picker;  // outer: asked for; inner: the wire
  if (ev.empty_click && !view.picker && !ev.over_node) {
    if (*ev.empty_click == 0) {
      // Takes the wire under the pointer, or none, so a click on bare canvas clears both kinds of
      // selection. Wire and nodes aren't kept together, because a selected wire takes precedence
      // on delete.
      view.selected_link = ev.hovered_link;
      view.selection.clear();
    }
    if (*ev.empty_click == gui_button(gestures.diagram_picker) && ev.pointer_at)
      open_picker = std::optional<WireDrag>{};
  }

  if (ev.clicked_node) {
    const auto [id, multi] = *ev.clicked_node;
    view.selected_link.reset();
    if (multi) {
      // With the modifier a click toggles the node: erase returns 0 when it wasn't selected, and
      // then it is added.
      if (!view.selection.erase(id)) view.selection.insert(id);
    } else if (!view.selection.contains(id)) {
      // A plain click on a node that is already selected keeps the rest, so that a group can be
      // dragged by any of its members.
      view.selection = {id};
    }
  }

  if (!view.read_only) {
    if (ev.drag_started && !view.node_drag_active) {
      view.node_drag_active = true;
      // Taken before the first move is applied, so one Undo brings back the places from before the
      // whole drag. commit_diagram_edit isn't used here because it would record and write every
      // frame of movement.
      push_diagram_undo(view, view.graph);
    }
    for (const auto& [id, move] : ev.drag_moves) {
      auto shift = [&](std::uint32_t target) {
        if (Node* n = zem_diagram::find_node(view.graph, target)) (void)zem_diagram::set_pos(*n, n->pos + move);
      };
      // The dragged node may be unselected, when the modifier has just toggled it off; then it
      // moves alone.
      if (view.selection.contains(id)) {
        for (std::uint32_t selected : view.selection) shift(selected);
      } else {
        shift(id);
      }
    }
    if (ev.drag_stopped && view.node_drag_active) {
      view.node_drag_active = false;
      // At the end the selected nodes snap to multiples of 8: x = 21 gives round(2.625) = 3, so
      // 24. Moves in between stay unrounded, or small steps would be lost.
      for (std::uint32_t selected : view.selection)
        if (Node* n = zem_diagram::find_node(view.graph, selected))
          (void)zem_diagram::set_pos(*n, glm::vec2(std::round(n->pos.x / 8.0f), std::round(n->pos.y / 8.0f)) * 8.0f);
      // The file is written once per drag, after the snap.
      save_open_diagram(view, state);
    }
  }

  for (const auto& [id, pin, value] : ev.literal_edits) {
    commit_diagram_edit(view, state, [&](Graph& g) {
      // If the node is gone the graph stays equal to its snapshot, and the commit records and
      // writes nothing.
      if (Node* n = zem_diagram::find_node(g, id)) (void)zem_diagram::set_input(*n, pin, value);
    });
  }

  if (ev.disconnect_pin) {
    const PinRef& p = *ev.disconnect_pin;
    commit_diagram_edit(view, state, [&](Graph& g) {
      // Removes every wire that touches the pin at either end, as a single undo step.
      std::erase_if(g.links, [&](const Link& l) { return l.from == p || l.to == p; });
    });
  }

  if (ev.new_wire_drag) view.wire_drag = ev.new_wire_drag;
  bool released = false;
  // Any button's release ends a wire drag, not just the left one.
  for (int b = 0; b < 3; ++b) released = released || ImGui::IsMouseReleased(b);
  if (view.wire_drag && released) {
    // Emptied before the outcome is known, so the drag is over whether the drop connects, opens
    // the picker or does nothing.
    const WireDrag drag = *std::exchange(view.wire_drag, std::nullopt);
    if (ev.pointer_at) {
      // Uses the layout from the start of the frame with the graph as it is now. That works
      // because the edits above change places, inputs and links but add no node; a new node would
      // be missing from the layout and at() would throw.
      if (auto target = drop_target(view.graph, layout, drag, *ev.pointer_at)) {
        // The wire is turned so that it runs from output to input, whichever end it was pulled
        // from.
        const PinRef from = drag.from_output ? drag.from : target->pin;
        const PinRef to = drag.from_output ? target->pin : drag.from;
        commit_diagram_edit(view, state,
                            [&](Graph& g) { zem_diagram::connect_pins(g, from, to, !drag.pin_type.has_value()); });
      } else {
        auto start =
            pin_position(layout, drag.from, drag.from_output ? PinSide::Output : PinSide::Input, view.graph.nodes);
        // A drop within 12 units of its own pin counts as a change of mind and opens nothing;
        // farther out the picker opens with the wire, ready for the new node.
        if (start && glm::length(*start - *ev.pointer_at) >= 12.0f) open_picker = std::optional<WireDrag>{drag};
      }
    }
  }

  if (open_picker && ev.pointer_at) open_node_picker(view, *ev.pointer_at, gv(io.MousePos), std::move(*open_picker));

  // The fields and the button have moved the cursor about; this puts it back and claims the whole
  // panel once, so what follows is laid out after the canvas.
  ImGui::SetCursorScreenPos(panel.Min);
  ImGui::Dummy(avail);
}

}  // namespace zem_editor
