// The live block world of one running voxel world: its bounds in chunks,
// the loaded chunks, the player's edits, the worker threads that generate
// chunks and the chunks wanted around the player. Each frame stream_chunks
// takes in finished chunks, asks for the missing ones nearest first, drops
// those out of range and builds the meshes and scene objects of changed
// chunks. Positions are in blocks relative to the world origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_voxel/chunk.hpp"
#include "zem_voxel/worldgen.hpp"

namespace zem_voxel {

struct CoordHash {
  std::size_t operator()(const glm::ivec3& c) const noexcept {
    std::uint64_t h = static_cast<std::uint32_t>(c.x);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(c.y);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(c.z);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

struct ChunkSlot {
  BlockArrayPtr blocks;                   // null: every block is Vacuum
  std::optional<zem_ecs::Entity> object;  // the chunk's scene object
  bool dirty = false;                     // needs a new mesh
  bool urgent = false;                    // mesh it this frame, past the budget
};

// Starts one worker thread running `body`; the default names it
// "zem-voxel-{index}". Throws std::system_error when it cannot.
using WorkerStarter = std::function<std::thread(std::size_t index, std::function<void()> body)>;
WorkerStarter default_worker_starter();

// Workers for a machine: 2 when the processor count is unknown (0), else
// processors - 1, at least 1 and at most 6.
std::size_t worker_count_for(std::size_t processors);
// The processors available to this process, 0 when unknown.
std::size_t available_processors();

class WorkerPool;  // threads and channels; private to the module

class VoxelWorld {
public:
  VoxelWorld();
  VoxelWorld(VoxelWorld&&) noexcept;
  VoxelWorld& operator=(VoxelWorld&&) noexcept;
  // Closes both channels and joins the worker threads.
  ~VoxelWorld();

  std::uint64_t in_flight = 0;
  std::uint64_t max_in_flight = 0;  // three times the workers asked for
  std::vector<ChunkCoord> wanted;   // nearest first
  bool wanted_valid = false;
  ChunkCoord wanted_centre{0};
  std::shared_ptr<const WorldGen> gen;
  std::unordered_map<ChunkCoord, ChunkSlot, CoordHash> chunks;
  std::unordered_map<BlockCoord, BlockId, CoordHash> edits;
  std::unordered_set<ChunkCoord, CoordHash> pending;
  ChunkCoord min_chunk{0};
  ChunkCoord max_chunk{0};
  std::uint64_t mesh_version = 0;
  zem_ecs::Entity source;
  std::int32_t view_distance = 9;

  // Whether worker threads generate the chunks (false: the main thread does).
  bool has_workers() const { return workers_ != nullptr; }
  // Workers started and still running.
  std::size_t live_workers() const;

private:
  friend VoxelWorld new_voxel_world(std::shared_ptr<const WorldGen>, std::int32_t, zem_ecs::Entity, std::size_t,
                                    const WorkerStarter&);
  friend void stream_chunks(VoxelWorld&, zem_ecs::World&, const glm::vec3&);
  void fall_back_to_main_thread();
  std::unique_ptr<WorkerPool> workers_;
};

// A world over the generator with `workers` threads (0: none, chunks are
// generated on the main thread). Threads that cannot be started are
// reported ("voxel worker {}: {}"); with none running the world generates
// on the main thread.
VoxelWorld new_voxel_world(std::shared_ptr<const WorldGen> gen, std::int32_t view_distance, zem_ecs::Entity source,
                           std::size_t workers, const WorkerStarter& starter = default_worker_starter());

// The per-frame step around a position.
void stream_chunks(VoxelWorld& world, zem_ecs::World& ecs, const glm::vec3& position);
// Generates and builds the chunks within radius + 1 of the position's chunk
// at once (bounds permitting).
void load_chunks_around(VoxelWorld& world, zem_ecs::World& ecs, const glm::vec3& position, std::int32_t radius);
// Stores a chunk, replaying the edits that fall into it and marking its
// loaded neighbours dirty.
void insert_chunk(VoxelWorld& world, ChunkCoord chunk, BlockArrayPtr blocks);

bool in_bounds(const VoxelWorld& world, ChunkCoord chunk);

// ---- Chunk objects ----

// Meshes dirty chunks whose in-bound neighbours are loaded, urgent ones
// first, then nearest first; stops at `max_count` non-urgent chunks or once
// `budget_ms` have passed (none: no limit).
void build_chunk_objects(VoxelWorld& world, zem_ecs::World& ecs, const glm::vec3& position,
                         std::optional<std::size_t> max_count, std::optional<double> budget_ms);
bool neighbours_loaded(const VoxelWorld& world, ChunkCoord chunk);
// The chunk with a one-block border from its loaded neighbours.
PaddedBlocks padded_blocks(const VoxelWorld& world, ChunkCoord chunk);
// Removes the entity's Deformed entry and despawns it with its descendants.
void despawn_chunk_object(zem_ecs::World& ecs, zem_ecs::Entity entity);
// Despawns every chunk object and empties `chunks`.
void release_chunk_slots(VoxelWorld& world, zem_ecs::World& ecs);

// ---- Picking and editing ----

struct BlockHit {
  BlockCoord block{0};
  glm::ivec3 normal{0};  // the face the ray entered by; 0 when it started inside
  friend bool operator==(const BlockHit&, const BlockHit&) = default;
};

// The block's id; 0 outside the bounds; none in a chunk not generated yet.
std::optional<BlockId> block_at(const VoxelWorld& world, BlockCoord block);
// The first solid block along the ray within max_distance.
std::optional<BlockHit> raycast_blocks(const VoxelWorld& world, const glm::vec3& origin, const glm::vec3& direction,
                                       float max_distance);
// Writes a block of a loaded chunk and remembers the edit; marks the chunks
// whose meshes see the block dirty and urgent. False for an unloaded chunk.
bool set_block(VoxelWorld& world, BlockCoord block, BlockId id);

}  // namespace zem_voxel
