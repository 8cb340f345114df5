/*
 * Draws the scene or game view for one frame and turns pointer and key input over it into camera
 * moves, selections and new objects. The entry point reserves the area, paints the latest picture,
 * then hands the pointer to the registered scene tools before the camera and selection get their
 * turn. Overlays, the camera preview and the floating bars follow, so they lie over the picture.
 * What tools share within a frame travels in the record's scene frame, which must be filled before
 * they run; the armed placement and running drags live in a separate state that outlasts the
 * frame.
 */
#include "zem_editor_scene_view/scene_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "view_shapes.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/controls_input.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_kit/object_list.hpp"
#include "zem_editor_kit/panel_input.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/view_projection.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_scene_view/canvas.hpp"
#include "zem_editor_scene_view/gizmos.hpp"
#include "zem_editor_scene_view/move_gizmo.hpp"
#include "zem_editor_scene_view/scene_view_state.hpp"
#include "zem_editor_scene_view/viewport_toolbar.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_gui/text.hpp"
#include "zem_path/geometry.hpp"
#include "zem_render/mesh.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_render::draw::Ray;

namespace {

constexpr float kWheelNotchPoints = 50.0f;  // one wheel notch as a scroll distance in points
// While the game runs its picture is the player's: the banner, the keyboard
// hint and the view controls stand in a band above it, the viewport toolbar
// in a band below it, and nothing of the editor is drawn over it.
constexpr float kPlayTopBand = 48.0f;
constexpr float kPlayBottomBand = 60.0f;

// Computes in double and rounds, so 100.4 points at a scale of 1.5 give 150.6 and then 151. The
// result is at least 1 even for an empty rectangle, and it is capped before the cast because
// converting an out-of-range double to an integer is undefined.
std::uint32_t pixels(float points, float pixels_per_point) {
  const double v = std::round(static_cast<double>(points) * static_cast<double>(pixels_per_point));
  if (!(v >= 1.0)) return 1;  // NaN included
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Unlike pixels(), zero, negative and NaN input gives 0 here. The largest uint32 rounds up to 2^32
// as a float, so the test must be >= to keep that value away from the cast.
std::uint32_t saturated(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::round(v));
}

// The height is floored at 1 so that a collapsed view does not divide by zero.
float aspect_of(const ImRect& rect) { return rect.GetWidth() / std::max(rect.GetHeight(), 1.0f); }

using view_shapes::accent;
Rgba quiet_border(bool light) { return theme_colour(ColourRole::Border, light); }
Rgba empty_fill(bool light) { return theme_colour(ColourRole::CanvasFill, light); }
Rgba muted_text(bool light) { return theme_colour(ColourRole::MutedText, light); }
Rgba dim_caption(bool light) { return theme_colour(ColourRole::CaptionText, light); }
// Borrows the hovered accent button's role, so a change to that role also recolours the placement
// texts.
Rgba ghost_text(bool light) { return theme_colour(ColourRole::AccentButtonHovered, light); }

ViewResponse allocate_view(zem_gui::Context& gui) {
  ViewResponse view;
  // Fills the remaining content region. The rectangle may be empty, but ImGui refuses an invisible
  // button of zero size, so the button alone is widened to at least 1 by 1.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  view.rect = ImRect(pos, ImVec2(pos.x + std::max(avail.x, 0.0f), pos.y + std::max(avail.y, 0.0f)));
  ImGui::InvisibleButton(
      "scene_game_view", ImVec2(std::max(view.rect.GetWidth(), 1.0f), std::max(view.rect.GetHeight(), 1.0f)),
      ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle);
  // False while another item is held. pointer_inside below stays true in that case, which
  // asset_drop needs because a dragged asset keeps its source item active.
  view.hovered = ImGui::IsItemHovered();
  view.pointer_inside = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // ActiveIdMouseButton is the button that activated the item, or negative if there was none, so
  // the sign must be tested before it is used as a button index. IsMouseDragging also waits for
  // ImGui's drag threshold.
  view.dragged = ImGui::IsItemActive() && g.ActiveIdMouseButton >= 0 && ImGui::IsMouseDragging(g.ActiveIdMouseButton);
  // A reference into storage that outlives the frame. Comparing it with this frame's value gives
  // the edges: false then true sets drag_started for one frame, true then false sets drag_stopped.
  // It must be updated after both comparisons.
  bool& was_dragged = gui.get_or<bool>(ImHashStr("scene_view_dragged"), false);
  view.drag_started = view.dragged && !was_dragged;
  view.drag_stopped = !view.dragged && was_dragged;
  was_dragged = view.dragged;
  return view;
}

// The game's image in the view while playing: between the bands, inside
// the view's border.
ImRect game_image_rect(const ImRect& view) {
  // For a view from (0, 0) to (800, 600) this gives (1, 48) to (799, 540). The min and max calls
  // keep a small view from turning inside out: at a height of 80, top is 48 and bottom is max(20,
  // 48) = 48, an empty image.
  const float top = std::min(view.Min.y + kPlayTopBand, view.Max.y);
  const float bottom = std::max(view.Max.y - kPlayBottomBand, top);
  const float left = std::min(view.Min.x + 1.0f, view.Max.x);
  return ImRect(ImVec2(left, top), ImVec2(std::max(view.Max.x - 1.0f, left), bottom));
}

// While playing, the view's pointer handling covers only the game's image:
// the bands around it are the editor's.
void narrow_to_game_image(ViewResponse& view) {
  // Changes only the rectangle and the two hover flags. The drag flags still come from the whole
  // view, so a drag goes on when the pointer crosses into a band.
  view.rect = game_image_rect(view.rect);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // ImGui marks a missing mouse with a special position, which must not be compared with the
  // rectangle.
  const bool over = ImGui::IsMousePosValid(&mouse) && view.rect.Contains(mouse);
  view.hovered = view.hovered && over;
  view.pointer_inside = view.pointer_inside && over;
}

// Whether the secondary button, since it went down on the view, has steered
// the camera with a key for flying: such a release opens no menu. (A drag
// is no click already.)
bool steered_by_flight(zem_gui::Context& gui, const EditorState& state) {
  bool& steered = gui.get_or<bool>(ImHashStr("scene_view_secondary_flew"), false);
  // Cleared on the press and not on the release, so the frame of the release can still read what
  // happened while the button was down.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) steered = false;
  if (ImGui::IsMouseDown(ImGuiMouseButton_Right) || ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
    static constexpr Shortcut kFlight[] = {Shortcut::Left, Shortcut::Right,   Shortcut::Up,
                                           Shortcut::Down, Shortcut::Forward, Shortcut::Back};
    // Once set, the flag sticks until the next press, even if the flight key is let go before the
    // button.
    for (Shortcut s : kFlight) steered = steered || shortcut_held(state.controls, gui.input(), s) != 0.0f;
  }
  return steered;
}

// Tests depth only, from 0 at the near plane to 1 at the far plane. Points beyond the sides pass
// and are left to the draw list's clip rectangle. The test on w rejects points at or behind the
// eye and keeps the division away from zero.
bool on_screen(const glm::vec4& clip) {
  if (!(clip.w > 0.0001f)) return false;
  const float depth = clip.z / clip.w;
  return depth >= 0.0f && depth <= 1.0f;
}

// Maps -1..1 to the rectangle without flipping y, so y = -1 is the top edge. With a width of 800
// starting at 0, x/w = 0.5 lands on 0.75 * 800 = 600. It divides by w, so callers must have
// rejected w near zero first.
ImVec2 to_screen(const glm::vec4& clip, const ImRect& rect) {
  return ImVec2(rect.Min.x + (clip.x / clip.w * 0.5f + 0.5f) * rect.GetWidth(),
                rect.Min.y + (clip.y / clip.w * 0.5f + 0.5f) * rect.GetHeight());
}

SceneViewState& scene_of(EditorContext& ctx) { return ctx.state<SceneViewState>(); }

// The ghost's mesh for a kind, built once per context.
const zem_render::MeshData& ghost_mesh(zem_gui::Context& gui, zem_render::MeshKind kind) {
  // The kind's single byte is hashed with a fixed seed, which gives each kind its own slot in the
  // context's storage.
  const auto code = static_cast<std::uint8_t>(kind);
  const ImGuiID id = ImHashData(&code, 1, ImHashStr("scene_view_ghost_mesh"));
  if (auto* mesh = gui.find<zem_render::MeshData>(id)) return *mesh;
  gui.put(id, zem_render::build_primitive_mesh(kind));
  // Looked up again so that the reference returned is to the stored mesh and not to the temporary
  // passed to put().
  return *gui.find<zem_render::MeshData>(id);
}

void draw_ghost(zem_gui::Context& gui, ImDrawList* list, const ImRect& rect, const glm::mat4& vp, ObjectKind kind,
                const glm::vec3& p, bool light) {
  // Terrain is sketched as a flat square of 64 by 64 units around the point. Other kinds are drawn
  // from their primitive mesh, triangle by triangle, and a kind without a mesh draws nothing.
  const ImU32 ghost = to_gui(faded(accent(light), 0.24f));
  const ImU32 stroke = to_gui(accent(light));
  if (kind == ObjectKind::Terrain) {
    const glm::vec3 corners[4] = {p + glm::vec3(-32, 0, -32), p + glm::vec3(32, 0, -32), p + glm::vec3(32, 0, 32),
                                  p + glm::vec3(-32, 0, 32)};
    ImVec2 points[4];
    for (int i = 0; i < 4; ++i) {
      const glm::vec4 clip = vp * glm::vec4(corners[i], 1.0f);
      // One corner outside the depth range drops the whole square, whereas the meshes below lose
      // only the triangles concerned.
      if (!on_screen(clip)) return;
      points[i] = to_screen(clip, rect);
    }
    list->AddConvexPolyFilled(points, 4, ghost);
    list->AddPolyline(points, 4, stroke, ImDrawFlags_Closed, 1.0f);
    return;
  }
  const auto code = static_cast<std::uint8_t>(kind);
  std::optional<zem_render::MeshKind> mesh;
  // The cast relies on ObjectKind up to Pyramid having the same numbering as MeshKind. Reordering
  // either enum would show the wrong shape, and a kind inserted before Pyramid would be taken for
  // a mesh.
  if (code <= static_cast<std::uint8_t>(ObjectKind::Pyramid)) mesh = static_cast<zem_render::MeshKind>(code);
  if (kind == ObjectKind::Sprite) mesh = zem_render::MeshKind::Quad;
  if (!mesh) return;
  const glm::vec3 scale = kind == ObjectKind::Plane ? glm::vec3(10.0f, 1.0f, 10.0f) : glm::vec3(1.0f);
  const zem_render::MeshData& data = ghost_mesh(gui, *mesh);
  // Written as i + 2 < size so that an empty index list cannot underflow the unsigned size and an
  // incomplete last triangle is ignored.
  for (std::size_t i = 0; i + 2 < data.indices.size(); i += 3) {
    ImVec2 tri[3];
    bool shown = true;
    for (int k = 0; k < 3 && shown; ++k) {
      const glm::vec3 local = data.vertices[data.indices[i + static_cast<std::size_t>(k)]].position * scale;
      const glm::vec4 clip = vp * glm::vec4(p + local, 1.0f);
      shown = on_screen(clip);
      if (shown) tri[k] = to_screen(clip, rect);
    }
    if (shown) list->AddTriangleFilled(tri[0], tri[1], tri[2], ghost);
  }
}

// The placement's hint over the view while a kind is armed.
void placement_hint(zem_gui::Context& gui, ObjectKind kind, const ImRect& rect, ImDrawList* list, bool light) {
  paint_text(list, gui, fmt::format("Click to place {} \u00B7 Esc cancels", new_object_name(kind)), 13.0f,
             to_gui(ghost_text(light)), ImVec2(rect.GetCenter().x, rect.Min.y + 20.0f), ImVec2(0.5f, 0.0f));
}

// The placement ghost and its click (armed kinds only). A tool before it
// may have drawn the kind's stand-in, or placed it.
Took placement_pointer(EditorContext& ctx) {
  zem_gui::Context& gui = ctx.gui();
  EditorState& state = ctx.doc();
  SceneFrame& frame = ctx.view().scene;
  const EditorView& editor_view = ctx.view().camera;
  // Dereferenced without a check: the tool's active test guarantees that a kind is armed when this
  // runs.
  const ObjectKind kind = *frame.armed;
  const ViewResponse& view = frame.pointer;
  const ImRect& rect = view.rect;
  ImDrawList* list = frame.list;
  const glm::mat4& vp = frame.view_proj;
  const bool light = theme_is_light();
  const std::string_view name = new_object_name(kind);
  const bool two_d = editor_view.camera.two_d;
  std::optional<glm::vec3> point;
  // Without a pointer position the point stays empty; nothing is drawn at the pointer, and a click
  // then disarms the placement without adding an object.
  if (auto pointer = pointer_position()) {
    // Through the camera the frame began with, before the wheel's zoom.
    glm::vec3 p = ground_point_through(vp, two_d, view.rect, *pointer);
    // Planes and terrains lie on the ground rather than half a unit above it.
    if (!two_d && (kind == ObjectKind::Plane || kind == ObjectKind::Terrain)) p.y -= 0.5f;
    point = p;
    if (!frame.ghost_drawn) draw_ghost(gui, list, rect, vp, kind, p, light);
    const glm::vec4 clip = vp * glm::vec4(p, 1.0f);
    if (on_screen(clip)) {
      const ImVec2 at = to_screen(clip, rect);
      list->AddCircleFilled(at, 7.0f, to_gui(faded(accent(light), 0.24f)));
      list->AddCircle(at, 7.0f, to_gui(accent(light)), 0, 1.0f);
      paint_text(list, gui, name, 12.0f, to_gui(ghost_text(light)), ImVec2(at.x, at.y + 13.0f), ImVec2(0.5f, 0.0f));
    }
  }
  zem_gui::mark_widget(gui, "viewport_placement_ghost", rect);
  if (!frame.placed && !view_clicked(view, ImGuiMouseButton_Left)) return Took::Pass;
  // The placement lasts across frames, while armed is this frame's copy that the tools' active
  // tests read. Both are cleared so that the two agree for the rest of the frame.
  scene_of(ctx).placement.reset();
  frame.armed.reset();
  // If an earlier tool has already placed the object, only the disarming above is left to do;
  // going on would add a second one.
  if (frame.placed || !point) return Took::Pass;
  const Entity e = add_object(state, kind, std::nullopt, view_place(editor_view));
  World& world = state.app->world;
  // Replaces the place add_object was given with the point under the pointer.
  if (auto transform = world.get_mut<zem_scene::Transform>(e)) transform->translation = *point;
  // Brings the world matrices in line with the new translation now, since picking and the overlays
  // later in this frame read them.
  zem_scene::propagate_transforms(world);
  return Took::Pass;
}

// Takes its aspect from the frame's pointer rectangle, so it is valid only after interact() has
// stored the pointer. It reads the camera after the wheel's zoom, whereas frame.view_proj was
// built before it.
zem_render::draw::RenderView frame_camera(const EditorContext& ctx) {
  return editor_view_projection(ctx.view().camera.camera, aspect_of(ctx.view().scene.pointer.rect));
}

Took gizmo_pointer(EditorContext& ctx) {
  SceneFrame& frame = ctx.view().scene;
  // The drag state lives in SceneViewState so that a move can span frames. Returning Stop keeps
  // the pointer from lower tools, from the camera drag and from selection.
  const bool took = move_gizmo(scene_of(ctx).gizmo_drag, frame.pointer, ctx.gui(), ctx.doc(), frame.pointer.rect,
                               frame_camera(ctx), frame.posed_rig);
  return took ? Took::Stop : Took::Pass;
}

Took canvas_pointer(EditorContext& ctx) {
  SceneFrame& frame = ctx.view().scene;
  // Ranks below the gizmo, so a press on a gizmo arrow never starts a sketch stroke.
  const bool took = canvas_sketch(frame.pointer, ctx.gui(), ctx.doc(), ctx.view().camera.camera,
                                  scene_of(ctx).canvas_sketch, frame.pointer.rect, frame_camera(ctx));
  return took ? Took::Stop : Took::Pass;
}

// The Canvas tool's hint over the view while its mode is on.
void canvas_bar(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  // floating_bars() calls this without asking the tool's active test, so the mode is checked here.
  // The test also wants a selection; the hint does not, and shows as soon as the mode is on.
  if (!state.canvas_mode || state.playing) return;
  const ImRect& rect = ctx.view().scene.whole;
  const std::string hint = canvas_hint_text(state);
  show_styled_frame_view(
      zem_gui::Area{"scene_view_canvas_hint", ImVec2(rect.GetCenter().x, rect.Min.y + 16.0f), ImVec2(0.5f, 0.0f)},
      [&] { canvas_hint_panel(ctx.gui(), hint, rect, state.canvas_on_ground); });
}

// The view's own tools, after those of the features that come before them
// (a rig being posed, a Terrain snapping to a stitched slot) and around the
// terrain brush.
constexpr SceneToolSpec kSceneTools[] = {
    {.priority = 400,
     .mark = "placement",
     .active = [](const EditorContext& ctx) { return ctx.view().scene.armed.has_value(); },
     .pointer = placement_pointer},
    {.priority = 300,
     .mark = "move_gizmo",
     .active = [](const EditorContext& ctx) { return !ctx.view().scene.armed && !ctx.doc().game_camera; },
     .pointer = gizmo_pointer},
    {.priority = 100,
     .mark = "canvas",
     .active =
         [](const EditorContext& ctx) {
           const EditorState& state = ctx.doc();
           // While this holds, the tool's draws flag reaches camera_drag() as drawing_tool, which
           // lets the primary drag mean something other than a camera move.
           return !ctx.view().scene.armed && !state.playing && state.canvas_mode && state.selection.has_value();
         },
     .pointer = canvas_pointer,
     .floating_bar = canvas_bar,
     .draws = true},
};

void scroll_zoom(EditorState& state, EditorCamera& camera, const ViewResponse& view) {
  const Gestures& g = state.controls.gestures;
  // The game camera's picture does not come from the editor camera, so zooming that camera behind
  // it would only surprise the user later.
  if (!view.hovered || state.game_camera || !g.scroll_zoom) return;
  // Turns notches into points, so a wheel movement of 2 is passed on as 100.
  const float dy = ImGui::GetIO().MouseWheel * kWheelNotchPoints;
  if (dy != 0.0f) zoom_editor_camera(camera, dy, g.invert_scroll);
}

void camera_drag_step(const zem_gui::Context& gui, EditorState& state, SceneViewState& scene, EditorCamera& camera,
                      const ViewResponse& view, bool drawing_tool) {
  if (!view.dragged || state.game_camera) return;
  const ImVec2 delta = ImGui::GetIO().MouseDelta;
  // Adds up the path's length, not the distance from the start: moving by (3, 4) and back again
  // gives 10.
  scene.drag_travel += std::sqrt(delta.x * delta.x + delta.y * delta.y);
  // Read afresh each frame, so pressing or releasing a button or modifier during a drag can switch
  // between orbit and pan.
  const PointerButtonsDown buttons{ImGui::IsMouseDown(ImGuiMouseButton_Left),
                                   ImGui::IsMouseDown(ImGuiMouseButton_Middle),
                                   ImGui::IsMouseDown(ImGuiMouseButton_Right)};
  switch (camera_drag(state.controls.gestures, buttons, gui.input().modifiers, drawing_tool, camera.two_d)) {
    case CameraDrag::Orbit:
      orbit_editor_camera(camera, delta.x, delta.y);
      break;
    case CameraDrag::Pan:
      pan_editor_camera(camera, editor_view_matrix(camera), delta.x, delta.y, view.rect.GetHeight());
      break;
    case CameraDrag::None:
      break;
  }
}

std::vector<Entity> rig_volumes_of(const World& world, Entity target) {
  std::vector<Entity> volumes;
  for (Entity e : zem_scene::collect_descendants(world, target))
    if (world.has<zem_gamesys::rig::RigVolume>(e)) volumes.push_back(e);
  return volumes;
}

void select_at(EditorState& state, const ViewResponse& view, const glm::mat4& vp, std::optional<Entity> rig_target) {
  // Picks where the button went down rather than where the pointer is now, so a slight slip during
  // the click does not change the target.
  const ImVec2 at = ImGui::GetIO().MouseClickedPos[gui_button(state.controls.gestures.select)];
  const Ray ray = view_ray(vp, view.rect, at);
  const World& world = state.app->world;
  // In rig mode the rig's volumes are tried before the scene, so a volume is picked even if other
  // geometry stands in front of it.
  if (state.rig_mode && rig_target) {
    if (auto volume = pick_rig_volume(world, rig_volumes_of(world, *rig_target), ray)) {
      state.selection = volume;
      return;
    }
  }
  if (auto picked = zem_render::draw::pick_entity(world, ray)) {
    state.selection = picked;
  } else {
    // A click that hits nothing falls back to the rig itself in rig mode, which keeps it selected
    // while it is being posed. Otherwise the selection is cleared.
    state.selection = state.rig_mode ? rig_target : std::nullopt;
  }
}

// An asset let go over the view is placed as its kind's row places it.
void asset_drop(EditorContext& ctx, const ViewResponse& view) {
  // Reads the payload directly instead of opening an ImGui drop target, so the release and the
  // hover have to be tested here.
  const ImGuiPayload* payload = ImGui::GetDragDropPayload();
  if (!payload || !view.pointer_inside) return;
  bool released = false;
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) released = released || ImGui::IsMouseReleased(b);
  if (!released) return;
  const std::optional<std::string> path = asset_payload(payload);
  const std::optional<ImVec2> at = pointer_position();
  // An object added while playing would go with the scene that Stop throws away.
  if (!path || !at || ctx.doc().playing) return;
  drop_in_view(ctx, *path, ground_point(ctx.view().camera, view.rect, *at));
}

