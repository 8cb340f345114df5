// The scene document (.zscene, and .zfab for one object and its subtree):
// SceneFile holds the entity records in document order; each EntityData holds
// an entity's name, place in the hierarchy, transform, component records,
// tags and the ExtraData of every other key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/fog.hpp"
#include "zem_gamesys/particles.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_gamesys/shadow.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_json/codec.hpp"
#include "zem_json/value.hpp"

namespace zem_gamesys::scene_file {

// The stored form of the hierarchy's local transform.
struct Transform {
  static constexpr std::string_view kRecordName = "Transform";
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // x, y, z, w = 0, 0, 0, 1; not normalised
  glm::vec3 scale{1.0f};
  friend bool operator==(const Transform&, const Transform&) = default;
  static constexpr auto kFields =
      std::tuple{field("translation", &Transform::translation), field("rotation", &Transform::rotation),
                 field("scale", &Transform::scale)};
};

// The keys of an entity record outside its fixed ones, kept verbatim in key
// order so features outside the fixed set survive reading and writing.
struct ExtraData {
  static constexpr std::string_view kTypeName = "zem_gamesys::scene_file::ExtraData";
  zem_json::Object entries;
  bool empty() const { return entries.empty(); }
  friend bool operator==(const ExtraData&, const ExtraData&) = default;
};

struct EntityData {
  static constexpr std::string_view kRecordName = "EntityData";
  static constexpr bool kObjectOnly = true;

  // Every member has its default from its own initialiser; a constructor of
  // our own keeps a value-initialised record (a list being read makes one
  // per entity) from zero-filling all of its optional components first.
  EntityData() {}

  std::uint32_t id = 0;
  std::string name;
  std::optional<std::uint32_t> parent;
  std::optional<bool> enabled;
  std::vector<std::string> disabled;
  Transform transform;
  std::optional<Camera> camera;
  std::optional<InterfaceAttachment> interface;
  std::optional<Model> model;
  std::optional<Sprite> sprite;
  std::optional<particles::ParticleEmitter> particle_emitter;
  std::optional<fog::FogEmitter> fog_emitter;
  std::optional<Light> light;
  std::optional<Script> script;
  std::optional<physics::Collider> collider;
  std::optional<physics::RigidBody> rigid_body;
  std::optional<physics::PathFollow> path;
  std::optional<terrain::Terrain> terrain;
  std::optional<audio::AudioSource> audio;
  std::optional<post::PostVolume> post_volume;
  std::optional<bridge::Diagram> diagram;
  std::optional<rig::Rig> rig;
  std::optional<rig::RigVolume> rig_volume;
  std::optional<shadow::ShadowCaster> shadow_caster;
  std::optional<shadow::ShadowSettings> shadow_settings;
  std::vector<std::string> tags;
  ExtraData extra;

  friend bool operator==(const EntityData&, const EntityData&) = default;

  static constexpr auto kFields = std::tuple{field("id", &EntityData::id),
                                             field("name", &EntityData::name),
                                             field("parent", &EntityData::parent, kOmitEmpty),
                                             field("enabled", &EntityData::enabled, kOmitEmpty),
                                             field("disabled", &EntityData::disabled, kOmitEmpty),
                                             field("transform", &EntityData::transform),
                                             field("camera", &EntityData::camera, kOmitEmpty),
                                             field("interface", &EntityData::interface, kOmitEmpty),
                                             field("model", &EntityData::model, kOmitEmpty),
                                             field("sprite", &EntityData::sprite, kOmitEmpty),
                                             field("particle_emitter", &EntityData::particle_emitter, kOmitEmpty),
                                             field("fog_emitter", &EntityData::fog_emitter, kOmitEmpty),
                                             field("light", &EntityData::light, kOmitEmpty),
                                             field("script", &EntityData::script, kOmitEmpty),
                                             field("collider", &EntityData::collider, kOmitEmpty),
                                             field("rigid_body", &EntityData::rigid_body, kOmitEmpty),
                                             field("path", &EntityData::path, kOmitEmpty),
                                             field("terrain", &EntityData::terrain, kOmitEmpty),
                                             field("audio", &EntityData::audio, kOmitEmpty),
                                             field("post_volume", &EntityData::post_volume, kOmitEmpty),
                                             field("diagram", &EntityData::diagram, kOmitEmpty),
                                             field("rig", &EntityData::rig, kOmitEmpty),
                                             field("rig_volume", &EntityData::rig_volume, kOmitEmpty),
                                             field("shadow_caster", &EntityData::shadow_caster, kOmitEmpty),
                                             field("shadow_settings", &EntityData::shadow_settings, kOmitEmpty),
                                             field("tags", &EntityData::tags, kOmitEmpty)};

  // Every other key goes to `extra`; a later one replaces an earlier one.
  static bool read_unknown(zem_json::Reader& r, EntityData& e, std::string key);
  // The extra entries after "tags", in key order. An entry whose key is one
  // of the fixed keys would make the document unreadable: it is left out,
  // with a warning.
  template <typename W>
  static void write_extra(W& w, const EntityData& e) {
    for (const auto& [key, value] : e.extra.entries) {
      if (!extra_key_writable(key)) continue;
      w.key(key);
      w.value(value);
    }
  }
  static bool extra_key_writable(std::string_view key);
};

struct SceneFile {
  static constexpr std::string_view kRecordName = "SceneFile";
  static constexpr std::uint32_t kVersion = 1;
  std::uint32_t version = kVersion;
  std::vector<EntityData> entities;
  friend bool operator==(const SceneFile&, const SceneFile&) = default;
  static constexpr auto kFields =
      std::tuple{field("version", &SceneFile::version, kRequired), field("entities", &SceneFile::entities, kRequired)};
};

// Reads a whole document from its bytes. No version test is applied.
zem_json::ReadResult<SceneFile> scene_file_from_json(std::string_view bytes);
// The document's text: two-space indentation, keys in declaration order,
// no line break after the last brace. Never fails; floats without a number
// form are written as 0 (NaN) or the largest float of their sign, with a
// warning.
std::string scene_file_to_json(const SceneFile& scene);

// The value tree of a document: the same keys and omissions as the text,
// object members in byte order, 32-bit floats widened exactly.
zem_json::Value scene_file_to_value(const SceneFile& scene);
zem_json::Value entity_data_to_value(const EntityData& entity);
// The reverse conversion, by the text reader's rules; no version test.
zem_json::ReadResult<SceneFile> scene_file_from_value(const zem_json::Value& tree);

}  // namespace zem_gamesys::scene_file
