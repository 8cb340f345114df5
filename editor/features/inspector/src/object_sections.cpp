// The bodies of the Transform, Model, Sprite, Camera and Interface sections.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include "zem_editor_inspector/component_bodies.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_resource/resources.hpp"
#include "zem_rigg/edit.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {

namespace {

// These two are 180/π and π/180. Angles are in degrees only in the fields; glm and the standard
// functions work in radians.
constexpr float kDegrees = 57.29578f;
constexpr float kRadians = 0.017453292f;

// Indexed by the MeshKind value and cast back from the index in model_inspector, so the order must
// match that enum, and the loop bound of 7 there must match the length.
constexpr const char* kMeshNames[] = {"Cube", "Sphere", "Plane", "Quad", "Cylinder", "Torus", "Pyramid"};

}  // namespace

// ---------------------------------------------------------------- transform

glm::vec3 euler_degrees(const glm::quat& rotation) {
  // Rotation = Rx(a) · Ry(b) · Rz(c); glm's matrices are indexed [column][row].
  const glm::mat3 m = glm::mat3_cast(rotation);
  // This element is the sine of b. Rounding can push it slightly past 1, where asin would return
  // NaN, hence the clamp.
  const float r02 = std::clamp(m[2][0], -1.0f, 1.0f);
  const float b = std::asin(r02);
  float a = 0.0f, c = 0.0f;
  // The formulas for a and c both divide out the cosine of b, which vanishes at ±90 degrees. There
  // only a + c or a - c can be told: angles (30, 90, 10) read back as (40, 90, 0).
  if (std::abs(r02) < 0.9999999f) {
    a = std::atan2(-m[2][1], m[2][2]);
    c = std::atan2(-m[1][0], m[0][0]);
  } else {
    // At the poles x and z turn about the same axis: all of it goes to x.
    a = std::atan2(m[1][2], m[1][1]);
  }
  // y comes out between -90 and 90, x and z between -180 and 180. A typed y of 100 therefore reads
  // back as y 80 with x and z at 180 or -180, which is the same rotation.
  return glm::vec3(a, b, c) * kDegrees;
}

// The product must keep the x, y, z order that euler_degrees takes apart; changing one without the
// other would make the rotation jump on the first edit. The z turn acts on a vector first.
glm::quat rotation_from_euler_degrees(const glm::vec3& degrees) {
  const glm::vec3 r = degrees * kRadians;
  return glm::angleAxis(r.x, glm::vec3(1.0f, 0.0f, 0.0f)) * glm::angleAxis(r.y, glm::vec3(0.0f, 1.0f, 0.0f)) *
         glm::angleAxis(r.z, glm::vec3(0.0f, 0.0f, 1.0f));
}

void transform_inspector(zem_ecs::World& world, zem_ecs::Entity object, std::optional<zem_ecs::Entity> rig) {
  const auto read = world.get_cloned<zem_scene::Transform>(object);
  if (!read) return;
  zem_scene::Transform copy = *read;
  body_start();
  const bool moved = vec3_row("Position", copy.translation, 0.02f);
  // The angles are derived anew from the quaternion each frame. They are kept beside the edited
  // copy so the bitwise comparison below can tell a real change from a mere touch.
  const glm::vec3 shown = euler_degrees(copy.rotation);
  glm::vec3 angles = shown;
  const bool turned = vec3_row("Rotation", angles, 0.5f);
  // Only a changed number rebuilds the quaternion: touching the field must
  // not pass the rotation through the angles and back.
  if (turned && !same_bits(angles, shown)) copy.rotation = rotation_from_euler_degrees(angles);
  const bool scaled = vec3_row("Scale", copy.scale, 0.01f);

  // A rig volume is moved through its rig, so a changed position becomes a drag target and is not
  // stored as a translation.
  if (rig && moved && copy.translation != read->translation) {
    // The target is in world space. The typed translation is relative to the parent, so it goes
    // through the parent's global matrix: under an unrotated, unscaled parent at x = 5, a typed x
    // of 2 gives 7. With no parent, or one without a GlobalTransform, it is used as it is.
    glm::vec3 target = copy.translation;
    if (auto parent = world.get_cloned<zem_scene::Parent>(object))
      if (auto global = world.get_cloned<zem_scene::GlobalTransform>(parent->entity))
        target = glm::vec3(global->matrix * glm::vec4(copy.translation, 1.0f));
    // The old translation goes back before the write, so rotation and scale edits of the same
    // frame are kept while the move is left to drag_rig_volume. The write comes before that call,
    // so the drag starts from the stored values.
    copy.translation = read->translation;
    *world.get_mut<zem_scene::Transform>(object) = copy;
    zem_rigg::drag_rig_volume(world, *rig, object, target);
  } else if (moved || turned || scaled) {
    *world.get_mut<zem_scene::Transform>(object) = copy;
  }
  body_end();
}

