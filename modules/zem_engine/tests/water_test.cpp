// Water requests: defaults, clamps and colours, and which objects keep
// their Water from one tick of play to the next.
#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "zem_core/app.hpp"
#include "zem_engine/engine.hpp"
#include "zem_engine/water.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_json/codec.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_engine::water {
namespace {

using zem_gamesys::scene_file::ExtraData;
using zem_json::Object;
using zem_render::Water;

// Checks how a JSON `water` request in an entity's ExtraData turns into a Water. This helper
// parses one request, puts it on a fresh entity and reads it back with read_water_params, with no
// app involved. The play test instead installs the engine and ticks it three times, watching Water
// appear, change and disappear as requests, features, activity and pausing change.
std::optional<Water> water_of(std::string_view request_json) {
  zem_ecs::World world;
  const Entity e = world.spawn_entity();
  auto request = zem_json::read_text<zem_json::Value>(request_json);
  // Throws so that a typo in a test is not mistaken for a request that gives no water.
  if (!request) throw std::runtime_error("bad test JSON");
  world.insert(e, ExtraData{Object{{"water", *request}}});
  return read_water_params(world, e);
}

TEST(WaterRequest, DefaultsClampsAndColours) {
  const Water defaults;
  EXPECT_EQ(water_of("{}"), defaults);
  EXPECT_EQ(defaults.shore_color, glm::vec3(0.85f, 1.0f, 0.95f));

  struct Case {
    const char* request;
    // A pointer to member lets one loop check a different field for each case.
    float Water::*field;
    float value;
  };
  // Numbers out of range are clamped, so a width of 0 becomes 0.1 and 5000 becomes 1000. A depth
  // that is not a number reads as 10.
  const Case cases[] = {
      {R"({"width": 0})", &Water::width, 0.1f},
      {R"({"width": 5000})", &Water::width, 1000.0f},
      {R"({"depth": "deep"})", &Water::depth, 10.0f},
      {R"({"depth": 12})", &Water::depth, 12.0f},
      {R"({"opacity": 2})", &Water::opacity, 1.0f},
      {R"({"wave_height": -1})", &Water::wave_height, 0.0f},
      {R"({"wave_speed": 9.5})", &Water::wave_speed, 5.0f},
      {R"({"shore_width": 30})", &Water::shore_width, 20.0f},
      {R"({"shore_strength": 0.25})", &Water::shore_strength, 0.25f},
  };
  for (const Case& c : cases) {
    auto water = water_of(c.request);
    ASSERT_TRUE(water) << c.request;
    EXPECT_FLOAT_EQ((*water).*c.field, c.value) << c.request;
  }

  // The middle byte 0x80 is 128, hence 128 / 255.
  const glm::vec3 orange(1.0f, 128.0f / 255.0f, 0.0f);
  EXPECT_EQ(water_of(R"({"shore_color": "#FF8000"})")->shore_color, orange);
  EXPECT_EQ(water_of(R"({"shore_color": "#ff8000"})")->shore_color, orange);
  // Each entry carries its own JSON quotes because it is spliced into the request. A bad colour
  // costs only the colour: the water is still returned, with the default shore.
  for (const char* bad : {R"("FF8000")", R"("#FF800")", R"("#GG0000")", R"("#FF80000")", "[1, 0, 0]"}) {
    EXPECT_EQ(water_of(std::string(R"({"shore_color": )") + bad + "}")->shore_color, defaults.shore_color) << bad;
  }
  // A request that is not an object gives no water at all.
  EXPECT_FALSE(water_of("true"));
  EXPECT_FALSE(water_of("[]"));
}

TEST(WaterInPlay, FollowsRequestsFeaturesAndActivity) {
  testing::ProjectFolder project;
  project.install_shader_circuit();
  zem_core::App app;
  install_engine(app, project.root(), zem_resource::ProjectConfig{});
  auto& world = app.world;
  auto pond = [&](const char* name) {
    const Entity e = zem_scene::spawn_named(world, name, zem_scene::Transform{});
    world.insert(e, ExtraData{Object{{"water", Object{{"width", 3}}}}});
    return e;
  };
  const Entity a = pond("A");
  const Entity b = pond("B");
  const Entity c = pond("C");
  const Entity untouched = world.spawn_entity();
  world.insert(untouched, Water{});  // not given by the feature: never taken
  zem_core::app_tick(app, 0.016f);
  for (Entity e : {a, b, c}) EXPECT_FLOAT_EQ(world.get<Water>(e)->width, 3.0f);

  // Each pond takes a different route: A has its feature disabled, B goes inactive, and C keeps
  // its Water but asks for a new width.
  zem_gamesys::set_feature_disabled(world, a, zem_gamesys::feature::kWater, true);
  world.insert(b, zem_scene::Inactive{});
  world.get_mut<ExtraData>(c)->entries["water"] = Object{{"width", 7}};
  zem_core::app_tick(app, 0.016f);
  EXPECT_FALSE(world.has<Water>(a));
  EXPECT_FALSE(world.has<Water>(b));
  EXPECT_FLOAT_EQ(world.get<Water>(c)->width, 7.0f);

  // Pausing takes back the Water that requests gave, while the one inserted by hand stays.
  app.paused = true;
  zem_core::app_tick(app, 0.016f);
  EXPECT_FALSE(world.has<Water>(c));
  EXPECT_TRUE(world.has<Water>(untouched));
  EXPECT_TRUE(world.resource<WaterState>()->entities.empty());
}

}  // namespace
}  // namespace zem_engine::water
