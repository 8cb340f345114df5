// Game-object components of the zem_gamesys namespace. Each is also the
// record that stores it in a scene file: its keys are its field names, in
// declaration order, and its member initialisers are the defaults.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "zem_json/glm.hpp"

namespace zem_gamesys {

using zem_json::field;
using zem_json::kOmitEmpty;
using zem_json::kRequired;

// ---------------------------------------------------------------- camera

struct Perspective {
  float fov_y = 50.0f;  // degrees
  float near = 0.05f;
  float far = 500.0f;
  friend bool operator==(const Perspective&, const Perspective&) = default;
  static constexpr std::string_view kRecordName = "Perspective";
  // All three fields carry kRequired, unlike the fields of Camera below, although each member has
  // an initialiser. The initialisers still give a Perspective built in code 50, 0.05 and 500.
  static constexpr auto kFields =
      std::tuple{field("fov_y", &Perspective::fov_y, kRequired), field("near", &Perspective::near, kRequired),
                 field("far", &Perspective::far, kRequired)};
};

struct Orthographic {
  float height = 10.0f;  // full height of the view volume
  float near = 0.05f;
  float far = 500.0f;
  friend bool operator==(const Orthographic&, const Orthographic&) = default;
  static constexpr std::string_view kRecordName = "Orthographic";
  static constexpr auto kFields =
      std::tuple{field("height", &Orthographic::height, kRequired), field("near", &Orthographic::near, kRequired),
                 field("far", &Orthographic::far, kRequired)};
};

// Deriving from std::variant gives the choice a type of its own, to which kTagged and the
// comparison can belong. A default-constructed Projection holds the first alternative, a
// Perspective, so reordering the alternatives changes the default.
struct Projection : std::variant<Perspective, Orthographic> {
  using variant::variant;
  // The names stand in the order of the variant's alternatives, index 0 being Perspective. A new
  // alternative needs a name at the same position and a larger count. "kind" is the key that tells
  // them apart.
  static constexpr zem_json::TaggedInfo<2> kTagged{"Projection", "kind", {"Perspective", "Orthographic"}};
  // There are no members besides the variant base, so this compares the held alternative and then
  // its values. A Perspective never equals an Orthographic, even with the same near and far.
  friend bool operator==(const Projection&, const Projection&) = default;
};

struct Camera {
  static constexpr std::string_view kTypeName = "zem_gamesys::Camera";
  // Starts as a Perspective with a 50 degree fov_y, since no initialiser picks another
  // alternative.
  Projection projection;
  glm::vec4 clear_color{0.063f, 0.063f, 0.09f, 1.0f};
  bool active = true;
  friend bool operator==(const Camera&, const Camera&) = default;
  // Each entry pairs a key with a member pointer. A member left out of such a table still counts
  // in operator== but has no key in the record.
  static constexpr auto kFields =
      std::tuple{field("projection", &Camera::projection), field("clear_color", &Camera::clear_color),
                 field("active", &Camera::active)};
};

// ---------------------------------------------------------------- model, sprite, interface

enum class MeshKind : std::uint8_t { Cube, Sphere, Plane, Quad, Cylinder, Torus, Pyramid };
// The parameter has no name because only its type matters: it selects the overload for this enum.
// The names follow the enumerator order, so Quad, value 3, is the name at index 3. Inserting an
// enumerator means inserting its name at the same place and raising the count.
constexpr auto json_enum(MeshKind) {
  return zem_json::EnumInfo<7>{"MeshKind", {"Cube", "Sphere", "Plane", "Quad", "Cylinder", "Torus", "Pyramid"}};
}

struct Model {
  static constexpr std::string_view kTypeName = "zem_gamesys::Model";
  MeshKind mesh = MeshKind::Cube;
  // Empty by default and marked kOmitEmpty below, as are animation and fragment_shader. The
  // texture key is an empty string by default too, but carries no such mark.
  std::string mesh_asset;
  std::string animation;
  float animation_speed = 1.0f;
  bool animation_loop = true;
  bool animation_enabled = true;
  glm::vec4 color{0.76f, 0.66f, 1.0f, 1.0f};
  std::string texture;
  std::string fragment_shader;
  bool unlit = false;
  bool visible = true;
  // Elapsed animation time in seconds; never stored.
  std::optional<double> clock;
  // The clock takes part in this comparison although it has no entry in kFields. Two models with
  // the same stored settings are unequal if only one has a clock, or if their clocks differ.
  friend bool operator==(const Model&, const Model&) = default;
  static constexpr auto kFields = std::tuple{field("mesh", &Model::mesh),
                                             field("mesh_asset", &Model::mesh_asset, kOmitEmpty),
                                             field("animation", &Model::animation, kOmitEmpty),
                                             field("animation_speed", &Model::animation_speed),
                                             field("animation_loop", &Model::animation_loop),
                                             field("animation_enabled", &Model::animation_enabled),
                                             field("color", &Model::color),
                                             field("texture", &Model::texture),
                                             field("fragment_shader", &Model::fragment_shader, kOmitEmpty),
                                             field("unlit", &Model::unlit),
                                             field("visible", &Model::visible)};
};

struct Sprite {
  static constexpr std::string_view kTypeName = "zem_gamesys::Sprite";
  glm::vec2 size{1.0f, 1.0f};
  glm::vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
  std::string texture;
  bool flip_x = false;
  bool flip_y = false;
  bool visible = true;
  // Floats are compared exactly, without a tolerance, so a sprite with a NaN in its size or color
  // is not equal even to itself.
  friend bool operator==(const Sprite&, const Sprite&) = default;
  static constexpr auto kFields = std::tuple{field("size", &Sprite::size),       field("color", &Sprite::color),
                                             field("texture", &Sprite::texture), field("flip_x", &Sprite::flip_x),
                                             field("flip_y", &Sprite::flip_y),   field("visible", &Sprite::visible)};
};

struct InterfaceAttachment {
  static constexpr std::string_view kTypeName = "zem_gamesys::InterfaceAttachment";
  std::string asset;
  friend bool operator==(const InterfaceAttachment&, const InterfaceAttachment&) = default;
  static constexpr auto kFields = std::tuple{field("asset", &InterfaceAttachment::asset)};
};

// ---------------------------------------------------------------- script

// A saved value of a script field; the JSON form alone tells the variant:
// Bool, Int (signed 64-bit), Float (64-bit), Vector3 (three 64-bit floats),
// Text.
struct FieldValue : std::variant<bool, std::int64_t, double, std::array<double, 3>, std::string> {
  using variant::variant;
  // The held type counts as well as the number: an Int 2 and a Float 2.0 are unequal.
  friend bool operator==(const FieldValue&, const FieldValue&) = default;
};

struct Script {
  static constexpr std::string_view kTypeName = "zem_gamesys::Script";
  std::string path;
  // The map keeps its keys sorted, so iteration runs in name order and not in the order of
  // insertion. std::less<> allows a lookup by string_view without building a std::string.
  std::map<std::string, FieldValue, std::less<>> values;
  friend bool operator==(const Script&, const Script&) = default;
  static constexpr auto kFields =
      std::tuple{field("path", &Script::path), field("values", &Script::values, kOmitEmpty)};
};

// ---------------------------------------------------------------- light

enum class LightKind : std::uint8_t { Directional, Point, Spot };
// The stored names are lower case here, unlike those of MeshKind, so they can't be derived from
// the enumerators by one common rule.
constexpr auto json_enum(LightKind) { return zem_json::EnumInfo<3>{"LightKind", {"directional", "point", "spot"}}; }

enum class ShadowTechnique : std::uint8_t { Inherit, Disabled, ShadowMap, Volume, RayTraced };
constexpr auto json_enum(ShadowTechnique) {
  return zem_json::EnumInfo<5>{"ShadowTechnique", {"inherit", "disabled", "shadow_map", "volume", "ray_traced"}};
}

// Differs from ShadowTechnique only in its first value, PerLight in place of Inherit. The other
// four have equal numbers in both enums (ShadowMap is 2 in each), but the types are separate, so
// going from one to the other takes an explicit cast.
enum class SceneShadowTechnique : std::uint8_t { PerLight, Disabled, ShadowMap, Volume, RayTraced };
constexpr auto json_enum(SceneShadowTechnique) {
  return zem_json::EnumInfo<5>{"SceneShadowTechnique", {"per_light", "disabled", "shadow_map", "volume", "ray_traced"}};
}

enum class ShadowQuality : std::uint8_t { Low, Medium, High };
constexpr auto json_enum(ShadowQuality) { return zem_json::EnumInfo<3>{"ShadowQuality", {"low", "medium", "high"}}; }

enum class ShadowDebug : std::uint8_t {
  Off,
  Volumes,
  Wireframe,
  Silhouettes,
  FrontFaces,
  BackFaces,
  Extrusion,
  Stencil,
  Bounds,
  Influence
};
// Ten names for the values 0 (Off) to 9 (Influence). Multi-word enumerators are stored with
// underscores, so FrontFaces becomes "front_faces".
constexpr auto json_enum(ShadowDebug) {
  return zem_json::EnumInfo<10>{"ShadowDebug",
                                {"off", "volumes", "wireframe", "silhouettes", "front_faces", "back_faces", "extrusion",
                                 "stencil", "bounds", "influence"}};
}

// Part of LightShadow and not a component by itself, hence kRecordName where the components have
// kTypeName.
struct SoftShadow {
  static constexpr std::string_view kRecordName = "SoftShadow";
  bool enabled = false;
  float light_size = 0.25f;
  std::uint32_t samples = 4;
  friend bool operator==(const SoftShadow&, const SoftShadow&) = default;
  static constexpr auto kFields =
      std::tuple{field("enabled", &SoftShadow::enabled), field("light_size", &SoftShadow::light_size),
                 field("samples", &SoftShadow::samples)};
};

// The shadow settings nested in a Light, holding a SoftShadow in turn. Its intensity and Light's
// own intensity are separate values, kept apart by the nesting.
struct LightShadow {
  static constexpr std::string_view kRecordName = "LightShadow";
  ShadowTechnique technique = ShadowTechnique::Inherit;
  float intensity = 1.0f;
  float max_distance = 0.0f;
  float extrusion_distance = 0.0f;
  ShadowQuality quality = ShadowQuality::High;
  bool dynamic_updates = true;
  bool static_caching = true;
  std::uint32_t caster_layers = 65535;
  std::uint32_t receiver_layers = 65535;
  float volume_bias = 0.01f;
  ShadowDebug debug = ShadowDebug::Off;
  SoftShadow soft;
  friend bool operator==(const LightShadow&, const LightShadow&) = default;
  static constexpr auto kFields = std::tuple{field("technique", &LightShadow::technique),
                                             field("intensity", &LightShadow::intensity),
                                             field("max_distance", &LightShadow::max_distance),
                                             field("extrusion_distance", &LightShadow::extrusion_distance),
                                             field("quality", &LightShadow::quality),
                                             field("dynamic_updates", &LightShadow::dynamic_updates),
                                             field("static_caching", &LightShadow::static_caching),
                                             field("caster_layers", &LightShadow::caster_layers),
                                             field("receiver_layers", &LightShadow::receiver_layers),
                                             field("volume_bias", &LightShadow::volume_bias),
                                             field("debug", &LightShadow::debug),
                                             field("soft", &LightShadow::soft)};
};

struct Light {
  static constexpr std::string_view kTypeName = "zem_gamesys::Light";
  LightKind kind = LightKind::Directional;
  float range = 12.0f;
  float cone_angle = 45.0f;
  bool cast_shadows = true;
  bool cast_rays = false;
  bool cast_volumetric_shadows = false;
  float shadow_bias = 0.02f;
  float shadow_strength = 1.0f;
  float volumetric_shadow_strength = 1.0f;
  glm::vec3 color{1.0f, 0.97f, 0.94f};
  float intensity = 1.0f;
  // Stored as an object under the key "shadow". The shadow_bias and shadow_strength members above
  // are keys of the light itself and not of this object.
  LightShadow shadow;
  // Recurses through shadow and its soft member: changing only shadow.soft.samples from 4 to 8
  // makes two lights unequal.
  friend bool operator==(const Light&, const Light&) = default;
  static constexpr auto kFields = std::tuple{field("kind", &Light::kind),
                                             field("range", &Light::range),
                                             field("cone_angle", &Light::cone_angle),
                                             field("cast_shadows", &Light::cast_shadows),
                                             field("cast_rays", &Light::cast_rays),
                                             field("cast_volumetric_shadows", &Light::cast_volumetric_shadows),
                                             field("shadow_bias", &Light::shadow_bias),
                                             field("shadow_strength", &Light::shadow_strength),
                                             field("volumetric_shadow_strength", &Light::volumetric_shadow_strength),
                                             field("color", &Light::color),
                                             field("intensity", &Light::intensity),
                                             field("shadow", &Light::shadow)};
};

// ---------------------------------------------------------------- lists

// Names of the features switched off on one entity, stored as given.
struct DisabledFeatures {
  static constexpr std::string_view kTypeName = "zem_gamesys::DisabledFeatures";
  // Entries may repeat or differ only in case, because the type itself doesn't filter them.
  // Neither this type nor Tags has a kFields table, unlike the other components here.
  std::vector<std::string> names;
  // Compares ignoring ASCII case.
  bool contains(std::string_view feature) const;
  // Stricter than contains: it compares spelling, order and repeats. Lists holding "Physics" and
  // "physics" are unequal, though contains gives the same answers for both.
  friend bool operator==(const DisabledFeatures&, const DisabledFeatures&) = default;
};

// The entity's tag texts, in order.
struct Tags {
  static constexpr std::string_view kTypeName = "zem_gamesys::Tags";
  std::vector<std::string> names;
  // Order and repeats count, so the lists "a", "b" and "b", "a" are unequal.
  friend bool operator==(const Tags&, const Tags&) = default;
};

}  // namespace zem_gamesys