// The scene tools, highest priority first, while active: each is asked for
// the pointer until one stops.
struct ToolsAsked {
  bool stopped = false;       // a tool kept the pointer
  bool drawing = false;       // an active tool owns the primary drag
  bool holds_clicks = false;  // an active tool keeps clicks from selecting
};

ToolsAsked ask_scene_tools(EditorContext& ctx) {
  ToolsAsked asked;
  for (const SceneToolSpec* tool : ctx.registry().scene_tools()) {
    // Tested when the tool's turn comes, so it sees what earlier tools changed in this frame. A
    // tool without a test counts as active.
    if (tool->active && !tool->active(ctx)) continue;
    // Both flags are still gathered after a tool has stopped the pointer, which is why the loop
    // does not break early.
    asked.drawing = asked.drawing || tool->draws;
    asked.holds_clicks = asked.holds_clicks || tool->holds_clicks;
    if (!asked.stopped && tool->pointer) asked.stopped = tool->pointer(ctx) == Took::Stop;
  }
  return asked;
}

// The first active tool that draws the whole view in place of the scene.
const SceneToolSpec* covering_tool(const EditorContext& ctx) {
  // An overlay is required as well as the flag, so the caller can call it without a check.
  for (const SceneToolSpec* tool : ctx.registry().scene_tools())
    if (tool->covers_view && tool->overlay && (!tool->active || tool->active(ctx))) return tool;
  return nullptr;
}