// ---------------------------------------------------------------- model

void model_inspector(zem_ecs::World& world, zem_ecs::Entity object, Files model_files, Files image_files) {
  const auto read = world.get_cloned<zem_gamesys::Model>(object);
  if (!read) return;
  zem_gamesys::Model copy = *read;
  body_start();

  field_label("Mesh");
  {
    // A non-empty mesh_asset takes precedence over the built-in mesh kind, here and in the marks
    // of the list below.
    const std::string_view shown = copy.mesh_asset.empty() ? std::string_view(kMeshNames[static_cast<int>(copy.mesh)])
                                                           : path_file_name(copy.mesh_asset);
    const float width = std::max(ImGui::GetContentRegionAvail().x - 4.0f, 60.0f);
    choice("model_mesh", shown, width, [&] {
      bool changed = false;
      for (int i = 0; i < 7; ++i) {
        const auto kind = static_cast<zem_gamesys::MeshKind>(i);
        if (choice_entry(kMeshNames[i], copy.mesh_asset.empty() && copy.mesh == kind)) {
          copy.mesh = kind;
          copy.mesh_asset.clear();
          // A clip name belongs to the imported file it came from, so it is dropped together with
          // the asset.
          copy.animation.clear();
          changed = true;
        }
      }
      for (const std::string& file : model_files) {
        if (choice_entry(path_file_name(file), copy.mesh_asset == file, file)) {
          // Compare before assigning: picking the current file again keeps its clip, while another
          // file clears it. After the assignment the two would be equal and the old clip name
          // would stay.
          if (copy.mesh_asset != file) copy.animation.clear();
          copy.mesh_asset = file;
          changed = true;
        }
      }
      return changed;
    });
    if (!copy.mesh_asset.empty()) item_tooltip(copy.mesh_asset);
  }

  // The clips of an imported model; a manifest that does not read shows none.
  std::vector<std::string> clips;
  // The clip names are read from the asset each time the body is drawn, and only for paths
  // recognised as model assets. In every other case the list stays empty and the animation rows
  // are hidden, with their stored values untouched.
  if (!copy.mesh_asset.empty() && zem_render::model_asset::is_model_asset_path(copy.mesh_asset)) {
    if (auto resources = world.try_resource<zem_resource::Resources>()) {
      if (auto asset = zem_render::model_asset::read_model_asset(*resources, copy.mesh_asset))
        for (const auto& clip : asset->clips) clips.push_back(clip.name);
    }
  }
  if (!clips.empty()) {
    row_space(kUnlabelledIndent);
    check_box("Animate in play mode", copy.animation_enabled);
    ImGui::SameLine();
    check_box("Loop", copy.animation_loop);
    if (copy.animation_enabled) {
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted("Clip");
      ImGui::SameLine();
      // An empty animation shows the first clip's name without storing it, so no entry in the list
      // is marked until one is picked.
      choice("model_clip", copy.animation.empty() ? std::string_view(clips.front()) : std::string_view(copy.animation),
             -1.0f, [&] {
               bool changed = false;
               for (const std::string& clip : clips) {
                 if (choice_entry(clip, copy.animation == clip)) {
                   copy.animation = clip;
                   changed = true;
                 }
               }
               return changed;
             });
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted("Speed");
      ImGui::SameLine();
      NumberField speed;
      speed.speed = 0.05f;
      speed.min = 0.0f;
      speed.max = 10.0f;
      speed.suffix = "×";
      number_field("Speed", copy.animation_speed, speed);
    }
  }

  color_row("Color", copy.color);
  texture_row("model_tex", image_files, copy.texture);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Shader");
  ImGui::SameLine();
  zem_gui::input_text("##shader", copy.fragment_shader, std::max(1.0f, ImGui::GetContentRegionAvail().x),
                      "Project path to .spv");
  item_tooltip("Optional resource-free fragment shader for desktop Vulkan. Replaces built-in material shading.");
  mark_row_item("Shader");
  row_space(kUnlabelledIndent);
  check_box("Unlit", copy.unlit);
  ImGui::SameLine();
  check_box("Visible", copy.visible);

  // The whole copy is handed over on every draw, edited or not, so each field changed above is
  // covered by this one call.
  write_back(world, object, copy);
  body_end();
}

// ---------------------------------------------------------------- sprite

