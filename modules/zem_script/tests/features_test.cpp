// The feature functions on a small scene: a caller running its own script,
// a box, a parent with a sounding child. Rows run in order on one World.
#include <gmock/gmock.h>

#include "fixture.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/resources.hpp"

namespace zem_script::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace gs = zem_gamesys;

// Every test gets its own copy of this scene, so what one test changes never reaches another. The
// hero is the actor of each probe; the box and the parent with its kid are the objects it changes.
class FeatureFixture : public ScriptFixture {
protected:
  FeatureFixture() {
    // Final logs Hp, which leaves a trace in the console when an instance is ended. Ping and Grab
    // reach back to the hero, one to call its script and the other to replace it.
    project.write("scripts/Target.x", R"(TAKE Log
CREATE Target [
  PUBLIC INTEGER Hp: 5
  VOID CREATE Final() [
    Log.Info("final", Hp)
  ]
  ANY CREATE Ping() [
    GIVE GetFeature("hero", "Script").Pong()
  ]
  ANY CREATE Grab() [
    GIVE AddFeature("hero", "scripts/Target.x")
  ]
]
)");
    // Pong would give a plain 1 if the call got through, so a result of 1 from Ping would show
    // that the busy check had not stopped it.
    project.write("scripts/Hero.x", "CREATE Hero [\n  ANY CREATE Pong() [\n    GIVE 1\n  ]\n]\n");
    hero = spawn("hero", "scripts/Hero.x");
    app.world.insert(hero, gs::Model{});
    box = spawn("box", "");
    // The mesh kind matters later: the collider that comes with Physics is expected to take its
    // shape from this model.
    gs::Model cylinder;
    cylinder.mesh = gs::MeshKind::Cylinder;
    app.world.insert(box, cylinder);
    parent = spawn("parent", "");
    kid = spawn("kid", "");
    zem_scene::set_parent(app.world, kid, parent, 0);
    app.world.insert(kid, gs::audio::AudioSource());
  }

  // Each call gets a fresh interpreter, so only the World and the shared scripts table carry state
  // from one probe to the next. That table is how an Hp set in one row is still there in the
  // following one.
  std::string run(const std::string& body) { return run_as(hero, body, &scripts); }

  Entity hero, box, parent, kid;
  ScriptInstances scripts;
};

