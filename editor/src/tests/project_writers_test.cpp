// Every writer of the editor into a project, in every case of the project's
// inside rule: a folder linked out of the project, a link out at the file's
// name, a pipe there, and the rest of the cases zem_base makes. Nothing
// outside the project changes, no writer waits on a pipe, what is refused
// comes back as an error that names the folder or the file, and a way that
// stays inside is followed to where it really leads.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zem_base/testing/inside_cases.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_circuits/circuit_sections.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/controls_input.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/file_import.hpp"
#include "zem_editor_model/mcp.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_editor_settings/project_settings.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem::testing::InsideCase;
using zem::testing::InsideLayout;
using zem::testing::InsideOutcome;
using zem::testing::InsideSpot;

// What one write did: the project path it reports, or its error.
struct Written {
  bool ok = false;
  std::string path;
  std::string error;
};

template <class T>
Written from(const zem::Result<T>& r, std::string path = {}) {
  if (!r) return {false, {}, r.error().to_string()};
  return {true, std::move(path), {}};
}

// The status line's text: writers that report there rather than return.
std::string status_of(const EditorState& state) { return state.status ? state.status->text : std::string(); }

struct Writer {
  const char* name;
  const char* folder;  // below the project; empty for the root
  const char* file;
  std::function<Written(EditorState&, const InsideLayout&)> write;
  // Puts what the writer starts from in place, before the case is made.
  std::function<void(const InsideLayout&)> prepare = {};
};

zem_ecs::Entity named(EditorState& state, std::string name) {
  const zem_ecs::Entity e = add_object(state, ObjectKind::Entity);
  (void)state.app->world.insert(e, zem_scene::Name{std::move(name)});
  return e;
}

zem_circuit::Manifest weather_circuit() {
  auto m = zem_circuit::parse_manifest(
      "schema = 1\n[circuit]\nid = \"acme.weather\"\nname = \"Weather\"\npublisher = \"acme\"\n"
      "description = \"A Circuit.\"\nversion = \"1.0.0\"\nlicense = \"MIT\"\nzem = \">=0.1.0\"\n"
      "platforms = [\"linux\"]\n[config.volume]\ntype = \"number\"\n");
  if (!m) ADD_FAILURE() << m.error().to_string();
  return m ? *m : zem_circuit::Manifest{};
}

std::vector<Writer> writers() {
  return {
      {"fab replace", "fabs", "Door.zfab",
       [](EditorState& state, const InsideLayout&) {
         auto r = save_as_fab(state, named(state, "Door"), FabConflict::Replace);
         return from(r, r ? r->path : std::string());
       }},
      {"fab kept beside", "fabs", "Door.zfab",
       [](EditorState& state, const InsideLayout&) {
         auto r = save_as_fab(state, named(state, "Door"), FabConflict::KeepBoth);
         return from(r, r ? r->path : std::string());
       }},
      {"import", "data", "notes.txt",
       [](EditorState& state, const InsideLayout& layout) {
         const fs::path source = layout.project().parent_path() / "downloads" / "notes.txt";
         fs::create_directories(source.parent_path());
         std::ofstream(source) << "imported notes\n";
         auto r = import_files(state, source);
         return from(r, r && *r ? **r : std::string());
       }},
      {"new script", "scripts", "Mover.x",
       [](EditorState& state, const InsideLayout&) {
         state.status.reset();
         auto r = new_script(state, "Mover");
         if (!r) return Written{false, {}, status_of(state)};
         return Written{true, *r, {}};
       }},
      {"new interface", "interfaces", "menu.xui",
       [](EditorState& state, const InsideLayout&) {
         auto r = new_interface_file(state, "menu");
         return from(r, r ? *r : std::string());
       }},
      {"rename", "data", "old.txt",
       [](EditorState& state, const InsideLayout&) {
         auto r = rename_project_file(state, "data/old.txt", "new");
         return from(r, r ? r->path : std::string());
       },
       [](const InsideLayout& layout) {
         // Wherever a linked folder leads, the file to rename is there.
         for (const fs::path& at : {layout.project() / "data", layout.project() / "kept", layout.project(),
                                    layout.outside(), layout.outside() / "dir"}) {
           fs::create_directories(at);
           std::ofstream(at / "old.txt") << "to be renamed\n";
         }
       }},
      {"project settings", "", "zem.project",
       [](EditorState& state, const InsideLayout&) {
         ProjectSettingsEdit edit{state.project->config, state.controls, ControlsPanelState{}, 0};
         edit.config.project.title = "Renamed";
         state.status.reset();
         if (!save_project_settings(state, edit)) return Written{false, {}, status_of(state)};
         return Written{true, "zem.project", {}};
       }},
      {"Circuit settings", "", "circuits.settings.toml",
       [](EditorState& state, const InsideLayout&) {
         CircuitSettingsEdit edit;
         edit.circuit_id = "acme.weather";
         edit.values["volume"] = zem_json::Value(0.5);
         if (auto failed = save_circuit_settings(state, weather_circuit(), edit)) return Written{false, {}, *failed};
         return Written{true, "circuits.settings.toml", {}};
       }},
      {"MCP client file", ".vscode", "mcp.json",
       [](EditorState& state, const InsideLayout& layout) {
         return from(register_mcp_clients(layout.project(), state.project->resources.root() / "server"),
                     ".vscode/mcp.json");
       }},
  };
}

