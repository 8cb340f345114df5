/*
 * Checks how a world becomes lists of draws. build_draw_lists sorts model parts, sprites, water
 * and overlays into an opaque list and a blended one; push_model_draw files a single part, and
 * batch_draws groups equal draws into instanced batches. The fixture holds the world, view and
 * model cache that build_draw_lists reads, so a test changes one of them and builds the lists
 * again. A mesh file has to be written and refreshed into the cache before a model that names it
 * can be drawn. Particles and fog are tested through particle_draws and fog_draws directly.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <glm/ext/matrix_transform.hpp>

#include "zem_core/time.hpp"
#include "zem_fog/fog.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/shadow.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_particles/particles.hpp"
#include "zem_render/draw.hpp"
#include "zem_render/model_cache.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_render/testing/temp_project.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

namespace draw = zem_render::draw;
namespace ma = zem_render::model_asset;
using zem_ecs::Entity;
using zem_render::MeshKind;

class DrawLists : public testing::Test {
protected:
  Entity spawn(glm::vec3 p) {
    zem_scene::Transform t;
    t.translation = p;
    return zem_scene::spawn_named(world, "e", t);
  }
  Entity model(glm::vec3 p, glm::vec4 color = glm::vec4(1)) {
    const Entity e = spawn(p);
    zem_gamesys::Model m;
    m.color = color;
    world.insert(e, m);
    return e;
  }
  // Builds from scratch on each call, so changes to world, view or cache since the last call show
  // up.
  draw::DrawLists lists() {
    const auto res = project.resources();
    return draw::build_draw_lists(world, view, &res, cache);
  }
  zem_render::testing::TempProject project;
  zem_ecs::World world;
  zem_render::ModelCache cache;
  draw::RenderView view;  // identity: looks down -Z from the origin
};

TEST_F(DrawLists, HiddenModelsProduceNoDraw) {
  const Entity hidden = model({0, 0, -1});
  world.get_mut<zem_gamesys::Model>(hidden)->visible = false;
  const Entity disabled = model({0, 0, -1});
  // The odd casing checks that feature names match without regard to case.
  zem_gamesys::set_feature_disabled(world, disabled, "mOdEl", true);
  const Entity parent = spawn({0, 0, 0});
  world.insert(parent, zem_scene::Inactive{});
  const Entity child = model({0, 0, -1});
  zem_scene::set_parent(world, child, parent, 0);
  const Entity no_transform = world.spawn_entity();
  world.insert(no_transform, zem_gamesys::Model{});
  const auto l = lists();
  EXPECT_TRUE(l.opaque.empty());
  EXPECT_TRUE(l.blended.empty());
}

TEST_F(DrawLists, AlphaGhostingWireframeAndMaterials) {
  // The opaque threshold lies between these two alphas: 0.9985 still blends, while 0.999 already
  // counts as opaque.
  model({0, 0, -1}, {1, 1, 1, 0.9985f});
  model({0, 0, -2}, {1, 1, 1, 0.999f});
  const Entity ghost = model({0, 0, -3});
  view.ghosted = {ghost};
  auto l = lists();
  ASSERT_EQ(l.opaque.size(), 1u);
  EXPECT_EQ(l.opaque[0].instance.model[3].z, -2.0f);
  ASSERT_EQ(l.blended.size(), 2u);
  EXPECT_FLOAT_EQ(l.blended[0].instance.color.a, 0.32f);  // farthest first
  EXPECT_EQ(l.blended[0].instance.surface.w, 0.0f);
  // Wireframe overrides both alpha and ghosting: all three models go to the opaque list, marked by
  // -1 in extra.x.
  view.wireframe = true;
  l = lists();
  EXPECT_EQ(l.opaque.size(), 3u);
  for (const auto& d : l.opaque) EXPECT_EQ(d.instance.extra.x, -1.0f);

  // A material alpha keeps the part opaque; its blended flag does not.
  zem_gamesys::Model m;
  ma::Material half;
  half.color = {1, 1, 1, 0.5f};
  half.cutoff = 0.25f;
  half.unlit = true;
  half.emission = {1, 2, 3};
  std::vector<draw::MeshDraw> opaque;
  std::vector<draw::SortedDraw> blended;
  draw::RenderView plain;
  // The context refers to the two vectors, so pushes made through it land in opaque and blended
  // here. The 7 comes back as surface.w.
  draw::ModelDrawContext ctx{m, false, plain, glm::mat4(1), 0.0f, 7.0f, opaque, blended};
  draw::push_model_draw(ctx, draw::source::Primitive{MeshKind::Cube}, 0, false, 0, &half);
  ASSERT_EQ(opaque.size(), 1u);
  EXPECT_EQ(opaque[0].instance.color.a, 0.5f);
  EXPECT_EQ(opaque[0].instance.extra, glm::vec4(-0.0f, -0.25f, 0, 1));
  EXPECT_EQ(opaque[0].instance.surface, glm::vec4(0.5f, 0, 1, 7));
  EXPECT_EQ(opaque[0].instance.emission, glm::vec4(1, 2, 3, 0));
  half.blended = true;
  draw::push_model_draw(ctx, draw::source::Primitive{MeshKind::Cube}, 0, false, 0, &half);
  EXPECT_EQ(blended.size(), 1u);
}

TEST_F(DrawLists, AnimatedFramesAndClipNames) {
  // Frame 0 is the display frame; the Walk clip covers frames 1 to 10 at 10 frames a second.
  std::vector<ma::BakedFrame> frames(11);
  std::vector<zem_render::MeshVertex> tri = {
      {{0, 0, 0}, {0, 0, 1}, {0, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 0}}, {{0, 1, 0}, {0, 0, 1}, {0, 1}}};
  for (int f = 0; f < 11; ++f) {
    for (auto& v : tri) v.position.z = static_cast<float>(f);
    frames[f].slots = {tri};
  }
  ASSERT_TRUE(ma::write_model_asset(project.resources(), "m/geometry.zmodel", {ma::Material{}}, frames,
                                    {ma::Clip{"Walk", 10.0, 1, 10}}, 0, {}));
  cache.refresh(project.resources(), "m/geometry.zmodel");
  world.insert_resource(project.resources());
  zem_core::Time time;
  time.elapsed = 2.35;
  world.insert_resource(time);
  const Entity e = spawn({0, 0, -1});
  zem_gamesys::Model m;
  m.mesh_asset = "m/geometry.zmodel";
  world.insert(e, m);
  // Turns the draw's first index into a frame number, which works because each frame holds 3
  // indices. The value 99 on an empty list makes the comparison fail instead of reading past the
  // end.
  auto first_index = [&] {
    const auto l = lists();
    EXPECT_EQ(l.opaque.size(), 1u);
    return l.opaque.empty() ? 99u : l.opaque[0].first_index / 3;  // one triangle per frame
  };
  EXPECT_EQ(first_index(), 1u + 3u);  // 23 frames in, looping over 10
  // Without looping, the frame is held inside the clip: 23 stops at the last offset, 9, and the
  // negative frame from a speed of -1 stops at offset 0.
  world.get_mut<zem_gamesys::Model>(e)->animation_loop = false;
  EXPECT_EQ(first_index(), 1u + 9u);
  world.get_mut<zem_gamesys::Model>(e)->animation_speed = -1.0f;
  EXPECT_EQ(first_index(), 1u);
  // The model's own clock replaces the elapsed time and ignores the speed of -1 set above: 0.55 s
  // * 10 = 5.5, so offset 5.
  world.get_mut<zem_gamesys::Model>(e)->clock = 0.55;
  EXPECT_EQ(first_index(), 1u + 5u);
  world.get_mut<zem_gamesys::Model>(e)->animation = "Run";
  EXPECT_EQ(first_index(), 0u);  // no such clip: the display frame
  world.get_mut<zem_gamesys::Model>(e)->animation = "Walk";
  world.get_mut<zem_gamesys::Model>(e)->animation_enabled = false;
  EXPECT_EQ(first_index(), 0u);
  // Not yet in the cache: left out this frame.
  world.get_mut<zem_gamesys::Model>(e)->mesh_asset = "other/geometry.zmodel";
  EXPECT_TRUE(lists().opaque.empty());
}

TEST_F(DrawLists, DeformedMeshesAndReceiverLayers) {
  const Entity coloured = model({0, 0, -1}, {1, 1, 1, 0.5f});
  // 0x12345 needs 17 bits; just the low 16 end up in surface.w, and a float holds those exactly.
  world.insert(coloured, zem_gamesys::shadow::ShadowCaster{true, true, 0x12345u});
  const Entity parts = model({0, 0, -2});
  world.insert(parts, zem_gamesys::shadow::ShadowCaster{true, false, 7});
  draw::Deformed deformed;
  // An empty colour list still counts as present and switches the draw to VertexColor; the model's
  // alpha of 0.5 then no longer makes it blended.
  deformed.meshes[coloured].colors = std::vector<glm::vec3>{};
  deformed.meshes[parts].parts = {{0, 0, 3}, {5, 3, 6}};
  world.insert_resource(std::move(deformed));
  view.selected = {coloured};
  const auto l = lists();
  ASSERT_EQ(l.opaque.size(), 3u);
  EXPECT_EQ(l.opaque[0].kind, draw::DrawKind::VertexColor);
  EXPECT_EQ(l.opaque[0].instance.color, glm::vec4(1));  // the model's alpha is not applied
  EXPECT_EQ(l.opaque[0].instance.extra, glm::vec4(0, 0, 1, 0));
  EXPECT_EQ(l.opaque[0].instance.surface.w, static_cast<float>(0x2345));  // low 16 bits
  EXPECT_EQ(l.opaque[2].mesh, draw::MeshSource(draw::source::Deformed{parts}));
  EXPECT_EQ(l.opaque[2].first_index, 3u);
  EXPECT_EQ(l.opaque[2].index_count, 6u);
  EXPECT_EQ(l.opaque[2].instance.surface.w, 0.0f);  // does not receive
}

TEST_F(DrawLists, BlendedOrderTiesWaterAndOverlays) {
  const Entity a = spawn({0, 0, -5});
  world.insert(a, zem_gamesys::Sprite{});
  // Depth is measured along the view direction, not as distance from the eye: at x = 1 this sprite
  // is farther away (5.10 against 5), yet it ties with the first and keeps its spawn order.
  const Entity b = spawn({1, 0, -5});
  world.insert(b, zem_gamesys::Sprite{});
  model({2, 0, -5}, {1, 1, 1, 0.5f});
  const Entity flat_water = spawn({0, 0, -6});
  zem_render::Water w;
  w.width = 0.0f;
  world.insert(flat_water, w);
  const Entity clear_water = spawn({0, 0, -6});
  w = zem_render::Water{};
  w.opacity = 0.0f;
  world.insert(clear_water, w);
  // Far behind everything else, so sorting by depth would put it first; overlays come after the
  // sorted draws instead.
  view.overlays = {draw::OverlayMesh{glm::translate(glm::mat4(1), {0, 0, -1000}), glm::vec4(1), MeshKind::Cube}};
  const auto l = lists();
  ASSERT_EQ(l.blended.size(), 4u);                        // neither water is drawn
  EXPECT_EQ(l.blended[0].kind, draw::DrawKind::Blended);  // the model part before the sprites
  EXPECT_EQ(l.blended[1].instance.model[3].x, 0.0f);
  EXPECT_EQ(l.blended[2].instance.model[3].x, 1.0f);
  EXPECT_EQ(l.blended[3].instance.model[3].z, -1000.0f);
}

TEST(BatchDraws, MergeAllOrNeighboursOnly) {
  auto make = [](MeshKind kind, float tag) {
    draw::MeshDraw d;
    d.mesh = draw::source::Primitive{kind};
    // The tag travels in the colour, which is not part of the batch key, so instance order can be
    // read back.
    d.instance.color.x = tag;
    return d;
  };
  const std::vector<draw::MeshDraw> draws = {make(MeshKind::Cube, 1), make(MeshKind::Cube, 2),
                                             make(MeshKind::Sphere, 3), make(MeshKind::Cube, 4)};
  // Merging neighbours keeps the input order: the runs are 1 2, then 3, then 4, the last starting
  // at instance 3.
  const auto runs = draw::batch_draws(draws, false);
  ASSERT_EQ(runs.batches.size(), 3u);
  EXPECT_EQ(runs.batches[0].instance_count, 2u);
  EXPECT_EQ(runs.batches[2].first_instance, 3u);
  // Merging all pulls draw 4 up into the first cube batch, so the order becomes 1 2 4 3; batches
  // stay in order of first appearance.
  const auto merged = draw::batch_draws(draws, true);
  ASSERT_EQ(merged.batches.size(), 2u);
  EXPECT_EQ(merged.batches[0].instance_count, 3u);
  const float order[] = {1, 2, 4, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(merged.instances[i].color.x, order[i]);
  // Any part of the key keeps draws apart.
  auto ranged = make(MeshKind::Cube, 5);
  ranged.index_count = 0;  // a range of zero indices is not "the whole mesh"
  auto textured = make(MeshKind::Cube, 6);
  textured.texture = "t.png";
  auto water_a = make(MeshKind::Cube, 7), water_b = make(MeshKind::Cube, 8);
  water_a.mesh = water_b.mesh = draw::source::WaterGrid{};
  const std::vector<draw::MeshDraw> keys = {draws[0], ranged, textured, water_a, water_b};
  EXPECT_EQ(draw::batch_draws(keys, true).batches.size(), 4u);
}

TEST(Billboards, ParticleAndFogAlphaRules) {
  zem_ecs::World world;
  zem_scene::Transform t;
  const Entity sparks = zem_scene::spawn_named(world, "sparks", t);
  zem_gamesys::particles::ParticleEmitter emitter;
  emitter.color = {1, 1, 1, 1};
  emitter.texture = "   ";
  world.insert(sparks, emitter);
  zem_particles::ParticleState particles;
  // Alpha is the share of life left: age 0.5 of 1 gives 0.5. The third particle has lifetime 0,
  // where the division needs a small lower bound to avoid 0 / 0.
  particles.live_particles = {
      {{0, 0, -1}, {}, 0.5f, 1.0f}, {{0, 0, -1}, {}, 0.997f, 1.0f}, {{0, 0, -1}, {}, 0.0f, 0.0f}};
  world.insert(sparks, particles);
  const Entity mist = zem_scene::spawn_named(world, "mist", t);
  zem_gamesys::fog::FogEmitter fog;
  fog.color = {1, 1, 1, 1};
  fog.density = 1.0f;
  // Both values are out of range: 40 samples become 16 and the softness of -1 becomes 0 in
  // surface.
  fog.shadow_samples = 40;
  fog.shadow_softness = -1.0f;
  world.insert(mist, fog);
  zem_fog::FogState clouds;
  // The ages 0.5, 0.9 and 0 show the fade: full at half of life, 0.4 near the end and nothing at
  // birth. The first cloud's drawn size is 2 * 0.5 = 1.
  clouds.clouds = {{{0, 0, -2}, {}, 0.5f, 1.0f, 2.0f, 0, 1.0f, 0.5f},
                   {{0, 0, -2}, {}, 0.9f, 1.0f, 2.0f, 0, 1.0f, 1.0f},
                   {{0, 0, -2}, {}, 0.0f, 1.0f, 2.0f, 0, 1.0f, 1.0f}};
  world.insert(mist, clouds);
  draw::RenderView view;
  std::vector<draw::SortedDraw> out;
  draw::particle_draws(world, view, out);
  ASSERT_EQ(out.size(), 2u);  // 0.3 % of life left is below the cut
  EXPECT_FLOAT_EQ(out[0].draw.instance.color.a, 0.5f);
  EXPECT_FLOAT_EQ(out[1].draw.instance.color.a, 1.0f);  // lifetime 0 counts as 0.0001
  EXPECT_EQ(out[0].draw.texture, "   ");                // kept as written
  EXPECT_EQ(out[0].draw.instance.surface.x, 1.0f);      // blank: soft dot
  EXPECT_FLOAT_EQ(out[0].depth, -1.0f);
  out.clear();
  draw::fog_draws(world, view, out);
  ASSERT_EQ(out.size(), 2u);  // invisible at birth
  EXPECT_FLOAT_EQ(out[0].draw.instance.color.a, 1.0f);
  EXPECT_FLOAT_EQ(out[1].draw.instance.color.a, 0.4f);
  EXPECT_FLOAT_EQ(out[0].draw.instance.model[0].x, 1.0f);  // size x size factor
  EXPECT_EQ(out[0].draw.instance.surface, glm::vec4(1, 1, 16, 0));
  EXPECT_EQ(out[0].draw.instance.emission, glm::vec4(0, 0, 0, 1));

  auto glow = world.get_mut<zem_gamesys::fog::FogEmitter>(mist);
  glow->kind = zem_gamesys::fog::FogKind::Radiance;
  glow->density = 2.0f;
  glow.reset();
  out.clear();
  draw::fog_draws(world, view, out);
  EXPECT_EQ(out[0].draw.instance.emission, glm::vec4(3, 3, 3, 1));
  // Density is still 2 from the step above, and the resulting alpha of 1.6 is not cut to 1.
  world.get_mut<zem_gamesys::fog::FogEmitter>(mist)->kind = zem_gamesys::fog::FogKind::Smog;
  out.clear();
  draw::fog_draws(world, view, out);
  EXPECT_FLOAT_EQ(out[0].draw.instance.color.a, 1.6f);  // density 2 x 0.8

  // The live particles and clouds are still stored, so the disabled feature and the Inactive mark
  // alone must suppress the draws.
  zem_gamesys::set_feature_disabled(world, sparks, "Particles", true);
  world.insert(mist, zem_scene::Inactive{});
  out.clear();
  draw::particle_draws(world, view, out);
  draw::fog_draws(world, view, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
