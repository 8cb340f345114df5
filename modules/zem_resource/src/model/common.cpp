#include <glm/geometric.hpp>

#include "zem_resource/text.hpp"
#include "internal.hpp"

namespace zem_resource {
namespace model {

std::string beside_model(std::string_view model_path, std::string_view name) {
  std::size_t slash = model_path.rfind('/');
  if (slash == std::string_view::npos) return std::string(name);
  return std::string(model_path.substr(0, slash)) + "/" + std::string(name);
}

zem::Result<std::vector<ImportedMesh>> clean_up(std::string_view path, std::vector<ImportedMesh> parts) {
  std::erase_if(parts, [](const ImportedMesh& m) { return m.indices.empty(); });
  if (parts.empty()) return zem::fail("{}: the model has no triangles", path);
  for (ImportedMesh& m : parts) {
    if (m.normals.size() != m.positions.size()) m.normals = smooth_normals(m.positions, m.indices);
    if (m.uvs.size() != m.positions.size()) m.uvs.assign(m.positions.size(), glm::vec2(0.0f));
  }
  return parts;
}

}  // namespace model

zem::Result<std::vector<ImportedMesh>> import_gltf_model(std::string_view path, std::span<const unsigned char> bytes,
                                                         const ReadCallback& read_bytes) {
  std::string lower(path);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.ends_with(".glb") || lower.ends_with(".gltf")) return model::import_gltf(path, bytes, read_bytes);
  if (lower.ends_with(".obj")) return model::import_obj(path, bytes, read_bytes);
  return zem::fail("{}: unsupported model format (use .glb, .gltf or .obj)", path);
}

zem::Result<std::vector<unsigned char>> decode_base64(std::string_view text) {
  std::vector<unsigned char> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int pending = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == ' ' || c == '\n' || c == '\r' || c == '=') continue;
    else return zem::fail("invalid base64 in data URI");
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<unsigned char>(bits >> pending));
      bits &= (1u << pending) - 1;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '%' && k + 2 < text.size() && hex(text[k + 1]) >= 0 && hex(text[k + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[k + 1]) * 16 + hex(text[k + 2]));
      k += 2;
    } else {
      bytes += text[k];
    }
  }
  return text::lossy_utf8(bytes);
}

std::vector<glm::vec3> smooth_normals(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices) {
  std::vector<glm::vec3> sums(positions.size(), glm::vec3(0.0f));
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    std::uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
    // Indices are checked against the positions when a part is built;
    // this guard keeps a hand-made part from reading out of bounds.
    if (i0 >= positions.size() || i1 >= positions.size() || i2 >= positions.size()) continue;
    glm::vec3 face = glm::cross(positions[i1] - positions[i0], positions[i2] - positions[i0]);
    sums[i0] += face;
    sums[i1] += face;
    sums[i2] += face;
  }
  for (glm::vec3& n : sums) {
    float len = glm::length(n);
    n = len > 1e-12f ? n / len : glm::vec3(0.0f, 1.0f, 0.0f);
  }
  return sums;
}

}  // namespace zem_resource
