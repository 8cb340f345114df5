// Shared parts of the glTF and OBJ branches.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_resource/model.hpp"

namespace zem_resource::model {

zem::Result<std::vector<ImportedMesh>> import_gltf(std::string_view path, std::span<const unsigned char> bytes,
                                                   const ReadCallback& read_bytes);
zem::Result<std::vector<ImportedMesh>> import_obj(std::string_view path, std::span<const unsigned char> bytes,
                                                  const ReadCallback& read_bytes);

// Drops parts without indices, fails when none is left, and fills missing
// normals and texture coordinates.
zem::Result<std::vector<ImportedMesh>> clean_up(std::string_view path, std::vector<ImportedMesh> parts);

// Triangles of one planar (or nearly planar) polygon face, as corner
// numbers: ear clipping in the face's plane, so concave faces stay right;
// what cannot be clipped (a degenerate or self-crossing rest) is fanned.
std::vector<std::uint32_t> triangulate_polygon(std::span<const glm::vec3> corners);

// The model's folder joined with a relative name: "models/ship/" + name, or
// the name alone for a model without a folder.
std::string beside_model(std::string_view model_path, std::string_view name);

}  // namespace zem_resource::model
