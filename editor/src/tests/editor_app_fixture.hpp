// An editor application without a window, for the tests of what it does
// between frames: project switching, the interface's actions and the MCP
// server. The settings folder, HOME and PATH point into the test's own
// folder; PATH keeps the system's programs after the test's own bin/.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor/editor_app.hpp"
#include "zem_editor_model/templates.hpp"

namespace zem_editor::testing {

class EditorAppFixture : public ::testing::Test {
public:
  EditorAppFixture()
      : config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
        home_("HOME", (dir_.path() / "home").string()),
        path_("PATH", (dir_.path() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin") {
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::create_directories(dir_.path() / "home");
    app_ = std::make_unique<EditorApp>(new_editor_state(), nullptr, nullptr, StartupOptions{}, std::nullopt);
  }

  // A new 3D Starter project in the test's folder, canonical.
  std::filesystem::path make_project(const std::string& name) const {
    NewProjectOptions options;
    options.title = name;
    options.kind = ProjectTemplate::Starter3d;
    auto made = create_project_from_template(dir_.path() / name, options);
    if (!made) ADD_FAILURE() << made.error().to_string();
    return std::filesystem::canonical(dir_.path() / name);
  }

  // The settings folder's recent.txt; empty when there is none.
  std::string recent_text() const {
    std::ifstream in(dir_.path() / "config" / "zem" / "recent.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  zem::testing::TempDir dir_{"zem-app"};
  zem::testing::ScopedEnv config_;
  zem::testing::ScopedEnv home_;
  zem::testing::ScopedEnv path_;
  std::unique_ptr<EditorApp> app_;
};

}  // namespace zem_editor::testing
