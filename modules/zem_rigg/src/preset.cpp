/*
 * Fits a standing figure of spheres, capsules and one box to a mesh's bounds and adds it under a
 * rig. humanoid_preset lists the volumes in rig space, build_rig_volumes turns the list into
 * entities with transforms local to their parents, and apply_humanoid_preset runs this for the
 * editor and then binds the result. A parent must come before its children in the list, because
 * only earlier entries are searched for it.
 */
#include "zem_rigg/preset.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "util.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_rigg/deform.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_rigg {

using zem_gamesys::rig::RigBox;
using zem_gamesys::rig::RigCapsule;
using zem_gamesys::rig::RigShape;
using zem_gamesys::rig::RigSphere;
using zem_gamesys::rig::RigVolume;

namespace {

constexpr float kParallel = 0.99999976f;  // 1 - 2^-22

glm::mat4 at(const glm::vec3& p) {
  glm::mat4 m(1.0f);
  m[3] = glm::vec4(p, 1.0f);
  return m;
}

// The rotation taking +Y to `dir` along the shortest arc.
glm::quat from_y(const glm::vec3& dir) {
  const glm::vec3 y(0.0f, 1.0f, 0.0f);
  const float d = glm::dot(y, dir);
  if (d > kParallel) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  // Close to straight down, both parts of the quaternion below approach zero and can't be
  // normalised, so a half turn about a fixed axis is used.
  if (d < -kParallel) return glm::angleAxis(glm::pi<float>(), glm::vec3(0.0f, 0.0f, -1.0f));
  // Needs dir at unit length. For +X, d is 0 and the cross product is (0, 0, -1), which normalises
  // to a turn of -90 degrees about Z.
  return glm::normalize(glm::quat(1.0f + d, glm::cross(y, dir)));
}

// Collects volumes in the order they are added. Falloffs passed to its methods are multiples of a,
// which humanoid_preset sets to 6% of the height.
struct Builder {
  std::vector<PresetVolume> out;
  float a;

  void ball(std::string name, float radius, const glm::vec3& p, std::string parent, float falloff) {
    out.push_back({RigSphere{radius}, std::move(name), std::move(parent), at(p), falloff * a});
  }
  void capsule(std::string name, float radius, const glm::vec3& from, const glm::vec3& to, std::string parent,
               float falloff) {
    const float d = glm::length(to - from);
    const glm::vec3 dir = d > 0.0f ? (to - from) / d : glm::vec3(0.0f, 1.0f, 0.0f);
    // The round ends take up a radius each, so they come off the distance. Spine_01 spans 0.07h
    // with a radius of 0.07h, which would give -0.07h; the lower limit makes it 0.035h.
    const float length = std::max(d - 2.0f * radius, radius * 0.5f);
    glm::mat4 m = glm::mat4_cast(from_y(dir));
    m[3] = glm::vec4((from + to) * 0.5f, 1.0f);
    out.push_back({RigCapsule{radius, length}, std::move(name), std::move(parent), m, falloff * a});
  }
};

}  // namespace

