#include "zem_voxel/world.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "zem_base/channel.hpp"
#include "zem_base/log.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_voxel {

using zem::Receiver;
using zem::Sender;

namespace {

std::shared_ptr<spdlog::logger> world_log() { return zem::log::target("zem_voxel::world"); }

struct JobResult {
  ChunkCoord chunk{0};
  BlockArrayPtr blocks;
  bool failed = false;  // the worker failed on this job and ended
};

// Lowers the count of running workers when the last copy of a worker's body
// goes: when its thread ends, or when the thread never started.
class LiveToken {
public:
  explicit LiveToken(std::shared_ptr<std::atomic<std::size_t>> live) : live_(std::move(live)) { live_->fetch_add(1); }
  LiveToken(const LiveToken&) = delete;
  LiveToken& operator=(const LiveToken&) = delete;
  ~LiveToken() { live_->fetch_sub(1); }

private:
  std::shared_ptr<std::atomic<std::size_t>> live_;
};

std::int64_t sq(std::int64_t v) { return v * v; }

std::int64_t distance_sq(ChunkCoord a, ChunkCoord b) {
  return sq(std::int64_t{a.x} - b.x) + sq(std::int64_t{a.y} - b.y) + sq(std::int64_t{a.z} - b.z);
}

// c + d, or none when it leaves the i32 range.
std::optional<ChunkCoord> offset(ChunkCoord c, glm::ivec3 d) {
  const std::int64_t x = std::int64_t{c.x} + d.x, y = std::int64_t{c.y} + d.y, z = std::int64_t{c.z} + d.z;
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  if (x < lo || x > hi || y < lo || y > hi || z < lo || z > hi) return std::nullopt;
  return ChunkCoord(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
}

}  // namespace

class WorkerPool {
public:
  std::optional<Sender<ChunkCoord>> jobs;
  std::optional<Receiver<JobResult>> results;
  std::vector<std::thread> threads;
  std::shared_ptr<std::atomic<std::size_t>> live = std::make_shared<std::atomic<std::size_t>>(0);

