/*
 * Expands a mesh's optional colour list to one colour per vertex, white where the list is missing
 * or short.
 */
#include "zem_render/render_inputs.hpp"

#include <algorithm>

namespace zem_render::draw {

std::vector<glm::vec3> full_vertex_colors(const DeformedMesh& mesh) {
  std::vector<glm::vec3> out(mesh.vertices.size(), glm::vec3(1.0f));
  if (mesh.colors) {
    const std::size_t n = std::min(out.size(), mesh.colors->size());
    std::copy_n(mesh.colors->begin(), n, out.begin());
  }
  return out;
}

}  // namespace zem_render::draw
