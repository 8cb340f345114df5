/*
 * Turns the cinematic settings kept as JSON extras on entities into typed records. Both list
 * builders read through read_cinematic_record, so an entity that is dead, inactive in the
 * hierarchy or feature-disabled, or whose entry is missing or does not parse, drops out of
 * directors and shots alike. Nothing is cached: a call scans the world again. find_director
 * returns a pointer into the caller's vector, which must outlive it and stay unchanged meanwhile.
 */
#include "zem_cinematics/records.hpp"

#include "zem_gamesys/components.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_resource/text.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_cinematics {

template <typename T>
std::optional<T> read_cinematic_record(const World& world, Entity entity, std::string_view key) {
  if (!world.is_alive(entity) || !zem_scene::is_active_in_hierarchy(world, entity) ||
      zem_gamesys::is_feature_disabled(world, entity, key))
    return std::nullopt;
  auto extra = world.get<zem_gamesys::scene_file::ExtraData>(entity);
  if (!extra) return std::nullopt;
  auto it = extra->entries.find(key);
  if (it == extra->entries.end()) return std::nullopt;
  auto record = zem_json::from_value<T>(it->second);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// The template body is visible in this source alone, so a further record type needs its own
// instantiation here or its callers fail to link.
template std::optional<Director> read_cinematic_record<Director>(const World&, Entity, std::string_view);
template std::optional<ShotSettings> read_cinematic_record<ShotSettings>(const World&, Entity, std::string_view);

std::vector<DirectorEntry> collect_directors(const World& world) {
  std::vector<DirectorEntry> out;
  for (Entity e : world.query<zem_gamesys::scene_file::ExtraData>()) {
    auto director = read_cinematic_record<Director>(world, e, kDirectorKey);
    if (!director) continue;
    std::string name = director->name;
    // A blank name falls back to the entity's scene name; with neither, the entry is still listed,
    // with an empty name.
    if (zem_resource::text::trim_white_space(name).empty()) {
      auto object_name = world.get<zem_scene::Name>(e);
      name = object_name ? object_name->text : std::string();
    }
    out.push_back(DirectorEntry{e, std::move(name), director->fade_in, director->fade_out, director->play_on_start,
                                director->letterbox, director->skippable, director->loop});
  }
  return out;
}

// With duplicate names the first in the list wins.
const DirectorEntry* find_director(const std::vector<DirectorEntry>& directors, std::string_view name) {
  for (const DirectorEntry& d : directors)
    if (zem_gamesys::equals_ignore_ascii_case(d.name, name)) return &d;
  return nullptr;
}

std::vector<Entity> shot_cameras(const World& world, Entity director) {
  std::vector<Entity> out;
  for (Entity e : zem_scene::collect_descendants(world, director)) {
    // A director that is itself a camera is not one of its own shots.
    if (e == director || !world.has<zem_gamesys::Camera>(e)) continue;
    if (read_cinematic_record<ShotSettings>(world, e, kShotKey)) out.push_back(e);
  }
  return out;
}

}  // namespace zem_cinematics
