// The module: settings blocks, the source and player searches, and the
// lifecycle of a running world through the application's frames.
#include <gtest/gtest.h>

#include <algorithm>

#include "zem_base/testing/log_capture.hpp"
#include "zem_core/app.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_input/input.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_voxel/module.hpp"
#include "zem_voxel/voxel.hpp"

namespace zem_voxel {
namespace {

using zem_gamesys::scene_file::ExtraData;
using zem_json::Array;
using zem_json::Object;
using zem_json::Value;

// Unwraps the result with value(), so it suits only blocks that the reader accepts. Values that
// are not objects are passed to the reader directly at the end of the next test.
VoxelWorldSettings world_settings(Object o) { return read_voxel_world_settings(Value(std::move(o))).value(); }

// Numbers out of range are pulled to the nearest limit, while values of the wrong type leave the
// default in place.
TEST(Settings, WorldBlockDefaultsClampsAndBadValues) {
  const VoxelWorldSettings d = world_settings({});
  EXPECT_EQ(d, VoxelWorldSettings{});
  EXPECT_EQ(d.seed, 1337u);
  EXPECT_EQ(d.view_distance, 9);
  EXPECT_FALSE(d.spawn);

  EXPECT_EQ(world_settings({{"view_distance", Value(100)}}).view_distance, 24);
  EXPECT_EQ(world_settings({{"view_distance", Value(1.5)}}).view_distance, 2);
  EXPECT_EQ(world_settings({{"seed", Value(-3)}}).seed, 0u);
  // The largest 32-bit unsigned value, given as a double, must come through without loss.
  EXPECT_EQ(world_settings({{"seed", Value(4294967295.0)}}).seed, 4294967295u);
  // Text is not parsed as a number, so "7" leaves the default seed.
  EXPECT_EQ(world_settings({{"seed", Value("7")}}).seed, 1337u);
  // The fraction is cut off, not rounded: 63.9 becomes 63.
  EXPECT_EQ(world_settings({{"asteroids", Value(63.9)}}).asteroids, 63u);
  EXPECT_EQ(world_settings({{"asteroids", Value(-5)}}).asteroids, 0u);
  EXPECT_EQ(world_settings({{"haven_radius", Value(1000)}}).haven_radius, 160.0f);
  EXPECT_EQ(world_settings({{"stars", Value(nullptr)}}).stars, 700u);
  // Zero is not a boolean, so it does not switch the backdrop off and the default of true stays.
  EXPECT_TRUE(world_settings({{"backdrop", Value(0)}}).backdrop);
  EXPECT_FALSE(world_settings({{"backdrop", Value(false)}}).backdrop);

  // Entries that are not numbers are dropped before counting: 1, "x", 2, 3 leaves exactly three
  // numbers and is accepted.
  EXPECT_EQ(world_settings({{"spawn", Value(Array{Value(1), Value("x"), Value(2), Value(3)})}}).spawn,
            glm::vec3(1, 2, 3));
  // Two or four numbers give no spawn at all; the list is neither padded nor shortened.
  EXPECT_FALSE(world_settings({{"spawn", Value(Array{Value(1), Value(2)})}}).spawn);
  EXPECT_FALSE(world_settings({{"spawn", Value(Array{Value(1), Value(2), Value(3), Value(4)})}}).spawn);
  // 1e300 is finite as a double but far beyond the range of a float, so the whole spawn is
  // refused.
  EXPECT_FALSE(world_settings({{"spawn", Value(Array{Value(1), Value(2), Value(1e300)})}}).spawn);
  EXPECT_FALSE(world_settings({{"spawn", Value("1,2,3")}}).spawn);

  // A block that is not an object gives no settings instead of defaults. The source search relies
  // on this to pass over such an object.
  EXPECT_FALSE(read_voxel_world_settings(Value(5)));
  EXPECT_FALSE(read_voxel_world_settings(Value(Array{})));
}

TEST(Settings, PlayerBlockDefaultsAndClamps) {
  // Unlike the world block, a player block that is not an object still gives a full set of
  // defaults.
  EXPECT_EQ(read_voxel_player_settings(Value(5)), VoxelPlayerSettings{});
  const VoxelPlayerSettings s = read_voxel_player_settings(Value(
      Object{{"sensitivity", Value(1)}, {"reach", Value(0)}, {"jetpack", Value(false)}, {"gravity", Value("9")}}));
  EXPECT_EQ(s.sensitivity, 0.02f);
  EXPECT_EQ(s.reach, 1.0f);
  EXPECT_FALSE(s.jetpack);
  EXPECT_EQ(s.gravity, 13.0f);
}

// Spawns an object whose ExtraData holds the given blocks, the form in which both searches and the
// module's systems find their settings.
zem_ecs::Entity object(zem_ecs::World& world, Object extra, glm::vec3 at = glm::vec3(0.0f)) {
  zem_scene::Transform t;
  t.translation = at;
  const zem_ecs::Entity e = zem_scene::spawn_named(world, "object", t);
  world.insert(e, ExtraData{std::move(extra)});
  return e;
}

// The first three objects each fail for a different reason: an unreadable block, Inactive, and a
// disabled feature. Seeds 3 and 4 then show which of the two valid sources was taken.
TEST(Search, FirstActiveEnabledReadableSourceWins) {
  zem_ecs::World world;
  object(world, {{"voxel_world", Value(5)}});
  const auto inactive = object(world, {{"voxel_world", Value(Object{})}});
  world.insert(inactive, zem_scene::Inactive{});
  const auto disabled = object(world, {{"voxel_world", Value(Object{})}});
  // The feature is disabled in upper case although the block key is lower case, so the match must
  // ignore case; otherwise this object would be found first.
  zem_gamesys::set_feature_disabled(world, disabled, "VOXEL_WORLD", true);
  const auto first = object(world, {{"voxel_world", Value(Object{{"seed", Value(3)}})}});
  object(world, {{"voxel_world", Value(Object{{"seed", Value(4)}})}});
  const auto found = find_voxel_world_source(world);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, first);
  EXPECT_EQ(found->second.seed, 3u);

