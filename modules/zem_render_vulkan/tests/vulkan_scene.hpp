// A small scene in an entity store for the renderer's checks and benchmark:
// a camera looking down at cubes on a terrain beside a water surface.
#pragma once

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vulkan.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_render/terrain_mesh.hpp"
#include "zem_render/view.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_render::vulkan::testing {

// The constructor builds the whole scene, and the entity handles are kept so that tests can find
// the objects again. The eye and the unlit colour have their values before the constructor body
// runs, which reads both.
struct DemoScene {
  zem_ecs::World world;
  zem_ecs::Entity camera;
  zem_ecs::Entity unlit_cube;
  zem_ecs::Entity terrain;
  glm::vec3 eye{0.0f, 3.0f, 6.0f};
  glm::vec4 unlit_color{0.8f, 0.2f, 0.1f, 1.0f};  // sRGB

  // `extra_cubes` more lit cubes on a grid behind the first two.
  explicit DemoScene(std::size_t extra_cubes = 0) {
    using namespace zem_scene;
    auto spawn = [&](const char* name, glm::vec3 at) {
      Transform t;
      t.translation = at;
      return spawn_named(world, name, t);
    };
    Transform cam;
    cam.translation = eye;
    // A view matrix maps world to camera, so its inverse holds the camera's own orientation, and
    // the quaternion is taken from that.
    cam.rotation = glm::quat_cast(glm::inverse(glm::lookAt(eye, glm::vec3(0.0f, 0.3f, 0.0f), glm::vec3(0, 1, 0))));
    camera = spawn_named(world, "camera", cam);
    world.insert(camera, zem_gamesys::Camera{zem_gamesys::Perspective{60.0f, 0.1f, 100.0f}});

    unlit_cube = spawn("unlit cube", {-1.5f, 0.5f, 0.0f});
    zem_gamesys::Model unlit;
    unlit.color = unlit_color;
    // Without lighting, the cube's pixels can be compared directly with its colour, for example
    // 0.8 × 255 = 204 in red.
    unlit.unlit = true;
    world.insert(unlit_cube, unlit);
    auto lit = spawn("lit cube", {1.5f, 0.5f, 0.0f});
    zem_gamesys::Model lit_model;
    lit_model.color = {0.4f, 0.8f, 0.5f, 1.0f};
    world.insert(lit, lit_model);
    for (std::size_t i = 0; i < extra_cubes; ++i) {
      // Rows hold 40 cubes spaced 0.3 apart, from x = -6.0 to 5.7, and each further row lies 0.3
      // deeper. Cube 41 lands at x = -5.7, z = -2.3.
      auto e = spawn("cube", {float(i % 40) * 0.3f - 6.0f, 0.15f, -2.0f - float(i / 40) * 0.3f});
      zem_gamesys::Model m;
      m.color = {0.3f + 0.02f * float(i % 30), 0.5f, 0.7f, 1.0f};
      world.insert(e, m);
      world.get_mut<zem_scene::Transform>(e)->scale = glm::vec3(0.2f);
    }

    terrain = spawn("terrain", {0.0f, -0.02f, 0.0f});
    zem_gamesys::terrain::Terrain t;
    t.size = 6.0f;
    t.resolution = 9;
    // One height per grid vertex: 9 × 9 = 81. This must change together with the resolution. The 8
    // × 8 cells between them give 384 indices.
    t.heights.assign(81, 0.0f);
    world.insert(terrain, t);

    // The surface lies 0.07 above the flat terrain, so the two never share a depth.
    auto water = spawn("water", {0.0f, 0.05f, 2.2f});
    Water w;
    w.width = 4.0f;
    w.depth = 1.6f;
    w.opacity = 0.5f;
    world.insert(water, w);
    // Must come after the last spawn, because world transforms are derived here. A test that adds
    // or moves entities later has to call it again.
    propagate_transforms(world);
  }

  // The editor-style view of the camera: grid on XZ over the backdrop.
  draw::RenderView view() const {
    // The aspect ratio is fixed at 1, so render targets should be square or the picture is
    // stretched.
    auto v = draw::camera_matrices(world, camera, 1.0f);
    v->grid_plane = draw::kGridXZ;
    v->grid_fade = 20.0f;
    v->backdrop = true;
    return *v;
  }

  // What frame preparation does for terrains: their meshes on the GPU.
  zem::Result<void> upload_terrains(VulkanRenderer& renderer, const zem_graphics::Gfx& gfx) const {
    using namespace zem_graphics::resources;
    // An upload error ends the loop early, and meshes stored for earlier terrains stay with the
    // renderer, which frees them when it is destroyed.
    for (const auto& [entity, terrain_value] : world.iter<zem_gamesys::terrain::Terrain>()) {
      TerrainMesh mesh = terrain_mesh(terrain_value);
      auto vertices = upload_buffer(gfx, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                    std::span<const TerrainVertex>(mesh.vertices), "terrain vertices");
      if (!vertices) return std::unexpected(vertices.error());
      auto indices = upload_buffer(gfx, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, std::span<const std::uint32_t>(mesh.indices),
                                   "terrain indices");
      if (!indices) {
        // The vertex buffer is not yet in the renderer's map, so nobody else would free it on this
        // path.
        destroy_buffer(*vertices, gfx);
        return std::unexpected(indices.error());
      }
      // From here the renderer owns both buffers, keyed by the terrain's entity. The index count
      // comes before the vertex count, and both have the same type, so swapping them would still
      // compile.
      renderer.terrain_meshes[entity] = GpuMesh{*vertices, *indices, static_cast<std::uint32_t>(mesh.indices.size()),
                                                static_cast<std::uint32_t>(mesh.vertices.size())};
    }
    return {};
  }
};

}  // namespace zem_render::vulkan::testing