bool widgets_over_view(const EditorContext& ctx) {
  return std::ranges::any_of(ctx.registry().scene_tools(), [&](const SceneToolSpec* tool) {
    return tool->widgets_over && (!tool->active || tool->active(ctx));
  });
}

void tool_overlays_of_features(EditorContext& ctx) {
  // Covering tools are left out because scene_game_view() draws them on a path of its own and
  // returns.
  for (const SceneToolSpec* tool : ctx.registry().scene_tools())
    if (tool->overlay && !tool->covers_view && (!tool->active || tool->active(ctx))) tool->overlay(ctx);
}

// The view's frame ends with the pointer and the keyboard.
void interact(EditorContext& ctx, const ViewResponse& view, ImDrawList* list, const glm::mat4& vp, bool light) {
  zem_gui::Context& gui = ctx.gui();
  EditorState& state = ctx.doc();
  SceneViewState& scene = scene_of(ctx);
  ViewRecord& record = ctx.view();
  EditorView& editor_view = record.camera;
  // Must come before the hint and before the placement is copied into the frame; otherwise a
  // cancelled placement would be drawn for one more frame.
  if (key_pressed(gui, zem_gui::NamedKey::Escape)) scene.placement.reset();

  // Called on every frame, even when no menu could open, because the flag has to follow the button
  // from its press.
  const bool flew = steered_by_flight(gui, state);
  if (!scene.placement && !state.playing) {
    if (view_clicked(view, ImGuiMouseButton_Right) && !flew) ImGui::OpenPopup("viewport_add_menu");
    // Choosing an entry sets the placement, which the lines below pick up in this same frame.
    if (ImGui::BeginPopup("viewport_add_menu")) {
      add_object_menu(scene);
      ImGui::EndPopup();
    }
  }
  if (scene.placement) placement_hint(gui, *scene.placement, view.rect, list, light);

  // The fields down to armed are input for the tools. The rest are cleared because tools fill them
  // in as results, and a value left from the last frame would be taken for a new one.
  SceneFrame& frame = record.scene;
  frame.pointer = view;
  frame.view_proj = vp;
  frame.list = list;
  frame.bright = bright_backdrop();
  frame.armed = scene.placement;
  frame.placed = false;
  frame.ghost_drawn = false;
  frame.rig_target.reset();
  frame.posed_rig.reset();
  // The wheel zooms before the gizmo and the Canvas tool read the camera.
  scroll_zoom(state, editor_view.camera, view);
  // Must follow the assignments above and precede the camera drag and the selection, which both
  // give way to a tool that kept the pointer.
  const ToolsAsked tools = ask_scene_tools(ctx);

  // Reset before the drag step so that the first dragged frame's movement is counted.
  if (view.drag_started) scene.drag_travel = 0.0f;
  if (!tools.stopped) camera_drag_step(gui, state, scene, editor_view.camera, view, tools.drawing);

  const int select = gui_button(state.controls.gestures.select);
  if (view_clicked(view, select) && !scene.placement && !tools.stopped && !tools.holds_clicks) {
    if (state.playing) {
      // A click on the picture gives the keyboard to the game. The test at the end of this
      // function takes it back.
      record.game_keyboard = true;
    } else {
      // posed_rig was cleared above, so it names a rig only if a tool set it in this frame.
      select_at(state, view, vp, frame.posed_rig);
    }
  }
  // Comes after select_at(), so a selection made in this frame is the one that gets framed.
  if (view.hovered && ImGui::IsMouseDoubleClicked(select) && !scene.placement && !state.playing && state.selection)
    frame_selection(editor_view, state);

  if (view.pointer_inside && ImGui::GetDragDropPayload()) {
    // Inset by 2 points so that the 2-point outline is not cut by the clip rectangle.
    const ImRect inner(ImVec2(view.rect.Min.x + 2.0f, view.rect.Min.y + 2.0f),
                       ImVec2(view.rect.Max.x - 2.0f, view.rect.Max.y - 2.0f));
    zem_gui::stroke_rounded_rect(list, inner, zem_gui::Corners::all(10.0f), to_gui(accent(light)), 2.0f);
  }
  asset_drop(ctx, view);

  bool pressed = false;
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) pressed = pressed || ImGui::IsMouseClicked(b);
  // Any press off the picture, the bands included, hands the keyboard back to the editor.
  if (pressed && !view.hovered) record.game_keyboard = false;
}

