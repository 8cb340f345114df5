// Synchronised objects: finding and announcing this game's objects, sending
// their changes, showing other players' objects, and handing shared scene
// objects between players.
#include <set>

#include <fmt/format.h>

#include "zem_base/log.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_multiplayer/multiplayer.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_multiplayer {

namespace {

namespace rt = zem_realtime;
using zem_gamesys::Camera;
using zem_gamesys::Script;
using zem_gamesys::bridge::Diagram;
using zem_gamesys::physics::BodyKind;
using zem_gamesys::physics::RigidBody;
using zem_gamesys::scene_file::ExtraData;
using zem_scene::Name;
using zem_scene::Transform;

constexpr std::uint32_t kDefaultRate = 20;
constexpr std::string_view kScenePrefix = "scene:";
constexpr std::string_view kPlayerPrefix = "player:";

std::string object_key(const World& world, Entity e, bool per_player) {
  std::string key(per_player ? "player:" : "scene:");
  if (auto name = world.get<Name>(e)) key += name->text;
  return key;
}

LocalObject* local_with_entity(MultiplayerRuntime& runtime, Entity e) {
  auto it = runtime.local_objects.find(e);
  return it == runtime.local_objects.end() ? nullptr : &it->second;
}

// Gives a handed-over object back to this game.
void release(World& world, LocalObject& local) {
  local.handed_over = false;
  local.object_id.reset();
  local.send_state = {};
  if (!world.is_alive(local.entity)) {
    local.saved_script.reset();
    local.saved_body_kind.reset();
    return;
  }
  if (local.saved_script) {
    world.insert<Script>(local.entity, std::move(*local.saved_script));
    local.saved_script.reset();
  }
  if (local.saved_body_kind) {
    if (auto body = world.get_mut<RigidBody>(local.entity)) body->kind = *local.saved_body_kind;
    local.saved_body_kind.reset();
  }
}

// Another player controls this scene object from now on.
void hand_over(World& world, MultiplayerRuntime& runtime, LocalObject& local, std::uint32_t object_id,
               const rt::TransformFields* fields, double now) {
  local.object_id = object_id;
  local.spawn_pending = false;
  if (!local.handed_over) {
    local.handed_over = true;
    local.saved_script = world.remove<Script>(local.entity);
    if (auto body = world.get_mut<RigidBody>(local.entity)) {
      local.saved_body_kind = body->kind;
      body->kind = BodyKind::Kinematic;
    }
  }
  RemoteObject remote{{}, local.entity, local.settings.extrapolate, false};
  if (fields) rt::push_remote_sample(remote.track, *fields, now);
  runtime.remote_objects.insert_or_assign(object_id, std::move(remote));
}

std::size_t copies(const MultiplayerRuntime& runtime) {
  std::size_t n = 0;
  for (const auto& [id, r] : runtime.remote_objects) n += r.spawned;
  return n;
}

// This game's per-player object named `name`, or another entity of that
// name that carries per-player sync settings: only those are templates.
std::optional<Entity> player_template(World& world, MultiplayerRuntime& runtime, std::string_view key,
                                      std::string_view name) {
  for (const auto& [e, local] : runtime.local_objects)
    if (local.key == key) return e;
  auto found = zem_scene::find_by_name(world, name);
  if (!found) return std::nullopt;
  auto extra = world.get<ExtraData>(*found);
  if (!extra) return std::nullopt;
  auto settings = rt::realtime_sync_of(extra->entries);
  if (!settings || !settings->per_player) return std::nullopt;
  return found;
}

// A copy made for another player: nothing of it runs here, and it is never
// taken for one of this game's objects.
void strip_copy(World& world, Entity root, std::string_view name, std::uint32_t owner) {
  for (Entity e : zem_scene::collect_descendants(world, root)) {
    world.remove<Script>(e);
    world.remove<Camera>(e);
    world.remove<Diagram>(e);
    if (auto extra = world.get_mut<ExtraData>(e)) extra->entries.erase("realtime");
    if (auto body = world.get_mut<RigidBody>(e)) body->kind = BodyKind::Kinematic;
  }
  if (auto n = world.get_mut<Name>(root)) n->text = fmt::format("{} (player {})", name, owner);
}

void on_spawned(World& world, MultiplayerRuntime& runtime, const rt::ObjectSpawned& m, double now) {
  const bool mine = runtime.own_player && *runtime.own_player == m.owner;
  LocalObject* match = nullptr;
  for (auto& [e, local] : runtime.local_objects) {
    if (local.key != m.key) continue;
    if (!local.object_id || *local.object_id == m.object_id || local.spawn_pending) {
      match = &local;
      break;
    }
  }
  if (match && mine) {
    match->object_id = m.object_id;
    return;
  }
  if (match && m.key.starts_with(kScenePrefix)) {
    hand_over(world, runtime, *match, m.object_id, &m.fields, now);
    return;
  }
  if (mine || runtime.remote_objects.contains(m.object_id)) return;
  if (!m.key.starts_with(kPlayerPrefix)) return;
  const std::string_view name = std::string_view(m.key).substr(kPlayerPrefix.size());
  const auto shown = rt::display_text(name);
  if (copies(runtime) >= kMaxPlayerCopies) {
    zem::log::target("zem_multiplayer")->warn("multiplayer: too many copies for other players; `{}` not shown", shown);
    return;
  }
  auto template_entity = player_template(world, runtime, m.key, name);
  if (!template_entity) {
    multiplayer_warn(world, fmt::format("another player has `{}`, but this scene has no object with that name", shown));
    return;
  }
  auto copy = zem_gamesys::scene_file::duplicate_subtree(world, *template_entity);
  if (!copy) {
    multiplayer_warn(world, fmt::format("couldn't create another player's {}: {}", shown, copy.error().to_string()));
    return;
  }
  strip_copy(world, *copy, name, m.owner);
  RemoteObject remote{{}, *copy, false, true};
  rt::push_remote_sample(remote.track, m.fields, now);
  runtime.remote_objects.insert_or_assign(m.object_id, std::move(remote));
}

void on_removed(World& world, MultiplayerRuntime& runtime, std::uint32_t object_id) {
  auto it = runtime.remote_objects.find(object_id);
  if (it == runtime.remote_objects.end()) return;
  RemoteObject remote = std::move(it->second);
  runtime.remote_objects.erase(it);
  if (remote.spawned) {
    zem_scene::despawn_recursive(world, remote.entity);
    return;
  }
  if (auto* local = local_with_entity(runtime, remote.entity)) release(world, *local);
}

void on_owner_changed(World& world, MultiplayerRuntime& runtime, const rt::OwnerChanged& m, double now) {
  if (!runtime.own_player) return;
  if (*runtime.own_player == m.owner) {
    auto it = runtime.remote_objects.find(m.object_id);
    if (it == runtime.remote_objects.end()) return;
    const Entity e = it->second.entity;
    runtime.remote_objects.erase(it);
    if (auto* local = local_with_entity(runtime, e)) {
      release(world, *local);
      local->object_id = m.object_id;
    }
    return;
  }
  // Another player takes over an object this game controls.
  for (auto& [e, local] : runtime.local_objects) {
    if (local.object_id == m.object_id && !local.handed_over) {
      if (world.is_alive(local.entity)) hand_over(world, runtime, local, m.object_id, nullptr, now);
      return;
    }
  }
}

void on_spawn_accepted(MultiplayerRuntime& runtime, const rt::SpawnAccepted& m) {
  auto it = runtime.pending_spawns.find(m.request_id);
  if (it == runtime.pending_spawns.end()) return;
  const Entity e = it->second;
  runtime.pending_spawns.erase(it);
  if (auto* local = local_with_entity(runtime, e)) {
    local->spawn_pending = false;
    if (!local->handed_over) local->object_id = m.object_id;
  }
}

void on_welcome(World& world, MultiplayerRuntime& runtime, const rt::Welcome& m) {
  for (auto& [id, remote] : runtime.remote_objects)
    if (remote.spawned) zem_scene::despawn_recursive(world, remote.entity);
  runtime.remote_objects.clear();
  runtime.pending_spawns.clear();
  for (auto& [e, local] : runtime.local_objects) {
    // A fresh session knows nothing of earlier hand-overs: take the objects
    // back so they are announced again.
    if (local.handed_over) release(world, local);
    local.object_id.reset();
    local.spawn_pending = false;
  }
  runtime.own_player = m.player_id;
  runtime.ready = false;
  multiplayer_info(world, fmt::format("joined {}", rt::display_text(m.scope)));
}

}  // namespace

