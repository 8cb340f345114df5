// What the 3D views' images are drawn from: a World of another project
// never reads as what an image already shows, even where the last one
// stood, and the document counts the projects that replaced its World.
#include "zem_editor/view_source.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {
namespace {

// A World as a project just opened holds it: the same objects, added in
// the same order, count the same changes.
void fill(zem_ecs::World& world) {
  for (const char* name : {"Camera", "Sun", "Cube"}) world.insert(world.spawn_entity(), zem_scene::Name{name});
}

TEST(ViewSource, AnotherProjectsWorldWhereTheLastOneStoodIsOutOfDate) {
  const zem_render::draw::RenderView view;
  std::optional<zem_ecs::World> storage;
  storage.emplace();
  fill(*storage);
  const zem_ecs::World* first = &*storage;
  const ViewSource drawn = view_source(view, 64, 48, *storage, 1, 0, false);
  EXPECT_FALSE(out_of_date(drawn, view_source(view, 64, 48, *storage, 1, 0, false))) << "nothing changed";

  // The next project's World is built in the same storage and counts the
  // same changes as the one the image shows.
  storage.reset();
  storage.emplace();
  fill(*storage);
  ASSERT_EQ(&*storage, first);
  ASSERT_EQ(world_changes(*storage), drawn.changes);
  EXPECT_TRUE(out_of_date(drawn, view_source(view, 64, 48, *storage, 2, 0, false)));
}

class ProjectSwitches : public testing::ProjectFixture {};

TEST_F(ProjectSwitches, EveryOpenThatReplacesTheWorldCountsOnce) {
  zem::testing::ScopedEnv config("XDG_CONFIG_HOME", (dir_.path() / "config").string());
  const std::uint64_t before = state_.project_switches;
  open();
  EXPECT_EQ(state_.project_switches, before + 1);
  const zem_render::draw::RenderView view;
  const ViewSource drawn = view_source(view, 64, 48, state_.app->world, state_.project_switches, 0, false);

  // Opening the same project again brings a new World: the image is out of
  // date however alike the two Worlds are.
  open();
  EXPECT_EQ(state_.project_switches, before + 2);
  EXPECT_TRUE(out_of_date(drawn, view_source(view, 64, 48, state_.app->world, state_.project_switches, 0, false)));

  // A folder that is no project is refused before the World is replaced.
  std::filesystem::create_directories(dir_.path() / "not_a_project");
  EXPECT_FALSE(open_project(state_, dir_.path() / "not_a_project"));
  EXPECT_EQ(state_.project_switches, before + 2);

  // A main scene that does not load still leaves a new, empty World.
  put("main.zscene", "{\"version\": ");
  EXPECT_FALSE(open_project(state_, project_));
  EXPECT_EQ(state_.project_switches, before + 3);
}

}  // namespace
}  // namespace zem_editor