void debug_lines(const EditorState& state, ImDrawList* list, const ImRect& rect, const glm::mat4& editor_vp) {
  const World& world = state.app->world;
  auto draw = world.try_resource<zem_gamesys::DebugDraw>();
  if (!draw || draw->lines.empty()) return;
  glm::mat4 vp = editor_vp;
  if (state.game_camera) {
    // Lines must go through the same camera as the picture beneath them. Without an active game
    // camera the editor's matrix is kept.
    if (auto game = zem_render::draw::active_camera_view(world, aspect_of(rect)))
      vp = zem_render::draw::camera_view_proj(*game);
  }
  for (const zem_gamesys::DebugLine& line : draw->lines) {
    const glm::vec4 a = vp * glm::vec4(line.start, 1.0f);
    const glm::vec4 b = vp * glm::vec4(line.end, 1.0f);
    // A line is dropped whole if either end lies outside the depth range, since it is not cut at
    // the near plane.
    if (!on_screen(a) || !on_screen(b)) continue;
    const glm::vec4 c = glm::clamp(line.color, glm::vec4(0.0f), glm::vec4(1.0f));
    // Multiplies each colour channel by alpha. A line of (1, 0.5, 0) at alpha 0.5 becomes 128, 64,
    // 0 with alpha 128. The clamp above keeps the results within a byte.
    const auto channel = [&](float v) { return static_cast<std::uint8_t>(std::lround(v * c.a * 255.0f)); };
    const Rgba color{channel(c.r), channel(c.g), channel(c.b), static_cast<std::uint8_t>(std::lround(c.a * 255.0f))};
    list->AddLine(to_screen(a, rect), to_screen(b, rect), to_gui(color), 1.5f);
  }
}

