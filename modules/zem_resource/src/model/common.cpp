#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include "internal.hpp"
#include "zem_resource/text.hpp"

namespace zem_resource {
namespace model {

namespace {

using Point = glm::vec2;

// Twice the signed area of abc: positive when counter-clockwise.
float cross(Point a, Point b, Point c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// Whether segment pq meets the open inside of the counter-clockwise triangle
// abc. Touching its edges or corners does not count, so an edge that runs
// along the triangle or leaves from one of its corners outwards (as the two
// sides of a bridge to a hole do) does not block it. The two are apart when
// an edge line of the triangle or the line of pq separates them.
bool meets_inside(Point a, Point b, Point c, Point p, Point q) {
  const Point t[3] = {a, b, c};
  for (int e = 0; e < 3; ++e) {
    const Point e0 = t[e], e1 = t[(e + 1) % 3];
    if (cross(e0, e1, p) <= 0.0f && cross(e0, e1, q) <= 0.0f) return false;
  }
  if (p == q) return true;  // a point strictly inside
  const float da = cross(p, q, a), db = cross(p, q, b), dc = cross(p, q, c);
  return !((da >= 0.0f && db >= 0.0f && dc >= 0.0f) || (da <= 0.0f && db <= 0.0f && dc <= 0.0f));
}

}  // namespace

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
  std::vector<Point> flat(n);
  for (std::size_t k = 0; k < n; ++k) flat[k] = Point(corners[k][u], corners[k][v] * sign);

  std::vector<std::uint32_t> ring(n);
  for (std::size_t k = 0; k < n; ++k) ring[k] = static_cast<std::uint32_t>(k);
  // Clipping costs about n^2 edge tests; a face that needs far more (one
  // drawn over itself many times) has the rest fanned instead.
  std::uint64_t work = 0;
  const std::uint64_t budget = 16 * static_cast<std::uint64_t>(n) * n;
  // The corner at ring position i can be cut off when it turns left and no
  // other edge of the ring reaches into its triangle. A polygon with a hole
  // joined by a bridge edge visits both ends of the bridge twice; those
  // coincident corners only touch a candidate triangle, so they do not
  // block it, while an edge that enters it does.
  auto is_ear = [&](std::size_t i) {
    const std::size_t size = ring.size();
    const std::size_t ia = (i + size - 1) % size, ic = (i + 1) % size;
    const Point a = flat[ring[ia]], b = flat[ring[i]], c = flat[ring[ic]];
    if (cross(a, b, c) <= 0.0f) return false;
    const Point lo = glm::min(a, glm::min(b, c)), hi = glm::max(a, glm::max(b, c));
    for (std::size_t k = ic; k != ia; k = (k + 1) % size) {
      ++work;
      const Point p = flat[ring[k]], q = flat[ring[(k + 1) % size]];
      if ((p.x <= lo.x && q.x <= lo.x) || (p.x >= hi.x && q.x >= hi.x) || (p.y <= lo.y && q.y <= lo.y) ||
          (p.y >= hi.y && q.y >= hi.y))
        continue;
      if (meets_inside(a, b, c, p, q)) return false;
    }
    return true;
  };
  // Cutting a corner off makes its two neighbours adjacent; an ear that
  // leaves one of them without a turn (the tip of a bridge, or three corners
  // in a line) is taken only when no other is left, as such a corner can
  // end only in a triangle without area.
  auto leaves_flat_corner = [&](std::size_t i) {
    const std::size_t size = ring.size();
    if (size <= 4) {
      // The three corners left form the last triangle.
      const std::size_t ia = (i + size - 1) % size, ic = (i + 1) % size, id = (i + 2) % size;
      return cross(flat[ring[ia]], flat[ring[ic]], flat[ring[id]]) == 0.0f;
    }
    const std::size_t iz = (i + size - 2) % size, ia = (i + size - 1) % size, ic = (i + 1) % size, id = (i + 2) % size;
    const Point z = flat[ring[iz]], a = flat[ring[ia]], c = flat[ring[ic]], d = flat[ring[id]];
    return cross(z, a, c) == 0.0f || cross(a, c, d) == 0.0f;
  };

  // Starting at the second corner gives a convex face the same triangles as
  // a fan from its first corner.
  std::size_t at = 1;
  while (ring.size() > 3 && work < budget) {
    const std::size_t size = ring.size();
    std::size_t chosen = size;
    for (int pass = 0; pass < 2 && chosen == size; ++pass)
      for (std::size_t step = 0; step < size && chosen == size; ++step) {
        const std::size_t i = (at + step) % size;
        if (leaves_flat_corner(i) == (pass == 0)) continue;
        if (is_ear(i)) chosen = i;
      }
    if (chosen == size) break;
    out.insert(out.end(), {ring[(chosen + size - 1) % size], ring[chosen], ring[(chosen + 1) % size]});
    ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(chosen));
    at = chosen < ring.size() ? chosen : 0;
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
