// Grass clumps scattered over a model's surface: as many as the area and
// the request ask for (at most 256), placed evenly by area with the Halton
// sequence in bases 2, 3 and 5, each standing along the surface normal and
// sized in world units whatever the object's own scale.
#pragma once

#include <cstdint>

#include "zem_base/error.hpp"
#include "zem_ecs/world.hpp"
#include "zem_engine/grass.hpp"

namespace zem_engine::grass {

inline constexpr std::uint64_t kMaxClumps = 256;

// The radical inverse of n in the base: n's digits mirrored behind the
// point, in 32-bit floats.
float radical_inverse(std::uint64_t n, std::uint32_t base);

// Spawns the clumps of GrassClump.zfab as the last children of `runtime`.
// Fails with a message and spawns nothing when the model, its transform,
// its surface or the Fab is unusable.
zem::Result<void> cover_model_with_grass(World& world, Entity entity, Entity runtime, const GrassParams& params);

}  // namespace zem_engine::grass
