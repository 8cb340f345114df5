// Post-processing of a view from the scene's post volumes. There are no
// global settings: every effect comes from PostVolume components. Volumes
// that reach the camera blend into one `Settings` for the view; Box and
// Sphere volumes that affect objects go to the GPU (at most eight), where
// the post shader blends them per pixel around what each pixel shows.
//
// The renderer calls `evaluate_post_settings` once per view with post
// processing on and runs the returned passes with `post_shader_source`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_post/plan.hpp"
#include "zem_post/resolve.hpp"
#include "zem_post/uniforms.hpp"

namespace zem_post {

using resolve::Settings;

// The camera of the view being post-processed.
struct PostView {
  glm::mat4 view_proj{1.0f};  // projection x view (y flipped first when y_up)
  glm::vec3 camera_pos{0.0f};
  glm::vec3 forward{0.0f, 0.0f, -1.0f};  // the direction the camera looks
  bool orthographic = false;
  bool y_up = false;  // normalised device y points up (never for Vulkan)
};

// What the renderer runs for one view.
struct PostFrame {
  std::vector<PostPass> passes;  // execution order, 1..kMaxPlanPasses
  Settings settings;             // the camera's resolved settings
  Post post;                     // the frame-wide uniform block
};

// One volume taken from the scene.
struct GatheredVolume {
  glm::mat4 world{1.0f};  // the entity's GlobalTransform, identity without one
  zem_gamesys::post::PostVolume volume;
  std::optional<std::uint64_t> order;  // position in the hierarchy walk; none sorts last
};

// Every PostVolume on an entity active in the hierarchy whose "PostVolume"
// feature is on, in hierarchy order (roots by root order, each followed by
// its subtree depth first), stably.
std::vector<GatheredVolume> gather_post_volumes(const zem_ecs::World& world);

// Volumes acting on the camera (Global ones and affect Camera) and on the
// objects (Box or Sphere with affect Objects), each in gathered order.
struct SplitVolumes {
  std::vector<const GatheredVolume*> camera;
  std::vector<const GatheredVolume*> objects;
};
SplitVolumes split_post_volumes(std::span<const GatheredVolume> gathered);

// True when a is applied before b: Global first, then lower priority, then
// the larger volume, then the earlier in the hierarchy. Later volumes are
// applied on top, so higher priorities and smaller volumes win.
bool volume_before(const GatheredVolume& a, const GatheredVolume& b);

// The camera's settings: the defaults with each camera volume applied in
// `volume_before` order at its influence on the camera position.
Settings resolve_camera_settings(std::span<const GatheredVolume* const> camera, const glm::vec3& camera_pos);

// The object volumes that reach the GPU: usable Box and Sphere frames only
// (a degenerate one reaches nowhere), sorted, the first kMaxObjectVolumes.
std::vector<const GatheredVolume*> kept_object_volumes(std::span<const GatheredVolume* const> objects);

// The effect groups the kept object volumes switch on.
ObjectFlags object_flags(std::span<const GatheredVolume* const> kept);

// Whether the settings and flags change the image at all.
bool post_needed(const Settings& settings, ObjectFlags flags);

// The settings in the shader's layout.
Params params_of(const Settings& settings);
// One object volume in the shader's layout.
Volume volume_block(const GatheredVolume& volume);

// The post-processing of one view of width x height pixels (each raised to
// at least 1), or none when nothing would change the image.
std::optional<PostFrame> evaluate_post_settings(const zem_ecs::World& world, const PostView& view, std::uint32_t width,
                                                std::uint32_t height);

// The WGSL text of the post shader for the scene's sample count: the depth
// binding is multisampled above one sample, a plain depth texture otherwise.
std::string post_shader_source(std::uint32_t sample_count);

}  // namespace zem_post