  EXPECT_FALSE(find_voxel_player(world));
  // The value 7 is no object, yet the player is found, since its settings fall back to defaults.
  const auto player = object(world, {{"voxel_player", Value(7)}});
  world.insert(player, zem_scene::Inactive{});  // the player search ignores the hierarchy
  ASSERT_TRUE(find_voxel_player(world));
  EXPECT_EQ(find_voxel_player(world)->first, player);
}

// An application with the voxel module, Input, and a small world block.
struct VoxelApp {
  zem_core::App app;
  VoxelApp() {
    app.world.insert_resource(zem_input::Input{});
    install_voxel(app);
  }
  void tick() { zem_core::app_tick(app, 1.0f / 60.0f); }
  // Returns a reference into the VoxelState resource, so each call sees the state after the latest
  // tick. References into the runtime itself must not be used after a rebuild or release.
  const std::optional<VoxelRuntime>& runtime() { return app.world.resource<VoxelState>()->runtime; }
  std::size_t chunk_objects() {
    auto d = app.world.try_resource<zem_render::draw::Deformed>();
    // A missing resource counts as zero meshes, so the count can be taken whether or not a world
    // was ever built.
    return d ? d->meshes.size() : 0;
  }
};

// Small values keep building cheap. The view distance of 2 is the lower limit, so it is not
// clamped.
Object small_block(std::uint32_t seed = 1337) {
  return {{"seed", Value(std::uint64_t{seed})}, {"haven_radius", Value(16)}, {"asteroids", Value(2)},
          {"field_radius", Value(64)},          {"view_distance", Value(2)}, {"stars", Value(10)}};
}

TEST(Lifecycle, InstallRegistersBothSystemsInOrder) {
  zem_core::App app;
  install_voxel(app);
  EXPECT_TRUE(app.world.try_resource<VoxelState>());
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& stage : app.schedule())
    for (const auto& system : stage.systems) got.push_back({system.name, system.play_only});
  // Only voxel_world is limited to play. voxel_stop also runs while the app is paused, which is
  // how a pause can release the world.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"voxel_world", true}, {"voxel_stop", false}}));
  EXPECT_EQ(voxel_module().name, "voxel");
}

TEST(Lifecycle, NoBlockNoWorld) {
  zem::testing::LogCapture log("zem_voxel");
  VoxelApp v;
  object(v.app.world, {{"other", Value(1)}});
  // Two ticks, so that a search repeated without success is also shown to log nothing.
  v.tick();
  v.tick();
  EXPECT_FALSE(v.runtime());
  EXPECT_TRUE(log.lines().empty());
}

