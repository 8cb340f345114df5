/*
 * Runs the first-person player of a voxel world: movement against the blocks, mining and placing,
 * the display in front of the view and the flying debris. Each update_player call takes one
 * snapshot of the input, turns the view, moves the body axis by axis, casts a ray from the new eye
 * position and edits the block it hits, then updates the scene objects. The player's position is
 * relative to the world origin, and WorldOrigin is added only where something is placed in the
 * scene. Display objects are spawned on the first update and stay until despawn_player_objects
 * removes them.
 */
#include "zem_voxel/player.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "zem_core/time.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_voxel/voxel.hpp"

namespace zem_voxel {

namespace {

constexpr float kTurnRate = 2.4f;
// Longer frames are cut to this many seconds, so a stall slows the player down instead of causing
// one huge move.
constexpr float kMaxStep = 0.05f;
// Well under one block, so a substep cannot carry the body across a block without touching it, and
// the snapping in move_axis needs to look only one block ahead.
constexpr float kSubstep = 0.4f;
constexpr float kCooldown = 0.22f;
constexpr glm::vec4 kAccent{0.76f, 0.66f, 1.0f, 0.9f};
constexpr glm::vec4 kSlotColor{0.06f, 0.06f, 0.09f, 0.55f};

const zem_gamesys::shadow::ShadowCaster kDisplayCaster{false, false, 1};

// What the controls ask for in this frame, read once from Input (absent:
// nothing is pressed).
struct Controls {
  float forward = 0, strafe = 0, turn_x = 0, turn_y = 0, wheel = 0;
  glm::vec2 motion{0.0f};
  bool run = false, jump_pressed = false, jump_held = false, sink = false, toggle_fly = false, respawn = false;
  bool capture_press = false, escape = false, mine = false, place_pressed = false, place_held = false, pick = false;
  std::optional<std::uint32_t> digit;
  bool captured = false;
};

float held(const zem_input::Input& in, std::string_view name) { return zem_input::is_key_held(in, name) ? 1.0f : 0.0f; }

Controls read_controls(const zem_input::Input& in) {
  using namespace zem_input;
  Controls c;
  // Stick and keys add up, so a value can reach 2 in size; update_player limits the resulting wish
  // vector to length 1.
  c.forward = analog_value(in, "lefty") + (held(in, "w") - held(in, "s"));
  c.strafe = analog_value(in, "leftx") + (held(in, "d") - held(in, "a"));
  c.turn_x = analog_value(in, "rightx") + held(in, "right") - held(in, "left");
  c.turn_y = analog_value(in, "righty") + held(in, "up") - held(in, "down");
  c.run = is_key_held(in, "shift");
  c.jump_pressed = is_key_just_pressed(in, "space") || is_key_just_pressed(in, "pada");
  c.jump_held = is_key_held(in, "space") || is_key_held(in, "pada");
  c.sink = is_key_held(in, "ctrl") || is_key_held(in, "c");
  c.toggle_fly = is_key_just_pressed(in, "f");
  c.respawn = is_key_just_pressed(in, "r");
  // The lowest pressed digit wins, and key 1 selects slot 0.
  for (int n = 1; n <= 9 && !c.digit; ++n)
    if (digit_key_pressed(in, n)) c.digit = static_cast<std::uint32_t>(n - 1);
  c.wheel = in.wheel;
  c.capture_press = is_key_just_pressed(in, "mouseleft");
  c.escape = is_key_just_pressed(in, "escape");
  c.mine = is_key_held(in, "mouseleft") || analog_value(in, "righttrigger") > 0.5f;
  c.place_pressed = is_key_just_pressed(in, "mouseright");
  c.place_held = is_key_held(in, "mouseright");
  c.pick = is_key_just_pressed(in, "mousemiddle");
  c.motion = in.cursor_delta;
  // The capture state before this frame's clicks; update_player changes its copy when the pointer
  // is captured or released.
  c.captured = in.cursor_lock_requested;
  return c;
}

zem_gamesys::Model cube(const glm::vec4& color, bool unlit) {
  zem_gamesys::Model m;
  m.mesh = zem_gamesys::MeshKind::Cube;
  m.color = color;
  m.unlit = unlit;
  m.visible = true;
  m.texture.clear();
  return m;
}

glm::vec4 block_color(BlockId id) { return glm::vec4(block_kind(id).color, 1.0f); }

void place(zem_ecs::World& world, zem_ecs::Entity e, const glm::vec3& translation, const glm::vec3& scale,
           const glm::quat& rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) {
  if (auto t = world.get_mut<zem_scene::Transform>(e)) {
    t->translation = translation;
    t->scale = scale;
    t->rotation = rotation;
  }
}

// Flags left as nullopt keep their current value on the model.
void paint(zem_ecs::World& world, zem_ecs::Entity e, const glm::vec4& color, std::optional<bool> unlit = std::nullopt,
           std::optional<bool> visible = std::nullopt) {
  if (auto m = world.get_mut<zem_gamesys::Model>(e)) {
    m->color = color;
    if (unlit) m->unlit = *unlit;
    if (visible) m->visible = *visible;
  }
}

// Both the respawn of the display and despawn_player_objects remove what is listed here, so a new
// display object must be added or it outlives the player. The handles are meaningful only once
// hud_spawned is set.
std::vector<zem_ecs::Entity> display_objects(const VoxelPlayer& p) {
  std::vector<zem_ecs::Entity> out(p.crosshair.begin(), p.crosshair.end());
  out.insert(out.end(), p.slots.begin(), p.slots.end());
  out.insert(out.end(), p.slot_blocks.begin(), p.slot_blocks.end());
  out.push_back(p.fuel_gauge);
  out.push_back(p.held_block);
  out.push_back(p.highlight);
  return out;
}

void spawn_display(VoxelPlayer& p, zem_ecs::World& world) {
  // A display left over from before (its held block was removed) goes first.
  if (p.hud_spawned)
    for (zem_ecs::Entity e : display_objects(p)) zem_scene::despawn_recursive(world, e);
  const zem_ecs::Entity parent = p.entity;
  for (auto& bar : p.crosshair)
    bar = spawn_hud_object(kDisplayCaster, world, "HUD crosshair", parent, cube({1.0f, 1.0f, 1.0f, 0.85f}, true));
  for (auto& slot : p.slots) slot = spawn_hud_object(kDisplayCaster, world, "HUD slot", parent, cube(kSlotColor, true));
  for (std::size_t i = 0; i < p.slot_blocks.size(); ++i)
    p.slot_blocks[i] =
        spawn_hud_object(kDisplayCaster, world, "HUD block", parent, cube(block_color(kHotbar[i]), true));
  p.fuel_gauge = spawn_hud_object(kDisplayCaster, world, "HUD fuel", parent, cube({1.0f, 0.62f, 0.25f, 0.9f}, true));
  p.held_block = spawn_hud_object(kDisplayCaster, world, "Held block", parent, cube({0.76f, 0.66f, 1.0f, 1.0f}, false));
  // The highlight has no parent because it is placed at a block in the scene, while the other
  // parts move with the view.
  p.highlight =
      spawn_hud_object(kDisplayCaster, world, "Block highlight", std::nullopt, cube({0.76f, 0.66f, 1.0f, 0.16f}, true));
  p.hud_spawned = 1;
}

// p is the middle of the body's underside. A chunk not generated yet counts as solid, so the
// player cannot fall into terrain that is still to come, while space outside the bounds is free.
bool box_blocked(const VoxelWorld& voxels, const glm::vec3& p) {
  // The small amount taken off the upper edge lets the body touch a boundary without entering the
  // next block: an edge at 5.0 gives floor(4.9999) = 4.
  const int x0 = saturate_i32(std::floor(p.x - kBodyHalfWidth)),
            x1 = saturate_i32(std::floor(p.x + kBodyHalfWidth - 0.0001f));
  const int y0 = saturate_i32(std::floor(p.y)), y1 = saturate_i32(std::floor(p.y + kBodyHeight - 0.0001f));
  const int z0 = saturate_i32(std::floor(p.z - kBodyHalfWidth)),
            z1 = saturate_i32(std::floor(p.z + kBodyHalfWidth - 0.0001f));
  for (int y = y0; y <= y1; ++y)
    for (int z = z0; z <= z1; ++z)
      for (int x = x0; x <= x1; ++x) {
        const std::optional<BlockId> id = block_at(voxels, {x, y, z});
        if (!id || *id != 0) return true;
      }
  return false;
}

// Stricter than box_blocked: without the small margin, a block that only touches the body's upper
// edges counts as inside, so it cannot be placed there.
bool in_body(const VoxelPlayer& p, BlockCoord b) {
  const glm::vec3 q = p.position;
  return b.x >= std::floor(q.x - kBodyHalfWidth) && b.x <= std::floor(q.x + kBodyHalfWidth) && b.y >= std::floor(q.y) &&
         b.y <= std::floor(q.y + kBodyHeight) && b.z >= std::floor(q.z - kBodyHalfWidth) &&
         b.z <= std::floor(q.z + kBodyHalfWidth);
}

// k = 0 stays at from and k = 1 arrives; callers cap k at 1 so that it does not overshoot.
float move_toward(float from, float to, float k) { return from + (to - from) * k; }

// Pitch is applied first and yaw then turns about the world's up axis, which keeps the horizon
// level.
glm::quat view_rotation(float yaw, float pitch) {
  return glm::angleAxis(yaw, glm::vec3(0.0f, 1.0f, 0.0f)) * glm::angleAxis(pitch, glm::vec3(1.0f, 0.0f, 0.0f));
}

// Sizes and offsets are in the view object's space, about 0.12 in front of the eye. Only the
// highlight uses scene coordinates, which is why origin is passed in.
void update_display(VoxelPlayer& p, zem_ecs::World& world, const std::optional<BlockHit>& hit,
                    const glm::vec3& origin) {
  for (int i = 0; i < 2; ++i)
    place(world, p.crosshair[static_cast<std::size_t>(i)], {0.0f, 0.0f, -0.12f},
          i == 0 ? glm::vec3(0.00336f, 0.000432f, 0.00012f) : glm::vec3(0.000432f, 0.00336f, 0.00012f));
  for (std::uint32_t i = 0; i < 9; ++i) {
    const bool selected = i == p.selected_slot;
    // Slot 4 sits in the middle at x = 0; slot 0 is at -0.03264.
    const float x = (static_cast<float>(i) - 4.0f) * 0.00816f;
    const float y = selected ? -0.04416f : -0.0456f;
    const float s = selected ? 0.00768f : 0.00672f;
    place(world, p.slots[i], {x, y, -0.1204f}, {s, s, 0.0002f});
    paint(world, p.slots[i], selected ? kAccent : kSlotColor);
    place(world, p.slot_blocks[i], {x, y, -0.12f}, {0.62f * s, 0.62f * s, 0.0002f});
  }
  const float f = p.fuel / kFuelCapacity;
  // The bar shrinks toward its left end, which stays at -0.036: half fuel gives w = 0.036 and a
  // centre of -0.018, so it reaches from -0.036 to 0. A full tank scales it to zero and hides it.
  const float w = 0.072f * f;
  place(world, p.fuel_gauge, {w / 2.0f - 0.036f, -0.0396f, -0.12f},
        f < 0.999f ? glm::vec3(std::max(w, 0.0001f), 0.00096f, 0.0002f) : glm::vec3(0.0f));

  // The resting height, equal to -0.21 * 0.24 below, so the block does not jump when Time is
  // absent or the player stands still.
  float bob = -0.0504f;
  if (auto time = world.try_resource<zem_core::Time>()) {
    const float m = p.grounded && std::hypot(p.velocity.x, p.velocity.z) > 0.5f ? 1.0f : 0.0f;
    bob = (std::fabs(std::sin(9.0f * static_cast<float>(time->elapsed))) * 0.01f * m - 0.21f) * 0.24f;
  }
  const glm::quat rest = glm::angleAxis(0.75f, glm::vec3(0, 1, 0)) * glm::angleAxis(0.35f, glm::vec3(1, 0, 0));
  // p.swing runs from 1 down to 0, so the tilt starts at -0.9 radians and fades out.
  const glm::quat swing = glm::angleAxis(-0.9f * p.swing, glm::vec3(1, 0, 0));
  place(world, p.held_block, {0.0648f, bob, -0.12f}, glm::vec3(0.0204f), swing * rest);
  const BlockId held = kHotbar[std::min<std::uint32_t>(p.selected_slot, 8)];
  paint(world, p.held_block, block_color(held), is_emissive(held));

  if (hit) {
    // Progress shrinks the box from 1.02 toward 0.92 and raises its alpha from 0.14 toward 0.54.
    const float q = p.mining ? p.mining_progress : 0.0f;
    place(world, p.highlight, glm::vec3(hit->block) + 0.5f + origin, glm::vec3(1.02f - 0.1f * q));
    paint(world, p.highlight, {0.76f + 0.24f * q, 0.66f + 0.2f * q, 1.0f, 0.14f + 0.4f * q}, std::nullopt, true);
  } else {
    if (auto m = world.get_mut<zem_gamesys::Model>(p.highlight)) m->visible = false;
  }
}

}  // namespace

std::optional<std::uint32_t> hotbar_slot_of(BlockId id) {
  for (std::uint32_t i = 0; i < kHotbar.size(); ++i)
    if (kHotbar[i] == id) return i;
  return std::nullopt;
}

VoxelPlayer new_voxel_player(zem_ecs::Entity entity, const VoxelPlayerSettings& settings, const glm::vec3& spawn,
                             float yaw, float pitch) {
  VoxelPlayer p;
  p.entity = entity;
  p.settings = settings;
  p.position = spawn;
  p.spawn_point = spawn;
  p.yaw = yaw;
  p.pitch = pitch;
  return p;
}

bool digit_key_pressed(const zem_input::Input& input, int n) {
  return zem_input::is_key_just_pressed(input, std::to_string(n));
}

zem_ecs::Entity spawn_hud_object(const zem_gamesys::shadow::ShadowCaster& caster, zem_ecs::World& world,
                                 std::string_view name, std::optional<zem_ecs::Entity> parent,
                                 const zem_gamesys::Model& model) {
  const zem_ecs::Entity e = zem_scene::spawn_named(world, name, zem_scene::Transform{});
  world.insert(e, model);
  world.insert(e, caster);
  // Without a living parent the object stays at the top of the hierarchy.
  if (parent && world.is_alive(*parent))
    zem_scene::set_parent(world, e, *parent, std::numeric_limits<std::uint32_t>::max());
  return e;
}

// Tries the whole step first. If that is blocked, it moves up against the obstacle and stops the
// velocity on this axis only, so the player slides along walls.
void move_axis(VoxelPlayer& p, const VoxelWorld& voxels, int axis, float delta) {
  if (delta == 0.0f) return;
  const glm::vec3 old = p.position;
  glm::vec3 moved = old;
  moved[axis] += delta;
  if (!box_blocked(voxels, moved)) {
    p.position = moved;
    return;
  }
  glm::vec3 snapped = old;
  const float c = old[axis];
  // Snapping leaves a gap of 0.001 to the block, and the max or min with c keeps it from pushing
  // the body backwards. Falling from y = 5.1 by 0.3 gives floor(4.8) + 1.001 = 5.001, just above
  // the block at 4.
  if (axis == 1) {
    snapped.y = delta > 0.0f ? std::max(std::floor(c + kBodyHeight + delta) - kBodyHeight - 0.001f, c)
                             : std::min(std::floor(c + delta) + 1.001f, c);
  } else {
    snapped[axis] = delta > 0.0f ? std::max(std::floor(c + kBodyHalfWidth + delta) - kBodyHalfWidth - 0.001f, c)
                                 : std::min(std::floor(c - kBodyHalfWidth + delta) + 1.0f + kBodyHalfWidth + 0.001f, c);
  }
  // The snapped place can be blocked as well, for example when the body is already inside a block;
  // then it stays where it was.
  if (!box_blocked(voxels, snapped)) p.position = snapped;
  p.velocity[axis] = 0.0f;
  // Only a blocked downward step grounds the player. update_player clears the flag before the
  // substeps, so gravity has to press the body down again each frame.
  if (delta < 0.0f && axis == 1) p.grounded = true;
}

void spawn_debris(VoxelPlayer& player, zem_ecs::World& world, BlockCoord b, BlockId id) {
  glm::vec3 origin{0.0f};
  if (auto o = world.try_resource<WorldOrigin>()) origin = o->value;
  // The pieces depend on the block's coordinates alone, so a block breaks the same way each time.
  // The multiplications wrap, which suits negative coordinates.
  const std::uint32_t base = static_cast<std::uint32_t>(b.x) * 2263u + static_cast<std::uint32_t>(b.y) * 589u +
                             static_cast<std::uint32_t>(b.z) * 217u;
  // Eight pieces. Steps of 7 with offsets 1 to 5 mean that no two pieces hash the same number.
  for (std::uint32_t k = 0; k <= 49; k += 7) {
    float u[6];
    for (std::uint32_t j = 1; j <= 5; ++j) u[j] = unit_float(mix32(base + k + j));
    zem_scene::Transform t;
    t.translation = glm::vec3(b) + 0.5f + 0.6f * glm::vec3(u[1] - 0.5f, u[2] - 0.5f, u[3] - 0.5f) + origin;
    t.scale = glm::vec3(0.12f + 0.1f * u[4]);
    const zem_ecs::Entity e = zem_scene::spawn_named(world, "Debris", t);
    world.insert(e, cube(block_color(id), is_emissive(id)));
    world.insert(e, zem_gamesys::shadow::ShadowCaster{false, true, 1});
    // The velocity uses the same draws as the offset, so pieces fly away from the block's centre,
    // with 2.5 added upward. They live between 0.7 and 1.1 seconds.
    player.debris.push_back(
        {e, {5.0f * (u[1] - 0.5f), 5.0f * (u[2] - 0.5f) + 2.5f, 5.0f * (u[3] - 0.5f)}, 0.7f + 0.4f * u[5]});
  }
}

// Rebuilds the list with the pieces still alive; an expired one is despawned and dropped in the
// same pass, so no handle to it is kept.
void update_debris(VoxelPlayer& player, zem_ecs::World& world, float t, float gravity) {
  std::vector<Debris> kept;
  kept.reserve(player.debris.size());
  for (Debris& d : player.debris) {
    d.life -= t;
    if (d.life <= 0.0f) {
      zem_scene::despawn_recursive(world, d.entity);
      continue;
    }
    d.velocity.y -= gravity * t;
    if (auto tr = world.get_mut<zem_scene::Transform>(d.entity)) {
      tr->translation += d.velocity * t;
      // update_player passes t of at most 0.05, so the factor stays at 0.94 or more and the scale
      // cannot turn negative.
      tr->scale *= 1.0f - 1.2f * t;
      tr->rotation = tr->rotation * glm::angleAxis(6.0f * t, glm::vec3(0.0f, 1.0f, 0.0f));
    }
    kept.push_back(d);
  }
  player.debris = std::move(kept);
}

void despawn_player_objects(VoxelPlayer& player, zem_ecs::World& world) {
  if (player.hud_spawned) {
    for (zem_ecs::Entity e : display_objects(player)) zem_scene::despawn_recursive(world, e);
    // Clearing the flag makes a second call harmless to the old handles and lets the next
    // update_player spawn a new display.
    player.hud_spawned = 0;
  }
  for (const Debris& d : player.debris) zem_scene::despawn_recursive(world, d.entity);
  player.debris.clear();
}

void update_player(VoxelPlayer& p, zem_ecs::World& world, VoxelWorld& voxels, float dt, float fall_limit) {
  // 1. Display.
  if (!p.hud_spawned || !world.is_alive(p.held_block)) spawn_display(p, world);

  // 2. Pointer: the press that captures it does nothing else.
  Controls in;
  bool consumed = false;
  // Without an Input resource the controls stay at rest, but gravity, collision and the display
  // still run.
  if (auto input = world.try_resource_mut<zem_input::Input>()) {
    in = read_controls(*input);
    if (in.captured && in.escape) {
      input->cursor_lock_requested = false;
      in.captured = false;
    } else if (!in.captured && in.capture_press) {
      input->cursor_lock_requested = true;
      in.captured = true;
      // The capturing press also reads as a held mine button, so without this flag the same click
      // would start breaking a block.
      consumed = true;
    }
  }
  // The motion of the capturing frame was made with a free pointer.
  if (in.captured && !consumed) {
    // Mouse motion is already a distance for this frame, so it is not multiplied by the time step
    // as the stick is below.
    p.yaw -= in.motion.x * p.settings.sensitivity;
    p.pitch -= in.motion.y * p.settings.sensitivity;
  }

  // 3. Turning with keys and the right stick.
  const float t = std::min(dt, kMaxStep);
  p.yaw -= in.turn_x * kTurnRate * t;
  p.pitch += in.turn_y * kTurnRate * t;
  // Just short of a quarter turn (about 1.571), so the view cannot tip over backwards.
  p.pitch = std::clamp(p.pitch, -1.55f, 1.55f);

  // 4. Modes and slots.
  if (in.toggle_fly) {
    p.flying = !p.flying;
    p.velocity = glm::vec3(0.0f);
  }
  if (in.digit) p.selected_slot = *in.digit;
  // Adding 8 modulo 9 steps one slot back without going below zero in unsigned arithmetic: slot 0
  // becomes 8.
  if (in.wheel != 0.0f) p.selected_slot = (p.selected_slot + (in.wheel > 0.0f ? 8u : 1u)) % 9u;

  // 5. Respawn.
  if (fall_limit > p.position.y || in.respawn) {
    // Done before the motion steps, so the rest of the frame already works from the spawn point.
    p.position = p.spawn_point;
    p.velocity = glm::vec3(0.0f);
  }

  // 6. Horizontal motion.
  glm::vec3 wish = glm::angleAxis(p.yaw, glm::vec3(0.0f, 1.0f, 0.0f)) * glm::vec3(in.strafe, 0.0f, -in.forward);
  // Only vectors longer than 1 are shortened: diagonal keys give no extra speed, a half-pushed
  // stick still walks slowly, and a zero vector is not normalised.
  if (glm::length(wish) > 1.0f) wish = glm::normalize(wish);
  float speed = p.settings.walk_speed;
  // The factors multiply, so running while flying gives 3.63 times the walking speed.
  if (in.run) speed *= 1.65f;
  if (p.flying) speed *= 2.2f;
  // grounded still holds last frame's result here. Control in the air is weaker: with t = 0.02 the
  // velocity closes 6 % of the gap, against 28 % on the ground or in flight.
  const float k = !p.grounded && !p.flying ? std::min(3.0f * t, 1.0f) : std::min(14.0f * t, 1.0f);
  p.velocity.x = move_toward(p.velocity.x, wish.x * speed, k);
  p.velocity.z = move_toward(p.velocity.z, wish.z * speed, k);

  // 7, 8. Vertical motion.
  p.air_time += t;
  if (p.flying) {
    const float rise = in.jump_held ? 1.0f : 0.0f, sink = in.sink ? 1.0f : 0.0f;
    p.velocity.y = move_toward(p.velocity.y, (rise - sink) * speed, k);
  } else {
    p.velocity.y -= p.settings.gravity * t;
    if (in.jump_pressed && p.grounded) {
      p.velocity.y = p.settings.jump_speed;
      // Restarting the clock at takeoff keeps the jetpack off for the next 0.22 seconds, so
      // holding the jump key through a normal jump does not burn fuel at once.
      p.air_time = 0.0f;
    } else if (p.air_time > 0.22f && in.jump_held && !p.grounded && p.settings.jetpack && p.fuel > 0.0f) {
      // Gravity was already subtracted above, so adding it back leaves a net gain of 16 blocks per
      // second squared, with the rise capped at 6.5. Each second of thrust costs one unit of fuel.
      p.velocity.y = std::min(p.velocity.y + (p.settings.gravity + 16.0f) * t, 6.5f);
      p.fuel = std::max(p.fuel - t, 0.0f);
    }
    p.velocity.y = std::max(p.velocity.y, -40.0f);
  }

  // 9. Refuel.
  if (p.grounded || p.flying) p.fuel = std::min(p.fuel + 1.1f * t, kFuelCapacity);

  // 10. Collision in substeps of at most 0.4 blocks.
  const glm::vec3 d = p.velocity * t;
  const float largest = std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
  // A fall at 20 blocks per second with t = 0.05 covers 1 block, so 1 / 0.4 rounds up to 3
  // substeps. The minimum of 1 avoids dividing by zero when standing still.
  const int n = std::max(static_cast<int>(std::ceil(largest / kSubstep)), 1);
  // Cleared only after the jump, the steering and the refuelling have used last frame's value;
  // move_axis sets it again on landing.
  p.grounded = false;
  for (int i = 0; i < n; ++i) {
    const glm::vec3 s = d / static_cast<float>(n);
    // Vertical motion goes first, so each sideways step is tested at the height the body has just
    // reached.
    move_axis(p, voxels, 1, s.y);
    move_axis(p, voxels, 0, s.x);
    move_axis(p, voxels, 2, s.z);
  }

  // 11. View ray.
  const glm::vec3 eye = p.position + glm::vec3(0.0f, kEyeHeight, 0.0f);
  const glm::quat view = view_rotation(p.yaw, p.pitch);
  const std::optional<BlockHit> hit =
      raycast_blocks(voxels, eye, view * glm::vec3(0.0f, 0.0f, -1.0f), p.settings.reach);

  // 12.
  p.action_cooldown -= t;
  p.swing = std::max(p.swing - 4.0f * t, 0.0f);

  // 13. Mining.
  const bool acting = in.captured && !consumed && hit.has_value();
  if (acting && in.mine) {
    const BlockId id = block_at(voxels, hit->block).value_or(0);
    // The floor of 0.05 keeps a zero break_time from dividing by zero. A break_time of 0.5 with t
    // = 0.02 adds 0.04 a frame, about 25 frames in all.
    const float step = t / std::max(block_kind(id).break_time, 0.05f);
    // Progress counts only while the same block stays targeted; looking at another one, or letting
    // go, starts over.
    const float progress = p.mining && p.mining_block == hit->block ? p.mining_progress + step : step;
    p.swing = std::max(p.swing, 0.6f);
    if (progress < 1.0f) {
      p.mining = 1;
      p.mining_block = hit->block;
      p.mining_progress = progress;
    } else {
      // id was read before the block is cleared, since the debris needs its colour. If set_block
      // refuses, no debris appears.
      if (set_block(voxels, hit->block, block::kVacuum)) spawn_debris(p, world, hit->block, id);
      p.mining = 0;
    }
  } else {
    p.mining = 0;
  }

  // 14. Pick and place.
  if (acting) {
    if (in.pick) {
      if (auto slot = hotbar_slot_of(block_at(voxels, hit->block).value_or(0))) p.selected_slot = *slot;
    }
    // A fresh press places at once; holding the button repeats when the cooldown has run out.
    if (in.place_pressed || (in.place_held && p.action_cooldown <= 0.0f)) {
      // The target is the empty cell on the face the ray entered by. A zero normal means the ray
      // began inside the block, so there is no such face and nothing is placed.
      const BlockCoord target = hit->block + hit->normal;
      // An ungenerated chunk yields no id, which does not compare equal to 0, so placing there is
      // refused.
      if (hit->normal != glm::ivec3(0) && !in_body(p, target) && block_at(voxels, target) == BlockId{0}) {
        set_block(voxels, target, kHotbar[std::min<std::uint32_t>(p.selected_slot, 8)]);
        p.swing = 1.0f;
      }
      // Also set when the placement was refused, so a held button tries again at the same pace.
      p.action_cooldown = kCooldown;
    }
  }

  // 15. The view object.
  glm::vec3 origin{0.0f};
  if (auto o = world.try_resource<WorldOrigin>()) origin = o->value;
  if (auto tr = world.get_mut<zem_scene::Transform>(p.entity)) {
    // Scene objects use scene coordinates, so the world origin is added back to the eye position
    // here.
    tr->translation = eye + origin;
    tr->rotation = view;
  }

  // 16, 17.
  if (p.hud_spawned) update_display(p, world, hit, origin);
  // Runs whether or not the player acted, so pieces from earlier frames keep falling, at 0.6 of
  // the player's gravity.
  update_debris(p, world, t, 0.6f * p.settings.gravity);
}

}  // namespace zem_voxel