void camera_preview(zem_gui::Context& gui, const EditorState& state, ViewRecord& record, const ImRect& rect) {
  CameraPreview& preview = record.camera_preview;
  const World& world = state.app->world;
  const std::optional<Entity> selected = state.selection;
  // The selection can outlast its entity, so is_alive() is asked before the component is looked
  // up.
  if (!selected || state.playing || !world.is_alive(*selected) || !world.has<zem_gamesys::Camera>(*selected)) {
    stop_camera_preview(record);
    return;
  }
  const bool light = theme_is_light();
  // The request and the pixel size are written here and the image is read further down. Until an
  // image exists, a plain fill takes its place.
  preview.request = *selected;
  const CameraPreviewSize size = camera_preview_size(rect.GetWidth());
  const float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
  preview.pixel_size = {saturated(size.width * ppp), saturated(size.height * ppp)};

  // The corner of the preview's content: a 22-point caption strip with the image below it. In a
  // view 1000 wide the image is 300 by 168.75, and its lower edge lies 100 - 22 = 78 points above
  // the view's bottom.
  const float x0 = rect.Max.x - size.width - 18.0f;
  const float y0 = rect.Max.y - size.height - 100.0f;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(rect.Min, rect.Max, true);
  const ImRect panel(ImVec2(x0 - 1.0f, y0 - 1.0f), ImVec2(x0 + size.width + 1.0f, y0 + 22.0f + size.height + 1.0f));
  const Rgba fill = theme_colour(ColourRole::OverlayFill, light);
  zem_gui::fill_rounded_rect(list, panel, zem_gui::Corners::all(12.0f), to_gui(fill));
  zem_gui::stroke_rounded_rect(list, panel, zem_gui::Corners::all(12.0f), to_gui(quiet_border(light)), 1.0f);
  paint_text(list, gui, fmt::format("\U0001F3A5  {}", object_display_name(world, *selected)), 11.5f,
             to_gui(muted_text(light)), ImVec2(x0 + 10.0f, y0 + 11.0f), ImVec2(0.0f, 0.5f));
  // The pointer needs no check, as has() was tested at the top.
  const bool active = world.get<zem_gamesys::Camera>(*selected)->active;
  paint_text(list, gui, active ? "game view" : "inactive", 10.5f, to_gui(dim_caption(light)),
             ImVec2(x0 + size.width - 10.0f, y0 + 11.0f), ImVec2(1.0f, 0.5f));
  const ImRect image(ImVec2(x0, y0 + 22.0f), ImVec2(x0 + size.width, y0 + 22.0f + size.height));
  zem_gui::mark_widget(gui, "camera_preview", image);
  if (preview.image) {
    // The image sits 1 point inside a panel with a radius of 12, hence 11 here. Only the bottom
    // corners are rounded because the caption strip lies above.
    list->AddImageRounded(*preview.image, image.Min, image.Max, ImVec2(0, 0), ImVec2(1, 1),
                          to_gui(theme_colour(ColourRole::ImageTint)), 11.0f, ImDrawFlags_RoundCornersBottom);
  } else {
    list->AddRectFilled(image.Min, image.Max, to_gui(empty_fill(light)));
  }
  list->PopClipRect();
}

