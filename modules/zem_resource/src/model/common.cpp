#include <glm/geometric.hpp>

#include "internal.hpp"
#include "zem_resource/text.hpp"

namespace zem_resource {
namespace model {

std::vector<std::uint32_t> triangulate_polygon(std::span<const glm::vec3> corners) {
  const std::size_t n = corners.size();
  std::vector<std::uint32_t> out;
  if (n < 3) return out;
  out.reserve((n - 2) * 3);
  if (n == 3) return {0, 1, 2};

  // The face's normal by Newell's method; the polygon is clipped in the
  // plane of the two other axes.
  glm::vec3 normal(0.0f);
  for (std::size_t k = 0; k < n; ++k) {
    const glm::vec3& a = corners[k];
    const glm::vec3& b = corners[(k + 1) % n];
    normal += glm::vec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
  }
  const glm::vec3 m = glm::abs(normal);
  const int drop = m.x >= m.y && m.x >= m.z ? 0 : (m.y >= m.z ? 1 : 2);
  const int u = (drop + 1) % 3, v = (drop + 2) % 3;
  // Counter-clockwise seen along the normal: flip the 2D winding when the
  // dropped axis points the other way.
  const float sign = normal[drop] < 0.0f ? -1.0f : 1.0f;
  auto p2 = [&](std::uint32_t k) { return glm::vec2(corners[k][u], corners[k][v] * sign); };
  auto cross = [](glm::vec2 a, glm::vec2 b, glm::vec2 c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  };

  std::vector<std::uint32_t> ring(n);
  for (std::size_t k = 0; k < n; ++k) ring[k] = static_cast<std::uint32_t>(k);
  // Starting at the second corner gives a convex face the same triangles as
  // a fan from its first corner.
  std::size_t guard = 0;
  std::size_t at = 1;
  while (ring.size() > 3 && guard < ring.size()) {
    const std::size_t size = ring.size();
    const std::uint32_t ia = ring[(at + size - 1) % size], ib = ring[at % size], ic = ring[(at + 1) % size];
    const glm::vec2 a = p2(ia), b = p2(ib), c = p2(ic);
    bool ear = cross(a, b, c) > 0.0f;
    for (std::size_t k = 0; ear && k < size; ++k) {
      const std::uint32_t ip = ring[k];
      if (ip == ia || ip == ib || ip == ic) continue;
      const glm::vec2 p = p2(ip);
      if (cross(a, b, p) >= 0.0f && cross(b, c, p) >= 0.0f && cross(c, a, p) >= 0.0f) ear = false;
    }
    if (ear) {
      out.insert(out.end(), {ia, ib, ic});
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(at % size));
      guard = 0;
      if (at >= ring.size()) at = 0;
    } else {
      at = (at + 1) % size;
      ++guard;
    }
  }
  // A rest no ear can be cut from (collinear or crossing corners) is fanned.
  for (std::size_t k = 1; k + 1 < ring.size(); ++k) out.insert(out.end(), {ring[0], ring[k], ring[k + 1]});
  return out;
}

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
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '-')
      v = 62;
    else if (c == '/' || c == '_')
      v = 63;
    else if (c == ' ' || c == '\n' || c == '\r' || c == '=')
      continue;
    else
      return zem::fail("invalid base64 in data URI");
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
