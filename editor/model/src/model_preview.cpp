/*
 * Turns a model or a Fab into a flat list of coloured triangles for a preview.
 * render_model_preview loads meshes from a manifest or through the glTF importer, thins them to
 * about a fixed budget and scales them to fit between -1 and 1 on each axis.
 * converted_model_preview has Blender write a manifest into a temporary folder and previews that.
 * fab_preview walks the entities of a Fab, reuses render_model_preview for model files, builds
 * primitives for the rest and moves both by the entity's world matrix.
 */
#include "zem_editor_model/model_preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include <glm/glm.hpp>

#include "zem_base/text.hpp"
#include "zem_editor_model/blender.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_render/mesh.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_resource/model.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {

namespace fs = std::filesystem;

namespace {

// The common form both loaders produce. Three consecutive indices make one triangle, and a single
// colour covers the whole mesh. The loaders need not check indices or positions, because
// render_model_preview does so.
struct PreviewMesh {
  std::vector<glm::vec3> positions;
  std::vector<std::uint32_t> indices;
  glm::vec4 color{1.0f};
};

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The frame an imported model shows: its rest frame when that has a mesh
// file, else the first one that has.
std::optional<std::size_t> shown_frame(const zem_render::model_asset::ModelAsset& asset) {
  // A frame holds one optional file per slot, and one filled slot is enough to show it.
  const auto has_mesh = [&](std::size_t f) {
    return std::ranges::any_of(asset.frames[f], [](const auto& file) { return file.has_value(); });
  };
  // The range test has to come first, because has_mesh indexes the frames directly.
  if (asset.rest && *asset.rest < asset.frames.size() && has_mesh(*asset.rest)) return *asset.rest;
  for (std::size_t f = 0; f < asset.frames.size(); ++f)
    if (has_mesh(f)) return f;
  return std::nullopt;
}

zem::Result<std::vector<PreviewMesh>> imported_model_meshes(const zem_resource::Resources& resources,
                                                            std::string_view path) {
  auto asset = zem_render::model_asset::read_model_asset(resources, path);
  if (!asset) return zem::fail(std::move(asset));
  const auto frame = shown_frame(*asset);
  if (!frame) return zem::fail("The model has no visible geometry");
  const auto& slots = asset->frames[*frame];
  std::vector<PreviewMesh> meshes;
  // Slot s takes its colour from material s. The shorter of the two lists ends the loop, so a slot
  // without a material is not shown.
  for (std::size_t s = 0; s < std::min(slots.size(), asset->materials.size()); ++s) {
    if (!slots[s]) continue;
    auto vertices = zem_render::model_asset::read_model_file(resources, path, *slots[s]);
    if (!vertices) return zem::fail(std::move(vertices));
    // Indices are 32-bit. Within this limit the counter that fills them below reaches the end
    // without wrapping to zero.
    if (vertices->size() > std::numeric_limits<std::uint32_t>::max())
      return zem::fail("The mesh file {} has too many vertices to preview", *slots[s]);
    PreviewMesh mesh;
    mesh.color = asset->materials[s].color;
    mesh.positions.reserve(vertices->size());
    for (const auto& v : *vertices) mesh.positions.push_back(v.position);
    mesh.indices.resize(vertices->size());
    // The file's vertices are already in triangle order, so vertex i simply gets index i and each
    // run of three is a triangle.
    for (std::uint32_t i = 0; i < mesh.indices.size(); ++i) mesh.indices[i] = i;
    meshes.push_back(std::move(mesh));
  }
  return meshes;
}

zem::Result<std::vector<PreviewMesh>> loaded_model_meshes(const zem_resource::Resources& resources,
                                                          std::string_view path) {
  auto bytes = resources.read_bytes(path);
  if (!bytes) return zem::fail(std::move(bytes));
  // The callback lets the importer fetch other files the model refers to, through the same
  // resources.
  auto parts = zem_resource::import_gltf_model(path, *bytes,
                                               [&](std::string_view other) { return resources.read_bytes(other); });
  if (!parts) return zem::fail(std::move(parts));
  std::vector<PreviewMesh> meshes;
  for (auto& part : *parts) meshes.push_back({std::move(part.positions), std::move(part.indices), part.colour});
  return meshes;
}

glm::vec3 to_vec(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }
std::array<float, 3> to_array(const glm::vec3& v) { return {v.x, v.y, v.z}; }

}  // namespace

