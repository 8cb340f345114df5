/*
 * Edits a rig's volumes: adds one, drags one to a point with its parents following, or copies one
 * side's volume to the other. Only entities and components are changed here; deform_rigs notices
 * the new placements and shapes on its next pass. Dragging and mirroring propagate transforms
 * first, because both work from global matrices.
 */
#include "zem_rigg/edit.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "util.hpp"
#include "zem_rigg/deform.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_rigg {

using zem_gamesys::rig::RigVolume;
using zem_scene::Parent;
using zem_scene::Transform;

namespace {

// Empty both for an entity that is no volume and for a volume not bound yet; either one ends the
// chain in drag_rig_volume.
std::optional<glm::mat4> rest_of(const World& world, Entity e) {
  auto v = world.get<RigVolume>(e);
  if (!v) return std::nullopt;
  return v->rest;
}

std::optional<Entity> parent_of(const World& world, Entity e) {
  auto p = world.get<Parent>(e);
  if (!p) return std::nullopt;
  return p->entity;
}
}  // namespace

// The rest placement stays empty, so the next deform pass binds the volume where it then stands.
Entity spawn_rig_volume(World& world, Entity parent, std::string_view name, const zem_gamesys::rig::RigShape& shape,
                        const Transform& local) {
  const Entity volume = zem_scene::spawn_named(world, name, local);
  world.insert(volume, RigVolume{shape, 1.0f, 0.15f, std::nullopt, {}});
  zem_scene::set_parent(world, volume, parent, kLastChild);
  return volume;
}

// Works in two passes: up the parents to find where each link must go, then down again to write
// translations. Rotations are not touched.
void drag_rig_volume(World& world, Entity rig, Entity volume, const glm::vec3& target) {
  zem_scene::propagate_transforms(world);
  glm::mat4 g_rig;
  {
    auto g = world.get<zem_scene::GlobalTransform>(rig);
    if (!g) return;
    g_rig = g->matrix;
  }
  const glm::mat4 to_rig = glm::inverse(g_rig);
  const glm::vec3 m = glm::vec3(to_rig * glm::vec4(target, 1.0f));
  if (!detail::finite3(m)) return;

  struct Link {
    Entity entity;
    glm::vec3 target;  // rig space
  };
  std::vector<Link> chain{{volume, m}};
  for (;;) {
    const Link c = chain.back();
    const auto p = parent_of(world, c.entity);
    if (!p) break;
    const auto rest_c = rest_of(world, c.entity);
    const auto rest_p = rest_of(world, *p);
    if (!rest_c || !rest_p) break;
    const glm::vec3 bone = detail::translation_of(*rest_c) - detail::translation_of(*rest_p);
    if (!detail::finite3(bone)) break;
    glm::vec3 p_now(to_rig * glm::vec4(0, 0, 0, 1));
    if (auto g = world.get<zem_scene::GlobalTransform>(*p))
      p_now = glm::vec3(to_rig * glm::vec4(detail::translation_of(g->matrix), 1.0f));
    // The parent is pulled along the line to its child until the rest length fits. With a bone of
    // 1, a parent at x = 0 and a target at x = 3, x shrinks to 1 and the parent goes to 2. Within
    // the tolerance the parent stays where it is.
    glm::vec3 x = c.target - p_now;
    const float len = glm::length(x);
    const float bone_len = glm::length(bone);
    if (std::abs(len - bone_len) > bone_len * kLengthTolerance) {
      const float inv = 1.0f / len;
      x = (std::isfinite(inv) && inv > 0.0f) ? x * (bone_len * inv) : bone;
    }
    chain.push_back({*p, c.target - x});
  }

  // From the top of the chain down, each under the parent written before it.
  glm::vec3 parent_world(0.0f);
  for (std::size_t i = chain.size(); i-- > 0;) {
    const Link& e = chain[i];
    const glm::vec3 w = glm::vec3(g_rig * glm::vec4(e.target, 1.0f));
    glm::mat4 q(1.0f);
    if (auto p = parent_of(world, e.entity)) q = detail::global_matrix(world, *p);
    // q still holds the matrices from before the drag. Its rotation and scale remain valid, but
    // its position doesn't for a parent that was just moved, so links below the top measure from
    // parent_world.
    const glm::vec3 origin = i + 1 == chain.size() ? detail::translation_of(q) : parent_world;
    const glm::vec3 local = glm::vec3(glm::inverse(q) * glm::vec4(w - origin, 0.0f));
    if (detail::finite3(local))
      if (auto t = world.get_mut<Transform>(e.entity)) t->translation = local;
    parent_world = w;
  }
  zem_scene::propagate_transforms(world);
}

std::optional<Entity> mirror_rig_volume(World& world, Entity rig, Entity volume) {
  std::string name;
  {
    auto n = world.get<zem_scene::Name>(volume);
    if (!n) return std::nullopt;
    name = n->text;
  }
  std::string partner_name;
  if (name.starts_with("L_"))
    partner_name = "R_" + name.substr(2);
  else if (name.starts_with("R_"))
    partner_name = "L_" + name.substr(2);
  else
    return std::nullopt;
  std::optional<Entity> partner;
  for (Entity v : rig_volumes(world, rig)) {
    auto n = world.get<zem_scene::Name>(v);
    if (n && n->text == partner_name) {
      partner = v;
      break;
    }
  }
  if (!partner) return std::nullopt;
  zem_scene::propagate_transforms(world);
  const glm::mat4 g_rig = detail::global_matrix(world, rig);
  glm::mat4 s(1.0f);
  s[0][0] = -1.0f;
  // Mirrors across the rig's own x = 0 plane: x = 0.3 becomes -0.3. The second factor s cancels
  // the reflection, so the partner gets a proper rotation, not an inside-out one.
  const glm::mat4 mirrored = s * glm::inverse(g_rig) * detail::global_matrix(world, volume) * s;
  zem_scene::set_world_transform(world, *partner, g_rig * mirrored);
  RigVolume source;
  if (auto v = world.get<RigVolume>(volume)) source = *v;
  // The partner keeps its own rest placement; only these three settings are copied.
  if (auto p = world.get_mut<RigVolume>(*partner)) {
    p->shape = source.shape;
    p->influence = source.influence;
    p->falloff = source.falloff;
  }
  return partner;
}

}  // namespace zem_rigg