void handle_server_message(World& world, MultiplayerRuntime& runtime, const rt::ServerMessage& message, double now) {
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, rt::Welcome>) {
          on_welcome(world, runtime, m);
        } else if constexpr (std::is_same_v<M, rt::Ready>) {
          runtime.ready = true;
        } else if constexpr (std::is_same_v<M, rt::ObjectSpawned>) {
          on_spawned(world, runtime, m, now);
        } else if constexpr (std::is_same_v<M, rt::ObjectRemoved>) {
          on_removed(world, runtime, m.object_id);
        } else if constexpr (std::is_same_v<M, rt::ObjectTransform>) {
          if (auto it = runtime.remote_objects.find(m.object_id); it != runtime.remote_objects.end())
            rt::push_remote_sample(it->second.track, m.fields, now);
        } else if constexpr (std::is_same_v<M, rt::OwnerChanged>) {
          on_owner_changed(world, runtime, m, now);
        } else if constexpr (std::is_same_v<M, rt::SpawnAccepted>) {
          on_spawn_accepted(runtime, m);
        } else if constexpr (std::is_same_v<M, rt::PlayerPresence>) {
          multiplayer_info(world, fmt::format("player {} {}", m.player_id, rt::presence_word(m.kind)));
        } else if constexpr (std::is_same_v<M, rt::ServerError>) {
          multiplayer_warn(world, rt::display_text(m.message));
        }
      },
      message);
}

