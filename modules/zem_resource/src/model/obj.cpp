// Wavefront OBJ with MTL libraries, parsed by tinyobjloader; material
// libraries are read through the read callback, never from the disk.
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>
#include <tiny_obj_loader.h>

#include "internal.hpp"

namespace zem_resource::model {
namespace {

class CallbackMaterials : public tinyobj::MaterialReader {
public:
  CallbackMaterials(std::string_view model_path, const ReadCallback& read) : model_path_(model_path), read_(read) {}

  bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                  std::map<std::string, int>* names, std::string* warn, std::string* err) override {
    auto bytes = read_(beside_model(model_path_, name));
    if (!bytes) {
      failed = true;
      if (err) *err += bytes.error().to_string() + "\n";
      return false;
    }
    loaded = true;
    std::string text(bytes->begin(), bytes->end());
    note_diffuse(text, materials->size());
    std::istringstream in(text);
    tinyobj::LoadMtl(names, materials, &in, warn, err);
    return true;
  }

  // Materials (by index) that give a diffuse colour of their own.
  std::set<std::size_t> with_diffuse;
  // A `mtllib` line names alternatives: the reader stops at the first that
  // loads, so a missing one matters only when none loaded.
  bool failed = false;
  bool loaded = false;

private:
  // tinyobjloader does not say whether Kd was given; the default colour
  // differs, so the library text is looked at once more.
  void note_diffuse(const std::string& text, std::size_t first_index) {
    std::istringstream lines(text);
    std::string line;
    long current = -1;
    while (std::getline(lines, line)) {
      std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos) continue;
      std::string_view l = std::string_view(line).substr(start);
      if (l.starts_with("newmtl"))
        ++current;
      else if (current >= 0 && (l.starts_with("Kd ") || l.starts_with("Kd\t")))
        with_diffuse.insert(first_index + static_cast<std::size_t>(current));
    }
  }

  std::string_view model_path_;
  const ReadCallback& read_;
};

// The corner count of every face of three or more corners, in file order.
// The parser keeps its per-face counts in a byte, so a face of 256 corners
// reads as 0 there. When the counts of some shape do not add up to its
// corners, a second pass over the same lines gives the full numbers.
std::vector<std::size_t> face_corner_counts(const std::vector<tinyobj::shape_t>& shapes,
                                            std::span<const unsigned char> bytes) {
  std::vector<std::size_t> counts;
  bool whole = true;
  for (const tinyobj::shape_t& shape : shapes) {
    std::size_t sum = 0;
    for (unsigned char n : shape.mesh.num_face_vertices) sum += n;
    whole = whole && sum == shape.mesh.indices.size();
    counts.insert(counts.end(), shape.mesh.num_face_vertices.begin(), shape.mesh.num_face_vertices.end());
  }
  if (whole) return counts;
  counts.clear();
  tinyobj::callback_t callback;
  callback.index_cb = [](void* user, tinyobj::index_t*, int n) {
    if (n >= 3) static_cast<std::vector<std::size_t>*>(user)->push_back(static_cast<std::size_t>(n));
  };
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  tinyobj::LoadObjWithCallback(in, callback, &counts);
  return counts;
}

}  // namespace

