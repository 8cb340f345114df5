// INSTANTIATE and INVOKE over a small scene and a project with Fab files.
#include <gmock/gmock.h>

#include "fixture.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_script/transform_math.hpp"

namespace zem_script::testing {
namespace {

using ::testing::ElementsAre;
namespace gs = zem_gamesys;
namespace sf = zem_gamesys::scene_file;

// Sets up two numbered roots, `caller` at height 10 and `tree` with its child `leaf`, plus three
// Fab files: a box with a lid, one without entities and one cut off in mid-object.
class SpawnFixture : public ScriptFixture {
protected:
  SpawnFixture() {
    caller = spawn("caller", "", glm::vec3(0, 10, 0));
    // The spawn helper gives no root number, so the order of the two roots is set here by hand.
    app.world.insert(caller, zem_scene::RootOrder{0});
    tree = spawn("tree", "", glm::vec3(5, 0, 0));
    app.world.insert(tree, zem_scene::RootOrder{1});
    leaf = spawn("leaf", "", glm::vec3(0, 2, 0));
    zem_scene::set_parent(app.world, leaf, tree, 0);

    sf::SceneFile crate;
    sf::EntityData box;
    box.name = "Crate";
    box.model = gs::Model{};
    sf::EntityData lid;
    lid.id = 1;
    lid.name = "Lid";
    // The parent is given by entity id, not by pointer or name; 0 stands for the box, whose id is
    // left at its default.
    lid.parent = 0;
    crate.entities = {box, lid};
    project.write("fabs/Crate.zfab", sf::scene_file_to_json(crate));
    project.write("fabs/Empty.zfab", sf::scene_file_to_json(sf::SceneFile{}));
    project.write("fabs/Broken.zfab", "{\"version\": 1");
    // Computes the world matrices of the objects built by hand, so that `caller` has its place
    // before a script spawns something relative to it.
    zem_scene::propagate_transforms(app.world);
  }

  std::string run(const std::string& body) { return run_as(caller, body); }
  // Turns the id a script returned into an entity. If the script failed, the text is an error
  // message, sscanf matches nothing and id stays -1, so the check fails and prints that message.
  Entity entity_of(const std::string& id_text) {
    std::int64_t id = -1;
    std::sscanf(id_text.c_str(), "%ld", &id);
    EXPECT_GE(id, 0) << id_text;
    return host::entity_from_id(id);
  }
  std::string name_of(Entity e) { return host::display_name(app.world, e); }
  std::size_t live() const { return app.world.live_count(); }

