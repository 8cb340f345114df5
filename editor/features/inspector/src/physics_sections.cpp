// The bodies of the Physics, Collider, Path and Diagram sections.
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <glm/geometric.hpp>

#include "zem_editor_inspector/component_bodies.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/text.hpp"

namespace zem_editor {

namespace {

using namespace zem_gamesys::physics;

// Check boxes after the unlabelled indent, flowing on along the row while
// the next one fits and starting a new indented row when it does not.
void check_box_row(std::initializer_list<std::pair<std::string_view, bool*>> boxes,
                   std::initializer_list<std::string_view> tooltips = {}) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The right edge is in screen coordinates, like the item rectangle it is compared with below;
  // the content region alone is relative to the window.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  row_space(kUnlabelledIndent);
  std::size_t i = 0;
  for (const auto& [label, value] : boxes) {
    if (i > 0) {
      const std::string text = zem_gui::to_gui_text(label);
      // The width must be known before the box is drawn: a square of frame height, the inner gap
      // and the label. With the edge at 300, the last box ending at 180 and a spacing of 8, a
      // width of 100 fits (288) and one of 120 starts a new row (308).
      const float width = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(text.c_str()).x;
      if (ImGui::GetItemRectMax().x + style.ItemSpacing.x + width <= right) {
        ImGui::SameLine();
      } else {
        row_space(kUnlabelledIndent);
      }
    }
    check_box(label, *value);
    // Tooltips pair with the boxes by position. The list may be shorter than the boxes, and an
    // empty entry leaves its box without a tooltip.
    if (i < tooltips.size() && !tooltips.begin()[i].empty()) item_tooltip(tooltips.begin()[i]);
    ++i;
  }
}

// A button whose label may hold pictographs.
bool physics_text_button(std::string_view label, bool small = false) {
  const std::string text = zem_gui::to_gui_text(label);
  return small ? ImGui::SmallButton(text.c_str()) : ImGui::Button(text.c_str());
}

// Indexed by the variant index of ColliderShape, so the order must match its alternatives and the
// starting shapes in collider_shape_list.
constexpr std::array<const char*, 4> kShapeNames = {"Box", "Sphere", "Capsule", "Cylinder"};

}  // namespace

// ---------------------------------------------------------------- physics

std::string velocity_text(const glm::vec3& v) {
  // Two decimals for each component, then the length as speed: (3, 0, 4) gives "3.00, 0.00, 4.00
  // (5.00 u/s)".
  return fmt::format("{:.2f}, {:.2f}, {:.2f}  ({:.2f} u/s)", v.x, v.y, v.z, glm::length(v));
}

// The body is edited in place. Whatever reaches beyond it goes through io, which brings in the
// collider flag and the velocity and takes out the request for the world settings.
void rigid_body_section_body(RigidBody& body, PhysicsSectionInputs& io) {
  const InspectorColors& colors = inspector_colors();
  body_start();
  field_label("Type");
  static constexpr std::pair<const char*, BodyKind> kKinds[] = {
      {"Dynamic", BodyKind::Dynamic}, {"Kinematic", BodyKind::Kinematic}, {"Static", BodyKind::Static}};
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    // The selectable's padding is 6 points on each side.
    if (i > 0) flow(text_width(kKinds[i].first) + 12.0f, kUnlabelledIndent);
    if (selectable_button(kKinds[i].first, body.kind == kKinds[i].second)) body.kind = kKinds[i].second;
    mark_row_item(kKinds[i].first);
  }
  // Mass, gravity and damping are only hidden for the other kinds, not reset, so switching back to
  // Dynamic shows the earlier numbers.
  if (body.kind == BodyKind::Dynamic) {
    field_label("Mass");
    field_pair("Mass", body.mass, NumberField{.speed = 0.05f, .min = 0.001f, .max = 100000.0f, .suffix = " kg"},
               "Gravity scale", body.gravity_scale,
               NumberField{.speed = 0.01f, .min = -10.0f, .max = 10.0f, .prefix = "gravity ×"});
    field_label("Damping");
    field_pair("Linear damping", body.linear_damping,
               NumberField{.speed = 0.01f, .min = 0.0f, .max = 100.0f, .prefix = "move "}, "Angular damping",
               body.angular_damping, NumberField{.speed = 0.01f, .min = 0.0f, .max = 100.0f, .prefix = "spin "});
  }
  check_box_row({{"Lock rotation", &body.lock_rotation}, {"2D (XY plane)", &body.lock_2d}, {"Fast (CCD)", &body.ccd}});
  if (!io.has_collider) {
    colored_text("Needs a Collider to take part in physics.", 11.0f, colors.warning);
    mark_row_item("Needs collider");
  }
  // The velocity is read-only, and its row appears only when the caller supplies a value.
  if (io.velocity) {
    field_label("Velocity");
    ImGui::AlignTextToFramePadding();
    colored_text(velocity_text(*io.velocity), 11.0f, colors.strong, zem_gui::Family::Monospace);
    mark_row_item("Velocity");
  }
  row_space(kUnlabelledIndent);
  // The flag is only ever raised here; lowering it is left to the caller.
  if (physics_text_button("World settings…", true)) io.world_settings_request = true;
  item_tooltip("Gravity, step rate (Project settings)");
  mark_row_item("World settings");
  body_end();
}