// The volumes of the rig the rig tool named: a line from each to its parent
// volume and its linked ones, a dot on each sphere.
void rig_overlay(const EditorState& state, ImDrawList* list, const ImRect& rect, const glm::mat4& vp, Entity target) {
  const World& world = state.app->world;
  const std::vector<Entity> volumes = rig_volumes_of(world, target);
  const auto screen_of = [&](Entity e) -> std::optional<ImVec2> {
    auto global = world.get<zem_scene::GlobalTransform>(e);
    if (!global) return std::nullopt;
    const glm::vec4 clip = vp * glm::vec4(glm::vec3(global->matrix[3]), 1.0f);
    // Tests only w, not the full depth range, so joints in front of the near plane or past the far
    // one still appear. Column 3 of the matrix is the volume's world position.
    if (!(clip.w > 0.0001f)) return std::nullopt;
    return to_screen(clip, rect);
  };
  const ImU32 link = to_gui(theme_colour(ColourRole::SceneRigLink), 170);
  for (Entity v : volumes) {
    const std::optional<ImVec2> from = screen_of(v);
    if (!from) continue;
    std::vector<Entity> connected;
    // A parent that is not itself a volume of this rig gets no line.
    if (auto parent = world.get<zem_scene::Parent>(v);
        parent && std::ranges::find(volumes, parent->entity) != volumes.end())
      connected.push_back(parent->entity);
    const auto links = world.get<zem_gamesys::rig::RigVolume>(v)->links;
    for (Entity other : volumes) {
      // Links are stored as names and matched only within this rig, so a name that two volumes
      // share links to both.
      auto name = world.get<zem_scene::Name>(other);
      if (name && std::ranges::find(links, name->text) != links.end()) connected.push_back(other);
    }
    for (Entity other : connected)
      if (auto to = screen_of(other)) list->AddLine(*from, *to, link, 1.5f);
  }
  // A second pass, so that the dots lie over all the lines.
  for (Entity v : volumes) {
    if (!std::holds_alternative<zem_gamesys::rig::RigSphere>(world.get<zem_gamesys::rig::RigVolume>(v)->shape))
      continue;
    const std::optional<ImVec2> at = screen_of(v);
    if (!at) continue;
    const float radius = state.selection == v ? 5.5f : 4.0f;
    list->AddCircleFilled(*at, radius, to_gui(theme_colour(ColourRole::SceneRigJoint)));
    list->AddCircle(*at, radius, to_gui(theme_colour(ColourRole::SceneRigJointOutline)), 0, 1.2f);
  }
}

// Marks an overlay area's window under its id, for the window tests.
void mark_area(zem_gui::Context& gui, const char* id) {
  // Works only after the area has been shown in this frame. ImGui keeps windows that are no longer
  // drawn, so Active is tested to avoid marking a stale one.
  if (const ImGuiWindow* window = ImGui::FindWindowByName(id); window && window->Active)
    zem_gui::mark_widget(gui, id, window->Rect());
}

// The bars over the view, or, while the game runs, in the bands beside its
// image (`rect` is the whole view).
void floating_bars(EditorContext& ctx, zem_gui::Context& gui, EditorState& state, const ImRect& rect) {
  const ViewRecord& record = ctx.view();
  const float cx = rect.GetCenter().x;
  const bool playing = state.playing;
  // Called whether or not the tool is active; each bar decides for itself if it shows.
  for (const SceneToolSpec* tool : ctx.registry().scene_tools())
    if (tool->floating_bar) tool->floating_bar(ctx);
  show_styled_frame_view_2(
      zem_gui::Area{"scene_view_view_controls", ImVec2(rect.Max.x - 16.0f, rect.Min.y + (playing ? 10.0f : 14.0f)),
                    ImVec2(1.0f, 0.0f)},
      [&] { view_controls(state, ctx.view().camera); });
  mark_area(gui, "scene_view_view_controls");
  show_styled_frame_view_3(
      zem_gui::Area{"scene_view_toolbar", ImVec2(cx, rect.Max.y - (playing ? 8.0f : 20.0f)), ImVec2(0.5f, 1.0f)},
      [&] { viewport_toolbar(ctx); });
  mark_area(gui, "scene_view_toolbar");
  // Offered only while the game runs without the keyboard, so it vanishes once a click on the
  // picture hands the keys over.
  if (playing && !record.game_keyboard) {
    show_styled_frame_view(zem_gui::Area{"scene_view_keyboard_hint", ImVec2(cx, rect.Min.y + 8.0f), ImVec2(0.5f, 0.0f)},
                           [] { game_input_hint(); });
    mark_area(gui, "scene_view_keyboard_hint");
  }
}

// The tools' drawings over the scene: path and collider outlines, the
// overlay of markers, the move gizmo, and the gizmo arrows' marks.
void tool_overlays(zem_gui::Context& gui, const EditorState& state, const SceneViewState& scene,
                   const EditorCamera& editor, ImDrawList* list, const ImRect& rect) {
  // Built from the camera as interact() left it, with this frame's zoom and drag included, so
  // drawings and arrow marks use one and the same projection.
  const zem_render::draw::RenderView camera = editor_view_projection(editor, aspect_of(rect));
  const Painter painter{list, &gui};
  const bool light = bright_backdrop();
  draw_canvas_paths(painter, state, editor, scene.canvas_sketch, rect, camera, light);
  draw_gizmos(painter, state, rect, camera, light);
  draw_move_gizmo(painter, scene.gizmo_drag, state, rect, camera, light);
  const auto arrows = gizmo_axis_handles(state, camera, rect);
  if (!arrows) return;
  static constexpr std::string_view kBase[3] = {"gizmo_x_base", "gizmo_y_base", "gizmo_z_base"};
  static constexpr std::string_view kTip[3] = {"gizmo_x_tip", "gizmo_y_tip", "gizmo_z_tip"};
  // A square of 4 by 4 points centred on the arrow's end.
  const auto around = [](ImVec2 p) { return ImRect(p.x - 2.0f, p.y - 2.0f, p.x + 2.0f, p.y + 2.0f); };
  for (const GizmoArrow& arrow : *arrows) {
    // The axis indexes both name tables, so it must be 0, 1 or 2.
    zem_gui::mark_widget(gui, kBase[arrow.axis], around(arrow.base));
    zem_gui::mark_widget(gui, kTip[arrow.axis], around(arrow.tip));
  }
}

}  // namespace