// Sizes follow the height alone; the width only decides how the arms are held. A flat box counts
// as 0.001 high, which keeps the radii above zero.
std::vector<PresetVolume> humanoid_preset(const glm::vec3& bounds_min, const glm::vec3& bounds_max) {
  const float h = std::max(bounds_max.y - bounds_min.y, 0.001f);
  const float w = bounds_max.x - bounds_min.x;
  const float cx = (bounds_min.x + bounds_max.x) * 0.5f;
  const float cz = (bounds_min.z + bounds_max.z) * 0.5f;
  const float y0 = bounds_min.y;
  const float u = 0.035f * h;
  // Takes fractions of the height, sideways from the centre and up from the lowest point. For a
  // mesh 2 high standing at 0, P(0, 0.53f) lies at y = 1.06.
  auto P = [&](float fx, float fy) { return glm::vec3(cx + fx * h, y0 + fy * h, cz); };

  Builder b{{}, 0.06f * h};
  // Seven volumes on the centre line and ten for each side.
  b.out.reserve(27);
  b.ball("Hips", 0.07f * h, P(0, 0.53f), {}, 1.0f);
  // ball() always sets a parent, so it is cleared here; the hips then go directly under the group.
  b.out.back().parent.reset();
  b.capsule("Spine_01", 0.07f * h, P(0, 0.55f), P(0, 0.62f), "Hips", 1.0f);
  b.capsule("Spine_02", 0.075f * h, P(0, 0.62f), P(0, 0.69f), "Spine_01", 1.0f);
  b.capsule("Spine_03", 0.08f * h, P(0, 0.69f), P(0, 0.76f), "Spine_02", 1.0f);
  b.out.push_back({RigBox{{0.2f * h, 0.12f * h, 0.11f * h}}, "Chest", "Spine_03", at(P(0, 0.74f)), b.a});
  b.capsule("Neck", 0.03f * h, P(0, 0.82f), P(0, 0.87f), "Spine_03", 0.7f);
  b.ball("Head", 0.075f * h, P(0, 0.93f), "Neck", 1.0f);

  for (const float s : {-1.0f, 1.0f}) {
    const std::string side = s < 0.0f ? "L_" : "R_";
    auto n = [&](std::string_view name) { return fmt::format("{}{}", side, name); };
    glm::vec3 elbow, wrist, hand;
    // A mesh wider than 0.55 of its height is taken to hold its arms out, otherwise hanging down.
    // With w equal to h, C is 0.5 and c is 0.39, so the elbow lies about 0.286h and the hand
    // 0.485h from the centre.
    if (w > 0.55f * h) {
      const float C = std::clamp(w * 0.5f / h, 0.3f, 0.6f);
      const float c = C - 0.11f;
      elbow = P(s * 0.11f + s * (0.45f * c), 0.80f);
      wrist = P(s * 0.11f + s * (0.88f * c), 0.79f);
      hand = P(s * (0.97f * C), 0.79f);
    } else {
      elbow = P(0.16f * s, 0.64f);
      wrist = P(0.18f * s, 0.49f);
      hand = P(0.185f * s, 0.44f);
    }
    const glm::vec3 shoulder = P(0.11f * s, 0.81f);
    const glm::vec3 knee = P(0.065f * s, 0.27f);
    const glm::vec3 ankle = P(0.07f * s, 0.05f);
    b.ball(n("Shoulder"), 1.4f * u, shoulder, "Spine_03", 0.8f);
    b.capsule(n("UpperArm"), u, shoulder, elbow, n("Shoulder"), 0.6f);
    b.ball(n("Elbow"), 1.1f * u, elbow, n("UpperArm"), 0.6f);
    b.capsule(n("Forearm"), 0.85f * u, elbow, wrist, n("Elbow"), 0.6f);
    b.ball(n("Wrist"), 0.9f * u, wrist, n("Forearm"), 0.5f);
    b.ball(n("Hand"), 1.2f * u, hand, n("Wrist"), 0.5f);
    b.capsule(n("Thigh"), 1.5f * u, P(0.06f * s, 0.5f), knee, "Hips", 0.7f);
    b.ball(n("Knee"), 1.3f * u, knee, n("Thigh"), 0.6f);
    b.capsule(n("Shin"), 1.2f * u, knee, ankle, n("Knee"), 0.6f);
    b.ball(n("Ankle"), 1.2f * u, ankle, n("Shin"), 0.6f);
  }
  // A member of a local is not moved by itself on return, so without std::move the list would be
  // copied.
  return std::move(b.out);
}

// The group has an identity transform directly under the rig, so preset placements in rig space
// hold in the group's space as well. Volumes are left unbound; the caller binds them.
Entity build_rig_volumes(World& world, Entity rig, const glm::vec3& bounds_min, const glm::vec3& bounds_max) {
  const Entity group = zem_scene::spawn_named(world, "Rig Volumes", zem_scene::Transform{});
  zem_scene::set_parent(world, group, rig, kLastChild);
  const std::vector<PresetVolume> preset = humanoid_preset(bounds_min, bounds_max);
  std::vector<Entity> made;
  made.reserve(preset.size());
  for (std::size_t i = 0; i < preset.size(); ++i) {
    const PresetVolume& entry = preset[i];
    Entity parent = group;
    glm::mat4 parent_placement(1.0f);
    if (entry.parent) {
      for (std::size_t j = 0; j < i; ++j) {
        if (preset[j].name == *entry.parent) {
          parent = made[j];
          parent_placement = preset[j].placement;
          break;
        }
      }
    }
    // Takes the parent's placement out of the child's. Spine_01 is centred at 0.585h and Hips at
    // 0.53h, which leaves 0.055h upwards.
    const zem_scene::Transform local =
        zem_scene::transform_from_matrix(glm::inverse(parent_placement) * entry.placement);
    const Entity volume = zem_scene::spawn_named(world, entry.name, local);
    world.insert(volume, RigVolume{entry.shape, 1.0f, entry.falloff, std::nullopt, {}});
    zem_scene::set_parent(world, volume, parent, kLastChild);
    made.push_back(volume);
  }
  return group;
}

// Relies on a mesh that deform_rigs has already cached and doesn't load one. With no usable mesh
// it sets a status and leaves the world as it was.
void apply_humanoid_preset(RigEditorHost& editor, Entity rig) {
  World& world = editor.world();
  std::optional<std::string> key;
  if (auto model = world.get<zem_gamesys::Model>(rig)) key = rig_mesh_key(*model);
  std::optional<std::pair<glm::vec3, glm::vec3>> bounds;
  if (key) {
    if (auto runtime = world.try_resource<RigRuntime>()) {
      auto it = runtime->meshes.find(*key);
      if (it != runtime->meshes.end() && !it->second.failed())
        bounds.emplace(it->second.mesh->bounds_min, it->second.mesh->bounds_max);
    }
  }
  if (!bounds) {
    editor.set_status(std::string(kPresetStillLoading));
    return;
  }
  const Entity group = build_rig_volumes(world, rig, bounds->first, bounds->second);
  zem_scene::propagate_transforms(world);
  bind_rig_volumes(world, rig);
  // Hips is the one volume without a parent in the preset, so it is the group's direct child and
  // becomes the selection.
  const std::vector<Entity> children = zem_scene::children_of(world, group);
  editor.select(children.empty() ? std::nullopt : std::optional<Entity>(children.front()));
  editor.set_status(std::string(kPresetAdded));
}

}  // namespace zem_rigg
