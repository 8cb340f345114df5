// The two-level acceleration structure of a ray frame: one bottom-level
// structure (BLAS) per mesh instance and one top-level structure (TLAS)
// that places them. Structures are always built from scratch with the
// fast-trace preference; every build is submitted on its own and waited for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_graphics/acceleration.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/vk.hpp"
#include "zem_radiance/layout.hpp"

namespace zem_radiance {

using zem_graphics::Gfx;
using zem_graphics::resources::GpuBuffer;

// One triangle mesh to build a BLAS from.
using RayMesh = zem_graphics::TriangleGeometry;
static_assert(sizeof(RayMesh) == 32);

struct Blas {
  VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
  std::uint64_t address = 0;
  GpuBuffer storage;  // "ray BLAS storage"
};

struct Tlas {
  VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
  std::uint64_t address = 0;
  GpuBuffer storage;    // "ray TLAS storage"
  GpuBuffer instances;  // "ray TLAS instances"
};

struct RayScene {
  std::vector<Blas> blas;
  std::optional<Tlas> tlas;
};

// One BLAS per mesh, in order. An empty list keeps what the scene holds;
// otherwise the scene is emptied first. A failure leaves the structures
// built so far and no TLAS.
zem::Result<void> build_blas(RayScene& scene, const Gfx& gfx, std::span<const RayMesh> meshes);

// The TLAS with one instance per BLAS, placed and indexed by the placement
// at the same position. Fails when the counts differ; 0 does nothing.
zem::Result<void> build_tlas(RayScene& scene, const Gfx& gfx, std::span<const RayPlacement> placements);

// Frees every structure and buffer of the scene and empties it.
void destroy_acceleration_structures(RayScene& scene, const Gfx& gfx);

}  // namespace zem_radiance
