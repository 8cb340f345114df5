// The records the GPU reads keep their byte layout; the render inputs keep
// the run-time names other modules look them up by.
#include <gtest/gtest.h>

#include "zem_base/type_name.hpp"
#include "zem_render/draw.hpp"
#include "zem_render/model_cache.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_render/terrain_mesh.hpp"

namespace {

TEST(RenderInputs, RunTimeNames) {
  EXPECT_EQ(zem::type_name<zem_render::Water>(), "zem_render::Water");
  EXPECT_EQ(zem::type_name<zem_render::TerrainGrass>(), "zem_render::TerrainGrass");
  EXPECT_EQ(zem::type_name<zem_render::SkyFrame>(), "zem_render::SkyFrame");
  EXPECT_EQ(zem::type_name<zem_render::draw::Deformed>(), "zem_render::draw::Deformed");
}

}  // namespace