class ProjectWriters : public ::testing::Test {
protected:
  zem::testing::TempDir dir_{"zem-writers"};
  // Settings (the consent file, secret settings) stay in this test's folder.
  zem::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  // No AI tool's command line is found and run.
  zem::testing::ScopedEnv path_{"PATH", (dir_.path() / "no-tools").string()};
};

TEST_F(ProjectWriters, EveryWriterKeepsToTheInsideRuleInEveryCase) {
  int run = 0;
  for (const Writer& w : writers()) {
    for (const InsideCase& c : zem::testing::inside_cases()) {
      const std::string folder = w.folder;
      if (c.spot == InsideSpot::Folder && folder.empty()) continue;  // a file of the project's own folder
      SCOPED_TRACE(std::string(w.name) + ": " + std::string(c.what));
      const fs::path base = dir_.path() / std::to_string(++run);
      NewProjectOptions options;
      options.title = "Writers";
      options.kind = ProjectTemplate::Starter3d;
      ASSERT_TRUE(create_project_from_template(base / "project", options));
      const InsideLayout layout(base);
      EditorState state = new_editor_state();
      auto opened = open_project(state, fs::canonical(layout.project()));
      ASSERT_TRUE(opened) << opened.error().to_string();
      if (w.prepare) w.prepare(layout);
      // The case stands in place of what the template or `prepare` put there.
      fs::remove_all(c.spot == InsideSpot::Folder ? layout.project() / folder : layout.project() / folder / w.file);
      layout.make(c, folder, w.file);
      const auto outside_before = layout.outside_entries();

      Written written;
      {
        zem::testing::WaitGuard guard(std::string(w.name) + " with " + std::string(c.what));
        written = w.write(state, layout);
      }

      EXPECT_EQ(layout.outside_entries(), outside_before) << "something outside the project changed";
      if (c.outcome == InsideOutcome::Refused) {
        EXPECT_FALSE(written.ok) << "wrote " << written.path;
      }
      if (c.outcome == InsideOutcome::Inside) {
        ASSERT_TRUE(written.ok) << written.error;
        const fs::path lands = layout.project() / std::string(c.lands) / fs::path(written.path).filename();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lands))) << lands;
      }
      // The error says what was in the way.
      if (!written.ok) {
        const bool names_it = (!folder.empty() && written.error.find(folder) != std::string::npos) ||
                              written.error.find(w.file) != std::string::npos;
        EXPECT_TRUE(names_it) << written.error;
      }
    }
  }
}

}  // namespace
}  // namespace zem_editor