zem::Result<std::vector<ImportedMesh>> import_obj(std::string_view path, std::span<const unsigned char> bytes,
                                                  const ReadCallback& read_bytes) {
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  CallbackMaterials reader(path, read_bytes);
  // Faces are triangulated here (ear clipping), not by the parser, which
  // loses triangles of faces with more than four corners.
  if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &reader, false))
    return std::unexpected(
        zem::Error(err.empty() ? "the file was refused" : err).context(fmt::format("{}: invalid OBJ", path)));
  if (reader.failed && !reader.loaded) materials.clear();

  auto invalid = [&](std::string why) {
    return std::unexpected(zem::Error(std::move(why)).context(fmt::format("{}: invalid OBJ", path)));
  };
  const std::size_t n_pos = attrib.vertices.size() / 3, n_norm = attrib.normals.size() / 3,
                    n_uv = attrib.texcoords.size() / 2;
  const std::vector<std::size_t> counts = face_corner_counts(shapes, bytes);
  std::size_t face_number = 0;

  std::vector<ImportedMesh> parts;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const tinyobj::shape_t& shape = shapes[s];
    ImportedMesh part;
    part.name = shape.name.empty() ? fmt::format("Part {}", s + 1) : shape.name;
    // One index per distinct (position, normal, texture coordinate).
    std::map<std::tuple<int, int, int>, std::uint32_t> seen;
    bool all_normals = true, all_uvs = true;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> uvs;
    // Each face's corners become triangles over corner numbers in the face.
    std::vector<const tinyobj::index_t*> corners;
    std::size_t face_start = 0;
    for (std::size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f, ++face_number) {
      // Both passes see the same faces in the same order; should they ever
      // disagree, the face is refused rather than read from wrong corners.
      if (face_number >= counts.size() || counts[face_number] % 256 != shape.mesh.num_face_vertices[f])
        return invalid(fmt::format("the corners of face {} could not be read", face_number + 1));
      const std::size_t n = counts[face_number];
      if (face_start + n > shape.mesh.indices.size()) return invalid("a face runs past the end of its shape");
      std::vector<glm::vec3> polygon;
      polygon.reserve(n);
      for (std::size_t k = 0; k < n; ++k) {
        const tinyobj::index_t& idx = shape.mesh.indices[face_start + k];
        if (idx.vertex_index < 0 || static_cast<std::size_t>(idx.vertex_index) >= n_pos)
          return invalid(fmt::format("a face names vertex {} of {}", idx.vertex_index + 1, n_pos));
        const float* p = &attrib.vertices[static_cast<std::size_t>(idx.vertex_index) * 3];
        polygon.emplace_back(p[0], p[1], p[2]);
      }
      for (std::uint32_t corner : triangulate_polygon(polygon))
        corners.push_back(&shape.mesh.indices[face_start + corner]);
      face_start += n;
    }
    if (face_start != shape.mesh.indices.size())
      return invalid(fmt::format("the corners of face {} could not be read", face_number));
    for (const tinyobj::index_t* corner : corners) {
      const tinyobj::index_t& idx = *corner;
      auto key = std::make_tuple(idx.vertex_index, idx.normal_index, idx.texcoord_index);
      auto [it, fresh] = seen.emplace(key, static_cast<std::uint32_t>(part.positions.size()));
      if (fresh) {
        if (idx.vertex_index < 0 || static_cast<std::size_t>(idx.vertex_index) >= n_pos)
          return invalid(fmt::format("a face names vertex {} of {}", idx.vertex_index + 1, n_pos));
        const float* p = &attrib.vertices[static_cast<std::size_t>(idx.vertex_index) * 3];
        part.positions.emplace_back(p[0], p[1], p[2]);
        if (idx.normal_index >= 0 && static_cast<std::size_t>(idx.normal_index) < n_norm) {
          const float* n = &attrib.normals[static_cast<std::size_t>(idx.normal_index) * 3];
          normals.emplace_back(n[0], n[1], n[2]);
        } else {
          all_normals = false;
        }
        if (idx.texcoord_index >= 0 && static_cast<std::size_t>(idx.texcoord_index) < n_uv) {
          const float* t = &attrib.texcoords[static_cast<std::size_t>(idx.texcoord_index) * 2];
          uvs.emplace_back(t[0], 1.0f - t[1]);
        } else {
          all_uvs = false;
        }
      }
      part.indices.push_back(it->second);
    }
    if (all_normals) part.normals = std::move(normals);
    if (all_uvs) part.uvs = std::move(uvs);

    int material = shape.mesh.material_ids.empty() ? -1 : shape.mesh.material_ids.front();
    if (material >= 0 && static_cast<std::size_t>(material) < materials.size()) {
      const tinyobj::material_t& mat = materials[static_cast<std::size_t>(material)];
      bool has_kd = reader.with_diffuse.count(static_cast<std::size_t>(material)) > 0;
      part.colour = has_kd ? glm::vec4(mat.diffuse[0], mat.diffuse[1], mat.diffuse[2], mat.dissolve)
                           : glm::vec4(0.8f, 0.8f, 0.8f, mat.dissolve);
      if (!mat.diffuse_texname.empty()) {
        std::string name = mat.diffuse_texname;
        for (char& c : name)
          if (c == '\\') c = '/';
        part.texture = MeshTexture{MeshTexture::File{beside_model(path, name)}};
      }
    } else {
      part.colour = glm::vec4(0.8f, 0.8f, 0.8f, 1.0f);
    }
    parts.push_back(std::move(part));
  }
  return clean_up(path, std::move(parts));
}

}  // namespace zem_resource::model
