// A whole game over the real runtimes: physics (ColliderWorld), terrain,
// input, the interface runtime painting its labels and the cinematics
// runtime, driven by one script through the host modules.
#include <gmock/gmock.h>

#include "fixture.hpp"
#include "zem_cinematics/module.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_json/codec.hpp"
#include "zem_scene/components.hpp"
#include "zem_script/transform_math.hpp"
#include "zem_xui/runtime.hpp"

namespace zem_script::testing {
namespace {

namespace gs = zem_gamesys;
namespace sf = zem_gamesys::scene_file;

// Existing entries are copied and put back with the new one, so several keys can be set on one
// entity; a repeated key takes the new value. The text must be valid JSON.
void put_extra(World& world, Entity e, std::string key, std::string_view json) {
  sf::ExtraData extra;
  if (auto old = world.get_cloned<sf::ExtraData>(e)) extra = *old;
  extra.entries[std::move(key)] = zem_json::read_text<zem_json::Value>(json).value();
  world.insert(e, std::move(extra));
}

// A fixed step ties tick counts to game time: 30 ticks make half a second and 120 make two.
constexpr float kStep = 1.0f / 60.0f;

// Sets up files, runtimes, scenery and finally the script that uses them all. The sizes and times
// chosen here are what the numbers in the test below are worked out from.
class GameFixture : public ScriptFixture {
protected:
  GameFixture() {
    project.write("circuits.lock",
                  "version = 1\n\n[[circuit]]\nid = \"zem.cinematics\"\nversion = \"1.0.0\"\nenabled = true\n");
    project.write("interfaces/hud.xui",
                  "<interface width=\"1280\" height=\"720\">\n"
                  "  <label id=\"score\" text=\"0\" anchor=\"top-left\" font-size=\"24px\" />\n"
                  "</interface>\n");
    // The fab is written with the scene file's own serializer instead of hand-typed JSON. Its file
    // name matches the name the script gives to INSTANTIATE.
    sf::SceneFile crate;
    sf::EntityData box;
    box.name = "Crate";
    box.model = gs::Model{};
    crate.entities = {box};
    project.write("fabs/Crate.zfab", sf::scene_file_to_json(crate));
    // At 60 ticks a second Ready comes due near tick 30 and Intro near tick 132, and the test
    // places its checks on either side of those moments.
    project.write("scripts/Game.x", R"(TAKE Time, Physics, Interface, Cinematic
CREATE Game [
  PUBLIC ANY Crate: NULL
  VOID CREATE Init() [
    Crate: INSTANTIATE("Crate", VECTOR(3, 6, -2))
    AddFeature(Crate, "Physics")
    Time.After(0.5, "Ready")
    Time.After(2.2, "Intro")
  ]
  VOID CREATE Ready() [
    Interface.SetText("score", "READY 42")
  ]
  VOID CREATE Intro() [
    Cinematic.Play("Intro")
  ]
]
)");
    zem_cinematics::install_cinematics(app);
    zem_xui::install_interfaces(app);
    zem_xui::runtime::UiScreen screen;
    // The screen, the input viewport and the interface file all use 1280 by 720.
    screen.size = {1280, 720};
    app.world.insert_resource(screen);
    app.world.resource_mut<zem_input::Input>()->viewport_size = glm::vec2(1280, 720);

    // A flat ground 0.5 above its object, which stands 1 above the origin.
    ground = spawn("Ground", "", glm::vec3(0, 1, 0));
    gs::terrain::Terrain terrain;
    terrain.size = 40.0f;
    terrain.resolution = 33;
    // One height for each grid point, so the count is the resolution squared.
    terrain.heights.assign(33 * 33, 0.5f);
    app.world.insert(ground, terrain);

    camera = spawn("Cam", "", glm::vec3(0, 5, 12));
    app.world.get_mut<zem_scene::Transform>(camera)->rotation = euler_degrees_to_quat(glm::vec3(-15, 0, 0));
    app.world.insert(camera, gs::Camera{});
    app.world.insert(camera, gs::InterfaceAttachment{"interfaces/hud.xui"});

    director = spawn("Intro", "");
    // Without fades the cinematic lasts just as long as its two shots of one second each.
    put_extra(app.world, director, "cinematic", R"({"fade_in": 0, "fade_out": 0})");
    for (int i = 0; i < 2; ++i) {
      Entity shot = spawn(i == 0 ? "ShotA" : "ShotB", "", glm::vec3(static_cast<float>(i) * 4.0f, 3, 8));
      gs::Camera c;
      // Only the shots are switched off, so Cam keeps the view until the cinematic starts.
      c.active = false;
      app.world.insert(shot, c);
      put_extra(app.world, shot, "cinematic_shot", R"({"duration": 1})");
      // ShotA is attached before ShotB, and the test relies on that order when it expects shot 0
      // and then shot 1.
      zem_scene::set_parent(app.world, shot, director, 0xffffffffu);
    }
    // Spawned last, when everything its script refers to by name is in place.
    game = spawn("game", "scripts/Game.x");
  }

  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick(kStep);
  }
  std::string ask(const std::string& body) { return run_as(game, body); }

