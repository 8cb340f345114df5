#include "zem_engine/grass_surface.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_render/mesh.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_engine::grass {

namespace {

namespace ma = zem_render::model_asset;
using zem_gamesys::scene_file::SceneFile;

constexpr double kMinTriangleArea = 1e-10;
constexpr float kMinDeterminant = 1e-10f;
constexpr float kAligned = 0.99999976f;
constexpr float kMinAxisLength = 1e-6f;
constexpr std::uint32_t kNoId = std::numeric_limits<std::uint32_t>::max();

struct Corners {
  glm::vec3 a, b, c;
};

struct SurfaceTriangle {
  glm::vec3 a, b, c;
  glm::vec3 normal;     // local, unit
  double running_area;  // world area up to and including this one
};

glm::vec3 normalized_or_zero(glm::vec3 v) {
  const float len = glm::length(v);
  if (!(len > 0.0f) || !std::isfinite(len)) return glm::vec3(0.0f);
  return v / len;
}

std::uint64_t saturating_u64(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// The frame of an imported model the grass grows on: the animation's frame
// at the model's clock, else frame 0.
std::uint64_t model_frame(const ma::ModelAsset& asset, const zem_gamesys::Model& model) {
  if (!model.animation_enabled) return 0;
  const ma::Clip* clip = ma::find_clip(asset, model.animation);
  if (!clip || clip->count == 0) return 0;
  const double t = model.clock.value_or(0.0) * std::max(static_cast<double>(model.animation_speed), 0.0) * clip->fps;
  const std::uint64_t step = saturating_u64(t);
  const std::uint64_t offset = model.animation_loop ? step % clip->count : std::min(step, clip->count - 1);
  return clip->first > std::numeric_limits<std::uint64_t>::max() - offset ? std::numeric_limits<std::uint64_t>::max()
                                                                          : clip->first + offset;
}

void indexed_triangles(const zem_render::MeshData& mesh, std::vector<Corners>& out) {
  const std::size_t n = mesh.vertices.size();
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const std::uint32_t ia = mesh.indices[i], ib = mesh.indices[i + 1], ic = mesh.indices[i + 2];
    if (ia >= n || ib >= n || ic >= n) continue;
    out.push_back({mesh.vertices[ia].position, mesh.vertices[ib].position, mesh.vertices[ic].position});
  }
}

zem::Result<std::vector<Corners>> model_triangles(const zem_resource::Resources& resources,
                                                  const zem_gamesys::Model& model) {
  std::vector<Corners> out;
  if (model.mesh_asset.empty()) {
    indexed_triangles(zem_render::build_primitive_mesh(model.mesh), out);
    return out;
  }
  if (!ma::is_model_asset_path(model.mesh_asset)) {
    auto text = resources.read_text(model.mesh_asset);
    if (!text) return zem::fail(std::move(text));
    auto mesh = ma::parse_obj(*text);
    if (!mesh) return zem::fail(std::move(mesh));
    indexed_triangles(*mesh, out);
    return out;
  }
  auto asset = ma::read_model_asset(resources, model.mesh_asset);
  if (!asset) return zem::fail(std::move(asset));
  const std::uint64_t frame = model_frame(*asset, model);
  if (frame >= asset->frames.size()) return zem::fail("missing model frame");
  for (const auto& file : asset->frames[frame]) {
    if (!file) continue;
    auto vertices = ma::read_model_file(resources, model.mesh_asset, *file);
    if (!vertices) return zem::fail(std::move(vertices));
    for (std::size_t i = 0; i + 2 < vertices->size(); i += 3)
      out.push_back({(*vertices)[i].position, (*vertices)[i + 1].position, (*vertices)[i + 2].position});
  }
  return out;
}

bool all_finite(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

// The turn that carries +Y onto e, then a turn of `turn` (0 .. 1) about +Y
// applied first.
glm::quat clump_rotation(glm::vec3 e, float turn) {
  glm::quat align(1.0f, 0.0f, 0.0f, 0.0f);
  if (e.y > kAligned) {
    align = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  } else if (e.y < -kAligned) {
    align = glm::quat(0.0f, 0.0f, 0.0f, 1.0f);  // half turn about Z
  } else {
    align = glm::normalize(glm::quat(1.0f + e.y, e.z, 0.0f, -e.x));
  }
  const glm::quat spin = glm::angleAxis(glm::two_pi<float>() * turn, glm::vec3(0.0f, 1.0f, 0.0f));
  return align * spin;
}

}  // namespace

float radical_inverse(std::uint64_t n, std::uint32_t base) {
  const float inv = 1.0f / static_cast<float>(base);
  float factor = inv;
  float out = 0.0f;
  while (n > 0) {
    out += static_cast<float>(n % base) * factor;
    n /= base;
    factor *= inv;
  }
  return out;
}

zem::Result<void> cover_model_with_grass(World& world, Entity entity, Entity runtime, const GrassParams& params) {
  std::optional<zem_resource::Resources> resources;
  if (auto r = world.try_resource<zem_resource::Resources>()) resources = *r;
  if (!resources) return zem::fail("no project resources");
  glm::mat4 m(1.0f);
  if (auto global = world.get<zem_scene::GlobalTransform>(entity)) m = global->matrix;
  auto model = world.get_cloned<zem_gamesys::Model>(entity);
  if (!model) return zem::fail("no model");
  const glm::mat3 linear(m);
  if (!all_finite(m) || !(std::abs(glm::determinant(linear)) > kMinDeterminant))
    return zem::fail("model transform has zero or invalid scale");

  auto corners = model_triangles(*resources, *model);
  if (!corners) return zem::fail(std::move(corners));

  std::vector<SurfaceTriangle> surface;
  surface.reserve(corners->size());
  double total = 0.0;
  for (const Corners& t : *corners) {
    const glm::vec3 normal = normalized_or_zero(glm::cross(t.b - t.a, t.c - t.a));
    const double area = 0.5 * static_cast<double>(glm::length(glm::cross(linear * (t.b - t.a), linear * (t.c - t.a))));
    if (!std::isfinite(area) || !(area > kMinTriangleArea) || normal == glm::vec3(0.0f)) continue;
    total += area;
    surface.push_back({t.a, t.b, t.c, normal, total});
  }
  if (surface.empty() || !std::isfinite(total) || !(total > 0.0))
    return zem::fail("model has no usable surface triangles");

  const float spacing = static_cast<float>(params.spacing);
  const float spacing_sq = spacing * spacing;
  const std::uint64_t rows_columns =
      params.rows != 0 && params.columns > std::numeric_limits<std::uint64_t>::max() / params.rows
          ? std::numeric_limits<std::uint64_t>::max()
          : params.rows * params.columns;
  const std::uint64_t minimum = rows_columns > std::numeric_limits<std::uint64_t>::max() / 3
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : rows_columns * 3;
  std::uint64_t count = std::max(saturating_u64(std::ceil(total / static_cast<double>(spacing_sq))), minimum);
  count = std::min(count, kMaxClumps);
  if (count == 0) count = 1;
  const float size = static_cast<float>(std::min(std::sqrt(total / 64.0) / 0.8, 1.0));
  const float length = static_cast<float>(params.length);

  const glm::mat3 inverse = glm::inverse(linear);
  const glm::mat3 normal_matrix = glm::transpose(inverse);
  std::vector<zem_gamesys::scene_file::Transform> placements;
  placements.reserve(count);
  std::size_t cursor = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const double target = (static_cast<double>(i) + 0.5) * total / static_cast<double>(count);
    while (target > surface[cursor].running_area && cursor + 1 < surface.size()) ++cursor;
    const SurfaceTriangle& t = surface[cursor];
    const float u = radical_inverse(i + 1, 2);
    const float v = radical_inverse(i + 1, 3);
    const float w = radical_inverse(i + 1, 5);
    const float su = std::sqrt(u);
    const glm::vec3 position = t.a * (1.0f - su) + t.b * (su * (1.0f - v)) + t.c * (su * v);
    const glm::vec3 world_normal = normalized_or_zero(normal_matrix * t.normal);
    const glm::vec3 e = normalized_or_zero(inverse * world_normal);
    const glm::quat rotation = clump_rotation(e, w);
    auto axis_length = [&](glm::vec3 axis) {
      return std::max(glm::length(linear * (rotation * axis)), kMinAxisLength);
    };
    const float lx = axis_length({1.0f, 0.0f, 0.0f});
    const float ly = axis_length({0.0f, 1.0f, 0.0f});
    const float lz = axis_length({0.0f, 0.0f, 1.0f});
    placements.push_back({position, rotation, glm::vec3(size / lx, length * size / ly, size / lz)});
  }