TEST(Lifecycle, WorldIsBuiltKeptRebuiltAndReleased) {
  zem::testing::LogCapture log("zem_voxel");
  VoxelApp v;
  zem_ecs::World& world = v.app.world;
  // The source stands away from zero so that WorldOrigin can be seen to take its position.
  const auto source = object(world, {{"voxel_world", Value(small_block())}}, {100.0f, 0.0f, 0.0f});
  v.tick();
  ASSERT_TRUE(v.runtime());
  EXPECT_EQ(world.resource<WorldOrigin>()->value, glm::vec3(100.0f, 0.0f, 0.0f));
  EXPECT_FALSE(v.runtime()->player);  // no player block, no camera
  ASSERT_TRUE(v.runtime()->backdrop);
  // Ten stars from the block plus the six fixed objects.
  EXPECT_EQ(zem_scene::children_of(world, v.runtime()->backdrop->root).size(), 16u);
  const std::size_t asteroids = v.runtime()->world.gen->asteroids.size();
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(
      log.lines().back(),
      fmt::format("info|voxel world: seed 1337, {} asteroids — click to look, WASD move, Space jump/jetpack, F fly, "
                  "LMB mine, RMB place, 1-9 blocks",
                  asteroids));
  // The spawn chunk and its neighbours exist with their objects in the first frame.
  const VoxelWorld& vw = v.runtime()->world;
  ASSERT_TRUE(vw.chunks.contains({0, 0, 0}));
  ASSERT_TRUE(vw.chunks.at({0, 0, 0}).object);
  EXPECT_EQ(world.get<zem_scene::Parent>(*vw.chunks.at({0, 0, 0}).object)->entity, source);
  EXPECT_GT(v.chunk_objects(), 0u);
  // The limit must lie below -20, so a player is not sent back while still above that height.
  EXPECT_LT(v.runtime()->fall_limit, -8.0f - 12.0f);

  // Kept while the settings stay; a changed seed rebuilds.
  const zem_ecs::Entity chunk_object = *vw.chunks.at({0, 0, 0}).object;
  v.tick();
  EXPECT_TRUE(world.is_alive(chunk_object));
  // The block is edited in place on the same entity, so the rebuild comes from the changed
  // settings and not from a new source.
  world.get_mut<ExtraData>(source)->entries["voxel_world"] = Value(small_block(99));
  v.tick();
  ASSERT_TRUE(v.runtime());
  EXPECT_EQ(v.runtime()->settings.seed, 99u);
  EXPECT_FALSE(world.is_alive(chunk_object));

  // Pausing releases at the end of the frame; resuming builds again.
  v.app.paused = true;
  v.tick();
  EXPECT_FALSE(v.runtime());
  EXPECT_EQ(v.chunk_objects(), 0u);
  // The chunk objects were children of the source, so they must be gone while the source itself
  // remains.
  EXPECT_TRUE(zem_scene::children_of(world, source).empty());
  // The runtime that held the root entity no longer exists, so the backdrop is looked up by name.
  EXPECT_FALSE(zem_scene::find_by_name(world, "Space backdrop"));
  v.app.paused = false;
  // The source still carries its block, so the search finds it again and builds a new world
  // without further setup.
  v.tick();
  EXPECT_TRUE(v.runtime());

  // The source switched off: released.
  zem_gamesys::set_feature_disabled(world, source, "voxel_world", true);
  v.tick();
  EXPECT_FALSE(v.runtime());
  EXPECT_EQ(v.chunk_objects(), 0u);
}

TEST(Lifecycle, PlayerBlockMakesAPlayerAndClearReleasesEverything) {
  VoxelApp v;
  zem_ecs::World& world = v.app.world;
  Object block = small_block();
  // The 0.5 in x and z is the middle of a block, and the player's x is checked against it below.
  block["spawn"] = Value(Array{Value(0.5), Value(5.0), Value(0.5)});
  block["backdrop"] = Value(false);
  object(world, {{"voxel_world", Value(block)}});
  const auto player = object(world, {{"voxel_player", Value(Object{{"reach", Value(10)}})}});
  v.tick();
  ASSERT_TRUE(v.runtime());
  ASSERT_TRUE(v.runtime()->player);
  EXPECT_FALSE(v.runtime()->backdrop);
  EXPECT_EQ(v.runtime()->player->settings.reach, 10.0f);
  EXPECT_EQ(v.runtime()->player->entity, player);
  EXPECT_EQ(v.runtime()->player->hud_spawned, 1u);
  // The block highlight is the one display object without a parent, so it is not among these 22
  // and is looked up by name after the clear.
  EXPECT_EQ(zem_scene::children_of(world, player).size(), 22u);
  // The view sits at the eye (the player stands on the pad after falling a little).
  const glm::vec3 view = world.get<zem_scene::Transform>(player)->translation;
  // No movement key is pressed and the source sits at zero, so x stays at the spawn value.
  EXPECT_NEAR(view.x, 0.5f, 1e-4f);
  // The eye is 1.62 above the body's position, so the view starts near 6.62 and stays above 5
  // after one frame of falling.
  EXPECT_GT(view.y, 5.0f);

  // Sets the lock by hand so that the clear has a captured pointer to give back.
  world.resource_mut<zem_input::Input>()->cursor_lock_requested = true;
  // Called directly with no tick afterwards, so everything must be released by the time it
  // returns.
  clear_voxel_world(world);
  EXPECT_FALSE(v.runtime());
  EXPECT_TRUE(zem_scene::children_of(world, player).empty());
  EXPECT_FALSE(zem_scene::find_by_name(world, "Block highlight"));
  EXPECT_FALSE(world.resource<zem_input::Input>()->cursor_lock_requested);
  EXPECT_EQ(v.chunk_objects(), 0u);
}

// A bare world has no VoxelState. The three functions must return without failing, and none of
// them may create the resource.
TEST(Lifecycle, MissingStateDoesNothing) {
  zem_ecs::World world;
  voxel_world(world);
  voxel_stop(world);
  clear_voxel_world(world);
  EXPECT_FALSE(world.try_resource<VoxelState>());
}

}  // namespace
}  // namespace zem_voxel