TEST_F(FeatureFixture, FeatureFunctionsGiveTheirResultOrTheirExactError) {
  const std::string hero_id = std::to_string(host::entity_id(hero));
  struct Row {
    std::string body, expected;
  };
  // The order of the rows matters. Physics is added to the box before its double removal gives
  // TRUE and then FALSE, and the Collider stays behind. Hp is set to 7 before the script is added
  // again, and the fresh instance reads 5. The hero's own script goes last because earlier rows
  // check it. A STRING shows bare when it is the whole result, as in Static, but quoted inside a
  // list.
  const std::vector<Row> rows = {
      {"GIVE STRING(GetFeature(\"model\")) == STRING(GetFeature(\"Model\"))", "TRUE"},
      {"ANY h: GetFeature(\"MODEL\")\nh.Enabled: FALSE\nGIVE [h.Enabled, HasFeature(\"Sprite\")]", "[FALSE, FALSE]"},
      {"GIVE [HasFeature(\"Transform\"), HasFeature(\"entity\"), HasFeature(\"Script\"), HasFeature(\"hero\")]",
       "[TRUE, TRUE, TRUE, TRUE]"},
      {"GIVE RemoveFeature(\"Transform\")",
       "error: RemoveFeature: every object has a Transform; destroy the object instead"},
      {"GIVE GetFeature(5)", R"(error: GetFeature: GetFeature("Feature") or GetFeature(object, "Feature"))"},
      {"GIVE HasFeature()", R"(error: HasFeature: HasFeature("Feature") or HasFeature(object, "Feature"))"},
      {"GIVE GetFeature(5, \"Model\")", "error: GetFeature: entity 5 does not exist"},
      {"GIVE GetFeature(\"nobody\", \"Model\")", "error: GetFeature: no object named \"nobody\""},
      {"GIVE GetFeature(\"box\", 3)", "error: GetFeature: the feature's name must be a STRING"},
      {"GIVE [GetFeature(\"box\", \"Sprite\"), HasFeature(\"box\", \"model\")]", "[NULL, TRUE]"},
      {"GIVE AddFeature(\"Terrain\")",
       "error: AddFeature: add terrain in the editor; scripts can sculpt it with the Terrain module"},
      {"GIVE AddFeature(\"Wings\", \"x\")", "error: AddFeature: no object named \"Wings\""},
      {"GIVE AddFeature(\"box\", \"Wings\")",
       "error: AddFeature: unknown feature \"Wings\": use one of Transform, Entity, Model, Sprite, Physics, Collider, "
       "Audio, Path, Light, Camera, Terrain, Diagram, Particles or a script (\"scripts/Name.x\")"},
      {"GIVE AddFeature(\"scripts/Hero.x\")",
       "error: AddFeature: an object runs one script; this one already runs this script"},
      {"AddFeature(\"box\", \"Physics\")\nGIVE [HasFeature(\"box\", \"Collider\"), GetFeature(\"box\", "
       "\"Physics\").Kind()]",
       R"([TRUE, "Dynamic"])"},
      {"AddFeature(\"parent\", \"Physics\", \"STATIC\")\nGIVE GetFeature(\"parent\", \"Physics\").Kind()", "Static"},
      {"AddFeature(\"parent\", \"Collider\", \"sphere\")\nGIVE HasFeature(\"parent\", \"Collider\")", "TRUE"},
      {"GIVE [RemoveFeature(\"box\", \"Physics\"), RemoveFeature(\"box\", \"Physics\"), HasFeature(\"box\", "
       "\"Collider\")]",
       "[TRUE, FALSE, TRUE]"},
      {"ANY h: AddFeature(\"box\", \"scripts/Target.x\")\nGIVE [h.Hp, GetFeature(\"box\", \"target\").Hp]", "[5, 5]"},
      {"GetFeature(\"box\", \"Target\").Hp: 7\nGIVE AddFeature(\"box\", \"scripts/Target.x\").Hp", "5"},
      {"GIVE AddFeature(\"box\", \"Path\").Speed", "3.0"},
      {"ANY s: AddFeature(\"box\", \"Sprite\", \"art/box.png\")\nGIVE s.Color()", "[1.0, 1.0, 1.0, 1.0]"},
      {"GIVE [AddFeature(\"box\", \"logic/door.zdiagram\") == GetFeature(\"box\", \"Diagram\"), "
       "RemoveFeature(\"box\", \"Diagram\")]",
       "[TRUE, TRUE]"},
      {"BeActive(\"parent\", FALSE)\nGIVE [IsActive(\"kid\"), IsActive(), IsActive(GetFeature(\"box\", \"Model\"))]",
       "[FALSE, TRUE, TRUE]"},
      {"GIVE BeActive()", "error: BeActive: BeActive(TRUE/FALSE) or BeActive(object, TRUE/FALSE)"},
      {"GIVE IsActive(1, 2)", "error: IsActive: IsActive() or IsActive(object)"},
      {"GIVE [RemoveFeature(\"Enemy\"), HasFeature(\"Script\")]", "[FALSE, TRUE]"},
      {"GIVE [RemoveFeature(\"box\", \"Script\"), RemoveFeature(\"box\", \"Target\")]", "[TRUE, FALSE]"},
      {"GIVE [RemoveFeature(\"hero\"), HasFeature(\"Script\")]", "[TRUE, FALSE]"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the body is printed to tell them
  // apart. A failed row can make later ones fail too, since they build on its effects.
  for (const Row& row : rows) EXPECT_EQ(run(row.body), row.expected) << row.body;

  // Setting Enabled to FALSE in the second row hid the model through its visible flag; the
  // component itself is still on the hero.
  EXPECT_FALSE(app.world.get<gs::Model>(hero)->visible);
  auto box_collider = app.world.get<gs::physics::Collider>(box);
  // The check must stop the test here, because the shape is read through this handle next.
  ASSERT_TRUE(box_collider);
  // From the box's own cylinder model.
  EXPECT_EQ(box_collider->shape, gs::physics::ColliderShape(gs::physics::CylinderShape{1.0f, 0.5f}));
  // The parent has no model, so this shape comes from the "sphere" argument of its AddFeature row.
  EXPECT_EQ(app.world.get<gs::physics::Collider>(parent)->shape,
            gs::physics::ColliderShape(gs::physics::SphereShape{0.5f}));
  EXPECT_EQ(app.world.get<gs::Sprite>(box)->texture, "art/box.png");
  // The replaced script ended with Final, holding the value set on it.
  EXPECT_THAT(lines("box"), ElementsAre("final 7"));
  // No tick runs in this test, so the commands queued by BeActive are still waiting here.
  // Switching off the parent stops it and its kid in that order, although only the kid was given
  // an AudioSource.
  auto sounds = app.world.resource<gs::audio::SoundCommands>()->commands;
  EXPECT_THAT(sounds, ElementsAre(gs::audio::SoundCommand(gs::audio::StopSource{parent}),
                                  gs::audio::SoundCommand(gs::audio::StopSource{kid})));
}

// Both refusals need a chain of two scripts: the probe runs as the hero and calls into the box,
// whose method then turns back to the hero.
TEST_F(FeatureFixture, CallsBackIntoARunningScriptAndReplacingItAreRefused) {
  // hero runs (out of the table); box's script, called from hero, reaches back.
  ASSERT_EQ(run("GIVE AddFeature(\"box\", \"scripts/Target.x\").Hp"), "5");
  EXPECT_THAT(run("GIVE GetFeature(\"box\", \"Target\").Ping()"),
              HasSubstr("hero's Script script is busy (it's the one calling you) or hasn't started yet"));
  // Grab asks for the hero's script to be replaced while the hero is still waiting for this very
  // call to return.
  EXPECT_THAT(run("GIVE GetFeature(\"box\", \"Target\").Grab()"),
              HasSubstr("hero's Hero script is busy (it's the one calling you) or hasn't started yet"));
  // The refused replacement must leave no half-done change: the hero keeps its path, and the box
  // has logged no "final" line because its own instance was never ended.
  EXPECT_EQ(app.world.get<gs::Script>(hero)->path, "scripts/Hero.x");
  EXPECT_TRUE(lines("box").empty());
}

}  // namespace
}  // namespace zem_script::testing
