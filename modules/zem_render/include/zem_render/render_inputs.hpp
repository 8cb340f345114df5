// Render inputs that other modules write and the renderer reads: water
// surfaces and terrain grass (components), the sky's colours of the frame
// and deformed meshes (resources).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_render/mesh.hpp"

namespace zem_render {

// A water surface on the entity's plane, spanning width along local X and
// depth along local Z; its waves are made in the vertex shader.
struct Water {
  static constexpr std::string_view kTypeName = "zem_render::Water";
  float width = 10.0f;
  float depth = 10.0f;
  float wave_height = 0.15f;
  float wave_speed = 1.0f;
  float opacity = 0.75f;
  float shore_width = 1.0f;
  float shore_strength = 0.8f;
  glm::vec3 shore_color{0.85f, 1.0f, 0.95f};  // sRGB
  friend bool operator==(const Water&, const Water&) = default;
};

// Grass grown over the Terrain of `terrain`, coloured by a SPIR-V material
// shader (a project path).
struct TerrainGrass {
  static constexpr std::string_view kTypeName = "zem_render::TerrainGrass";
  std::string shader;
  zem_ecs::Entity terrain;
  float spacing = 0.0f;
  float length = 0.0f;
  friend bool operator==(const TerrainGrass&, const TerrainGrass&) = default;
};

// The sky of this frame, written by the sky's systems; the renderer draws
// it behind the scene only while `enabled`. Colours are linear RGB.
struct SkyFrame {
  static constexpr std::string_view kTypeName = "zem_render::SkyFrame";
  glm::vec3 top{0.08f, 0.16f, 0.35f};
  glm::vec3 horizon{0.55f, 0.7f, 0.95f};
  glm::vec3 bottom{0.03f, 0.04f, 0.08f};
  glm::vec3 sun_dir{0.3f, 0.8f, 0.2f};  // towards the sun; a placeholder until the sky writes it
  float stars = 0.0f;                   // star brightness
  float intensity = 1.0f;               // multiplier of the whole sky, >= 0
  std::uint32_t mode = 0;               // 0 procedural, 1 gradient, 2 space
  bool enabled = false;
  friend bool operator==(const SkyFrame&, const SkyFrame&) = default;
};

namespace draw {

// A mesh recomputed on the CPU (a deformed rig, a voxel chunk). Each writer
// touches only its own entities.
struct DeformedMesh {
  std::vector<MeshVertex> vertices;
  std::vector<MeshPart> parts;
  // Linear RGB per vertex; with them the mesh draws in its own colours.
  std::optional<std::vector<glm::vec3>> colors;
  // Changed by the writer whenever the vertices change.
  std::uint64_t revision = 0;
  friend bool operator==(const DeformedMesh&, const DeformedMesh&) = default;
};

struct Deformed {
  static constexpr std::string_view kTypeName = "zem_render::draw::Deformed";
  std::unordered_map<zem_ecs::Entity, DeformedMesh> meshes;
};

// One colour per vertex: the given ones, white for vertices past the end of
// a short list; extra colours are dropped.
std::vector<glm::vec3> full_vertex_colors(const DeformedMesh& mesh);

}  // namespace draw
}  // namespace zem_render
