// What a panel asks the editor application to do after the frame: open a
// system dialog, create or switch a project, close the window. The
// alternatives stand in kind order (the variant's index is the kind).
#pragma once

#include <filesystem>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_editor_model/templates.hpp"

namespace zem_editor {

struct ChooseWizardParentFolder {};
struct CreateProject {
  std::filesystem::path folder;
  NewProjectOptions request;
};
struct OpenProjectDialog {};
struct ImportFilesDialog {};
struct SwitchProject {
  std::filesystem::path folder;
};
struct ChooseExportFolder {
  bool steam = false;  // for the Steam Export window, else the Export window
};
struct ImportPublisherKey {};
struct SaveTheme {};
struct CloseMainWindow {};  // as when the window manager asks the window to close
using UiAction = std::variant<ChooseWizardParentFolder, CreateProject, OpenProjectDialog, ImportFilesDialog,
                              SwitchProject, ChooseExportFolder, ImportPublisherKey, SaveTheme, CloseMainWindow>;

// The requests of the frames since the application last took them, in the
// order asked; a record of the context, so a feature asks with
// `ctx.state<AppRequests>().push_back(...)`.
struct AppRequests : std::vector<UiAction> {
  static constexpr std::string_view kTypeName = "zem_editor::AppRequests";
};

}  // namespace zem_editor
