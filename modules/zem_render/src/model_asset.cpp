// Imported model folders: the manifest's checks in a fixed order (the
// first failure is the one reported), mesh file decoding, geometry
// assembly across frames, clip timing, and the writer.
#include "zem_render/model_asset.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "zem_gamesys/features.hpp"
#include "zem_json/writer.hpp"
#include "zem_resource/resources.hpp"

namespace zem_render::model_asset {
namespace {

// Mesh records are copied to and from memory as raw floats with no byte swapping, so the host
// order has to be the file order.
static_assert(std::endian::native == std::endian::little, "mesh files are little-endian");

constexpr std::uint64_t kIndexLimit = std::numeric_limits<std::uint32_t>::max();

// The last component as a path parser sees it: repeated and trailing
// separators and interior "." components dropped; none for the root, ".",
// ".." and the empty path.
std::optional<std::string_view> last_component(std::string_view path) {
  // For "a//b/./" the parts are "a", "", "b", "." and "", and the last one kept is "b".
  std::optional<std::string_view> last;
  std::size_t start = 0;
  // The test includes path.size() so that the text after the last slash is handled too; start then
  // moves past the end and the loop stops.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") last = part;
    start = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// A manifest names files of its own folder only.
bool plain_file_name(std::string_view name) {
  // model_file_path later puts the name behind the manifest's folder, so a slash or a dot name
  // would lead somewhere else.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool finite3(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The loaders build on what holds after this: at least one mesh entry exists, each frame has one
// entry per material, so a slot number is also a material index, and clips are non-empty and lie
// within the frames.
zem::Result<void> check_manifest(const ModelAsset& a) {
  bool any_mesh = false;
  for (const auto& frame : a.frames) {
    for (const auto& entry : frame) any_mesh = any_mesh || entry.has_value();
  }
  if (!any_mesh || a.materials.empty()) return zem::fail("empty imported model");
  const auto& [lo, hi] = a.bounds;
  // Equal low and high values pass, since a flat model has no extent on one axis. The finite test
  // comes first because NaN would slip through the comparisons.
  if (!finite3(lo) || !finite3(hi) || lo.x > hi.x || lo.y > hi.y || lo.z > hi.z) {
    return zem::fail("invalid imported model bounds");
  }
  for (const auto& frame : a.frames) {
    if (frame.size() != a.materials.size()) return zem::fail("invalid material slots");
  }
  for (const Clip& clip : a.clips) {
    const bool fps_ok = std::isfinite(clip.fps) && clip.fps > 0.0;
    // Tested without adding, because the unsigned sum below could wrap to a small number and look
    // valid. A clip with first 2 and count 3 needs at least five frames.
    const bool overflows = clip.first > std::numeric_limits<std::uint64_t>::max() - clip.count;
    if (clip.count == 0 || !fps_ok || overflows || clip.first + clip.count > a.frames.size()) {
      return zem::fail("invalid animation clip");
    }
  }
  for (const auto& frame : a.frames) {
    for (const auto& entry : frame) {
      if (entry && !plain_file_name(*entry)) return zem::fail("invalid imported model file name");
    }
  }
  for (const Material& m : a.materials) {
    if (m.texture && !plain_file_name(*m.texture)) return zem::fail("invalid imported model file name");
  }
  return {};
}

// Each mesh file is read once, however many frames or slots name it; later uses point to the same
// index range.
zem::Result<ModelGeometry> load_imported(const zem_resource::Resources& resources, std::string_view model_path) {
  auto asset = read_model_asset(resources, model_path);
  if (!asset) return zem::fail(std::move(asset.error()));
  ModelGeometry g;
  // File name to first index and index count.
  std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>> ranges;
  g.frames.reserve(asset->frames.size());
  for (const auto& frame : asset->frames) {
    auto& parts = g.frames.emplace_back();
    for (std::size_t slot = 0; slot < frame.size(); ++slot) {
      // An empty slot produces no part, so a part's position in the list can differ from its slot;
      // that is why MeshPart carries the slot number.
      if (!frame[slot]) continue;
      const std::string& name = *frame[slot];
      auto found = ranges.find(name);
      if (found == ranges.end()) {
        auto vertices = read_model_file(resources, model_path, name);
        if (!vertices) return zem::fail(std::move(vertices.error()));
        // Checked before anything is appended, so the casts to 32 bits below cannot lose bits.
        auto range = next_index_range(g.indices.size(), vertices->size());
        if (!range) return zem::fail(std::move(range.error()));
        const std::uint64_t first = *range;
        const auto count = static_cast<std::uint64_t>(vertices->size());
        g.vertices.insert(g.vertices.end(), vertices->begin(), vertices->end());
        // Indices simply count up with the vertices, which keeps both arrays the same length and
        // lets an index offset double as a vertex offset. Files of 6 and 3 vertices get the ranges
        // (0, 6) and (6, 3).
        for (std::uint64_t i = 0; i < count; ++i) g.indices.push_back(static_cast<std::uint32_t>(first + i));
        found =
            ranges.emplace(name, std::pair{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count)}).first;
      }
      parts.push_back(MeshPart{slot, found->second.first, found->second.second});
    }
  }
  if (g.indices.empty()) return zem::fail("imported model has no geometry");
  // Moved only now, because the loop above reads the frames and names out of the asset.
  g.asset = std::move(*asset);
  return g;
}

// An OBJ becomes one frame with a single part in slot 0 that covers all indices. No asset is set,
// which rest_frame answers with frame 0.
zem::Result<ModelGeometry> load_obj_model(const zem_resource::Resources& resources, std::string_view model_path) {
  auto text = resources.read_text(model_path);
  if (!text) return zem::fail(std::move(text.error()));
  auto mesh = parse_obj(*text);
  if (!mesh) return zem::fail(std::move(mesh.error()).context(fmt::format("loading {}", model_path)));
  // The count is narrowed to 32 bits below, so larger values have to be refused here.
  if (mesh->indices.size() > kIndexLimit) return zem::fail("number too large to fit in target type");
  if (mesh->indices.empty()) return zem::fail("imported model has no geometry");
  ModelGeometry g;
  const auto count = static_cast<std::uint32_t>(mesh->indices.size());
  g.vertices = std::move(mesh->vertices);
  g.indices = std::move(mesh->indices);
  g.frames.push_back({MeshPart{0, 0, count}});
  return g;
}

}  // namespace

bool is_model_asset_path(std::string_view path) {
  const auto name = last_component(path);
  if (!name) return false;
  const std::size_t dot = name->rfind('.');
  // A dot in first place starts a hidden name, not an extension: ".zmodel" is refused while
  // "ship.ZMODEL" and "ship.zmodel/" are accepted.
  if (dot == std::string_view::npos || dot == 0) return false;
  return zem_gamesys::equals_ignore_ascii_case(name->substr(dot + 1), "zmodel");
}

// Replaces the last component of the model path: "models/ship.zmodel" with "hull.mesh" gives
// "models/hull.mesh".
std::string model_file_path(std::string_view model_path, std::string_view file) {
  const std::size_t slash = model_path.rfind('/');
  if (slash == std::string_view::npos) return std::string(file);
  return fmt::format("{}/{}", model_path.substr(0, slash), file);
}

// Parsing alone is not enough: an asset is returned only after check_manifest has passed, so
// callers can index slots and clips without repeating those checks.
zem::Result<ModelAsset> read_model_asset(const zem_resource::Resources& resources, std::string_view manifest_path) {
  auto text = resources.read_text(manifest_path);
  if (!text) return zem::fail(std::move(text.error()));
  auto asset = zem_json::read_text<ModelAsset>(*text);
  if (!asset) return zem::fail(asset.error().to_error().context("reading imported model manifest"));
  if (auto ok = check_manifest(*asset); !ok) return zem::fail(std::move(ok.error()));
  return std::move(*asset);
}

// A record is eight floats: position, normal, then texture coordinates. Empty data, partial
// triangles and NaN or infinite values are refused, so a result holds at least one vertex and only
// finite numbers.
zem::Result<std::vector<MeshVertex>> decode_mesh_file(std::span<const unsigned char> bytes, std::string_view file) {
  if (bytes.empty() || bytes.size() % kMeshTriangleSize != 0) return zem::fail("invalid triangle data in {}", file);
  std::vector<MeshVertex> out(bytes.size() / kMeshRecordSize);
  for (std::size_t i = 0; i < out.size(); ++i) {
    float f[8];
    // Copied instead of cast, since the byte buffer need not be aligned for floats.
    std::memcpy(f, bytes.data() + i * kMeshRecordSize, sizeof f);
    for (float v : f) {
      if (!std::isfinite(v)) return zem::fail("invalid vertex in {}", file);
    }
    out[i] = MeshVertex{{f[0], f[1], f[2]}, {f[3], f[4], f[5]}, {f[6], f[7]}};
  }
  return out;
}

zem::Result<std::vector<MeshVertex>> read_model_file(const zem_resource::Resources& resources,
                                                     std::string_view model_path, std::string_view file) {
  auto bytes = resources.read_bytes(model_file_path(model_path, file));
  if (!bytes) return zem::fail(std::move(bytes.error()));
  return decode_mesh_file(*bytes, file);
}

// The new range starts where the existing indices end: 6 indices and 3 new vertices give 6.
zem::Result<std::uint32_t> next_index_range(std::uint64_t indices, std::uint64_t vertices) {
  // With both values held to 32 bits first, the 64-bit sum below cannot wrap.
  if (indices > kIndexLimit || vertices > kIndexLimit) return zem::fail("number too large to fit in target type");
  if (indices + vertices > kIndexLimit) return zem::fail("imported mesh exceeds index limits");
  return static_cast<std::uint32_t>(indices);
}

zem::Result<ModelGeometry> load_model_geometry(const zem_resource::Resources& resources, std::string_view model_path) {
  if (is_model_asset_path(model_path)) return load_imported(resources, model_path);
  return load_obj_model(resources, model_path);
}

void material_texture_paths(const ModelAsset& asset, std::string_view model_path, std::vector<std::string>& out) {
  for (const Material& m : asset.materials) {
    if (m.texture) out.push_back(model_file_path(model_path, *m.texture));
  }
}

// Turns a time into a frame number of the whole model, not of the clip. With first 10, count 4 and
// 12 fps, 0.5 seconds is step 6: looping gives 10 + 6 % 4 = 12, otherwise it holds the last frame,
// 13.
std::uint64_t clip_frame(const Clip& clip, double seconds, bool looping) {
  const double x = seconds * clip.fps;
  std::uint64_t n = 0;
  // The constant is 2^64. Converting a double that large to a 64-bit integer is undefined, so the
  // step saturates instead.
  if (x >= 18446744073709551616.0)
    n = std::numeric_limits<std::uint64_t>::max();
  else if (x > 0.0)
    n = static_cast<std::uint64_t>(x);  // NaN and negatives stay 0
  // Guards the modulo from a division by zero and count - 1 from wrapping.
  if (clip.count == 0) return clip.first;
  return looping ? clip.first + n % clip.count : clip.first + std::min(n, clip.count - 1);
}

// An empty name selects the first clip, an unknown name gives null, and among equal names the
// first wins. The pointer refers into the asset and lasts only as long as its clip list is left
// alone.
const Clip* find_clip(const ModelAsset& asset, std::string_view animation) {
  if (asset.clips.empty()) return nullptr;
  if (animation.empty()) return &asset.clips.front();
  for (const Clip& c : asset.clips) {
    if (c.name == animation) return &c;
  }
  return nullptr;
}

std::size_t rest_frame(const ModelGeometry& geometry) {
  // Must come before the subtraction, which would wrap for an empty list.
  if (geometry.frames.empty()) return 0;
  const std::size_t last = geometry.frames.size() - 1;
  if (!geometry.asset || !geometry.asset->rest) return 0;
  // A rest frame past the end is clamped to the last one: 9 in a model of four frames gives 3.
  return static_cast<std::size_t>(std::min<std::uint64_t>(*geometry.asset->rest, last));
}

// ---------------------------------------------------------------- writing

std::string manifest_text(const ModelAsset& asset) {
  zem_json::TextWriter w(false);
  zem_json::Codec<ModelAsset>::write(w, asset);
  return w.take();
}

// Copies the vertices as they lie in memory, so MeshVertex has to be exactly one file record, with
// the field order that decode_mesh_file expects. Changing the struct changes the file format.
std::vector<unsigned char> mesh_file_bytes(std::span<const MeshVertex> vertices) {
  std::vector<unsigned char> out(vertices.size() * kMeshRecordSize);
  if (!vertices.empty()) std::memcpy(out.data(), vertices.data(), out.size());
  return out;
}

// All frames are checked and encoded in memory before the first write, so bad geometry leaves
// nothing on disk. Each frame needs one slot per material.
zem::Result<ModelAsset> write_model_asset(const zem_resource::Resources& resources, std::string_view manifest_path,
                                          std::vector<Material> materials, std::span<const BakedFrame> frames,
                                          std::vector<Clip> clips, std::optional<std::uint64_t> rest,
                                          std::vector<std::string> warnings) {
  ModelAsset asset;
  asset.materials = std::move(materials);
  asset.clips = std::move(clips);
  asset.rest = rest;
  asset.warnings = std::move(warnings);
  // Starts inverted, so the first vertex sets both corners.
  glm::vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
  std::unordered_map<std::string, std::string> written;  // mesh bytes to file name: equal meshes share a file
  // The spans point into the keys of the map above. Its nodes stay in place when it grows, but an
  // entry must not be erased before the files are written.
  std::vector<std::pair<std::string, std::span<const unsigned char>>> files;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const auto& slots = frames[f].slots;
    if (slots.size() != asset.materials.size()) {
      return zem::fail("frame {} has {} slots for {} materials", f, slots.size(), asset.materials.size());
    }
    auto& names = asset.frames.emplace_back();
    for (std::size_t s = 0; s < slots.size(); ++s) {
      // An empty mesh is recorded as an absent slot, because decode_mesh_file refuses an empty
      // file.
      if (!slots[s] || slots[s]->empty()) {
        names.emplace_back();
        continue;
      }
      const auto& vertices = *slots[s];
      if (vertices.size() % 3 != 0) return zem::fail("frame {} slot {} does not hold whole triangles", f, s);
      for (const MeshVertex& v : vertices) {
        if (!finite3(v.position) || !finite3(v.normal) || !std::isfinite(v.uv.x) || !std::isfinite(v.uv.y)) {
          return zem::fail("frame {} slot {} holds a value that is not finite", f, s);
        }
        lo = glm::min(lo, v.position);
        hi = glm::max(hi, v.position);
      }
      const auto bytes = mesh_file_bytes(vertices);
      // When the bytes are already known, the first name is kept: if frame 1 slot 0 equals frame 0
      // slot 0, both refer to "frame-0-0.mesh" and only one file is queued.
      auto [it, fresh] =
          written.try_emplace(std::string(bytes.begin(), bytes.end()), fmt::format("frame-{}-{}.mesh", f, s));
      if (fresh) {
        const auto* data = reinterpret_cast<const unsigned char*>(it->first.data());
        files.emplace_back(it->second, std::span<const unsigned char>(data, it->first.size()));
      }
      names.emplace_back(it->second);
    }
  }
  if (files.empty()) return zem::fail("a model without triangles can't be written");
  asset.bounds = {lo, hi};
  for (const auto& [name, bytes] : files) {
    if (auto r = resources.write(model_file_path(manifest_path, name), bytes); !r)
      return zem::fail(std::move(r.error()));
  }
  // The manifest last: it never names a file that is not there yet.
  if (auto r = resources.write(manifest_path, manifest_text(asset)); !r) return zem::fail(std::move(r.error()));
  // Reading the manifest back returns what a later load would see and runs check_manifest on it,
  // which is where clips and texture names are checked.
  return read_model_asset(resources, manifest_path);
}

}  // namespace zem_render::model_asset
