// Model files as coloured triangles for the Preview view's turntable: read
// directly, converted through Blender first, or assembled from a Fab's
// objects. Runs on the preview worker.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {

// One coloured triangle of a model preview; a model file's positions lie in
// the cube from -1 to 1.
struct PreviewTriangle {
  std::array<float, 4> color{};
  std::array<std::array<float, 3>, 3> vertices{};
};
static_assert(sizeof(PreviewTriangle) == 52);

// A model as the turntable draws it.
struct ModelContent {
  std::vector<PreviewTriangle> triangles;
  std::uint64_t source_triangles = 0;  // before the triangle budget
};

// Triangles drawn at most: a larger model keeps every n-th triangle.
inline constexpr std::uint64_t kModelPreviewTriangles = 24000;

// An imported model (zmodel) or a glTF, GLB or OBJ file, normalised into the
// cube from -1 to 1, and the triangle count of the source.
zem::Result<ModelContent> render_model_preview(const zem_resource::Resources& resources, std::string_view path);
// A file only Blender reads (fbx, stl, usdz), converted in a temporary
// folder that is removed afterwards; the run stops once `cancel` turns true.
zem::Result<ModelContent> converted_model_preview(const zem_resource::Resources& resources, std::string_view path,
                                                  const std::atomic<bool>* cancel = nullptr);
// A Fab's visible models and built-in shapes, placed by their transforms.
zem::Result<ModelContent> fab_preview(const zem_resource::Resources& resources, std::string_view path);

}  // namespace zem_editor