  ~WorkerPool() {
    // Closing the job channel ends waiting workers; closing the result
    // channel ends one that finishes a chunk afterwards.
    jobs.reset();
    results.reset();
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
  }
};

WorkerStarter default_worker_starter() {
  return [](std::size_t index, std::function<void()> body) {
    std::thread t(std::move(body));
    const std::string name = fmt::format("zem-voxel-{}", index);
    pthread_setname_np(t.native_handle(), name.c_str());
    return t;
  };
}

std::size_t worker_count_for(std::size_t processors) {
  if (processors == 0) return 2;
  return std::max<std::size_t>(1, std::min<std::size_t>(processors - 1, 6));
}

std::size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

VoxelWorld::VoxelWorld() = default;
VoxelWorld::VoxelWorld(VoxelWorld&&) noexcept = default;
VoxelWorld& VoxelWorld::operator=(VoxelWorld&&) noexcept = default;
VoxelWorld::~VoxelWorld() = default;

std::size_t VoxelWorld::live_workers() const { return workers_ ? workers_->live->load() : 0; }

void VoxelWorld::fall_back_to_main_thread() {
  world_log()->warn("voxel workers: none running, chunks are generated on the main thread");
  workers_.reset();
  // Jobs still queued will never be answered: ask again, synchronously.
  pending.clear();
  in_flight = 0;
}

VoxelWorld new_voxel_world(std::shared_ptr<const WorldGen> gen, std::int32_t view_distance, zem_ecs::Entity source,
                           std::size_t workers, const WorkerStarter& starter) {
  VoxelWorld world;
  world.view_distance = view_distance;
  world.source = source;
  const float h = 1.3f * gen->haven_radius;
  glm::vec3 lo{-h, -8.0f - gen->haven_depth, -h}, hi{h, 32.0f, h};
  for (const Asteroid& a : gen->asteroids) {
    const float reach = 1.4f * a.radius;
    lo = glm::min(lo, a.center - glm::vec3(reach));
    hi = glm::max(hi, a.center + glm::vec3(reach));
  }
  world.min_chunk = chunk_of_position(lo);
  world.max_chunk = chunk_of_position(hi);
  world.gen = std::move(gen);

  if (workers > 0) {
    world.max_in_flight = workers * 3;
    auto pool = std::make_unique<WorkerPool>();
    auto [job_tx, job_rx_end] = zem::make_channel<ChunkCoord>();
    auto [result_tx, result_rx] = zem::make_channel<JobResult>();
    pool->jobs.emplace(std::move(job_tx));
    pool->results.emplace(std::move(result_rx));
    // The workers share one receiving end; each takes the next job.
    auto job_rx = std::make_shared<Receiver<ChunkCoord>>(std::move(job_rx_end));
    for (std::size_t i = 0; i < workers; ++i) {
      auto token = std::make_shared<LiveToken>(pool->live);
      Sender<JobResult> tx(result_tx);
      std::function<void()> body = [gen = world.gen, job_rx, tx, token, i]() mutable {
        while (auto job = job_rx->recv()) {
          JobResult result{*job, nullptr, false};
          try {
            result.blocks = generate_chunk(*gen, *job);
          } catch (const std::exception& e) {
            world_log()->warn("voxel worker {}: {}", i, e.what());
            result.failed = true;
            tx.send(std::move(result));
            return;
          }
          if (!tx.send(std::move(result))) return;
        }
      };
      try {
        pool->threads.push_back(starter(i, std::move(body)));
      } catch (const std::exception& e) {
        world_log()->warn("voxel worker {}: {}", i, e.what());
      }
    }
    world.workers_ = std::move(pool);
    if (world.live_workers() == 0) world.fall_back_to_main_thread();
  }
  return world;
}

bool in_bounds(const VoxelWorld& world, ChunkCoord c) {
  return c.x >= world.min_chunk.x && c.y >= world.min_chunk.y && c.z >= world.min_chunk.z && c.x <= world.max_chunk.x &&
         c.y <= world.max_chunk.y && c.z <= world.max_chunk.z;
}

void insert_chunk(VoxelWorld& world, ChunkCoord k, BlockArrayPtr blocks) {
  for (const auto& [q, id] : world.edits) {
    if (glm::ivec3(q.x >> 4, q.y >> 4, q.z >> 4) != k) continue;
    if (!blocks) blocks = new_block_array();
    (*blocks)[block_index(q.x - 16 * k.x, q.y - 16 * k.y, q.z - 16 * k.z)] = id;
  }
  ChunkSlot slot;
  slot.dirty = blocks != nullptr;
  slot.blocks = std::move(blocks);
  if (auto old = world.chunks.find(k); old != world.chunks.end() && old->second.object) {
    // A chunk generated twice (a late worker result after a synchronous
    // load) keeps its object; the next build replaces or removes its mesh.
    slot.object = old->second.object;
    slot.dirty = true;
  }
  world.chunks.insert_or_assign(k, std::move(slot));
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const auto n = offset(k, {dx, dy, dz});
        if (!n) continue;
        auto it = world.chunks.find(*n);
        if (it != world.chunks.end() && it->second.blocks) it->second.dirty = true;
      }
}