namespace zem_json {

// Untagged: the first variant that accepts the value, in declaration order.
template <>
struct Codec<zem_gamesys::FieldValue> {
  // Because the first accepting variant wins, a number such as 3 becomes an Int, and only one that
  // Int refuses reaches Float. A whole-valued Float thus comes back as a Float only if the text
  // written for it is not one that Int accepts.
  static bool read(Reader& r, zem_gamesys::FieldValue& out);
  template <typename W>
  static void write(W& w, const zem_gamesys::FieldValue& v) {
    // The case numbers are positions in FieldValue's list of alternatives. Reordering that list
    // means changing this switch along with it, and read's order of trial too.
    switch (v.index()) {
      case 0:
        w.boolean(std::get<0>(v));
        return;
      case 1:
        w.i64(std::get<1>(v));
        return;
      case 2:
        w.f64(std::get<2>(v));
        return;
      case 3:
        // A Vector3 is written as a bare array of its three numbers, with no key naming the type.
        w.begin_array();
        for (double d : std::get<3>(v)) w.f64(d);
        w.end_array();
        return;
      // Index 4 is the text. A variant left valueless by an exception also lands here, and
      // std::get then throws std::bad_variant_access.
      default:
        w.string(std::get<4>(v));
        return;
    }
  }
};

}  // namespace zem_json