  auto fab = zem_gamesys::scene_file::load_scene_path(world, kClumpFabPath);
  if (!fab) return zem::fail(std::move(fab));
  const auto& records = fab->entities;
  std::optional<std::size_t> root;
  std::size_t roots = 0;
  std::uint32_t max_id = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (!records[k].parent) {
      root = k;
      ++roots;
    }
    max_id = std::max(max_id, records[k].id);
  }
  if (roots != 1) return zem::fail("grass clump needs exactly one root");
  if (max_id == kNoId) return zem::fail("grass clump id overflow");

  SceneFile doc;
  doc.entities.reserve(records.size() * count);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t offset = (static_cast<std::uint64_t>(max_id) + 1) * k;
    if (offset > kNoId) return zem::fail("grass clump ids overflow");
    for (std::size_t r = 0; r < records.size(); ++r) {
      auto copy = records[r];
      if (copy.id + offset > kNoId) return zem::fail("grass clump id overflow");
      copy.id = static_cast<std::uint32_t>(copy.id + offset);
      if (copy.parent) {
        if (*copy.parent + offset > kNoId) return zem::fail("grass parent id overflow");
        copy.parent = static_cast<std::uint32_t>(*copy.parent + offset);
      }
      if (r == *root) copy.transform = placements[k];
      doc.entities.push_back(std::move(copy));
    }
  }

  auto spawned = zem_gamesys::scene_file::spawn_scene(world, doc);
  if (!spawned) return zem::fail(std::move(spawned));
  for (std::size_t start = 0; start + records.size() <= spawned->size(); start += records.size()) {
    const Entity clump = (*spawned)[start + *root];
    zem_scene::set_parent(world, clump, runtime, kNoId);
    world.remove<zem_scene::RootOrder>(clump);
  }
  return {};
}

}  // namespace zem_engine::grass