void stream_chunks(VoxelWorld& world, zem_ecs::World& ecs, const glm::vec3& position) {
  // 1. Take in what the workers finished.
  if (world.workers_) {
    std::vector<JobResult> received;
    std::optional<JobResult> item;
    while (world.workers_->results->try_recv(item) == zem::RecvStatus::Item) received.push_back(std::move(*item));
    world.in_flight -= std::min<std::uint64_t>(world.in_flight, received.size());
    for (JobResult& r : received) {
      world.pending.erase(r.chunk);
      if (!r.failed) insert_chunk(world, r.chunk, std::move(r.blocks));
    }
    if (world.live_workers() == 0) world.fall_back_to_main_thread();
  }

  // 2. The chunks wanted around the position, nearest first.
  const ChunkCoord c = chunk_of_position(position);
  if (!world.wanted_valid || c != world.wanted_centre) {
    world.wanted.clear();
    const std::int32_t r = world.view_distance;
    for (std::int32_t dz = -r; dz <= r; ++dz)
      for (std::int32_t dy = -r; dy <= r; ++dy)
        for (std::int32_t dx = -r; dx <= r; ++dx) {
          if (sq(dx) + sq(dy) + sq(dz) > sq(r)) continue;
          const auto k = offset(c, {dx, dy, dz});
          if (k && in_bounds(world, *k)) world.wanted.push_back(*k);
        }
    std::stable_sort(world.wanted.begin(), world.wanted.end(),
                     [&](ChunkCoord a, ChunkCoord b) { return distance_sq(a, c) < distance_sq(b, c); });
    world.wanted_centre = c;
    world.wanted_valid = true;
  }

  // 3. Requests.
  int budget = world.workers_ ? 0 : 6;
  for (const ChunkCoord k : world.wanted) {
    if (world.chunks.contains(k) || world.pending.contains(k)) continue;
    if (!chunk_may_have_blocks(*world.gen, k)) {
      insert_chunk(world, k, nullptr);
    } else if (!world.workers_) {
      if (budget <= 0) continue;
      insert_chunk(world, k, generate_chunk(*world.gen, k));
      --budget;
    } else if (world.in_flight < world.max_in_flight) {
      if (world.workers_->jobs->send(k)) {
        ++world.in_flight;
        world.pending.insert(k);
      }
    }
  }

  // 4. Unload what fell out of range.
  const std::int64_t keep = sq(std::int64_t{world.view_distance} + 2);
  for (auto it = world.chunks.begin(); it != world.chunks.end();) {
    if (distance_sq(it->first, c) > keep) {
      if (it->second.object) despawn_chunk_object(ecs, *it->second.object);
      it = world.chunks.erase(it);
    } else {
      ++it;
    }
  }

  // 5. Meshes.
  build_chunk_objects(world, ecs, position, 10, 5.0);
}

void load_chunks_around(VoxelWorld& world, zem_ecs::World& ecs, const glm::vec3& position, std::int32_t radius) {
  const ChunkCoord c = chunk_of_position(position);
  const std::int32_t n = radius + 1;
  for (std::int32_t dz = -n; dz <= n; ++dz)
    for (std::int32_t dy = -n; dy <= n; ++dy)
      for (std::int32_t dx = -n; dx <= n; ++dx) {
        const auto k = offset(c, {dx, dy, dz});
        if (!k || world.chunks.contains(*k) || !in_bounds(world, *k)) continue;
        insert_chunk(world, *k, generate_chunk(*world.gen, *k));
      }
  build_chunk_objects(world, ecs, position, std::nullopt, std::nullopt);
}

// ---- Chunk objects ----

bool neighbours_loaded(const VoxelWorld& world, ChunkCoord k) {
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const auto n = offset(k, {dx, dy, dz});
        if (!n || !in_bounds(world, *n)) continue;
        if (!world.chunks.contains(*n)) return false;
      }
  return true;
}

PaddedBlocks padded_blocks(const VoxelWorld& world, ChunkCoord k) {
  PaddedBlocks padded{};
  for (int oz = -1; oz <= 1; ++oz)
    for (int oy = -1; oy <= 1; ++oy)
      for (int ox = -1; ox <= 1; ++ox) {
        const auto n = offset(k, {ox, oy, oz});
        if (!n) continue;
        auto it = world.chunks.find(*n);
        if (it == world.chunks.end() || !it->second.blocks) continue;
        const BlockArray& src = *it->second.blocks;
        // Destination range in this chunk's local coordinates per axis.
        auto range = [](int o, int& from, int& to) {
          from = o < 0 ? -1 : (o > 0 ? 16 : 0);
          to = o < 0 ? -1 : (o > 0 ? 16 : 15);
        };
        int x0, x1, y0, y1, z0, z1;
        range(ox, x0, x1);
        range(oy, y0, y1);
        range(oz, z0, z1);
        for (int y = y0; y <= y1; ++y)
          for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x)
              padded[padded_index(x, y, z)] = src[block_index(x - 16 * ox, y - 16 * oy, z - 16 * oz)];
      }
  return padded;
}

