// The New Project wizard: its form, the checks that decide whether a
// project can be created from it, the folder-name rules, and the dialog
// itself, drawn in its popup window or as a modal inside the main window.
// Nothing here writes to the disk; creation is an interface action.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <imgui.h>

#include "zem_editor_model/templates.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

class EditorContext;

// What "Create Project" hands on with the project folder: the form's
// choices, passed as they are to the new-project operation.
using NewProjectRequest = NewProjectOptions;

// One open wizard.
struct NewProjectForm {
  std::string name = "Zem Game";  // as typed, not trimmed
  std::uint32_t window_width = 1280;
  std::uint32_t window_height = 720;
  bool physics = true;
  ProjectTemplate project_template = ProjectTemplate::Starter3d;
  std::string parent_folder;  // the folder the project folder is made in
  std::string folder_name;
  std::optional<std::string> error;  // of the last failed creation
  std::uint64_t suggestion_index = 0;
  bool folder_follows_name = true;  // folder_name is recomputed from the name
};

// What one frame of the wizard asks of its caller.
struct WizardNothing {};
struct WizardChooseParent {};
struct WizardCreate {
  std::filesystem::path folder;
  NewProjectRequest request;
};
struct WizardClose {};
using NewProjectOutcome = std::variant<WizardNothing, WizardChooseParent, WizardCreate, WizardClose>;

// A fresh form in this parent folder (converted lossily to text).
NewProjectForm new_project_state_new(const std::filesystem::path& parent);

// The names "Suggest name" cycles through for a template.
std::span<const std::string_view> template_name_suggestions(ProjectTemplate kind);

// The project folder to create, or the first problem with the form as a
// message. Looks at what exists on the disk and changes nothing.
std::variant<std::filesystem::path, std::string> validate_new_project(const NewProjectForm& form);

// The text made safe as one folder name on every desktop system: control
// characters and the nine reserved punctuation characters become "-",
// trailing dots and spaces go, and an empty or reserved device name
// becomes "Zem Game".
std::string sanitize_folder_name(std::string_view text);

// The first of "base", "base 2", "base 3", … (base being the sanitised
// name) that names nothing inside `parent`.
std::string unique_folder_name(std::string_view parent, std::string_view name);

// Stores a folder picked with the folder chooser as the parent folder.
void set_new_project_parent(NewProjectForm& form, const std::filesystem::path& folder);

// The template buttons and the grid of fields, with their reactions.
void new_project_fields(NewProjectForm& form, NewProjectOutcome& outcome);
// "Create Project" (only while `validated` holds a folder) and "Cancel".
void new_project_buttons(const std::variant<std::filesystem::path, std::string>& validated, const NewProjectForm& form,
                         NewProjectOutcome& outcome);
// The whole content of the wizard in an area of this size: heading, the
// scrolling fields, the validation line, the stored error and the buttons.
void new_project_body(ImVec2 area, NewProjectForm& form, NewProjectOutcome& outcome);

// Draws the wizard for one frame as the modal "new_project_wizard" over
// the context's screen; Escape, "Cancel" or a click outside closes it.
NewProjectOutcome new_project_wizard(zem_gui::Context& context, NewProjectForm& form);

// Draws the shell's open wizard, if any, into the context's GUI and carries
// its outcome out: a parent-folder request or a create request joins the
// application's requests, closing drops the form. Used by the main window
// and by the wizard's popup window alike.
void show_new_project_wizard(EditorContext& ctx);

}  // namespace zem_editor
