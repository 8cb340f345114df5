// Recording one view's shadow volumes: frame start bookkeeping, the plan,
// the view target, job upload and extrusion dispatches, the depth prepass,
// the stencil volumes and the per-light mask, readbacks and debug data.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>

#include <glm/gtc/constants.hpp>

#include "vulkan_internal.hpp"
#include "zem_graphics/commands.hpp"
#include "zem_shadow/vulkan.hpp"

namespace zem_shadow {

using namespace zem_graphics;
using namespace zem_graphics::resources;
using detail::vulkan_log;

namespace {

// Push constants of both compute pipelines. The defaults suit the extrusion jobs; the allocation
// pass overrides the debug fields. The field order is shared with the shader.
struct ComputePush {
  // Index into the slot's upload buffer, not into the view's own job list, because several views
  // of a frame append to the same buffer.
  std::uint32_t job = 0;
  std::uint32_t debug_lines_command = kDebugLinesCommand;
  std::uint32_t debug_triangles_command = kDebugTrianglesCommand;
  std::uint32_t debug_capacity = kDebugListCapacity;
  std::uint32_t mode = 0;
  // Number of allocation jobs to handle. Extrusion dispatches leave it at 0.
  std::uint32_t count = 0;
  std::uint32_t pad0 = 0;
  std::uint32_t pad1 = 0;
};
// The compute pipeline layout declares a push range of exactly this size.
static_assert(sizeof(ComputePush) == 32);

// Shared by the volume, mask and debug pipelines. The mask draw puts a sample's weight into one
// component of color; the debug draws use it as a tint or to select a channel.
struct GraphicsPush {
  glm::mat4 view_proj{1.0f};
  glm::vec4 color{0.0f};
};
static_assert(sizeof(GraphicsPush) == 80);

// A global memory barrier that names no buffer, so one call covers the pool, the commands, the
// table and the debug data together.
void buffer_barrier(const Gfx& gfx, VkCommandBuffer cmd, VkPipelineStageFlags src_stage, VkAccessFlags src_access,
                    VkPipelineStageFlags dst_stage, VkAccessFlags dst_access) {
  barrier(gfx, cmd, MemoryBarrier{src_stage, src_access, dst_stage, dst_access});
}

// Where a volume draw reads the results of compute: the command at the indirect stage, the
// vertices at vertex input.
constexpr VkPipelineStageFlags kDrawStages = VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT;

// Moves a new mask into the layout that its descriptor set declares and that each recorded view
// leaves it in. Only the layout is settled here; the contents stay undefined until the prepass
// clears them.
zem::Result<void> init_mask_image(const Gfx& gfx, const GpuImage& image) {
  return submit_once(gfx, [&](VkCommandBuffer cmd) {
    image_barrier(gfx, cmd, image.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
  });
}

// The caller must know that the GPU is done with the target, either by waiting or because it was
// never drawn to. A half-built target may have no descriptor set yet.
void destroy_target(ShadowVolumes& s, const Gfx& gfx, ShadowViewTarget& t) {
  // Returns the set to the small mask pool, so that the next target can allocate one.
  if (t.mask_set) (void)gfx.device().fns.vkFreeDescriptorSets(gfx.device().handle, s.mask_pool, 1, &t.mask_set);
  destroy_image(t.depth_stencil, gfx);
  destroy_image(t.mask, gfx);
}

// Finds the target of exactly this size or creates one. The pointer leads into s.view_targets, and
// a later call may erase from or grow that vector, so the caller copies the target instead of
// keeping the pointer.
zem::Result<ShadowViewTarget*> view_target(ShadowVolumes& s, const Gfx& gfx, std::uint32_t width,
                                           std::uint32_t height) {
  for (ShadowViewTarget& t : s.view_targets) {
    if (t.width == width && t.height == height) return &t;
  }
  // At the limit the target created first goes, however recently it was used. This costs a wait
  // for the whole device, so cycling through more than kMaxViewTargets sizes stalls again and
  // again.
  if (s.view_targets.size() >= kMaxViewTargets) {
    // Earlier frames may still draw into it.
    (void)gfx.device().fns.vkDeviceWaitIdle(gfx.device().handle);
    destroy_target(s, gfx, s.view_targets.front());
    s.view_targets.erase(s.view_targets.begin());
  }
  ShadowViewTarget t;
  t.width = width;
  t.height = height;
  auto depth = create_image(gfx, width, height, s.depth_stencil_format, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                            VK_SAMPLE_COUNT_1_BIT, "shadow volume depth/stencil");
  if (!depth) return zem::fail(std::move(depth));
  t.depth_stencil = *depth;
  auto mask =
      create_image(gfx, width, height, VK_FORMAT_R8G8B8A8_UNORM,
                   // Copyable, so the mask can be inspected.
                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                   VK_SAMPLE_COUNT_1_BIT, "shadow mask");
  // The depth image isn't in the list yet, so each failure from here on has to release what was
  // made so far.
  if (!mask) {
    destroy_image(t.depth_stencil, gfx);
    return zem::fail(std::move(mask));
  }
  t.mask = *mask;
  // Comes after the eviction above, which may have just returned a set to the pool.
  auto mask_set = allocate_set(gfx.device(), s.mask_pool, s.mask_layout);
  if (!mask_set) {
    destroy_target(s, gfx, t);
    return zem::fail(std::move(mask_set));
  }
  t.mask_set = *mask_set;
  DescriptorWriter()
      .image(t.mask_set, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, t.mask.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
      .update(gfx.device());
  if (auto ready = init_mask_image(gfx, t.mask); !ready) {
    destroy_target(s, gfx, t);
    return zem::fail(std::move(ready));
  }
  // A new number per target lets the user of the result notice that the mask was replaced, even
  // when the size is the same.
  t.generation = ++s.target_generation;
  s.view_targets.push_back(t);
  return &s.view_targets.back();
}

// Runs at a frame's first view. It takes over the slot last used by the frame of the same parity,
// so that frame must have finished on the GPU. It resets the slot's descriptors, keeps one upload
// buffer, and turns the old counters and timestamps into statistics and set sizes for the new
// frame.
void start_frame(ShadowVolumes& s, const Gfx& gfx, std::uint64_t frame_index) {
  const DeviceFns& d = gfx.device().fns;
  s.last_frame_index = frame_index;
  s.view_index = 0;
  // A counter of its own, which goes up by one per new frame. Ages in the caches are measured with
  // it, while the caller's frame_index picks the slot.
  ++s.frame;
  // Frame 41 uses slot 1 and frame 42 slot 0, so a slot comes back after two frames.
  const std::uint32_t parity = static_cast<std::uint32_t>(frame_index & 1);
  ShadowFrameSlot& slot = s.slots[parity];
  (void)d.vkResetDescriptorPool(gfx.device().handle, slot.pool, 0);
  // Several buffers mean that the last frame outgrew its first one. Only the largest stays, so a
  // steady load settles on a single buffer.
  if (slot.uploads.size() > 1) {
    std::stable_sort(slot.uploads.begin(), slot.uploads.end(),
                     [](const JobUploadBuffer& a, const JobUploadBuffer& b) { return a.buffer.size > b.buffer.size; });
    // Retired rather than destroyed: only the fence of the frame that used
    // them guarantees they are idle.
    for (std::size_t i = 1; i < slot.uploads.size(); ++i) s.retired.emplace_back(s.frame, slot.uploads[i].buffer);
    slot.uploads.resize(1);
  }
  // The GPU is done with these jobs, so the buffer is filled from the start again.
  if (!slot.uploads.empty()) slot.uploads.front().written = 0;
  slot.debug_vertices_written = 0;

  const std::span<const std::byte> bytes = mapped_bytes(slot.readback);
  // Reads one 32-bit word from a view's copy of the allocation table. The copies lie one after
  // another, so word 6 of view 1 is at byte kAllocationTableBytes + 24.
  auto word = [&](std::uint64_t view, std::uint64_t index) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + view * kAllocationTableBytes + index * 4, 4);
    return v;
  };
  // Zero when the slot's last frame recorded no view with lights; the readback then holds nothing
  // new.
  if (slot.views_copied > 0) {
    std::uint64_t triangles = 0;
    // The table has a header of four words, then four words per command. The first word of command
    // 3 is 4 + 4 * 3 = 16, and it holds the vertex count of the draw.
    for (auto [view, command] : slot.drawn_commands) triangles += word(view, 4 + 4 * std::uint64_t{command});
    // Three vertices make a triangle. The commands listed belong to the frame's first view only.
    s.stats.triangles = triangles / 3;
    std::uint32_t not_fitted = 0;
    // Word 2 of the header counts the sets that didn't fit. The sum stops at four views because
    // the readback has room for four tables.
    for (std::uint64_t v = 0; v < std::min<std::uint64_t>(slot.views_copied, 4); ++v) not_fitted += word(v, 2);
    s.stats.sets_not_fitted = not_fitted;
    // The third word of a command's entry is the size that the set needs. It is kept by set key,
    // so the placement can later work with a measured size. The current frame is stored with it
    // for the eviction by age.
    for (const PendingSize& p : slot.pending_sizes) {
      s.placement.set_sizes[p.key] = {word(p.view, 6 + 4 * std::uint64_t{p.zpass_command}),
                                      word(p.view, 6 + 4 * std::uint64_t{p.zfail_command}), s.frame};
    }
  }
  // Emptied even if nothing was read, so that entries of an old frame aren't matched with the next
  // table copies.
  slot.drawn_commands.clear();
  slot.pending_sizes.clear();
  slot.views_copied = 0;

  if (s.timestamps && slot.timestamps_written) {
    // Two queries, each a value followed by its availability: begin, flag, end, flag. The stride
    // of two 64-bit words matches that layout.
    std::array<std::uint64_t, 4> data{};
    const VkResult r = d.vkGetQueryPoolResults(gfx.device().handle, *s.timestamps, 2 * parity, 2, sizeof(data),
                                               data.data(), 2 * sizeof(std::uint64_t),
                                               VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
    // The query doesn't wait, so NOT_READY is accepted and the flags decide. An end before the
    // begin is dropped, which leaves the last good time in place.
    if ((r == VK_SUCCESS || r == VK_NOT_READY) && data[1] != 0 && data[3] != 0 && data[2] >= data[0]) {
      // Ticks times nanoseconds per tick, over one million: 2500000 ticks of 1 ns are 2.5 ms.
      s.gpu_ms = static_cast<float>(double(s.timestamp_period) * double(data[2] - data[0]) / 1e6);
    }
    slot.timestamps_written = false;
  }
}

// Notes the frame in which each caster last moved, by comparing its matrix with the one stored
// before. The planning that follows reads this cache.
void refresh_caster_cache(ShadowVolumes& s, std::span<const CasterInstance> casters) {
  s.caster_cache.frame = s.frame;
  for (const CasterInstance& c : casters) {
    auto [it, inserted] = s.caster_cache.entries.try_emplace(c.entity);
    CasterCacheEntry& e = it->second;
    if (inserted) {
      e.model = c.model;
      // A caster seen for the first time has no earlier matrix to differ from, so it doesn't count
      // as having just moved.
      e.changed_frame = 0;
    } else if (std::memcmp(&e.model, &c.model, sizeof(glm::mat4)) != 0) {
      // The comparison is bytewise, so even the smallest change of the matrix counts as a move,
      // with no tolerance.
      e.model = c.model;
      e.changed_frame = s.frame;
    }
    // Keeps the entry alive; evict_unused_shadow_cache drops entities that haven't been seen for
    // kMeshLifetime frames.
    e.seen_frame = s.frame;
  }
}

// The extrusion dispatches of one job list. A mesh whose set can't be
// allocated ends the list with a warning.
void record_extrusion_dispatches(ShadowVolumes& s, const Gfx& gfx, VkCommandBuffer cmd, std::span<const Job> jobs,
                                 std::uint64_t first_job, std::uint32_t mode, std::span<const CasterInstance> casters,
                                 std::map<std::pair<std::uint64_t, std::uint64_t>, VkDescriptorSet>& sets,
                                 VkDescriptorPool pool) {
  const DeviceFns& d = gfx.device().fns;
  // Bound on each call, since the allocation pass binds its own pipeline between the two calls for
  // the arena jobs.
  d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, s.extrude_pipeline);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    // The job carries the index of its caster in output.w, so casters must be the same list that
    // the placement was made from.
    const CasterInstance& caster = casters[job.output.w];
    // The set contains both the mesh's adjacency and the caster's vertex buffer. Casters that
    // share a mesh but have different vertex buffers therefore need separate sets.
    const auto key = std::make_pair(caster.mesh_key, caster.vertex_buffer);
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (auto found = sets.find(key); found != sets.end()) {
      set = found->second;
    } else {
      auto mesh = s.meshes.find(caster.mesh_key);
      // Without adjacency buffers there is nothing to bind, so only this job is skipped and the
      // others go on.
      if (mesh == s.meshes.end() || !mesh->second.gpu_data()) continue;
      const std::array<VkBuffer, 3> buffers = {detail::buffer_from_handle(caster.vertex_buffer),
                                               mesh->second.triangles->buffer, mesh->second.edges->buffer};
      auto made = detail::allocate_storage_set(gfx, pool, s.compute_layout1, buffers);
      if (!made) {
        vulkan_log()->warn("{}", made.error());
        return;
      }
      // Remembered for the later passes of the same view: the writing pass finds the sets that the
      // counting pass made.
      set = sets[key] = *made;
    }
    const std::uint32_t threads = job.counts.y + job.counts.z;
    if (threads == 0) continue;
    // Only set 1 changes here. Set 0 was bound by record_extrusion and stays valid because the
    // pipelines share one layout.
    d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, s.compute_pipeline_layout, 1, 1, &set, 0, nullptr);
    ComputePush push;
    // The job's position in the whole upload buffer, so the jobs of earlier views and of the arena
    // list are skipped over.
    push.job = static_cast<std::uint32_t>(first_job + i);
    push.mode = mode;
    d.vkCmdPushConstants(cmd, s.compute_pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // Rounds up to whole groups of 64: 130 threads take 3 groups, 64 take 1.
    d.vkCmdDispatch(cmd, (threads + 63) / 64, 1, 1);
    ++s.stats.dispatches;
  }
}

// 32 bytes, with the color at offset 16. The debug line pipeline declares the same stride and
// offsets.
struct LineVertex {
  glm::vec4 position;
  glm::vec4 color;
};

// Adds both ends or neither, so the list always holds whole lines. Once it is near
// kHostDebugLineVertices, further lines are dropped silently.
void add_line(std::vector<LineVertex>& lines, const glm::vec3& a, const glm::vec3& b, const glm::vec4& color) {
  if (lines.size() + 2 > kHostDebugLineVertices - 1) return;
  lines.push_back({glm::vec4(a, 1.0f), color});
  lines.push_back({glm::vec4(b, 1.0f), color});
}

// Transforms the corners of the local box, so the drawn box turns with the caster instead of being
// aligned to the world axes. Casters of mobility 1 are orange, others green.
void bounds_lines(std::vector<LineVertex>& lines, const CasterInstance& c) {
  const glm::vec4 color = c.mobility == 1 ? glm::vec4(1.0f, 0.5f, 0.2f, 0.9f) : glm::vec4(0.3f, 1.0f, 0.6f, 0.9f);
  glm::vec3 corner[8];
  for (int k = 0; k < 8; ++k) {
    // The bits of k choose between minimum and maximum per axis: k = 5 is binary 101 and takes max
    // x, min y, max z.
    const glm::vec3 local((k & 1) ? c.bounds_max.x : c.bounds_min.x, (k & 2) ? c.bounds_max.y : c.bounds_min.y,
                          (k & 4) ? c.bounds_max.z : c.bounds_min.z);
    corner[k] = glm::vec3(c.model * glm::vec4(local, 1.0f));
  }
  // Each pair differs in exactly one bit and so is one edge of the box: four along x, four along
  // y, four along z.
  const int pairs[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                            {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (auto& p : pairs) add_line(lines, corner[p[0]], corner[p[1]], color);
}

// A directional light has no range, so it gets only a short line along its direction. Other lights
// get three circles with the radius of their range, and a spot light also gets its cone.
void influence_lines(std::vector<LineVertex>& lines, const LightPlan& l) {
  const glm::vec4 color(1.0f, 0.9f, 0.35f, 0.8f);
  if (l.kind == zem_gamesys::LightKind::Directional) {
    const glm::vec3 end = l.position + glm::normalize(l.direction) * 6.0f;
    add_line(lines, l.position, end, color);
    return;
  }
  constexpr int kSegments = 48;
  // One circle around each axis, 3 * 48 = 144 lines in all. Large numbers of lights in this mode
  // can fill the line list.
  for (int axis = 0; axis < 3; ++axis) {
    for (int i = 0; i < kSegments; ++i) {
      auto point = [&](int k) {
        const float a = glm::two_pi<float>() * float(k) / kSegments;
        glm::vec3 o(0.0f);
        // The two axes other than the current one: for axis 0 the circle lies in y and z.
        o[(axis + 1) % 3] = std::cos(a) * l.range;
        o[(axis + 2) % 3] = std::sin(a) * l.range;
        return l.position + o;
      };
      add_line(lines, point(i), point(i + 1), color);
    }
  }
  if (l.kind == zem_gamesys::LightKind::Spot) {
    // cone_angle is the full angle in degrees: 60 becomes a half angle of 0.5236 radians. The
    // limit of 1.5 stays below a right angle, where the tangent would run off to infinity.
    const float half = std::min(l.cone_angle * 0.017453292f * 0.5f, 1.5f);
    const glm::vec3 dir = glm::normalize(l.direction);
    // The helper axis must not be parallel to the direction, or the cross product would vanish.
    // Directions close to y therefore use x.
    const glm::vec3 side = std::abs(dir.y) > 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    const glm::vec3 u = glm::normalize(glm::cross(dir, side)), v = glm::cross(dir, u);
    // Radius of the cone's end at the light's full range: a half angle of 30 degrees and a range
    // of 10 give about 5.77.
    const float radius = std::tan(half) * l.range;
    // Eight lines from the light to the rim and eight along the rim.
    for (int i = 0; i < 8; ++i) {
      const float a = glm::two_pi<float>() * float(i) / 8.0f;
      const float b = glm::two_pi<float>() * float(i + 1) / 8.0f;
      const glm::vec3 p = l.position + dir * l.range + (std::cos(a) * u + std::sin(a) * v) * radius;
      const glm::vec3 q = l.position + dir * l.range + (std::cos(b) * u + std::sin(b) * v) * radius;
      add_line(lines, l.position, p, color);
      add_line(lines, p, q, color);
    }
  }
}

}  // namespace

// Replaces a perspective projection's far plane with one at infinity, so that extruded volumes
// aren't cut off. The prepass and the volumes must both use the result, since their depths are
// compared with each other. Other projections pass through unchanged.
glm::mat4 volume_view_projection(const glm::mat4& projection, const glm::mat4& view) {
  glm::mat4 p = projection;
  // Indexed as column, then row. A perspective matrix takes w from view z and has 0 in the last
  // corner, while an orthographic one has 1 there and is left alone.
  if (p[2][3] != 0.0f && p[3][3] == 0.0f && p[2][2] != 0.0f) {
    // For a right-handed projection with depth 0 to 1 the quotient is the near distance: near 0.1
    // and far 100 give -0.1001001 / -1.001001 = 0.1.
    const float near = p[3][2] / p[2][2];
    // A left-handed matrix gives a negative quotient and stays as it is.
    if (near > 0.0f && std::isfinite(near)) {
      // Depth at distance d becomes 0.999999 * (1 - near / d): 0 at the near plane, and just under
      // 1 at infinity, so even points at infinity stay inside the clip volume.
      p[2][2] = -0.999999f;
      p[3][2] = -0.999999f * near;
    }
  }
  return p * view;
}

namespace {

using MeshSets = std::map<std::pair<std::uint64_t, std::uint64_t>, VkDescriptorSet>;

// The depth prepass and the volumes can touch depth and stencil in either stage, so barriers name
// both.
constexpr VkPipelineStageFlags kTests =
    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;

// The view's jobs in the slot's upload buffer (a larger one when they don't
// fit): arena jobs, direct jobs, then one job per allocated command. Returns
// the index of the first.
zem::Result<std::uint64_t> upload_jobs(const Gfx& gfx, ShadowFrameSlot& slot, const ViewPlacement& placed) {
  // record_extrusion computes the start of each group from this order and from the sizes of the
  // lists.
  std::vector<Job> jobs = placed.arena_jobs;
  jobs.insert(jobs.end(), placed.direct_jobs.begin(), placed.direct_jobs.end());
  for (auto [zpass, zfail] : placed.allocations) {
    // Two jobs per pair, z-pass first. Only the command number matters to the allocation pass, so
    // the rest stays zero.
    for (std::uint32_t c : {zpass, zfail}) {
      Job j{};
      j.output.z = c;
      jobs.push_back(j);
    }
  }
  // A view that has only GPU debug data to reset may have no jobs. One blank job keeps the upload
  // and the buffer behind binding 0 from being empty.
  if (jobs.empty()) jobs.push_back(Job{});
  // Jobs are appended after those of the frame's earlier views, which the GPU hasn't read yet.
  // When they don't fit, a new buffer is added and the old one stays until start_frame.
  if (slot.uploads.empty() || slot.uploads.back().written + jobs.size() > slot.uploads.back().capacity()) {
    // A power of two, at least 256 and at least double the last buffer: 300 jobs take 512 entries,
    // or 1024 if the last buffer had 512.
    std::uint64_t capacity = std::max<std::uint64_t>(std::bit_ceil(jobs.size()), 256);
    if (!slot.uploads.empty()) capacity = std::max(capacity, 2 * slot.uploads.back().capacity());
    auto made = create_buffer(gfx, capacity * sizeof(Job), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, MemoryUse::Upload,
                              "shadow volume jobs", false);
    if (!made) return zem::fail(std::move(made));
    slot.uploads.push_back({*made, 0});
  }
  JobUploadBuffer& upload = slot.uploads.back();
  const std::uint64_t first_job = upload.written;
  write_buffer(upload.buffer, first_job * sizeof(Job), std::as_bytes(std::span(jobs)));
  upload.written += jobs.size();
  return first_job;
}

// Resets the indirect commands the view writes and fills the allocation
// table's header and direct entries.
void reset_commands(const ShadowVolumes& s, const Gfx& gfx, VkCommandBuffer cmd, const ViewPlacement& placed) {
  const DeviceFns& d = gfx.device().fns;
  // The four words of an indirect draw: vertex count 0, one instance, the first vertex, first
  // instance 0. With a count of 0 the command draws nothing until compute raises it.
  auto command_reset = [&](std::uint32_t command, std::uint32_t first) {
    const std::array<std::uint32_t, 4> words = {0, 1, first, 0};
    d.vkCmdUpdateBuffer(cmd, s.indirect.buffer, std::uint64_t{command} * 16, 16, words.data());
  };
  // The place of an arena set isn't known yet, so its first vertex starts as 0. Direct sets
  // already have their place from the placement.
  for (auto [zpass, zfail] : placed.allocations) {
    command_reset(zpass, 0);
    command_reset(zfail, 0);
  }
  for (const DirectWrite& w : placed.direct_writes) command_reset(w.command, static_cast<std::uint32_t>(w.first));
  // The two debug lists share one buffer: lines start at vertex 0, triangles at
  // kDebugListCapacity.
  if (placed.gpu_debug) {
    command_reset(kDebugLinesCommand, 0);
    command_reset(kDebugTrianglesCommand, kDebugListCapacity);
  }
  // The arena's first vertex and its end, then the count of sets that didn't fit, which starts at
  // 0 for each view and is read back by start_frame.
  const std::array<std::uint32_t, 4> header = {static_cast<std::uint32_t>(s.cached_region),
                                               static_cast<std::uint32_t>(s.capacity), 0, 0};
  d.vkCmdUpdateBuffer(cmd, s.allocation_table.buffer, 0, 16, header.data());
  // Direct sets bypass the allocation pass, so their entries are filled in here. Entries of cached
  // sets that aren't rebuilt keep their values from an earlier frame.
  for (const DirectWrite& w : placed.direct_writes) {
    // Count, first vertex, needed size, unused. start_frame reads the first word for the triangle
    // statistic and the third as the measured size.
    const std::array<std::uint32_t, 4> entry = {static_cast<std::uint32_t>(w.count),
                                                static_cast<std::uint32_t>(w.first),
                                                static_cast<std::uint32_t>(w.count), 0};
    d.vkCmdUpdateBuffer(cmd, s.allocation_table.buffer, 16 + std::uint64_t{w.command} * 16, 16, entry.data());
  }
}

// The compute part: job upload, command resets, then the extrusion passes
// (counting, allocating, writing for arena jobs; writing for direct ones).
zem::Result<void> record_extrusion(ShadowVolumes& s, const Gfx& gfx, VkCommandBuffer cmd, ShadowFrameSlot& slot,
                                   const ViewPlacement& placed, std::span<const CasterInstance> casters) {
  const DeviceFns& d = gfx.device().fns;
  // Has to come before the descriptor set, because it may add a new upload buffer and the set must
  // refer to that one.
  auto first = upload_jobs(gfx, slot, placed);
  if (!first) return zem::fail(std::move(first));
  const std::uint64_t first_job = *first;
  // The allocation jobs come after both extrusion lists in the upload.
  const std::uint64_t allocation_first = placed.arena_jobs.size() + placed.direct_jobs.size();
  // The order is the binding order of set 0 in the shader.
  const std::array<VkBuffer, 5> shared = {slot.uploads.back().buffer.buffer, s.pool.buffer, s.indirect.buffer,
                                          s.debug.buffer, s.allocation_table.buffer};
  auto set0 = detail::allocate_storage_set(gfx, slot.pool, s.compute_layout0, shared);
  if (!set0) return zem::fail(std::move(set0));

  // The pool, the commands and the table are shared by views and frames. Draws, dispatches and
  // copies recorded earlier must finish reading before anything here overwrites them.
  buffer_barrier(gfx, cmd, kDrawStages | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_SHADER_READ_BIT |
                     VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT,
                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
  reset_commands(s, gfx, cmd, placed);
  // Makes the reset commands and table entries visible to the shaders that update them next.
  buffer_barrier(gfx, cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, s.compute_pipeline_layout, 0, 1, &*set0, 0, nullptr);
  // Lives for this view only. Its sets come from the slot's pool and are given back when
  // start_frame resets it.
  MeshSets mesh_sets;
  // Each compute pass reads what the one before it wrote: counts go to the allocator, and its
  // places go to the writing pass.
  const auto compute_to_compute = [&] {
    buffer_barrier(gfx, cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                   VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  };
  // The size of an arena set is unknown until it is counted. The jobs therefore run twice: once to
  // count vertices, then, after the allocator has given each set a place in the arena, once more
  // to write them.
  if (!placed.arena_jobs.empty()) {
    record_extrusion_dispatches(s, gfx, cmd, placed.arena_jobs, first_job, MODE_COUNT, casters, mesh_sets, slot.pool);
    compute_to_compute();
    d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, s.allocate_pipeline);
    ComputePush push;
    push.job = static_cast<std::uint32_t>(first_job + allocation_first);
    // The allocation pass writes no debug geometry, so the debug defaults are cleared.
    push.debug_lines_command = 0;
    push.debug_triangles_command = 0;
    push.debug_capacity = 0;
    push.mode = MODE_WRITE;
    // One job for the z-pass and one for the z-fail command of each set: 40 sets make 80 jobs and,
    // in groups of 64, 2 groups.
    push.count = static_cast<std::uint32_t>(2 * placed.allocations.size());
    d.vkCmdPushConstants(cmd, s.compute_pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    d.vkCmdDispatch(cmd, (push.count + 63) / 64, 1, 1);
    compute_to_compute();
    // The same jobs and descriptor sets again; only the mode differs.
    record_extrusion_dispatches(s, gfx, cmd, placed.arena_jobs, first_job, MODE_WRITE, casters, mesh_sets, slot.pool);
  }
  // The placement has already fixed where these sets go, so one writing pass is enough.
  if (!placed.direct_jobs.empty()) {
    record_extrusion_dispatches(s, gfx, cmd, placed.direct_jobs, first_job + placed.arena_jobs.size(), MODE_WRITE,
                                casters, mesh_sets, slot.pool);
  }
  // Makes commands and vertices visible to the stencil draws, and the table to the copy that
  // record_table_readback makes.
  buffer_barrier(
      gfx, cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
      kDrawStages | VK_PIPELINE_STAGE_TRANSFER_BIT,
      VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT);
  return {};
}

// The allocation table of one of the frame's first four views, copied for
// the CPU to read two frames later.
void record_table_readback(ShadowVolumes& s, const Gfx& gfx, VkCommandBuffer cmd, ShadowFrameSlot& slot,
                           const ViewPlacement& placed) {
  // The readback buffer holds four tables. Further views are drawn as usual but add nothing to the
  // statistics or to the measured sizes.
  if (s.view_index >= 4) return;
  // Each view gets its own region, because the next view resets the table's header and reuses it.
  const VkBufferCopy copy{0, std::uint64_t{s.view_index} * kAllocationTableBytes, kAllocationTableBytes};
  gfx.device().fns.vkCmdCopyBuffer(cmd, s.allocation_table.buffer, slot.readback.buffer, 1, &copy);
  // Lets the CPU see the copy through the mapped memory once the frame's fence has signaled.
  buffer_barrier(gfx, cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                 VK_ACCESS_HOST_READ_BIT);
  slot.views_copied = std::max<std::uint64_t>(slot.views_copied, s.view_index + 1);
  // Each entry names its view and its two commands, which is what start_frame needs to find the
  // sizes in the copied tables.
  slot.pending_sizes.insert(slot.pending_sizes.end(), placed.pending_sizes.begin(), placed.pending_sizes.end());
  // The triangle statistic describes the first view only, so the others don't list their draws.
  if (s.view_index != 0) return;
  slot.drawn_commands.clear();
  for (const auto& light : placed.draws) {
    for (const auto& sample : light) {
      for (const VolumeSetDraw& draw : sample) {
        if (draw.has_zpass) slot.drawn_commands.emplace_back(0, draw.zpass_command);
        if (draw.has_zfail) slot.drawn_commands.emplace_back(0, draw.zfail_command);
      }
    }
  }
}

// The scene's depth from the caller's prepass, and the mask cleared to
// unshadowed; returns the prepass's draw count.
std::uint64_t record_depth_prepass(const Gfx& gfx, VkCommandBuffer cmd, const ShadowViewTarget& target,
                                   VkExtent2D extent, const glm::mat4& volume_vp, const VolumePrepass& prepass) {
  // The old contents are dropped, as the pass clears depth and the volume pass clears stencil. The
  // wait matters because another view of the same size may have just drawn into this target.
  image_barrier(gfx, cmd, target.depth_stencil.image, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
                VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, kTests,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
  // Earlier fragment shaders may still sample the mask. They only read it, so waiting for the
  // stage is enough and no access is named.
  image_barrier(gfx, cmd, target.mask.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  RenderingDesc pass;
  pass.extent = extent;
  pass.color = Attachment{target.mask.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_CLEAR};
  // 1 means fully lit; the mask draws later subtract from it. A light without volumes thus keeps
  // an unshadowed channel.
  pass.color->clear.color = {{1.0f, 1.0f, 1.0f, 1.0f}};
  pass.depth = Attachment{target.depth_stencil.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                          VK_ATTACHMENT_LOAD_OP_CLEAR};
  pass.depth->clear.depthStencil = {1.0f, 0};
  // Keeps the rendering pass open until the function returns, so the prepass callback records
  // inside it.
  const RenderingScope rendering(gfx, cmd, pass);
  // The callback must draw with the matrix it is given, since the volumes are tested against its
  // depths. Without a callback the depth stays at 1 everywhere.
  return prepass ? prepass(cmd, volume_vp) : 0;
}

// Per light and sample: the volumes count into the cleared stencil (z-pass
// and z-fail sets), then the light's mask channel takes the sample's weight
// where the count is not zero. Returns the draw count.
std::uint32_t record_stencil_volumes(const ShadowVolumes& s, const Gfx& gfx, VkCommandBuffer cmd,
                                     const ShadowViewTarget& target, VkExtent2D extent, const ShadowPlan& plan,
                                     const ViewPlacement& placed, const glm::mat4& volume_vp) {
  const DeviceFns& d = gfx.device().fns;
  RenderingDesc pass;
  pass.extent = extent;
  pass.color = Attachment{target.mask.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  // The prepass depth is loaded but not stored, because nothing reads it after this pass.
  pass.depth = Attachment{target.depth_stencil.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                          VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_DONT_CARE};
  pass.stencil = pass.depth;
  // This clear serves the first sample drawn. Later samples clear the stencil themselves.
  pass.stencil->load = VK_ATTACHMENT_LOAD_OP_CLEAR;
  pass.stencil->clear.depthStencil = {1.0f, 0};
  const RenderingScope rendering(gfx, cmd, pass);  // each light narrows the scissor
  const VkDeviceSize zero = 0;
  // The volumes of all sets live in the one pool. Each command's first vertex selects its set, so
  // one binding is enough.
  d.vkCmdBindVertexBuffers(cmd, 0, 1, &s.pool.buffer, &zero);
  constexpr VkShaderStageFlags kStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  const VkRect2D full{{0, 0}, extent};
  std::uint32_t draws = 0;
  bool first_sample = true;
  for (std::size_t li = 0; li < plan.lights.size(); ++li) {
    const LightPlan& light = plan.lights[li];
    VkRect2D rect = full;
    if (light.scissor) rect = {{light.scissor->x, light.scissor->y}, {light.scissor->width, light.scissor->height}};
    // The light touches no pixel of the view. An empty rectangle would also be invalid for the
    // stencil clear below.
    if (rect.extent.width == 0 || rect.extent.height == 0) continue;
    d.vkCmdSetScissor(cmd, 0, 1, &rect);
    for (std::size_t si = 0; si < light.samples.size(); ++si) {
      const auto& sets = placed.draws[li][si];
      // Nothing casts a shadow for this sample, so its share of the light stays in the mask.
      if (sets.empty()) continue;
      // The counts of the last sample must go before new ones are made. Clearing the light's
      // rectangle is enough, since the scissor keeps this sample's volumes and mask draw inside
      // it.
      if (!first_sample) {
        VkClearAttachment clear{VK_IMAGE_ASPECT_STENCIL_BIT, 0, {}};
        clear.clearValue.depthStencil = {1.0f, 0};
        const VkClearRect clear_rect{rect, 0, 1};
        d.vkCmdClearAttachments(cmd, 1, &clear, 1, &clear_rect);
      }
      first_sample = false;
      GraphicsPush push{volume_vp, glm::vec4(0.0f)};
      d.vkCmdPushConstants(cmd, s.graphics_pipeline_layout, kStages, 0, sizeof(push), &push);
      // Z-pass and z-fail sets add into the same stencil, so their order doesn't matter, but both
      // must be done before the mask draw reads the count.
      d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.zpass_pipeline);
      for (const VolumeSetDraw& draw : sets) {
        if (!draw.has_zpass) continue;
        // A command is four 32-bit words, so command 5 starts at byte 80.
        d.vkCmdDrawIndirect(cmd, s.indirect.buffer, std::uint64_t{draw.zpass_command} * 16, 1, 16);
        ++draws;
      }
      d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.zfail_pipeline);
      for (const VolumeSetDraw& draw : sets) {
        if (!draw.has_zfail) continue;
        d.vkCmdDrawIndirect(cmd, s.indirect.buffer, std::uint64_t{draw.zfail_command} * 16, 1, 16);
        ++draws;
      }
      // The slot indexes both the color and the array of mask pipelines, which have four elements
      // each.
      if (light.slot > 3) zem::panic("shadow mask channel {} outside 0..3", light.slot);
      // Where the count isn't 0 the blend subtracts this weight. With four samples of 0.25, a
      // point hidden from three of them ends at 1 - 0.75 = 0.25.
      push.color[static_cast<int>(light.slot)] = light.samples[si].weight;
      d.vkCmdPushConstants(cmd, s.graphics_pipeline_layout, kStages, 0, sizeof(push), &push);
      d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.mask_pipelines[light.slot]);
      // Three vertices without a buffer cover the screen, and the scissor limits them to the
      // light. These draws are not part of the returned count.
      d.vkCmdDraw(cmd, 3, 1, 0, 0);
    }
  }
  return draws;
}

// What the main pass draws for the lights' debug modes: volume draws, the
// stencil channels, and host lines (bounds, influence) in the slot's buffer.
zem::Result<void> collect_debug(ShadowVolumes& s, const Gfx& gfx, ShadowFrameSlot& slot, const ShadowPlan& plan,
                                const ViewPlacement& placed, std::span<const CasterInstance> casters) {
  std::vector<LineVertex> lines;
  for (std::size_t li = 0; li < plan.lights.size(); ++li) {
    const LightPlan& light = plan.lights[li];
    using zem_gamesys::ShadowDebug;
    switch (light.shadow.debug) {
      case ShadowDebug::Volumes:
      case ShadowDebug::Wireframe: {
        const bool wire = light.shadow.debug == ShadowDebug::Wireframe;
        // Filled volumes are nearly transparent so that overlapping ones stay readable; lines need
        // more opacity to be seen.
        const glm::vec4 tint(0.55f, 0.4f, 1.0f, wire ? 0.9f : 0.18f);
        // Only the light's first sample is shown. The list can be empty, so it is checked before
        // element 0 is used.
        if (placed.draws[li].empty()) break;
        for (const VolumeSetDraw& draw : placed.draws[li][0]) {
          if (draw.has_zpass) s.volume_debug_draws.push_back({draw.zpass_command, wire, tint});
          if (draw.has_zfail) s.volume_debug_draws.push_back({draw.zfail_command, wire, tint});
        }
        break;
      }
      // The light's slot is its channel in the mask, which the debug draw later shows on the full
      // screen.
      case ShadowDebug::Stencil:
        s.stencil_debug_channels.push_back(light.slot);
        break;
      case ShadowDebug::Bounds:
        for (std::uint32_t c : light.casters) bounds_lines(lines, casters[c]);
        break;
      case ShadowDebug::Influence:
        influence_lines(lines, light);
        break;
      default:
        break;
    }
  }
  if (lines.empty()) return {};
  // Created when a view first needs it and then kept with the slot. Its size is fixed, so it never
  // has to grow.
  if (!slot.debug_lines) {
    auto made = create_buffer(gfx, kHostDebugLineVertices * sizeof(LineVertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                              MemoryUse::Upload, "shadow debug lines", false);
    if (!made) return zem::fail(std::move(made));
    slot.debug_lines = *made;
  }
  // Views of the same frame write one after another into this buffer. The inner minimum keeps the
  // unsigned subtraction from wrapping once the buffer is full.
  const std::uint64_t room = kHostDebugLineVertices - std::min(slot.debug_vertices_written, kHostDebugLineVertices);
  // Lines beyond the remaining room are cut off, and with no room at all the view shows no host
  // lines.
  const std::uint64_t count = std::min<std::uint64_t>(lines.size(), room);
  if (count > 0) {
    write_buffer(*slot.debug_lines, slot.debug_vertices_written * sizeof(LineVertex),
                 std::as_bytes(std::span(lines).first(count)));
    // The range of this view within the shared buffer; record_shadow_debug_views draws exactly
    // these vertices.
    s.cpu_debug_lines =
        HostDebugLines{slot.debug_lines->buffer, static_cast<std::uint32_t>(slot.debug_vertices_written),
                       static_cast<std::uint32_t>(count)};
    slot.debug_vertices_written += count;
  }
  return {};
}

}  // namespace

// Records one view: plan, target, placement, extrusion, depth prepass, stencil volumes and debug
// data. A new frame_index starts a frame, and the same one again means a further view of it. It
// records dispatches and opens its own rendering passes, so cmd must not be inside one. An empty
// result means that no light needs volumes and the view has no mask.
zem::Result<std::optional<ShadowViewResult>> record_shadow_volumes(
    ShadowVolumes& s, const Gfx& gfx, VkCommandBuffer cmd, std::uint64_t frame_index, const ShadowCameraInput& camera,
    const zem_gamesys::shadow::ShadowSettings& settings, std::span<const ShadowLight> lights,
    std::span<const CasterInstance> casters, const VolumePrepass& prepass) {
  const DeviceFns& d = gfx.device().fns;
  if (frame_index != s.last_frame_index) {
    start_frame(s, gfx, frame_index);
  } else {
    ++s.view_index;
  }
  const std::uint32_t parity = static_cast<std::uint32_t>(frame_index & 1);
  ShadowFrameSlot& slot = s.slots[parity];
  // The debug data describes the view recorded last, so it has to be drawn before the next view is
  // recorded.
  s.cpu_debug_lines.reset();
  s.volume_debug_draws.clear();
  s.stencil_debug_channels.clear();
  s.gpu_debug_drawn = false;
  // Starts from the values that start_frame read back. Triangles, unfitted sets and GPU time
  // therefore belong to an older frame than the rest.
  ShadowVolumeStats view_stats;
  view_stats.triangles = s.stats.triangles;
  view_stats.sets_not_fitted = s.stats.sets_not_fitted;
  view_stats.gpu_ms = s.gpu_ms;
  auto finish_stats = [&] {
    view_stats.gpu_bytes = shadow_gpu_bytes(s);
    s.stats = view_stats;
  };
  // Once per frame, so each caster's matrix is compared with that of the previous frame and not
  // with another view of the same one.
  if (s.view_index == 0) refresh_caster_cache(s, casters);

  const ShadowView& view = camera.shadow_view;
  const ShadowPlan plan = plan_shadow_volumes(view, lights, casters, settings, s.caster_cache, view_stats.plan);
  // Returns before a target is made or commands are reserved, so there is nothing to release.
  if (plan.lights.empty()) {
    finish_stats();
    return std::nullopt;
  }
  auto target_made = view_target(s, gfx, view.width, view.height);
  if (!target_made) return zem::fail(std::move(target_made));
  // A copy, so that it stays valid whatever happens to the target list later.
  const ShadowViewTarget target = **target_made;
  const glm::mat4 volume_vp = volume_view_projection(camera.projection, camera.view);

  s.placement.frame = s.frame;
  // The result may hold arena commands. From here on each way out has to call release, or they
  // would stay reserved.
  ViewPlacement placed = place_view(s.placement, plan, casters, s.view_index);
  view_stats.cache_hits = placed.cache_hits;
  view_stats.sets_built = placed.sets_built;
  view_stats.dropped_casters = placed.dropped_casters + view_stats.sets_not_fitted;
  auto release = [&] { release_arena_commands(s.placement, placed); };

  // Only the frame's first view is timed, as each parity has just one pair of queries.
  const bool timestamps = s.view_index == 0 && s.timestamps.has_value();
  if (timestamps) {
    // Queries must be reset before they are written again, and that isn't allowed inside a
    // rendering pass.
    d.vkCmdResetQueryPool(cmd, *s.timestamps, 2 * parity, 2);
    d.vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, *s.timestamps, 2 * parity);
  }
  // When each set comes from the cache there is nothing to compute, and the draws use the vertices
  // of an earlier frame.
  if (!placed.arena_jobs.empty() || !placed.direct_jobs.empty() || placed.gpu_debug) {
    if (auto recorded = record_extrusion(s, gfx, cmd, slot, placed, casters); !recorded) {
      release();
      return zem::fail(std::move(recorded));
    }
  }
  // Also done without extrusion, because the draws of cached sets still count toward the triangle
  // statistic.
  record_table_readback(s, gfx, cmd, slot, placed);

  const VkExtent2D extent{view.width, view.height};
  view_stats.draws += static_cast<std::uint32_t>(record_depth_prepass(gfx, cmd, target, extent, volume_vp, prepass));
  // Both passes use the same images in the same layouts, so a memory barrier is enough. Without it
  // the volumes could be tested before the prepass depth is complete.
  buffer_barrier(gfx, cmd, kTests | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                 VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                 kTests | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                 VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
  view_stats.draws += record_stencil_volumes(s, gfx, cmd, target, extent, plan, placed, volume_vp);
  // From here on the mask can be sampled by the main pass, through the layout that its descriptor
  // set names.
  image_barrier(gfx, cmd, target.mask.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
  if (timestamps) {
    d.vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, *s.timestamps, 2 * parity + 1);
    // Set only after both timestamps are recorded, so start_frame never asks for a pair that
    // wasn't written.
    slot.timestamps_written = true;
  }

  if (auto collected = collect_debug(s, gfx, slot, plan, placed, casters); !collected) {
    release();
    return zem::fail(std::move(collected));
  }
  s.gpu_debug_drawn = placed.gpu_debug;
  // The debug view samples the mask of the view recorded last through this set.
  s.stencil_debug_set = target.mask_set;

  release();
  finish_stats();
  ShadowViewResult result;
  result.view_proj = volume_vp;
  result.mask_view = target.mask.view;
  result.target_generation = target.generation;
  // Tells the main pass which mask channel belongs to which light.
  for (const LightPlan& l : plan.lights) result.lights.emplace_back(l.entity, l.slot);
  result.dropped_lights = plan.dropped_lights;
  return result;
}

// ---- debug views ----

zem::Result<void> shadow_debug_pipeline(ShadowVolumes& s, const Gfx& gfx, VkFormat color_format, VkFormat depth_format,
                                        VkSampleCountFlagBits samples) {
  // Pipelines are built once per color format and sample count; later calls with the same pair
  // return at once.
  const auto key = std::make_pair(static_cast<std::uint32_t>(color_format), static_cast<std::uint32_t>(samples));
  if (s.debug_pipelines.contains(key)) return {};
  ShadowDebugPipelines p;
  std::vector<VkPipeline> made;
  // The pipelines made so far aren't in s yet, so shadow_volumes_destroy wouldn't find them and
  // they are destroyed here.
  auto fail = [&](zem::Error e) -> zem::Result<void> {
    for (VkPipeline pipeline : made) gfx.device().fns.vkDestroyPipeline(gfx.device().handle, pipeline, nullptr);
    return std::unexpected(std::move(e));
  };
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  detail::ShadowPipelineDesc base;
  base.color_format = color_format;
  base.depth_format = depth_format;
  base.samples = samples;
  base.blend = blend;
  base.depth_test = true;
  // Also accepts equal depth, so that geometry lying exactly on a surface stays visible.
  base.depth_compare = VK_COMPARE_OP_LESS_OR_EQUAL;
  base.depth_clamp = s.depth_clamp;
  // Takes the description by value and notes each pipeline in made for the cleanup.
  auto build = [&](detail::ShadowPipelineDesc desc, VkPipeline& out) -> zem::Result<void> {
    auto pipeline = detail::create_shadow_pipeline(gfx, s.volume_module, s.graphics_pipeline_layout, desc);
    if (!pipeline) return zem::fail(std::move(pipeline));
    out = *pipeline;
    made.push_back(out);
    return {};
  };
  auto lines = base;
  lines.vertex_entry = "vs_debug";
  lines.fragment_entry = "fs_debug";
  // Position and color of 16 bytes each, as in LineVertex. The GPU's debug lists are drawn with
  // the same layout.
  lines.vertex_stride = 32;
  lines.attributes = {{0, 0}, {1, 16}};
  lines.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
  if (auto r = build(lines, p.lines); !r) return fail(std::move(r.error()));
  auto triangles = lines;
  triangles.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  if (auto r = build(triangles, p.triangles); !r) return fail(std::move(r.error()));
  auto volume = base;
  volume.vertex_entry = "vs_debug_volume";
  volume.fragment_entry = "fs_debug_volume";
  // Volume vertices from the pool carry a position only; their tint comes from the push constants.
  volume.vertex_stride = 16;
  volume.attributes = {{0, 0}};
  if (auto r = build(volume, p.volume); !r) return fail(std::move(r.error()));
  // Without line fill only the solid pipeline exists, and the draw falls back to it.
  if (s.wireframe) {
    auto wire = volume;
    wire.polygon_mode = VK_POLYGON_MODE_LINE;
    if (auto r = build(wire, p.wireframe); !r) return fail(std::move(r.error()));
    p.wireframe_available = true;
  }
  auto stencil = base;
  stencil.vertex_entry = "vs_full";
  stencil.fragment_entry = "fs_debug_stencil";
  // A full-screen overlay has no depth of its own to compare.
  stencil.depth_test = false;
  if (auto r = build(stencil, p.stencil); !r) return fail(std::move(r.error()));
  // Stored only when complete, so a cached entry never lacks a pipeline that the device supports.
  s.debug_pipelines[key] = p;
  return {};
}

// Draws what the last record_shadow_volumes left in s, inside the caller's open rendering pass.
// shadow_debug_pipeline must have been called for the same color format and sample count;
// otherwise nothing is drawn. Returns the number of draws.
std::uint32_t record_shadow_debug_views(ShadowVolumes& s, const Gfx& gfx, VkCommandBuffer cmd, VkFormat color_format,
                                        VkSampleCountFlagBits samples, const glm::mat4& view_proj) {
  auto it = s.debug_pipelines.find(
      std::make_pair(static_cast<std::uint32_t>(color_format), static_cast<std::uint32_t>(samples)));
  if (it == s.debug_pipelines.end()) return 0;
  const ShadowDebugPipelines& p = it->second;
  const DeviceFns& d = gfx.device().fns;
  constexpr VkShaderStageFlags kStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  std::uint32_t draws = 0;
  const VkDeviceSize zero = 0;
  // Bound once, as the debug pipelines share one layout. It is null until a first view has been
  // recorded.
  if (s.stencil_debug_set) {
    d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.graphics_pipeline_layout, 0, 1,
                              &s.stencil_debug_set, 0, nullptr);
  }
  for (std::uint32_t channel : s.stencil_debug_channels) {
    if (channel > 3) zem::panic("shadow mask channel {} outside 0..3", channel);
    GraphicsPush push{view_proj, glm::vec4(0.0f)};
    // A 1 in a single component tells the shader which light's channel to show.
    push.color[static_cast<int>(channel)] = 1.0f;
    d.vkCmdPushConstants(cmd, s.graphics_pipeline_layout, kStages, 0, sizeof(push), &push);
    d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.stencil);
    d.vkCmdDraw(cmd, 3, 1, 0, 0);
    ++draws;
  }
  if (!s.volume_debug_draws.empty()) {
    d.vkCmdBindVertexBuffers(cmd, 0, 1, &s.pool.buffer, &zero);
    for (const VolumeDebugDraw& draw : s.volume_debug_draws) {
      // Falls back to the solid pipeline when the device has no line fill.
      d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS,
                          draw.wireframe && p.wireframe_available ? p.wireframe : p.volume);
      GraphicsPush push{view_proj, draw.tint};
      d.vkCmdPushConstants(cmd, s.graphics_pipeline_layout, kStages, 0, sizeof(push), &push);
      // The same indirect command that drew the volume into the stencil, so the picture shows
      // exactly the counted geometry.
      d.vkCmdDrawIndirect(cmd, s.indirect.buffer, std::uint64_t{draw.command} * 16, 1, 16);
      ++draws;
    }
  }
  // Both lists come from s.debug and are told apart by the first vertex of their commands. The
  // counts were written by the GPU, so an empty list still counts as a draw here.
  if (s.gpu_debug_drawn) {
    GraphicsPush push{view_proj, glm::vec4(1.0f)};
    d.vkCmdPushConstants(cmd, s.graphics_pipeline_layout, kStages, 0, sizeof(push), &push);
    d.vkCmdBindVertexBuffers(cmd, 0, 1, &s.debug.buffer, &zero);
    d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.triangles);
    d.vkCmdDrawIndirect(cmd, s.indirect.buffer, std::uint64_t{kDebugTrianglesCommand} * 16, 1, 16);
    d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.lines);
    d.vkCmdDrawIndirect(cmd, s.indirect.buffer, std::uint64_t{kDebugLinesCommand} * 16, 1, 16);
    draws += 2;
  }
  // Lines built on the CPU. The first vertex skips the lines that earlier views of the frame put
  // into the same buffer.
  if (s.cpu_debug_lines) {
    GraphicsPush push{view_proj, glm::vec4(1.0f)};
    d.vkCmdPushConstants(cmd, s.graphics_pipeline_layout, kStages, 0, sizeof(push), &push);
    d.vkCmdBindVertexBuffers(cmd, 0, 1, &s.cpu_debug_lines->buffer, &zero);
    d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.lines);
    d.vkCmdDraw(cmd, s.cpu_debug_lines->count, 1, s.cpu_debug_lines->first, 0);
    ++draws;
  }
  return draws;
}

}  // namespace zem_shadow