zem::Result<ModelContent> render_model_preview(const zem_resource::Resources& resources, std::string_view path) {
  auto loaded = zem_render::model_asset::is_model_asset_path(path) ? imported_model_meshes(resources, path)
                                                                   : loaded_model_meshes(resources, path);
  if (!loaded) return zem::fail(std::move(loaded));
  const std::vector<PreviewMesh>& meshes = *loaded;

  std::uint64_t total = 0;
  for (const auto& m : meshes) total += m.indices.size() / 3;
  // Keeps every stride-th triangle, with the division rounded up: exactly twice the limit gives 2,
  // and one triangle more gives 3. Counting restarts in each mesh, so a small mesh keeps at least
  // its first triangle if that is usable, and the result can pass the limit by less than one
  // triangle per mesh.
  const std::uint64_t stride =
      std::max<std::uint64_t>(1, (total + kModelPreviewTriangles - 1) / kModelPreviewTriangles);

  // Starting from inverted infinities lets the first finite point set both corners. With no finite
  // point the centre becomes NaN and the bounds check below fails.
  glm::vec3 low(std::numeric_limits<float>::infinity());
  glm::vec3 high(-std::numeric_limits<float>::infinity());
  for (const auto& m : meshes)
    for (const auto& p : m.positions) {
      if (!finite(p)) continue;
      low = glm::min(low, p);
      high = glm::max(high, p);
    }
  // Halving before adding keeps the sum of two very large coordinates from overflowing.
  const glm::vec3 centre = low * 0.5f + high * 0.5f;
  const glm::vec3 half = (high - low) * 0.5f;
  // One radius for all axes keeps the proportions: a box of 4 by 2 by 1 has radius 2 and ends up
  // within ±1, ±0.5 and ±0.25.
  const float radius = std::max({half.x, half.y, half.z});
  // The negated comparison rejects NaN as well as zero. A model whose points all coincide fails
  // here, while a flat one passes.
  if (!finite(centre) || !std::isfinite(radius) || !(radius > 0.0f))
    return zem::fail("The model has invalid or empty bounds");

  ModelContent out;
  // The full count before thinning, so it can be larger than the number of triangles returned.
  out.source_triangles = total;
  for (const auto& m : meshes) {
    const std::uint64_t count = m.indices.size() / 3;
    for (std::uint64_t t = 0; t < count; t += stride) {
      PreviewTriangle tri;
      tri.color = {m.color.r, m.color.g, m.color.b, m.color.a};
      bool usable = true;
      for (int k = 0; k < 3 && usable; ++k) {
        const std::uint32_t index = m.indices[t * 3 + k];
        // The range test guards the read of the position after it. One bad corner drops the whole
        // triangle.
        usable = index < m.positions.size() && finite(m.positions[index]);
        if (usable) tri.vertices[k] = to_array((m.positions[index] - centre) / radius);
      }
      if (usable) out.triangles.push_back(tri);
    }
  }
  if (out.triangles.empty()) return zem::fail("The model has no readable triangles");
  return out;
}

namespace {

// A folder under the system's temporary location, removed with its
// contents when this goes.
class TemporaryFolder {
public:
  static zem::Result<TemporaryFolder> create() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return zem::fail("finding the temporary folder: {}", ec.message());
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = ".tmp";
      for (int i = 0; i < 6; ++i) name += kLetters[random() % kLetters.size()];
      const fs::path folder = base / name;
      // create_directory returns false without an error when the folder already exists, so only
      // that case tries another name. A real error ends the search at once.
      if (fs::create_directory(folder, ec)) return TemporaryFolder(folder);
      if (ec) return zem::fail("creating a temporary folder: {}", ec.message());
    }
    return zem::fail("creating a temporary folder: every name tried is taken");
  }
  // Emptying the source path leaves a single owner, so the moved-from object's destructor deletes
  // nothing.
  TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TemporaryFolder& operator=(TemporaryFolder&&) = delete;
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

