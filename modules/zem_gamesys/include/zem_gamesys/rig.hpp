// Rigs (settings, clips, poses) and the rig volumes they deform with.
#pragma once

#include "zem_gamesys/components.hpp"

namespace zem_gamesys::rig {

// Plain data for rig animation and deformation, held by a scene entity as its rig and rig_volume
// components. A Rig owns clips, whose tracks hold timed keys, and poses, whose entries hold saved
// transforms; tracks and pose entries refer to a volume by name, not by entity handle. Nothing
// here plays a clip or deforms a model: the types carry defaults, exact equality and the kFields
// tables that tie members to their JSON keys. The defaulted equality picks up a new member by
// itself, but kFields has to be extended by hand.
struct RigKey {
  static constexpr std::string_view kRecordName = "RigKey";
  float time = 0.0f;
  glm::vec3 translation{0.0f};
  // The constructor takes w first, so this is the identity rotation; PoseEntry keeps a rotation as
  // x, y, z, w instead.
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
  friend bool operator==(const RigKey&, const RigKey&) = default;
  static constexpr auto kFields =
      std::tuple{field("time", &RigKey::time, kRequired), field("translation", &RigKey::translation, kRequired),
                 field("rotation", &RigKey::rotation, kRequired), field("scale", &RigKey::scale, kRequired)};
};

struct RigTrack {
  static constexpr std::string_view kRecordName = "RigTrack";
  std::string volume;  // name of the volume object the track moves
  std::vector<RigKey> keys;
  friend bool operator==(const RigTrack&, const RigTrack&) = default;
  static constexpr auto kFields =
      std::tuple{field("volume", &RigTrack::volume, kRequired), field("keys", &RigTrack::keys, kRequired)};
};

struct RigClip {
  static constexpr std::string_view kRecordName = "RigClip";
  std::string name = "Idle";
  float length = 2.0f;
  bool looping = true;
  std::vector<RigTrack> tracks;
  friend bool operator==(const RigClip&, const RigClip&) = default;
  static constexpr auto kFields = std::tuple{field("name", &RigClip::name), field("length", &RigClip::length),
                                             field("looping", &RigClip::looping), field("tracks", &RigClip::tracks)};
};

// One volume's saved local transform: translation x, y, z, rotation x, y,
// z, w, scale x, y, z. Stored as [name, [ten numbers]].
struct PoseEntry {
  std::string volume;
  // Starts as the identity transform: indices 0 to 2 are a zero translation, 3 to 6 a rotation
  // with w = 1 at index 6, and 7 to 9 a scale of 1.
  std::array<float, 10> values{0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
  friend bool operator==(const PoseEntry&, const PoseEntry&) = default;
};

struct RigPose {
  static constexpr std::string_view kRecordName = "RigPose";
  std::string name;
  std::vector<PoseEntry> volumes;
  friend bool operator==(const RigPose&, const RigPose&) = default;
  static constexpr auto kFields =
      std::tuple{field("name", &RigPose::name, kRequired), field("volumes", &RigPose::volumes, kRequired)};
};

struct Rig {
  static constexpr std::string_view kTypeName = "zem_gamesys::rig::Rig";
  bool enabled = true;
  bool preserve_volume = true;
  std::vector<RigClip> clips;
  std::string autoplay;
  std::vector<RigPose> poses;
  friend bool operator==(const Rig&, const Rig&) = default;
  // A default Rig stores just its two flags, since clips, autoplay and poses are left out while
  // empty.
  static constexpr auto kFields =
      std::tuple{field("enabled", &Rig::enabled), field("preserve_volume", &Rig::preserve_volume),
                 field("clips", &Rig::clips, kOmitEmpty), field("autoplay", &Rig::autoplay, kOmitEmpty),
                 field("poses", &Rig::poses, kOmitEmpty)};
};

struct RigSphere {
  static constexpr std::string_view kRecordName = "Sphere";
  float radius = 0.1f;
  friend bool operator==(const RigSphere&, const RigSphere&) = default;
  static constexpr auto kFields = std::tuple{field("radius", &RigSphere::radius, kRequired)};
};
struct RigCapsule {
  static constexpr std::string_view kRecordName = "Capsule";
  float radius = 0.05f;
  float length = 0.3f;
  friend bool operator==(const RigCapsule&, const RigCapsule&) = default;
  static constexpr auto kFields =
      std::tuple{field("radius", &RigCapsule::radius, kRequired), field("length", &RigCapsule::length, kRequired)};
};
struct RigBox {
  static constexpr std::string_view kRecordName = "Box";
  glm::vec3 size{0.2f, 0.2f, 0.2f};
  friend bool operator==(const RigBox&, const RigBox&) = default;
  static constexpr auto kFields = std::tuple{field("size", &RigBox::size, kRequired)};
};

// Starts as a RigSphere of radius 0.1, the first alternative. The inherited constructors let a
// RigCapsule or RigBox convert straight into a RigShape.
struct RigShape : std::variant<RigSphere, RigCapsule, RigBox> {
  using variant::variant;
  // The names follow the order of the variant's alternatives and repeat each shape's kRecordName,
  // so adding or reordering a shape means changing both lists together.
  static constexpr zem_json::TaggedInfo<3> kTagged{"RigShape", "shape", {"Sphere", "Capsule", "Box"}};
  friend bool operator==(const RigShape&, const RigShape&) = default;
};

struct RigVolume {
  static constexpr std::string_view kTypeName = "zem_gamesys::rig::RigVolume";
  RigShape shape;
  float influence = 1.0f;
  float falloff = 0.15f;
  // No value is distinct from an identity matrix: the key is then left out of the document.
  std::optional<glm::mat4> rest;  // relative to the rigged object, once captured
  std::vector<std::string> links;
  friend bool operator==(const RigVolume&, const RigVolume&) = default;
  static constexpr auto kFields =
      std::tuple{field("shape", &RigVolume::shape), field("influence", &RigVolume::influence),
                 field("falloff", &RigVolume::falloff), field("rest", &RigVolume::rest, kOmitEmpty),
                 field("links", &RigVolume::links, kOmitEmpty)};
};

}  // namespace zem_gamesys::rig

namespace zem_json {

// [name, [ten numbers]]: "a tuple of size 2" holding "an array of length 10".
template <>
struct Codec<zem_gamesys::rig::PoseEntry> {
  static bool read(Reader& r, zem_gamesys::rig::PoseEntry& out);
  // The name must come first and the numbers follow in storage order, with no keys to tell them
  // apart; a change of layout here needs the same change in read.
  template <typename W>
  static void write(W& w, const zem_gamesys::rig::PoseEntry& v) {
    w.begin_array();
    w.string(v.volume);
    write_f32_array(w, v.values.data(), v.values.size());
    w.end_array();
  }
};

}  // namespace zem_json
