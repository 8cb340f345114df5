// The start page shown while no project is open: a card over a backdrop
// that covers the whole window and takes every pointer event, offering a
// new project, an existing one and the recent ones.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_editor_kit/app_requests.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// The short text of a folder: its last component when that is a plain
// name, else the whole path; invalid UTF-8 shows as U+FFFD.
std::string path_display_string(const std::filesystem::path& path);

// The welcome screen's title block: the wordmark and the version line.
void start_screen_title();
// The logo at 36 points beside the title block.
void start_title_row(zem_gui::Context& context);
// "New project…" (true when clicked) and "Open project…" (asks for a
// project folder).
bool welcome_project_buttons(std::vector<UiAction>& actions);

// The card's content: title, tagline, why the project last asked for did
// not open (when it did not), buttons, up to six recent projects (a click
// asks to open that folder) and the graphics adapter's name. True when
// "New project…" was clicked.
bool start_page_body(zem_gui::Context& context, std::vector<UiAction>& actions,
                     const std::vector<std::filesystem::path>& recent_projects, std::string_view gpu_name,
                     const std::optional<std::string>& open_error = std::nullopt);

// Opens a fresh New Project wizard at the default projects folder,
// replacing any open one: the popup marked "new_project", when one is
// installed.
void open_new_project_wizard(EditorContext& ctx);

// The whole start page, above every panel drawn before it. Neither Escape
// nor a click beside the card closes it: it goes once a project is open.
void start_page(EditorContext& ctx, const std::optional<std::string>& open_error = std::nullopt);

}  // namespace zem_editor