// Each side is at least 1, so a collapsed view never asks for a picture with a zero dimension.
std::array<std::uint32_t, 2> view_pixel_size(const ImRect& rect, float pixels_per_point) {
  return {pixels(rect.GetWidth(), pixels_per_point), pixels(rect.GetHeight(), pixels_per_point)};
}

// Playing outranks the game camera, and the 2D flag counts only when neither is on.
std::string_view view_banner(bool playing, bool game_camera, bool two_d) {
  if (playing) return game_camera ? "PLAYING" : "PLAYING \u00B7 SCENE VIEW";
  if (game_camera) return "GAME VIEW";
  return two_d ? "2D" : "3D";
}

// Three tenths of the view's width, held within 180 to 420, at a ratio of 16:9 (9 * 0.0625 =
// 0.5625). A width of 1000 gives 300 by 168.75, and 500 gives 150, raised to 180 by 101.25.
CameraPreviewSize camera_preview_size(float view_width) {
  const float w = std::clamp(0.3f * view_width, 180.0f, 420.0f);
  return {w, 9.0f * w * 0.0625f};
}

void add_object_menu(SceneViewState& scene) {
  // The entries the window tests click.
  static constexpr ObjectItemMark kMarks[] = {{ObjectKind::Plane, "viewport_add_plane"},
                                              {ObjectKind::Pyramid, "viewport_add_pyramid"},
                                              {ObjectKind::Terrain, "viewport_add_terrain"}};
  // Only arms the placement; the object is added by a later click in the view. If no entry was
  // chosen, the current placement stays.
  if (const std::optional<ObjectKind> kind = add_object_items(true, kMarks)) scene.placement = *kind;
}

// Marches along the ray in the volume's own space, each step as long as the distance to the
// surface. That distance is what can be covered without passing through the shape.
std::optional<float> trace_rig_volume(const zem_gamesys::rig::RigShape& shape, const glm::mat4& world_from_volume,
                                      const Ray& ray) {
  const glm::mat4 inverse = glm::inverse(world_from_volume);
  const glm::vec3 origin(inverse * glm::vec4(ray.origin, 1.0f));
  // With w = 0 the translation is left out, as a direction needs only rotation and scale.
  glm::vec3 direction(inverse * glm::vec4(ray.direction, 0.0f));
  // Local length per unit of the world ray, used to convert the hit back. For a volume scaled by
  // 2, a unit direction shrinks to 0.5, so a local hit at 3 returns 3 / 0.5 = 6. Hits on volumes
  // of different scale can then be compared.
  const float scale = glm::length(direction);
  // Catches a zero direction and the non-finite numbers that a matrix without an inverse gives;
  // both count as a miss.
  if (!(scale > 0.0f) || !std::isfinite(scale)) return std::nullopt;
  direction /= scale;
  float t = 0.0f;
  for (int i = 0; i < 96; ++i) {
    const float d = zem_path::rig_volume_distance(shape, origin + direction * t);
    // A negative distance passes too, so a ray that starts inside the volume hits at 0.
    if (d < 0.001f) return t / scale;
    t += std::max(d, 0.001f);
    // Gives up after 10000 local units. A NaN distance fails the hit test, carries into t and ends
    // here as a miss.
    if (t > 10000.0f || !std::isfinite(t)) return std::nullopt;
  }
  // A ray still short of the surface after 96 steps, as when it grazes the shape, counts as a
  // miss.
  return std::nullopt;
}

// The array is static, so the span stays valid for the whole run of the program.
std::span<const SceneToolSpec> scene_view_tools() { return kSceneTools; }

std::optional<Entity> pick_rig_volume(const World& world, std::span<const Entity> volumes, const Ray& ray) {
  std::optional<Entity> best;
  float nearest = std::numeric_limits<float>::infinity();
  for (Entity e : volumes) {
    auto volume = world.get<zem_gamesys::rig::RigVolume>(e);
    auto global = world.get<zem_scene::GlobalTransform>(e);
    // A volume without a world matrix cannot be placed and is passed over.
    if (!volume || !global) continue;
    const std::optional<float> hit = trace_rig_volume(volume->shape, global->matrix, ray);
    // The strict comparison keeps the earlier volume in the list when two are hit at the same
    // distance. Starting from infinity lets the first hit win.
    if (hit && *hit < nearest) {
      nearest = *hit;
      best = e;
    }
  }
  return best;
}

zem_gui::Response overlay_button(std::string_view text) {
  zem_gui::RichText label;
  const Rgba color = theme_colour(ColourRole::Text, bright_backdrop());
  label.append(text, text_format(zem_gui::Family::Medium, 13.0f, color));
  zem_gui::ButtonStyle style;
  style.rounding = 9.0f;
  // The id comes from the text, so two buttons with the same text in one id scope would clash.
  const std::string id = fmt::format("overlay_button_{}", text);
  return zem_gui::rich_button(id.c_str(), label, style);
}

void cinematic_menu_button(std::optional<std::string_view> open_cinematic, const std::function<void()>& entries) {
  const bool light = theme_is_light();
  const std::string caption = open_cinematic ? fmt::format("\U0001F3AC {}", *open_cinematic) : "\U0001F3AC Cinematic";
  const Rgba color = open_cinematic ? accent(light) : theme_colour(ColourRole::Text, light);
  // ImGui does not show what follows ##, but it counts towards the id and keeps this widget apart
  // from others with the same caption.
  const std::string label = zem_gui::to_gui_text(caption) + "##cinematic_menu";
  // Inside a popup the entries become a submenu; elsewhere a button opens a popup of its own.
  const bool in_menu = (ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_Popup) != 0;
  ImGui::PushStyleColor(ImGuiCol_Text, to_gui(color));
  bool open = false;
  if (in_menu) {
    open = ImGui::BeginMenu(label.c_str());
    // Popped before the entries run, so that the tint reaches the caption alone.
    ImGui::PopStyleColor();
    mark_last_item("cinematic_menu");
  } else {
    if (ImGui::Button(label.c_str())) ImGui::OpenPopup("cinematic_menu_popup");
    ImGui::PopStyleColor();
    // Marks the button, so it must come before BeginPopup and the items drawn inside it.
    mark_last_item("cinematic_menu");
    open = ImGui::BeginPopup("cinematic_menu_popup");
  }
  // ImGui wants EndMenu or EndPopup only after the matching Begin returned true, so a closed menu
  // must leave here.
  if (!open) return;
  entries();
  if (in_menu) {
    ImGui::EndMenu();
  } else {
    ImGui::EndPopup();
  }
}