void send_local_objects(World& world, MultiplayerRuntime& runtime, double now) {
  auto* client = runtime.client();
  if (!client) return;

  // Discovery.
  std::set<Entity> copies_made;
  for (const auto& [id, remote] : runtime.remote_objects)
    if (remote.spawned) copies_made.insert(remote.entity);
  {
    // Dense order is fine: the table is ordered by entity whatever the
    // order of discovery. The cheap test (is there a "realtime" entry at
    // all) comes first; the outcome is the same in any order.
    auto extras = world.iter<ExtraData>();
    for (Entity e : extras.entities()) {
      const auto& entries = extras.find(e)->entries;
      const auto entry = entries.find("realtime");
      if (entry == entries.end()) continue;
      if (runtime.local_objects.contains(e) || copies_made.contains(e)) continue;
      auto settings = rt::read_realtime_sync(entry->second);
      if (!settings) continue;
      if (!zem_scene::is_active_in_hierarchy(world, e) || zem_gamesys::is_feature_disabled(world, e, "realtime"))
        continue;
      LocalObject local;
      local.entity = e;
      local.settings = *settings;
      local.key = object_key(world, e, settings->per_player);
      runtime.local_objects.emplace(e, std::move(local));
    }
  }
  std::erase_if(runtime.local_objects, [&](const auto& entry) { return !world.is_alive(entry.first); });

  std::optional<glm::vec3> reported;
  for (auto& [e, local] : runtime.local_objects) {
    if (local.handed_over || local.spawn_pending) continue;
    auto t = world.get_cloned<Transform>(e);
    if (!t) continue;
    glm::vec3 velocity(0.0f);
    if (local.last_sample && local.last_sample->time < now)
      velocity = (t->translation - local.last_sample->position) / static_cast<float>(now - local.last_sample->time);
    local.last_sample = LocalObject::Sample{t->translation, now};
    if (local.settings.per_player && !reported) reported = t->translation;
    if (local.object_id) {
      if (auto fields = rt::select_transform_changes(local.send_state, local.settings, kDefaultRate, t->translation,
                                                     t->rotation, t->scale, velocity, now))
        rt::queue_update_transform(*client, rt::EventOrigin::Sector, *local.object_id, *fields);
      continue;
    }
    rt::TransformFields fields;
    fields.position = t->translation;
    fields.rotation = t->rotation;
    if (local.settings.scale) fields.scale = t->scale;
    local.request_id =
        rt::queue_spawn_object(*client, rt::EventOrigin::Sector, local.key, rt::spawn_flags(local.settings), fields);
    local.spawn_pending = true;
    runtime.pending_spawns[local.request_id] = e;
    (void)rt::select_transform_changes(local.send_state, local.settings, kDefaultRate, t->translation, t->rotation,
                                       t->scale, velocity, now);
  }
  if (reported && now - runtime.last_position_report > 0.25) {
    rt::queue_player_position(*client, *reported, 0.0f);
    runtime.last_position_report = now;
  }
}

void apply_remote_transforms(World& world, MultiplayerRuntime& runtime, double now) {
  for (auto& [id, remote] : runtime.remote_objects) {
    auto shown = rt::sample_remote_track(remote.track.history, remote.extrapolate, now);
    if (!shown) continue;
    auto t = world.get_mut<Transform>(remote.entity);
    if (!t) continue;
    t->translation = shown->first;
    t->rotation = shown->second;
    if (remote.track.latest.scale) t->scale = *remote.track.latest.scale;
  }
}

}  // namespace zem_multiplayer
