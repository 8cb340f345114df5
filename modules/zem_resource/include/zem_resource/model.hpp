// Loading glTF 2.0, GLB and OBJ models into flat mesh parts for the
// editor's model preview.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_base/error.hpp"

namespace zem_resource {

// The base colour texture of a part.
struct MeshTexture {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  // The project path of an image next to the model, not read here.
  struct File {
    std::string path;
    friend bool operator==(const File&, const File&) = default;
  };
  // The image file's bytes, not decoded; hint is "png" or "jpg".
  struct Embedded {
    std::vector<unsigned char> bytes;
    std::string hint;
    friend bool operator==(const Embedded&, const Embedded&) = default;
  };
  std::variant<None, File, Embedded> source;
  friend bool operator==(const MeshTexture&, const MeshTexture&) = default;
};

// One part of a model: a triangle list placed in the model's space, with
// one normal and one texture coordinate per position.
struct ImportedMesh {
  std::string name;
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;
  std::vector<glm::vec2> uvs;
  std::vector<std::uint32_t> indices;
  MeshTexture texture;
  glm::vec4 colour{1.0f};
};

// Reads a further file of the model (a buffer, a material library) by its
// project path; the editor passes Resources::read_bytes.
using ReadCallback = std::function<zem::Result<std::vector<unsigned char>>(std::string_view path)>;

// Chooses glTF/GLB or OBJ by the path's extension (any case) and returns
// the model's parts, or an error and no part at all.
zem::Result<std::vector<ImportedMesh>> import_gltf_model(std::string_view path, std::span<const unsigned char> bytes,
                                                         const ReadCallback& read_bytes);

// Base64 in the standard or URL-safe alphabet; blanks and "=" are skipped.
zem::Result<std::vector<unsigned char>> decode_base64(std::string_view text);
// "%XX" becomes the byte XX; the result is taken as UTF-8, invalid
// sequences replaced by U+FFFD.
std::string percent_decode(std::string_view text);
// Area-weighted vertex normals; (0, 1, 0) where no face gives a direction.
std::vector<glm::vec3> smooth_normals(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices);

}  // namespace zem_resource