void sprite_inspector(zem_ecs::World& world, zem_ecs::Entity object, Files image_files) {
  const auto read = world.get_cloned<zem_gamesys::Sprite>(object);
  if (!read) return;
  zem_gamesys::Sprite copy = *read;
  body_start();
  field_label("Size");
  {
    // Two equal fields and the 8 point gap fill the row: 208 points available give (208 - 8) / 2 =
    // 100 each. Below 68 points each field stays at 30 and the row overruns.
    const float width = std::max((ImGui::GetContentRegionAvail().x - 8.0f) / 2.0f, 30.0f);
    NumberField field;
    field.speed = 0.01f;
    field.width = width;
    field.height = 22.0f;
    field.prefix = "W ";
    number_field("Size W", copy.size.x, field);
    ImGui::SameLine(0.0f, 8.0f);
    // The same settings object serves both fields; only the prefix changes, so it must be set
    // between the two calls.
    field.prefix = "H ";
    number_field("Size H", copy.size.y, field);
  }
  color_row("Color", copy.color);
  texture_row("sprite_tex", image_files, copy.texture);
  row_space(kUnlabelledIndent);
  check_box("Flip X", copy.flip_x);
  ImGui::SameLine();
  check_box("Flip Y", copy.flip_y);
  ImGui::SameLine();
  check_box("Visible", copy.visible);
  write_back(world, object, copy);
  body_end();
}

// ---------------------------------------------------------------- camera

void camera_inspector(zem_ecs::World& world, zem_ecs::Entity object) {
  const auto read = world.get_cloned<zem_gamesys::Camera>(object);
  if (!read) return;
  zem_gamesys::Camera copy = *read;
  body_start();
  // The variant index doubles as the button number, so Perspective must remain alternative 0 and
  // Orthographic alternative 1.
  const std::size_t read_kind = copy.projection.index();
  std::size_t kind = read_kind;
  field_label("Type");
  if (selectable_button("Perspective", kind == 0)) kind = 0;
  mark_row_item("Perspective");
  ImGui::SameLine();
  if (selectable_button("2D / Ortho", kind == 1)) kind = 1;
  mark_row_item("2D Ortho");
  // A new kind starts from its fixed defaults; nothing carries over.
  if (kind != read_kind) {
    // The swap happens before the rows below look at the variant, so they already show the new
    // kind's values in the frame of the click. Clicking the current kind changes nothing and keeps
    // its values.
    if (kind == 0) {
      copy.projection = zem_gamesys::Perspective{50.0f, 0.05f, 500.0f};
    } else {
      copy.projection = zem_gamesys::Orthographic{10.0f, -100.0f, 100.0f};
    }
  }
  if (auto* p = std::get_if<zem_gamesys::Perspective>(&copy.projection)) {
    field_label("FOV");
    slider_field("FOV", p->fov_y, SliderField{.min = 10.0f, .max = 120.0f, .decimals = 1, .suffix = "°"});
    field_label("Clip");
    const float width = std::max((ImGui::GetContentRegionAvail().x - 8.0f) / 2.0f, 30.0f);
    NumberField near{.speed = 0.01f, .min = 0.001f, .max = 10.0f, .prefix = "near ", .width = width};
    number_field("Clip near", p->near, near);
    ImGui::SameLine(0.0f, 8.0f);
    NumberField far{.speed = 1.0f, .min = 1.0f, .max = 100000.0f, .prefix = "far ", .width = width};
    number_field("Clip far", p->far, far);
  } else if (auto* o = std::get_if<zem_gamesys::Orthographic>(&copy.projection)) {
    // Only the height of an orthographic camera has a row; its other two values stay as they were
    // stored or as the defaults above set them.
    field_label("Height");
    NumberField height{.speed = 0.05f, .min = 0.1f, .max = 10000.0f, .suffix = " units"};
    number_field("Height", o->height, height);
  }
  color_row("Clear", copy.clear_color);
  row_space(kUnlabelledIndent);
  check_box("Active", copy.active);
  write_back(world, object, copy);
  body_end();
}

bool interface_choices(std::string& asset, Files interface_files) { return path_choices(asset, interface_files); }

// Edits only the caller's string and has no access to the world. camera_cards compares the result
// with the starting value and passes a change to store_interface_attachment.
void interface_attachment_inspector(std::string& asset, Files interface_files) {
  body_start();
  field_label("Asset");
  choice("camera_interface_asset", asset.empty() ? std::string_view("None") : std::string_view(asset),
         ImGui::GetContentRegionAvail().x - kUnlabelledIndent,
         [&] { return interface_choices(asset, interface_files); });
  note("The interface renders over this camera in Game view.");
  body_end();
}

// A missing attachment counts as an empty asset, so choosing nothing where nothing is attached
// returns early. Otherwise an empty asset removes the component, and a path inserts one with that
// path.
void store_interface_attachment(zem_ecs::World& world, zem_ecs::Entity object, const std::string& asset) {
  const auto stored = world.get_cloned<zem_gamesys::InterfaceAttachment>(object);
  const std::string before = stored ? stored->asset : std::string();
  if (before == asset) return;
  if (asset.empty()) {
    world.remove<zem_gamesys::InterfaceAttachment>(object);
  } else {
    world.insert(object, zem_gamesys::InterfaceAttachment{asset});
  }
}

}  // namespace zem_editor
