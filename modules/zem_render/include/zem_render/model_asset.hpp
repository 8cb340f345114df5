// Imported model assets (a folder with the manifest geometry.zmodel, mesh
// files of raw triangles and PNG textures) and OBJ files, read into
// drawable geometry; and the writer of such folders.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_base/error.hpp"
#include "zem_json/codec.hpp"
#include "zem_json/glm.hpp"
#include "zem_render/mesh.hpp"

namespace zem_resource {
class Resources;
}

namespace zem_render::model_asset {

// How one material slot is drawn.
struct Material {
  glm::vec4 color{1.0f};               // multiplied into the draw colour
  std::optional<std::string> texture;  // file in the model folder
  bool blended = false;
  bool unlit = false;
  float cutoff = 0.0f;
  float roughness = 0.5f;
  float metallic = 0.0f;
  glm::vec3 emission{0.0f};
  bool double_sided = false;
  friend bool operator==(const Material&, const Material&) = default;
  static constexpr std::string_view kRecordName = "Material";
  static constexpr bool kObjectOnly = true;
  static constexpr auto kFields = std::tuple{zem_json::field("color", &Material::color, zem_json::kRequired),
                                             zem_json::field("texture", &Material::texture),
                                             zem_json::field("blended", &Material::blended),
                                             zem_json::field("unlit", &Material::unlit),
                                             zem_json::field("cutoff", &Material::cutoff),
                                             zem_json::field("roughness", &Material::roughness, zem_json::kRequired),
                                             zem_json::field("metallic", &Material::metallic, zem_json::kRequired),
                                             zem_json::field("emission", &Material::emission, zem_json::kRequired),
                                             zem_json::field("double_sided", &Material::double_sided)};
};

// A named range of baked frames.
struct Clip {
  std::string name;
  double fps = 0.0;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  friend bool operator==(const Clip&, const Clip&) = default;
  static constexpr std::string_view kRecordName = "Clip";
  static constexpr bool kObjectOnly = true;
  static constexpr auto kFields = std::tuple{zem_json::field("name", &Clip::name, zem_json::kRequired),
                                             zem_json::field("fps", &Clip::fps, zem_json::kRequired),
                                             zem_json::field("first", &Clip::first, zem_json::kRequired),
                                             zem_json::field("count", &Clip::count, zem_json::kRequired)};
};

// bounds: exactly two corners of exactly three numbers.
struct BoundsCodec {
  static bool read(zem_json::Reader& r, std::array<glm::vec3, 2>& out) {
    return zem_json::read_fixed_array(r, "an array of two corners", 2,
                                      [&](std::size_t i) { return zem_json::Codec<glm::vec3>::read(r, out[i]); });
  }
  template <typename W>
  static void write(W& w, const std::array<glm::vec3, 2>& v) {
    w.begin_array();
    zem_json::Codec<glm::vec3>::write(w, v[0]);
    zem_json::Codec<glm::vec3>::write(w, v[1]);
    w.end_array();
  }
};

// The manifest. frames[f][s] names the mesh file of slot s in frame f.
struct ModelAsset {
  std::vector<Material> materials;
  std::vector<std::vector<std::optional<std::string>>> frames;
  std::vector<Clip> clips;
  std::optional<std::uint64_t> rest;  // the undeformed frame
  std::array<glm::vec3, 2> bounds{};  // minimum and maximum corner
  std::vector<std::string> warnings;
  friend bool operator==(const ModelAsset&, const ModelAsset&) = default;
  static constexpr std::string_view kRecordName = "ModelAsset";
  static constexpr bool kObjectOnly = true;
  static constexpr auto kFields =
      std::tuple{zem_json::field("materials", &ModelAsset::materials, zem_json::kRequired),
                 zem_json::field("frames", &ModelAsset::frames, zem_json::kRequired),
                 zem_json::field("clips", &ModelAsset::clips, zem_json::kRequired),
                 zem_json::field("rest", &ModelAsset::rest),
                 zem_json::field_via<BoundsCodec>("bounds", &ModelAsset::bounds, zem_json::kRequired),
                 zem_json::field("warnings", &ModelAsset::warnings)};
};

// Every frame of a model in one vertex and one index list (index k is k);
// frames[f] holds the parts of frame f in slot order. An OBJ model has no
// asset and one frame of one part.
struct ModelGeometry {
  std::optional<ModelAsset> asset;
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<std::vector<MeshPart>> frames;
};

inline constexpr std::size_t kMeshRecordSize = 32;
inline constexpr std::size_t kMeshTriangleSize = 96;

// True when the path's last component has the extension zmodel (any ASCII
// case): a manifest. Anything else names an OBJ file.
bool is_model_asset_path(std::string_view path);

// "{folder of model_path}/{file}", or the file alone for a model at the
// project root.
std::string model_file_path(std::string_view model_path, std::string_view file);

// Reads and checks a manifest.
zem::Result<ModelAsset> read_model_asset(const zem_resource::Resources& resources, std::string_view manifest_path);

// Reads one mesh file named by the manifest at model_path.
zem::Result<std::vector<MeshVertex>> read_model_file(const zem_resource::Resources& resources,
                                                     std::string_view model_path, std::string_view file);

// Decodes mesh file bytes; `file` names the file in errors.
zem::Result<std::vector<MeshVertex>> decode_mesh_file(std::span<const unsigned char> bytes, std::string_view file);

// The first index of a mesh of `vertices` vertices appended after
// `indices` indices, when the index list can take it.
zem::Result<std::uint32_t> next_index_range(std::uint64_t indices, std::uint64_t vertices);

// The drawable geometry of an imported model or an OBJ file.
zem::Result<ModelGeometry> load_model_geometry(const zem_resource::Resources& resources, std::string_view model_path);

// Appends the project path of every material texture, in slot order.
void material_texture_paths(const ModelAsset& asset, std::string_view model_path, std::vector<std::string>& out);

// The frame of `clip` after `seconds`: looping wraps, otherwise the clip
// holds its last frame; negative or NaN time gives the first frame.
std::uint64_t clip_frame(const Clip& clip, double seconds, bool looping);

// The clip a model's animation name selects: the first clip for an empty
// name, else the first of that exact name; none when nothing matches.
const Clip* find_clip(const ModelAsset& asset, std::string_view animation);

// The undeformed frame: `rest`, or 0, limited to the last frame.
std::size_t rest_frame(const ModelGeometry& geometry);

// ---------------------------------------------------------------- writing

// One baked frame: per material slot its triangles (three vertices each),
// or none when the slot has no triangles in it.
struct BakedFrame {
  std::vector<std::optional<std::vector<MeshVertex>>> slots;
};

// The manifest as one line of JSON, keys in the order materials, frames,
// clips, rest, bounds, warnings.
std::string manifest_text(const ModelAsset& asset);

// Mesh file bytes: 32 little-endian bytes per vertex.
std::vector<unsigned char> mesh_file_bytes(std::span<const MeshVertex> vertices);

// Writes a model folder: one mesh file "frame-{f}-{s}.mesh" per slot of
// each frame (a mesh equal to one written before names the earlier file),
// then the manifest at manifest_path with bounds computed over every
// vertex. Refuses a model without triangles, with non-finite values, a
// slot count that differs from the materials, or a triangle list whose
// length is not a multiple of three. Returns the manifest written.
zem::Result<ModelAsset> write_model_asset(const zem_resource::Resources& resources, std::string_view manifest_path,
                                          std::vector<Material> materials, std::span<const BakedFrame> frames,
                                          std::vector<Clip> clips, std::optional<std::uint64_t> rest,
                                          std::vector<std::string> warnings);

// ---------------------------------------------------------------- OBJ

// Geometry of Wavefront OBJ text: flat triangles, one vertex per corner,
// indices 0, 1, 2, ...; faces fanned around their first corner; triangles
// of zero area left out.
zem::Result<MeshData> parse_obj(std::string_view text);

// Reads a file-system path as UTF-8 text and parses it.
zem::Result<MeshData> load_obj_file(const std::filesystem::path& path);

}  // namespace zem_render::model_asset
