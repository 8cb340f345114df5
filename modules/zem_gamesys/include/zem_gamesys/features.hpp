// Features switched off on one entity. An entity's DisabledFeatures lists
// names; a name matches ignoring ASCII case ("physics" equals "Physics",
// non-ASCII letters must match exactly). Each module tests its own names
// before it acts on an entity; an entity without the component has every
// feature on.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "zem_ecs/world.hpp"

namespace zem_gamesys {

// The feature names in use. The first eighteen are the component sections
// the inspector (and scripts, through "Enabled") switch; the rest belong to
// engine features and Circuits. Installed Circuits add their component ids,
// and an ExtraData key names its own feature (as "cinematic" does).
namespace feature {
inline constexpr std::string_view kAudio = "Audio";                    // audio sources
inline constexpr std::string_view kDiagram = "Diagram";                // diagram runtime
inline constexpr std::string_view kRig = "Rig";                        // rig animation
inline constexpr std::string_view kCamera = "Camera";                  // active_camera
inline constexpr std::string_view kShadowSettings = "ShadowSettings";  // scene_shadow_settings
inline constexpr std::string_view kShadows = "Shadows";                // shadow_caster_of
inline constexpr std::string_view kCollider = "Collider";              // physics bridge
inline constexpr std::string_view kPhysics = "Physics";                // physics bridge
inline constexpr std::string_view kFog = "Fog";                        // fog simulation, renderer
inline constexpr std::string_view kParticles = "Particles";            // particle simulation, renderer
inline constexpr std::string_view kInterface = "Interface";            // interface runtime
inline constexpr std::string_view kScript = "Script";                  // script host
inline constexpr std::string_view kLight = "Light";                    // light collection, shadows
inline constexpr std::string_view kModel = "Model";                    // renderer, shadows
inline constexpr std::string_view kPath = "Path";                      // path following
inline constexpr std::string_view kPostVolume = "PostVolume";          // post-processing
inline constexpr std::string_view kSprite = "Sprite";                  // renderer
inline constexpr std::string_view kTerrain = "Terrain";                // physics, fog, renderer
inline constexpr std::string_view kCinematic = "cinematic";            // cinematic director record
inline constexpr std::string_view kCinematicShot = "cinematic_shot";   // cinematic shot record
inline constexpr std::string_view kGrass = "grass";                    // built-in shader grass
inline constexpr std::string_view kWater = "water";                    // built-in shader water
inline constexpr std::string_view kRealtime = "realtime";              // multiplayer synchronisation
inline constexpr std::string_view kSky = "sky";                        // the sky
inline constexpr std::string_view kVoxelWorld = "voxel_world";         // voxel world template
}  // namespace feature

inline constexpr std::array<std::string_view, 25> kFeatureNames = {
    feature::kAudio,      feature::kDiagram,  feature::kRig,      feature::kCamera,    feature::kShadowSettings,
    feature::kShadows,    feature::kCollider, feature::kPhysics,  feature::kFog,       feature::kParticles,
    feature::kInterface,  feature::kScript,   feature::kLight,    feature::kModel,     feature::kPath,
    feature::kPostVolume, feature::kSprite,   feature::kTerrain,  feature::kCinematic, feature::kCinematicShot,
    feature::kGrass,      feature::kWater,    feature::kRealtime, feature::kSky,       feature::kVoxelWorld,
};
// How many of kFeatureNames, from the start, the inspector shows as toggles.
inline constexpr std::size_t kInspectorFeatureCount = 18;

// Equal byte lengths and equal bytes once 'A'..'Z' map to 'a'..'z'.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

// True when the entity's DisabledFeatures holds the name (ignoring ASCII
// case); false without the component or for a dead entity.
bool is_feature_disabled(const zem_ecs::World& world, zem_ecs::Entity entity, std::string_view name);

// Switches one feature: every entry equal to the name (ignoring ASCII case)
// goes; switching off appends the name as passed. An emptied list removes
// the component. The entity must be alive when switching off.
void set_feature_disabled(zem_ecs::World& world, zem_ecs::Entity entity, std::string_view name, bool disabled);

}  // namespace zem_gamesys
