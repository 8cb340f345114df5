// Post-processing volumes and the effect settings they carry.
#pragma once

#include "zem_gamesys/components.hpp"

namespace zem_gamesys::post {

// Where a PostVolume applies. Global needs no extent, and for Box and Sphere the volume stores
// none either. As with the other enums here, the labels in json_enum follow enumerator order and
// must be changed along with it.
enum class VolumeShape : std::uint8_t { Box, Sphere, Global };
constexpr auto json_enum(VolumeShape) { return zem_json::EnumInfo<3>{"VolumeShape", {"Box", "Sphere", "Global"}}; }
enum class VolumeAffect : std::uint8_t { Camera, Objects };
constexpr auto json_enum(VolumeAffect) { return zem_json::EnumInfo<2>{"VolumeAffect", {"Camera", "Objects"}}; }
// Three states instead of a bool, so that a group can leave its effect undecided (Inherit) as
// distinct from switching it off. Inherit is value 0 and the initial mode of each effect group
// below.
enum class Override : std::uint8_t { Inherit, On, Off };
constexpr auto json_enum(Override) { return zem_json::EnumInfo<3>{"Override", {"Inherit", "On", "Off"}}; }
// None is value 0, but ExposureFx starts at Filmic through its member initialiser; a
// value-initialised Tonemap on its own would be None.
enum class Tonemap : std::uint8_t { None, Filmic };
constexpr auto json_enum(Tonemap) { return zem_json::EnumInfo<2>{"Tonemap", {"None", "Filmic"}}; }
enum class AoQuality : std::uint8_t { Low, Medium, High };
constexpr auto json_enum(AoQuality) { return zem_json::EnumInfo<3>{"AoQuality", {"Low", "Medium", "High"}}; }

// The values are kept whatever the mode says: changing saturation while mode is Inherit alters the
// record and its equality, but does not turn the mode to On.
struct ColorFx {
  static constexpr std::string_view kRecordName = "ColorFx";
  Override mode = Override::Inherit;
  float saturation = 1.0f;
  float contrast = 1.0f;
  float temperature = 0.0f;
  friend bool operator==(const ColorFx&, const ColorFx&) = default;
  static constexpr auto kFields =
      std::tuple{field("mode", &ColorFx::mode), field("saturation", &ColorFx::saturation),
                 field("contrast", &ColorFx::contrast), field("temperature", &ColorFx::temperature)};
};

// The tonemap has no inherit state of its own; the one mode covers both it and ev.
struct ExposureFx {
  static constexpr std::string_view kRecordName = "ExposureFx";
  Override mode = Override::Inherit;
  float ev = 0.0f;
  Tonemap tonemap = Tonemap::Filmic;
  friend bool operator==(const ExposureFx&, const ExposureFx&) = default;
  static constexpr auto kFields = std::tuple{field("mode", &ExposureFx::mode), field("ev", &ExposureFx::ev),
                                             field("tonemap", &ExposureFx::tonemap)};
};

struct GlowFx {
  static constexpr std::string_view kRecordName = "GlowFx";
  Override mode = Override::Inherit;
  float threshold = 1.0f;
  float intensity = 0.8f;
  float radius = 0.6f;
  friend bool operator==(const GlowFx&, const GlowFx&) = default;
  static constexpr auto kFields = std::tuple{field("mode", &GlowFx::mode), field("threshold", &GlowFx::threshold),
                                             field("intensity", &GlowFx::intensity), field("radius", &GlowFx::radius)};
};

struct FocusFx {
  static constexpr std::string_view kRecordName = "FocusFx";
  Override mode = Override::Inherit;
  float distance = 10.0f;
  float range = 4.0f;
  float strength = 1.0f;
  friend bool operator==(const FocusFx&, const FocusFx&) = default;
  static constexpr auto kFields = std::tuple{field("mode", &FocusFx::mode), field("distance", &FocusFx::distance),
                                             field("range", &FocusFx::range), field("strength", &FocusFx::strength)};
};

// The quality starts at Medium, the middle enumerator, not at value 0. The radius is independent
// of GlowFx::radius, although both start at 0.6.
struct AmbientFx {
  static constexpr std::string_view kRecordName = "AmbientFx";
  Override mode = Override::Inherit;
  float radius = 0.6f;
  float strength = 1.0f;
  AoQuality quality = AoQuality::Medium;
  friend bool operator==(const AmbientFx&, const AmbientFx&) = default;
  static constexpr auto kFields =
      std::tuple{field("mode", &AmbientFx::mode), field("radius", &AmbientFx::radius),
                 field("strength", &AmbientFx::strength), field("quality", &AmbientFx::quality)};
};

// Here fxaa is a plain bool inside a group that has its own mode, so mode = On with fxaa = false
// is a valid way to keep sharpen in the group without fxaa.
struct ImageFx {
  static constexpr std::string_view kRecordName = "ImageFx";
  Override mode = Override::Inherit;
  bool fxaa = true;
  float sharpen = 0.3f;
  friend bool operator==(const ImageFx&, const ImageFx&) = default;
  static constexpr auto kFields =
      std::tuple{field("mode", &ImageFx::mode), field("fxaa", &ImageFx::fxaa), field("sharpen", &ImageFx::sharpen)};
};

// Density and scattering start at 0 while the shadow values start above 0, so setting only the
// mode to On still leaves a density of 0.
struct FogFx {
  static constexpr std::string_view kRecordName = "FogFx";
  Override mode = Override::Inherit;
  float density = 0.0f;
  glm::vec3 tint{1.0f, 1.0f, 1.0f};
  float scattering = 0.0f;
  float max_distance = 100.0f;
  // Unsigned, so it cannot be negative, but 0 can be stored: code that divides by the sample count
  // has to handle that case.
  std::uint32_t shadow_samples = 12;
  // Separate from a light's own volumetric_shadow_strength, which collect_lights clamps to 0 .. 8;
  // this one is stored without a clamp.
  float shadow_strength = 1.0f;
  float shadow_density = 1.0f;
  friend bool operator==(const FogFx&, const FogFx&) = default;
  static constexpr auto kFields = std::tuple{field("mode", &FogFx::mode),
                                             field("density", &FogFx::density),
                                             field("tint", &FogFx::tint),
                                             field("scattering", &FogFx::scattering),
                                             field("max_distance", &FogFx::max_distance),
                                             field("shadow_samples", &FogFx::shadow_samples),
                                             field("shadow_strength", &FogFx::shadow_strength),
                                             field("shadow_density", &FogFx::shadow_density)};
};

// Holds the seven groups by value, each with its own mode. A volume that sets only fog.mode to On
// therefore leaves the other six at Inherit. Copying copies the groups, and equality compares them
// member by member, modes included.
struct PostEffects {
  static constexpr std::string_view kRecordName = "PostEffects";
  ColorFx color;
  ExposureFx exposure;
  GlowFx glow;
  FocusFx focus;
  AmbientFx ambient;
  ImageFx image;
  FogFx fog;
  friend bool operator==(const PostEffects&, const PostEffects&) = default;
  static constexpr auto kFields =
      std::tuple{field("color", &PostEffects::color),     field("exposure", &PostEffects::exposure),
                 field("glow", &PostEffects::glow),       field("focus", &PostEffects::focus),
                 field("ambient", &PostEffects::ambient), field("image", &PostEffects::image),
                 field("fog", &PostEffects::fog)};
};

// The component that carries a full PostEffects by value. A default one has weight 1, yet its
// groups are all at Inherit, so it overrides nothing until a mode is changed. It has a kTypeName
// with its namespace, while the nested groups have a short kRecordName.
struct PostVolume {
  static constexpr std::string_view kTypeName = "zem_gamesys::post::PostVolume";
  VolumeShape shape = VolumeShape::Box;
  VolumeAffect affect = VolumeAffect::Camera;
  // Signed, so a volume can be ranked below the default 0 without touching the others.
  std::int32_t priority = 0;
  float blend_distance = 2.0f;
  float weight = 1.0f;
  PostEffects effects;
  friend bool operator==(const PostVolume&, const PostVolume&) = default;
  // Lists effects as one nested entry, whose own kFields names the groups. A new effect group is
  // therefore added to PostEffects, not here.
  static constexpr auto kFields =
      std::tuple{field("shape", &PostVolume::shape),       field("affect", &PostVolume::affect),
                 field("priority", &PostVolume::priority), field("blend_distance", &PostVolume::blend_distance),
                 field("weight", &PostVolume::weight),     field("effects", &PostVolume::effects)};
};

}  // namespace zem_gamesys::post