  Entity caller, tree, leaf;
};

TEST_F(SpawnFixture, ShapesModelsFabsAndCopies) {
  // Shape names ignore case, and the object gets the name in its standard spelling.
  Entity sphere = entity_of(run("GIVE INSTANTIATE(\"sPhErE\", VECTOR(1, 2, 3), VECTOR(0, 90, 0), 2)"));
  EXPECT_EQ(name_of(sphere), "Sphere");
  {
    auto model = app.world.get<gs::Model>(sphere);
    EXPECT_EQ(model->mesh, gs::MeshKind::Sphere);
    EXPECT_EQ(model->color, glm::vec4(0.76f, 0.66f, 1.0f, 1.0f));
    auto t = app.world.get<zem_scene::Transform>(sphere);
    EXPECT_EQ(t->translation, glm::vec3(1, 2, 3));
    // A single number as scale applies to all three axes.
    EXPECT_EQ(t->scale, glm::vec3(2));
    // The angle passes through a quaternion and back, so it is compared with a tolerance.
    EXPECT_NEAR(quat_to_euler_degrees(t->rotation).y, 90.0f, 1e-3f);
    // Column 3 of the matrix is the world position. It is right immediately after the call,
    // without a frame in between.
    EXPECT_EQ(glm::vec3(app.world.get<zem_scene::GlobalTransform>(sphere)->matrix[3]), glm::vec3(1, 2, 3));
  }

  Entity model_object = entity_of(run("GIVE INSTANTIATE(\"models/ship/geometry.zmodel\")"));
  // The object is named after the file, without folder or extension.
  EXPECT_EQ(name_of(model_object), "geometry");
  EXPECT_EQ(app.world.get<gs::Model>(model_object)->mesh_asset, "models/ship/geometry.zmodel");
  EXPECT_EQ(app.world.get<gs::Model>(model_object)->color, glm::vec4(1.0f));

  // A bare name that no object has is the Fab of that name.
  Entity crate = entity_of(run("GIVE INSTANTIATE(\"Crate\", VECTOR(0, 4, 0))"));
  EXPECT_EQ(name_of(crate), "Crate");
  const auto lid = zem_scene::children_of(app.world, crate);
  ASSERT_EQ(lid.size(), 1u);
  EXPECT_EQ(name_of(lid[0]), "Lid");
  // The lid has no offset of its own, so its world position equals that of the crate. This shows
  // that children's matrices are updated as well.
  EXPECT_EQ(glm::vec3(app.world.get<zem_scene::GlobalTransform>(lid[0])->matrix[3]), glm::vec3(0, 4, 0));

  // An object's name copies it with its children; a child's id puts the
  // copy at the root, after every other root.
  Entity tree_copy = entity_of(run("GIVE INSTANTIATE(\"tree\")"));
  EXPECT_NE(tree_copy, tree);
  ASSERT_EQ(zem_scene::children_of(app.world, tree_copy).size(), 1u);
  Entity leaf_copy = entity_of(run(fmt::format("GIVE INSTANTIATE({})", host::entity_id(leaf))));
  EXPECT_FALSE(app.world.has<zem_scene::Parent>(leaf_copy));
  EXPECT_EQ(zem_scene::root_entities(app.world).back(), leaf_copy);
  // The copy of `leaf` went to the root, so the original parent must still have its one child.
  EXPECT_EQ(zem_scene::children_of(app.world, tree), std::vector<Entity>{leaf});

  // INVOKE: the last child of the caller, placed relative to it.
  Entity cube = entity_of(run("GIVE INVOKE(\"cube\", VECTOR(0, 1, 0))"));
  EXPECT_EQ(zem_scene::children_of(app.world, caller).back(), cube);
  EXPECT_FALSE(app.world.has<zem_scene::RootOrder>(cube));
  // The position is relative to the caller: 10 + 1 gives a height of 11.
  EXPECT_EQ(glm::vec3(app.world.get<zem_scene::GlobalTransform>(cube)->matrix[3]), glm::vec3(0, 11, 0));
  Entity leaf_under_caller = entity_of(run(fmt::format("GIVE INVOKE({})", host::entity_id(leaf))));
  EXPECT_EQ(zem_scene::children_of(app.world, caller).back(), leaf_under_caller);
}

TEST_F(SpawnFixture, NewRootsAreNumberedAsTheSceneFileNumbersThem) {
  // A root without a number still counts, as it does when a scene spawns.
  spawn("loose", "", glm::vec3(0));
  for (const char* what : {"\"sphere\"", "\"Crate\"", "\"models/a.zmodel\""}) {
    SCOPED_TRACE(what);
    // Numbering starts at 0, so the count taken before the call is the next free number: with
    // three roots the new one gets 3.
    const std::size_t roots = zem_scene::count_root_entities(app.world);
    ASSERT_EQ(roots, zem_scene::root_entities(app.world).size());
    Entity made = entity_of(run(fmt::format("GIVE INSTANTIATE({})", what)));
    auto order = app.world.get<zem_scene::RootOrder>(made);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->value, roots);
  }
  sf::SceneFile one;
  one.entities.emplace_back().name = "FromScene";
  // Counted again because the loop added roots. Loading a scene directly must follow the same rule
  // as INSTANTIATE.
  const std::size_t roots = zem_scene::count_root_entities(app.world);
  auto spawned = sf::spawn_scene(app.world, one);
  ASSERT_TRUE(spawned);
  EXPECT_EQ(app.world.get<zem_scene::RootOrder>(spawned->front())->value, roots);
}

TEST_F(SpawnFixture, FailedCallsLeaveNothingBehind) {
  // Compared after all rows have run, so an object left behind by one of the failed calls shows up
  // in the total.
  const std::size_t before = live();
  struct Row {
    std::string body, expected;
  };
  // Several rows name a valid shape, object or Fab and fail only on a later argument, the cases
  // where something could already have been created. The id 99999 belongs to no object and is
  // reported by its type, and the bare name "Broken" leads to the file of that Fab.
  const std::vector<Row> rows = {
      {"GIVE INSTANTIATE()", R"(error: INSTANTIATE: ("Sphere"[, position[, rotation[, scale]]]))"},
      {"GIVE INSTANTIATE(\"cube\", VECTOR(0, 0, 0), VECTOR(0, 0, 0), 1, 5)",
       "error: INSTANTIATE: expects at most (what, position, rotation, scale)"},
      {"GIVE INSTANTIATE(\"cube\", 5)", "error: INSTANTIATE: position must be a VECTOR"},
      {"GIVE INVOKE(\"Crate\", VECTOR(0, 0, 0), \"up\")", "error: INVOKE: rotation must be a VECTOR (degrees)"},
      {"GIVE INSTANTIATE(\"tree\", VECTOR(0, 0, 0), VECTOR(0, 0, 0), \"big\")",
       "error: INSTANTIATE: scale must be a number or a VECTOR"},
      {"GIVE INSTANTIATE(TRUE)",
       "error: INSTANTIATE: expected a shape name, a .zmodel path, or an object (name or id), got BOOL"},
      {"GIVE INSTANTIATE(99999)",
       "error: INSTANTIATE: expected a shape name, a .zmodel path, or an object (name or id), got INTEGER"},
      {"GIVE INSTANTIATE(\"Dragon\")",
       "error: INSTANTIATE: nothing called \"Dragon\": use a shape (Cube, Sphere, Plane, Quad, Cylinder, Torus, "
       "Pyramid), a .zmodel "
       "or .zfab file, or the name of an object or Fab"},
      {"GIVE INSTANTIATE(\"fabs/Empty.zfab\")", "error: INSTANTIATE: fabs/Empty.zfab is empty"},
      {"GIVE INSTANTIATE(\"Broken\")",
       "error: INSTANTIATE: fabs/Broken.zfab: EOF while parsing an object at line 1 column 13"},
      {"GIVE INSTANTIATE(\"fabs/Missing.zfab\")",
       "error: INSTANTIATE: fabs/Missing.zfab: reading fabs/Missing.zfab: No such file or directory"},
      {"GIVE INSTANTIATE(\"../outside.zfab\")",
       "error: INSTANTIATE: ../outside.zfab: resource path `../outside.zfab` must stay inside the project"},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row.body), row.expected) << row.body;
  EXPECT_EQ(live(), before);

  // The same Fab path loads while the project's resources are present, so the error here comes
  // from their absence alone.
  app.world.remove_resource<zem_resource::Resources>();
  EXPECT_EQ(run("GIVE INSTANTIATE(\"fabs/Crate.zfab\")"), "error: INSTANTIATE: no project files to load Fabs from");
  EXPECT_EQ(live(), before);
}

TEST_F(SpawnFixture, SpawnedScriptsRunOnTheNextFrame) {
  // Init compares the returned id with the caller's first child in the same call, so the new child
  // must be visible to the script at once. Index 0 is right because `caller` starts without
  // children.
  project.write("scripts/Spawner.x", R"(TAKE Log, Entity
CREATE Spawner [
  VOID CREATE Init() [
    ANY id: INVOKE("cube", VECTOR(0, 1, 0))
    Log.Info(Entity.Children()[0] == id)
  ]
]
)");
  app.world.insert(caller, gs::Script{"scripts/Spawner.x", {}});
  // One frame is enough for the newly attached script to load and run its Init.
  tick(1.0f / 60.0f);
  EXPECT_THAT(lines("caller"), ElementsAre("TRUE"));
}

}  // namespace
}  // namespace zem_script::testing