void despawn_chunk_object(zem_ecs::World& ecs, zem_ecs::Entity entity) {
  if (auto deformed = ecs.try_resource_mut<zem_render::draw::Deformed>()) deformed->meshes.erase(entity);
  zem_scene::despawn_recursive(ecs, entity);
}

void release_chunk_slots(VoxelWorld& world, zem_ecs::World& ecs) {
  for (auto& [k, slot] : world.chunks)
    if (slot.object) despawn_chunk_object(ecs, *slot.object);
  world.chunks.clear();
}

namespace {

struct Candidate {
  ChunkCoord chunk;
  bool urgent;
  float distance;
};

zem_ecs::Entity spawn_chunk_object(VoxelWorld& world, zem_ecs::World& ecs, ChunkCoord k) {
  zem_scene::Transform transform;
  transform.translation = glm::vec3(std::int64_t{k.x} * 16, std::int64_t{k.y} * 16, std::int64_t{k.z} * 16);
  const zem_ecs::Entity e = zem_scene::spawn_named(ecs, fmt::format("Chunk {} {} {}", k.x, k.y, k.z), transform);
  zem_gamesys::Model model;
  model.mesh = zem_gamesys::MeshKind::Cube;
  model.color = {1.0f, 1.0f, 1.0f, 1.0f};
  ecs.insert(e, std::move(model));
  if (ecs.is_alive(world.source))
    zem_scene::set_parent(ecs, e, world.source, std::numeric_limits<std::uint32_t>::max());
  return e;
}

void build_one(VoxelWorld& world, zem_ecs::World& ecs, ChunkCoord k, ChunkSlot& slot) {
  ChunkMesh mesh;
  if (slot.blocks) mesh = mesh_chunk(padded_blocks(world, k), k * 16);
  world.mesh_version += 1;
  slot.dirty = false;
  slot.urgent = false;
  if (slot.object && !ecs.is_alive(*slot.object)) {
    // Someone else removed the object: its entry goes, a new one is made.
    despawn_chunk_object(ecs, *slot.object);
    slot.object.reset();
  }
  if (!mesh.vertices.empty()) {
    if (!slot.object) slot.object = spawn_chunk_object(world, ecs, k);
    if (!ecs.try_resource<zem_render::draw::Deformed>()) ecs.insert_resource(zem_render::draw::Deformed{});
    zem_render::draw::DeformedMesh entry;
    const auto count = static_cast<std::uint32_t>(mesh.vertices.size());
    entry.vertices = std::move(mesh.vertices);
    entry.parts = {zem_render::MeshPart{0, 0, count}};
    entry.colors = std::move(mesh.colors);
    entry.revision = world.mesh_version;
    ecs.resource_mut<zem_render::draw::Deformed>()->meshes.insert_or_assign(*slot.object, std::move(entry));
  } else if (slot.object) {
    despawn_chunk_object(ecs, *slot.object);
    slot.object.reset();
  }
}

}  // namespace

void build_chunk_objects(VoxelWorld& world, zem_ecs::World& ecs, const glm::vec3& p,
                         std::optional<std::size_t> max_count, std::optional<double> budget_ms) {
  std::vector<Candidate> candidates;
  for (const auto& [k, slot] : world.chunks) {
    if (!slot.dirty || !neighbours_loaded(world, k)) continue;
    const float dx = static_cast<float>(k.x) + 0.5f - p.x / 16.0f;
    const float dy = static_cast<float>(k.y) + 0.5f - p.y / 16.0f;
    const float dz = static_cast<float>(k.z) + 0.5f - p.z / 16.0f;
    candidates.push_back({k, slot.urgent, dx * dx + dy * dy + dz * dz});
  }
  // Urgent first, then nearest; the coordinate settles ties so the order
  // never depends on the map's.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.urgent != b.urgent) return a.urgent;
    if (a.distance != b.distance) return a.distance < b.distance;
    return std::tie(a.chunk.x, a.chunk.y, a.chunk.z) < std::tie(b.chunk.x, b.chunk.y, b.chunk.z);
  });
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (!c.urgent) {
      if (max_count && i >= *max_count) break;
      if (budget_ms) {
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - t0;
        if (spent.count() > *budget_ms) break;
      }
    }
    build_one(world, ecs, c.chunk, world.chunks.at(c.chunk));
  }
}

