// The editor's main window with an interface already open in the interface
// editor: arguments are a project folder and the project path of its .xui
// file. Everything else is the editor as it starts on that project.
#include <cstdio>
#include <string>
#include <utility>

#include "zem_editor/editor_app.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_editor_start/start_state.hpp"

int main(int argc, char** argv) {
  using namespace zem_editor;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <project folder> <interface path>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  EditorState opened = new_editor_state();
  if (auto project = open_project(opened, folder); !project) {
    std::fprintf(stderr, "%s\n", project.error().to_string().c_str());
    return 1;
  }
  auto draft = load_interface_draft(opened, argv[2]);
  if (!draft) {
    std::fprintf(stderr, "%s\n", draft.error().to_string().c_str());
    return 1;
  }
  EditorUi ui = editor_ui_new(editor_registry());
  ui.feature_states.get<InterfaceState>().interface_draft = std::move(*draft);
  ui.feature_states.get<StartState>().recent_projects = load_recent_projects();
  return run_editor(StartupOptions{}, folder, main_window_interface(std::move(ui), ShellState{}));
}