void scene_game_view(EditorContext& ctx) {
  zem_gui::Context& gui = ctx.gui();
  EditorState& state = ctx.doc();
  SceneViewState& scene = scene_of(ctx);
  ViewRecord& record = ctx.view();
  // A tool may take the whole view (the interface canvas over an open
  // draft): its elements take the pointer, and no scene is drawn.
  if (const SceneToolSpec* cover = covering_tool(ctx)) {
    scene.placement.reset();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 avail(std::max(ImGui::GetContentRegionAvail().x, 1.0f),
                       std::max(ImGui::GetContentRegionAvail().y, 1.0f));
    // Everything from the last scene frame is dropped. Only the two rectangles are set, and the
    // overlay reads its area from them.
    record.scene = SceneFrame{};
    record.scene.pointer.rect = ImRect(pos, ImVec2(pos.x + avail.x, pos.y + avail.y));
    record.scene.whole = record.scene.pointer.rect;
    cover->overlay(ctx);
    // The overlay may have moved the cursor. Going back and reserving the area leaves the layout
    // as the ordinary view would.
    ImGui::SetCursorScreenPos(pos);
    ImGui::Dummy(avail);
    reset_view(record);
    stop_camera_preview(record);
    return;
  }
  ViewResponse view = allocate_view(gui);
  // Widgets of a tool over the view (a draft's buttons over a running game)
  // take presses from it.
  if (widgets_over_view(ctx)) ImGui::SetItemAllowOverlap();
  // `whole` holds the frame, the banner and the bars; `rect` is the
  // picture, the game's alone while it runs.
  const ImRect whole = view.rect;
  // Kept from before the narrowing below, since the frame, banner and bars need the full area.
  record.scene.whole = whole;
  if (state.playing) {
    narrow_to_game_image(view);
    zem_gui::mark_widget(gui, "game_image", view.rect);
  }
  // A reference, so it must be read only after the narrowing above; from here on it means the
  // picture.
  const ImRect& rect = view.rect;
  record.view_rect = rect;
  record.view_pixel_size = view_pixel_size(rect, ImGui::GetIO().DisplayFramebufferScale.x);

  // An armed placement lasts only while the scene itself is edited.
  if (state.playing || state.game_camera) scene.placement.reset();
  // Set here as well as in interact(), because the game camera path below returns before
  // interact() runs.
  record.scene.armed = scene.placement;

  const bool light = theme_is_light();
  const bool bright = bright_backdrop();
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(whole.Min, whole.Max, true);
  if (state.playing) {
    // The game's picture square to its edges, the bands the empty fill.
    zem_gui::fill_rounded_rect(list, whole, zem_gui::Corners::all(10.0f), to_gui(empty_fill(light)));
    if (record.scene_image) list->AddImage(*record.scene_image, rect.Min, rect.Max);
  } else if (record.scene_image) {
    list->AddImageRounded(*record.scene_image, rect.Min, rect.Max, ImVec2(0, 0), ImVec2(1, 1),
                          to_gui(theme_colour(ColourRole::ImageTint)), 10.0f);
  } else {
    zem_gui::fill_rounded_rect(list, rect, zem_gui::Corners::all(10.0f), to_gui(empty_fill(light)));
  }
  // The border takes the accent colour while key presses go to the game.
  const bool keyboard_to_game = state.playing && record.game_keyboard;
  zem_gui::stroke_rounded_rect(list, whole, zem_gui::Corners::all(10.0f),
                               to_gui(keyboard_to_game ? accent(light) : quiet_border(light)), 1.0f);
  const ImVec2 dot(whole.Min.x + 22.0f, whole.Min.y + 24.0f);
  list->AddCircleFilled(dot, 6.0f, to_gui(theme_colour(ColourRole::SceneViewDotHalo)));
  list->AddCircleFilled(dot, 3.0f, to_gui(accent(light)));
  // The band's colours, not the scene's, lie beneath the banner while playing.
  const ImU32 overlay_text = to_gui(muted_text(state.playing ? light : bright));
  const ImRect banner =
      paint_text(list, gui, view_banner(state.playing, state.game_camera, record.camera.camera.two_d), 10.0f,
                 overlay_text, ImVec2(whole.Min.x + 34.0f, whole.Min.y + 24.0f), ImVec2(0.0f, 0.5f));
  zem_gui::mark_widget(gui, "scene_view_banner",
                       ImRect(ImVec2(dot.x - 6.0f, std::min(dot.y - 6.0f, banner.Min.y)),
                              ImVec2(banner.Max.x, std::max(dot.y + 6.0f, banner.Max.y))));
  // What follows is drawn over the picture and stays on it.
  list->PopClipRect();
  list->PushClipRect(rect.Min, rect.Max, true);

  // The game camera's still view ends here: no tool is asked, no overlay or bar is drawn, and the
  // camera stays as it is. The clip rectangle pushed above has to be popped on this path too.
  if (state.game_camera && !state.playing) {
    const bool has_camera = zem_gamesys::active_camera(state.app->world).has_value();
    paint_text(list, gui,
               has_camera ? "What the game camera sees. Edit in Scene View."
                          : "This scene has no active camera, so this is the editor camera. Edit in Scene View.",
               12.0f, overlay_text, ImVec2(rect.GetCenter().x, rect.Max.y - 22.0f), ImVec2(0.5f, 0.5f));
    list->PopClipRect();
    stop_camera_preview(record);
    return;
  }

  // Taken before interact() moves the camera. The tools, the debug lines and the rig overlay use
  // this matrix for the whole frame.
  const glm::mat4 vp = view_proj_of(record.camera.camera, rect);
  interact(ctx, view, list, vp, light);
  if (!state.game_camera) tool_overlays(gui, state, scene, record.camera.camera, list, rect);
  if (state.playing) debug_lines(state, list, rect, vp);
  // Drawn after the view's own overlays, so a feature's drawing lies on top of them.
  tool_overlays_of_features(ctx);
  list->PopClipRect();

  camera_preview(gui, state, record, rect);
  // Set by a tool during interact(). The clip rectangle is pushed again because it was popped
  // before the preview, which sets its own.
  if (record.scene.rig_target) {
    list->PushClipRect(rect.Min, rect.Max, true);
    rig_overlay(state, list, rect, vp, *record.scene.rig_target);
    list->PopClipRect();
  }
  // Gets the whole area rather than the picture, since the bars stand in the bands while the game
  // runs.
  floating_bars(ctx, gui, state, whole);
}

}  // namespace zem_editor