// ---- Picking and editing ----

std::optional<BlockId> block_at(const VoxelWorld& world, BlockCoord block) {
  const ChunkCoord k = chunk_of(block);
  auto it = world.chunks.find(k);
  if (it != world.chunks.end()) return it->second.blocks ? (*it->second.blocks)[block_index(local_of(block))] : 0;
  if (!in_bounds(world, k)) return BlockId{0};
  return std::nullopt;
}

std::optional<BlockHit> raycast_blocks(const VoxelWorld& world, const glm::vec3& origin, const glm::vec3& direction,
                                       float max_distance) {
  const float inv = 1.0f / glm::length(direction);
  if (!std::isfinite(inv) || !(inv > 0.0f)) return std::nullopt;
  if (max_distance < 0.0f) return std::nullopt;
  const glm::vec3 d = direction * inv;
  // Only blocks inside the bounds can be solid: the walk ends where the ray
  // leaves them, so an unlimited distance still ends.
  const glm::vec3 lo = glm::vec3(world.min_chunk) * 16.0f;
  const glm::vec3 hi = (glm::vec3(world.max_chunk) + 1.0f) * 16.0f;
  float exit = std::numeric_limits<float>::infinity();
  for (int a = 0; a < 3; ++a) {
    if (d[a] > 0.0f)
      exit = std::min(exit, (hi[a] - origin[a]) / d[a]);
    else if (d[a] < 0.0f)
      exit = std::min(exit, (lo[a] - origin[a]) / d[a]);
  }
  const float limit = std::min(max_distance, std::max(exit, 0.0f) + 1.0f);

  BlockCoord block{saturate_i32(std::floor(origin.x)), saturate_i32(std::floor(origin.y)),
                   saturate_i32(std::floor(origin.z))};
  glm::ivec3 step{0};
  glm::vec3 t_max{0.0f}, t_delta{0.0f};
  for (int a = 0; a < 3; ++a) {
    step[a] = std::signbit(d[a]) ? -1 : 1;
    const float fl = std::floor(origin[a]);
    if (d[a] > 0.0f)
      t_max[a] = (fl + 1.0f - origin[a]) / d[a];
    else if (d[a] < 0.0f)
      t_max[a] = (origin[a] - fl) / -d[a];
    else
      t_max[a] = std::numeric_limits<float>::infinity();
    t_delta[a] = 1.0f / std::fabs(d[a]);
  }
  glm::ivec3 normal{0};
  for (;;) {
    const std::optional<BlockId> id = block_at(world, block);
    if (id && *id != 0) return BlockHit{block, normal};
    normal = glm::ivec3(0);
    int axis = 2;
    if (t_max.x < t_max.y && t_max.x < t_max.z)
      axis = 0;
    else if (t_max.y < t_max.z)
      axis = 1;
    const float t = t_max[axis];
    if (!(t <= limit)) return std::nullopt;
    block[axis] += step[axis];
    normal[axis] = -step[axis];
    t_max[axis] += t_delta[axis];
  }
}

bool set_block(VoxelWorld& world, BlockCoord block, BlockId id) {
  const ChunkCoord k = chunk_of(block);
  auto it = world.chunks.find(k);
  if (it == world.chunks.end()) return false;
  ChunkSlot& slot = it->second;
  if (!slot.blocks) slot.blocks = new_block_array();
  const glm::ivec3 local = local_of(block);
  (*slot.blocks)[block_index(local)] = id;
  world.edits.insert_or_assign(block, id);
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const glm::ivec3 o{dx, dy, dz};
        bool touches = true;
        for (int a = 0; a < 3; ++a) {
          if (o[a] == -1 && local[a] != 0) touches = false;
          if (o[a] == 1 && local[a] != 15) touches = false;
        }
        if (!touches) continue;
        const auto n = offset(k, o);
        if (!n) continue;
        auto nit = world.chunks.find(*n);
        if (nit == world.chunks.end()) continue;
        nit->second.dirty = true;
        nit->second.urgent = true;
      }
  return true;
}

}  // namespace zem_voxel