// ---------------------------------------------------------------- collider

ColliderShape default_collider_shape(std::optional<zem_gamesys::MeshKind> mesh) {
  using zem_gamesys::MeshKind;
  // Without a built-in mesh to go by, the collider is a unit box.
  if (!mesh) return BoxShape{{1.0f, 1.0f, 1.0f}};
  switch (*mesh) {
    case MeshKind::Sphere:
      return SphereShape{0.5f};
    case MeshKind::Plane:
      // The flat meshes get a box 0.02 thick along their thin axis, y for the plane and z for the
      // quad, rather than zero, which would also lie below the 0.001 minimum of the radius and
      // height fields.
      return BoxShape{{1.0f, 0.02f, 1.0f}};
    case MeshKind::Quad:
      return BoxShape{{1.0f, 1.0f, 0.02f}};
    case MeshKind::Cylinder:
      return CylinderShape{1.0f, 0.5f};
    case MeshKind::Torus:
      return CylinderShape{0.3f, 0.5f};
    case MeshKind::Cube:
    case MeshKind::Pyramid:
      break;
  }
  // The cube and the pyramid end here with the unit box, as does a value outside the listed kinds.
  return BoxShape{{1.0f, 1.0f, 1.0f}};
}

bool collider_shape_list(ColliderShape& shape) {
  // The starting sizes of each kind; the current kind is reset too.
  const std::array<ColliderShape, 4> starts = {BoxShape{{1.0f, 1.0f, 1.0f}}, SphereShape{0.5f},
                                               CapsuleShape{2.0f, 0.5f}, CylinderShape{1.0f, 0.5f}};
  bool clicked = false;
  // The loop index is at once the name, the starting shape and the variant index, so an entry is
  // marked as current only if all three orders agree.
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (ImGui::Selectable(kShapeNames[i], shape.index() == i)) {
      shape = starts[i];
      clicked = true;
    }
    mark_last_item(std::string("choice_") + kShapeNames[i]);
  }
  return clicked;
}

// Works directly on the collider. A shape picked or fitted here takes effect at once, and the size
// rows further down are chosen from the new shape in the same frame.
void collider_section_body(Collider& collider, std::optional<zem_gamesys::MeshKind> model_mesh) {
  body_start();
  field_label("Shape");
  choice("collider_shape", kShapeNames[collider.shape.index()], -1.0f,
         [&] { return collider_shape_list(collider.shape); });
  if (model_mesh) {
    ImGui::SameLine();
    if (ImGui::SmallButton("Fit to mesh")) {
      collider.shape = default_collider_shape(model_mesh);
      // The fitted sizes are meant for a shape centred on the object, so an offset left from
      // earlier would shift it off the mesh.
      collider.offset = glm::vec3(0.0f);
    }
    mark_row_item("Fit to mesh");
  }
  const NumberField size{.speed = 0.01f, .min = 0.001f, .max = 1000.0f};
  // The last branch takes whatever is neither box nor sphere to be a capsule or a cylinder. A
  // further alternative needs its own branch, since std::get would throw bad_variant_access on it.
  if (auto* box = std::get_if<BoxShape>(&collider.shape)) {
    vec3_row("Size", box->size, 0.01f);
  } else if (auto* sphere = std::get_if<SphereShape>(&collider.shape)) {
    field_label("Radius");
    number_field("Radius", sphere->radius, size);
  } else {
    // A capsule and a cylinder have the same two sizes.
    float& height = std::holds_alternative<CapsuleShape>(collider.shape)
                        ? std::get<CapsuleShape>(collider.shape).height
                        : std::get<CylinderShape>(collider.shape).height;
    float& radius = std::holds_alternative<CapsuleShape>(collider.shape)
                        ? std::get<CapsuleShape>(collider.shape).radius
                        : std::get<CylinderShape>(collider.shape).radius;
    // Both fields share the 0.001 to 1000 limits of the common settings; they are copied because
    // each needs its own prefix.
    NumberField h = size, r = size;
    h.prefix = "height ";
    r.prefix = "radius ";
    field_label("Size");
    field_pair("Height", height, h, "Radius", radius, r);
  }
  vec3_row("Offset", collider.offset, 0.01f);
  field_label("Surface");
  field_pair("Friction", collider.friction,
             NumberField{.speed = 0.01f, .min = 0.0f, .max = 2.0f, .prefix = "friction "}, "Bounce",
             collider.restitution, NumberField{.speed = 0.01f, .min = 0.0f, .max = 1.0f, .prefix = "bounce "});
  row_space(kUnlabelledIndent);
  check_box("Trigger", collider.trigger);
  item_tooltip("Reports overlaps (OnTrigger) but does not block");
  body_end();
}