private:
  explicit TemporaryFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

zem::Result<ModelContent> converted_model_preview(const zem_resource::Resources& resources, std::string_view path,
                                                  const std::atomic<bool>* cancel) {
  // Has to outlive the preview call at the end, which reads the converted files from it. It is
  // removed on every return, including the failures.
  auto folder = TemporaryFolder::create();
  if (!folder) return zem::fail(std::move(folder));
  auto source = resources.resolve(path);
  if (!source) return zem::fail(std::move(source));
  auto manifest = convert_with_blender(*source, folder->path(), kBlenderTimeLimit, cancel);
  if (!manifest) return zem::fail(std::move(manifest));
  const std::string name = manifest->filename().string();
  if (name.empty() || zem::text::invalid_utf8_at(name)) return zem::fail("Missing converted model name");
  // The manifest name is looked up in resources rooted at the temporary folder, not in the
  // project's.
  return render_model_preview(zem_resource::Resources(folder->path()), name);
}

zem::Result<ModelContent> fab_preview(const zem_resource::Resources& resources, std::string_view path) {
  auto text = resources.read_text(path);
  if (!text) return zem::fail(std::move(text));
  auto fab = zem_gamesys::scene_file::parse_scene_file(*text);
  if (!fab) return zem::fail(std::move(fab));

  ModelContent out;
  // World matrices by entity id. A parent must come before its children in the list; an entity
  // whose parent is not found here is placed by its local transform alone.
  std::map<std::uint32_t, glm::mat4> world;
  for (const auto& entity : fab->entities) {
    const glm::mat4 local = zem_scene::transform_to_matrix(
        zem_scene::Transform{entity.transform.translation, entity.transform.rotation, entity.transform.scale});
    const auto parent = entity.parent ? world.find(*entity.parent) : world.end();
    const glm::mat4 placed = parent != world.end() ? parent->second * local : local;
    // Stored before the visibility test, so an entity that is hidden or has no model still moves
    // its children.
    world.insert_or_assign(entity.id, placed);
    if (!entity.model || !entity.model->visible) continue;
    const auto& model = *entity.model;
    const auto place = [&](const glm::vec3& p) { return glm::vec3(placed * glm::vec4(p, 1.0f)); };
    if (!model.mesh_asset.empty()) {
      auto loaded = render_model_preview(resources, model.mesh_asset);
      if (!loaded) return zem::fail(std::move(loaded), fmt::format("loading Fab model {}", model.mesh_asset));
      // These vertices are already centred and scaled to ±1, so the entity's matrix acts on that
      // unit form.
      for (PreviewTriangle tri : loaded->triangles) {
        for (auto& v : tri.vertices) v = to_array(place(to_vec(v)));
        // The entity's colour tints the material, alpha included: 0.5 times 0.5 gives 0.25.
        for (int c = 0; c < 4; ++c) tri.color[c] *= model.color[c];
        out.triangles.push_back(tri);
      }
      out.source_triangles += loaded->source_triangles;
      continue;
    }
    const zem_render::MeshData mesh = zem_render::build_primitive_mesh(model.mesh);
    // Adding to i instead of subtracting from the size stays correct for an empty mesh. Seven
    // indices give triangles at 0 and 3, and the last index is ignored.
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
      PreviewTriangle tri;
      tri.color = {model.color.r, model.color.g, model.color.b, model.color.a};
      for (int k = 0; k < 3; ++k) tri.vertices[k] = to_array(place(mesh.vertices[mesh.indices[i + k]].position));
      out.triangles.push_back(tri);
    }
    out.source_triangles += mesh.indices.size() / 3;
  }
  if (out.triangles.empty()) return zem::fail("The Fab has no 3D model geometry to preview");
  return out;
}

}  // namespace zem_editor
