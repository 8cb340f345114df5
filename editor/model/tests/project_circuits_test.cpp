#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit_install/testing/packages.hpp"
#include "zem_editor_model/project_circuits.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_circuit_install::testing::circuit_toml;

// A project with two installed Circuits, "acme.tool" depending on
// "acme.base", listed in the lock in that (reverse) order.
struct LockedCircuitsProject {
  zem::testing::TempDir dir{"zem-project-circuits"};
  EditorState state = new_editor_state();
  zem_circuit::Lock lock;

  LockedCircuitsProject() {
    write_manifest("acme.base", "");
    write_manifest("acme.tool", "\"acme.base\" = \">=1.0.0\"\n");
    lock.circuit = {{"acme.tool", "1.0.0", std::string(64, 'a'), "registry", true},
                    {"acme.base", "1.0.0", std::string(64, 'b'), "registry", true}};
    EXPECT_TRUE(zem_circuit::write_circuits_lock(lock, dir.path()));
    state.project = zem_resource::Project{zem_resource::Resources(dir.path()), {}};
  }
  void write_manifest(const std::string& id, const std::string& dependencies, const std::string& extra = "") {
    fs::create_directories(dir.path() / "circuits" / id);
    std::ofstream(dir.path() / "circuits" / id / "circuit.toml")
        << circuit_toml(id, "1.0.0", false, extra, dependencies);
  }
  std::vector<std::string> loaded() {
    std::vector<std::string> out;
    for (const zem_circuit::Manifest& m : load_project_circuits(state))
      out.push_back(m.circuit.id + ":" + m.circuit.name);
    return out;
  }
};

using Names = std::vector<std::string>;

TEST(ProjectCircuits, ReadOnlyWhenTheLockChanges) {
  LockedCircuitsProject p;
  EXPECT_EQ(p.loaded(), (Names{"acme.base:Test acme.base", "acme.tool:Test acme.tool"})) << "dependency order";

  // A manifest changed behind the lock's back is not read again...
  std::string text = zem_circuit_install::testing::read_file(p.dir.path() / "circuits/acme.tool/circuit.toml");
  const std::string old_name = "name = \"Test acme.tool\"";
  const auto renamed = text.replace(text.find(old_name), old_name.size(), "name = \"Tool Two\"");
  std::ofstream(p.dir.path() / "circuits/acme.tool/circuit.toml") << renamed;
  EXPECT_EQ(p.loaded(), (Names{"acme.base:Test acme.base", "acme.tool:Test acme.tool"}));

  // ...nor is the lock itself while its time and size stay: spoiled with
  // bytes of the same length and its time put back, it still reads as
  // before, which it could not if it were parsed again.
  const fs::path lock_file = p.dir.path() / "circuits.lock";
  const auto time = fs::last_write_time(lock_file);
  const auto size = fs::file_size(lock_file);
  std::ofstream(lock_file, std::ios::trunc) << std::string(size, '!');
  fs::last_write_time(lock_file, time);
  EXPECT_EQ(p.loaded(), (Names{"acme.base:Test acme.base", "acme.tool:Test acme.tool"}));

  // A changed lock is read again, and the manifests with it.
  p.lock.circuit[1].enabled = false;
  ASSERT_TRUE(zem_circuit::write_circuits_lock(p.lock, p.dir.path()));
  EXPECT_EQ(p.loaded(), (Names{"acme.tool:Tool Two"}));

  // A damaged lock gives no Circuits; a missing one neither.
  std::ofstream(lock_file, std::ios::trunc) << "version = ";
  EXPECT_EQ(p.loaded(), Names{});
  fs::remove(lock_file);
  EXPECT_EQ(p.loaded(), Names{});
  p.lock.circuit[1].enabled = true;
  ASSERT_TRUE(zem_circuit::write_circuits_lock(p.lock, p.dir.path()));
  EXPECT_EQ(p.loaded(), (Names{"acme.base:Test acme.base", "acme.tool:Tool Two"}));
}

TEST(ProjectCircuits, FollowsTheOpenProject) {
  LockedCircuitsProject a;
  LockedCircuitsProject b;
  b.lock.circuit.pop_back();
  b.lock.circuit[0].id = "acme.base";
  ASSERT_TRUE(zem_circuit::write_circuits_lock(b.lock, b.dir.path()));
  EXPECT_EQ(a.loaded().size(), 2u);
  EXPECT_EQ(b.loaded(), (Names{"acme.base:Test acme.base"}));
  EXPECT_EQ(a.loaded().size(), 2u) << "switching back reads the first project again";
  a.state.project.reset();
  EXPECT_TRUE(a.loaded().empty());
}

}  // namespace
}  // namespace zem_editor