  // Vertices of the overlay's meshes that sample the font atlas.
  std::size_t atlas_vertices() const {
    // Meshes with a texture of their own are left out, so the count changes with the amount of
    // text drawn.
    std::size_t n = 0;
    for (const auto& m : app.world.resource<zem_xui::runtime::InterfaceOverlay>()->meshes)
      if (!m.texture) n += m.vertices.size();
    return n;
  }

  Entity ground, camera, director, game;
};

class TerrainHeights : public ScriptFixture {
protected:
  std::string ask_height(double x, double z) {
    Entity asker = spawn("Asker", "");
    return run_as(asker, fmt::format("GIVE Terrain.HeightAt({}, {})", x, z));
  }
};

TEST_F(TerrainHeights, HeightAtIsTheBilinearHeightOfTheField) {
  // A 5 x 5 field (cells of 2 units) standing at (10, 3, -4), twice as tall.
  gs::terrain::Terrain terrain;
  terrain.size = 8.0f;
  terrain.resolution = 5;
  terrain.heights.resize(25);
  // The remainders jump unevenly between neighbours, giving heights from -1.1 to 2.6, so a swap of
  // rows and columns or a wrong cell changes the result.
  for (std::size_t i = 0; i < 25; ++i) terrain.heights[i] = 0.37f * static_cast<float>((i * 7) % 11) - 1.1f;
  Entity ground = spawn("Ground", "", glm::vec3(10, 3, -4));
  app.world.get_mut<zem_scene::Transform>(ground)->scale = glm::vec3(1, 2, 1);
  app.world.insert(ground, terrain);
  // No tick runs in this test, so the ground's world matrix has to be filled in by hand.
  zem_scene::propagate_transforms(app.world);

  auto bilinear = [&](double x, double z) {
    // The field is centred on its object: subtracting the position, adding half the size and
    // dividing by the cell width gives grid units. For x = 10 that is (0 + 4) / 2 = 2, the middle
    // column.
    const double gx = (x - 10.0 + 4.0) / 2.0, gz = (z + 4.0 + 4.0) / 2.0;
    // The last cell starts at index 3. The cap keeps the neighbour at index + 1 inside the 5 x 5
    // field even for a point on the far edge.
    const int c = std::min(static_cast<int>(gx), 3), r = std::min(static_cast<int>(gz), 3);
    const double tx = gx - c, tz = gz - r;
    auto h = [&](int row, int col) { return static_cast<double>(terrain.heights[row * 5 + col]); };
    const double a = h(r, c) + (h(r, c + 1) - h(r, c)) * tx;
    const double b = h(r + 1, c) + (h(r + 1, c + 1) - h(r + 1, c)) * tx;
    // The object's height of 3 is added after the doubling from its Y scale, so only the field's
    // own heights are stretched.
    return 3.0 + 2.0 * (a + (b - a) * tz);
  };
  // Covers a grid point, the inside of several cells, the field's first corner at (6, -8) and a
  // spot just short of the opposite corner.
  const std::pair<double, double> points[] = {{10, -4},     {10.25, -3.5}, {7.1, -7.9}, {13.99, -0.01},
                                              {8.5, -2.75}, {11.9, -6.3},  {6.0, -8.0}, {12.37, -5.11}};
  for (const auto& [x, z] : points) {
    const std::string got = ask_height(x, z);
    EXPECT_NEAR(std::stod(got), bilinear(x, z), 1e-4) << x << ", " << z << ": " << got;
  }
  // The field ends at x = 14, so this point lies beyond it and has no height.
  EXPECT_EQ(ask_height(14.5, -4), "NULL");
}

TEST_F(GameFixture, CrateLandsOnTheTerrainAndTheScriptDrivesInterfaceAndCinematic) {
  ticks(10);
  // Taken at tick 10, well before Ready, while the label still shows its initial "0".
  const std::size_t before = atlas_vertices();
  ticks(30);  // Ready has run: the label reads "READY 42"
  // Six more glyphs ("READY42" against "0"), four vertices each.
  EXPECT_EQ(atlas_vertices(), before + 6 * 4);

  ticks(80);  // 120 frames: the crate has fallen and come to rest
  std::int64_t id = 0;
  {
    std::string text = ask("GIVE Scene.Find(\"Crate\")");
    ASSERT_EQ(std::sscanf(text.c_str(), "%ld", &id), 1) << text;
  }
  // Later checks need the entity itself, so the number the script printed is turned back into one.
  const Entity crate = host::entity_from_id(id);
  auto crate_at = app.world.get<zem_scene::GlobalTransform>(crate)->matrix[3];
  EXPECT_EQ(ask("GIVE Terrain.HeightAt(3, -2)"), "1.5");
  // The ground surface is at 1 + 0.5 = 1.5, and the crate's centre rests half its height above
  // that.
  EXPECT_NEAR(crate_at.y, 1.5f + 0.5f, 0.02f);
  // Landing may nudge it sideways a little, never off its spot.
  EXPECT_NEAR(crate_at.x, 3.0f, 0.2f);
  EXPECT_NEAR(crate_at.z, -2.0f, 0.2f);
  // The direction has length 3 here, which checks that a ray need not be given a unit vector to
  // hit.
  EXPECT_EQ(
      ask("ANY hit: Physics.Raycast(VECTOR(3, 20, -2), VECTOR(0, -3, 0))\nGIVE hit.Entity == Scene.Find(\"Crate\")"),
      "TRUE");
  std::string distance = ask("GIVE Physics.Raycast(VECTOR(3, 20, -2), VECTOR(0, -1, 0)).Distance");
  // The crate's top is at 2.0 + 0.5 = 2.5, so a ray from height 20 travels 17.5.
  EXPECT_NEAR(std::stod(distance), 20.0 - 2.5, 0.03) << distance;
  // With a reach of 10 the same ray ends at height 10, far above the crate.
  EXPECT_EQ(ask("GIVE Physics.Raycast(VECTOR(3, 20, -2), VECTOR(0, -1, 0), 10)"), "NULL");
  EXPECT_EQ(ask("GIVE Terrain.HeightAt(100, 0)"), "NULL");
  // A sphere of radius 0.25 touches the top when its centre is at 2.75, after about 17.25, so its
  // distance must be below the ray's 17.5.
  EXPECT_EQ(ask("ANY hit: Physics.SweepSphere(VECTOR(3, 20, -2), VECTOR(0, -1, 0), 0.25)\n"
                "GIVE [hit.Entity == Scene.Find(\"Crate\"), hit.Distance < 17.5]"),
            "[TRUE, TRUE]");
  EXPECT_EQ(ask("ANY near: Physics.FindNear(VECTOR(3, 2, -2), 0.2, 0)\nGIVE [LENGTH(near), near[0] == "
                "Scene.Find(\"Crate\")]"),
            "[1, TRUE]");
  EXPECT_EQ(ask("GIVE Physics.FindNear(VECTOR(3, 2, -2), 0.2, 5)"), "[]");
  // Asked as the crate, because Touching is about the object that runs the script.
  EXPECT_EQ(run_as(crate, "GIVE Physics.Touching(Scene.Find(\"Ground\"))"), "TRUE");

  // A screen point turned into a ray and back lands on itself.
  std::string back =
      ask("ANY r: Camera.ScreenToRay(VECTOR(900, 200, 0))\nGIVE Camera.WorldToScreen(r.Origin + r.Direction * 7)");
  double sx = 0, sy = 0, depth = 0;
  ASSERT_EQ(std::sscanf(back.c_str(), "(%lf, %lf, %lf)", &sx, &sy, &depth), 3) << back;
  // Any point along the ray projects to the same spot on the screen, so the 7 units chosen above
  // do not affect the result.
  EXPECT_NEAR(sx, 900.0, 0.05);
  EXPECT_NEAR(sy, 200.0, 0.05);

  // Tick 140 is about 2.33 s, shortly after the start and inside the first shot.
  ticks(20);  // Intro has started at 2.2 s
  EXPECT_EQ(ask("GIVE [Cinematic.Playing(), Cinematic.Current(), Cinematic.Shot()]"), R"([TRUE, "Intro", 0])");
  // Tick 200 is about 3.33 s. The first shot ended near 3.2 s, so the second is showing.
  ticks(60);
  EXPECT_EQ(ask("GIVE [Cinematic.Current(), Cinematic.Shot()]"), R"(["Intro", 1])");
  // Tick 290 is about 4.83 s, past the end of both shots near 4.2 s, so nothing is playing any
  // more.
  ticks(90);
  EXPECT_EQ(ask("GIVE [Cinematic.Playing(), Cinematic.Current()]"), "[FALSE, NULL]");
}

}  // namespace
}  // namespace zem_script::testing