// ---------------------------------------------------------------- path

void path_follow_section_body(PathFollow& path, bool& canvas_request) {
  body_start();
  field_label("Points");
  ImGui::AlignTextToFramePadding();
  colored_text(std::to_string(path.points.size()), ImGui::GetFontSize(), inspector_colors().strong);
  mark_row_item("Point count");
  ImGui::SameLine();
  // Sketching is not done here: the button only raises the request, and the caller acts on it and
  // lowers it.
  if (physics_text_button("✏ Sketch")) canvas_request = true;
  item_tooltip("Canvas mode: drag in the viewport (Shift extends)");
  mark_row_item("Sketch");
  ImGui::SameLine();
  // The count is already drawn at this point, so it shows 0 from the next frame on.
  if (ImGui::Button("Clear")) path.points.clear();
  mark_row_item("Clear points");
  field_label("Speed");
  // The minimum of 0.01 keeps the field from setting a zero or negative speed.
  number_field("Speed", path.speed, NumberField{.speed = 0.05f, .min = 0.01f, .max = 1000.0f, .suffix = " u/s"});
  field_label("At end");
  static constexpr std::pair<const char*, PathLoop> kModes[] = {
      {"Once", PathLoop::Once}, {"Loop", PathLoop::Loop}, {"Ping-pong", PathLoop::PingPong}};
  for (std::size_t i = 0; i < std::size(kModes); ++i) {
    if (i > 0) ImGui::SameLine();
    if (selectable_button(kModes[i].first, path.mode == kModes[i].second)) path.mode = kModes[i].second;
    mark_row_item(kModes[i].first);
  }
  // The two empty tooltips hold the places of the first two boxes, so that the text lands on
  // Smooth.
  check_box_row({{"Play on start", &path.playing}, {"Face direction", &path.face_direction}, {"Smooth", &path.smooth}},
                {"", "", "Follow a smooth curve through the points"});
  note("Follows the line as well as it can: colliders block it; physics objects fly it in 3D and land when it ends.",
       true);
  body_end();
}

// ---------------------------------------------------------------- diagram

void diagram_section_body(zem_gamesys::bridge::Diagram& diagram, Files diagram_files, bool& diagram_view,
                          const Controls& controls) {
  body_start();
  field_label("Graph");
  // path_choices writes the pick straight into the diagram, so there is no separate store step; an
  // empty path is shown as "None".
  choice("diagram_graph", diagram.graph.empty() ? std::string_view("None") : std::string_view(diagram.graph),
         ImGui::GetContentRegionAvail().x - 4.0f, [&] { return path_choices(diagram.graph, diagram_files); });
  row_space(kUnlabelledIndent);
  // The label is built before the click is handled, so it names what the button will do now and
  // changes over in the next frame.
  const std::string label = fmt::format("{} ({})", diagram_view ? "Hide Diagram view" : "Open Diagram view",
                                        shortcut_hint(controls, Shortcut::Diagram));
  if (physics_text_button(label)) diagram_view = !diagram_view;
  mark_row_item("Diagram view");
  body_end();
}

}  // namespace zem_editor
