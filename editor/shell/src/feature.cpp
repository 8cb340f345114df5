// The shell's rows over its free functions and its own record, which the
// main window installs in the context.
#include "zem_editor_shell/feature.hpp"

#include <cstdint>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_shell/new_project.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_editor_shell/shortcuts_window.hpp"
#include "zem_editor_shell/view_menu.hpp"

namespace zem_editor {

namespace {

// The const overload serves the rows' predicates, which only read the record; the other serves the
// callbacks that change it. Both reach the one ShellState the context holds, so a change made by
// one row is seen by the others.
ShellState& shell_rows_state(EditorContext& ctx) { return ctx.state<ShellState>(); }
const ShellState& shell_rows_state(const EditorContext& ctx) { return ctx.state<ShellState>(); }

// The left dock opens and closes as a whole; its tabs stand in the order
// of its panels.
constexpr SlotSpec kShellSlots[] = {
    {PanelSlot::Left, [](const EditorContext& ctx) { return shell_rows_state(ctx).left_dock_open; },
     [](EditorContext& ctx, const PanelSpec& panel) {
       ShellState& shell = shell_rows_state(ctx);
       shell.left_dock_open = true;
       std::uint8_t tab = 0;
       // The tab number is the count of left panels that come before the chosen one. The
       // comparison stands ahead of the increment, so the first left panel gives 0 (Objects) and
       // the second gives 1 (Assets); panels of other slots don't move the count. LeftTab must
       // therefore keep the order in which the left panels are registered.
       for (const PanelSpec* p : ctx.registry().panels()) {
         if (p == &panel) shell.left_tab = static_cast<LeftTab>(tab);
         if (p->slot == PanelSlot::Left) ++tab;
       }
     }},
};

// The path alone makes the View submenu: menu_items derives it from "Project/View" and places it
// in the Project menu at order 30, with a separator above it when something was drawn before.
constexpr MenuSource kShellMenus[] = {
    {"Project/View", 30, [](EditorContext& ctx) { panel_layout_menu(ctx); }, true},
};

constexpr CommandSpec kShellCommands[] = {
    {.key = Shortcut::Help,
     .mark = "help",
     .run =
         [](EditorContext& ctx) {
           // Toggles the same flag that the shortcuts popup's row reads as its open state, so the
           // key that opens the window also closes it.
           ShellState& shell = shell_rows_state(ctx);
           shell.show_shortcuts = !shell.show_shortcuts;
         },
     .always = true},
};

constexpr PopupSizes kNewProjectSizes{638, 620, 590, 520};
constexpr PopupSizes kShortcutsSizes{428, 520, 390, 460};

constexpr PopupSpec kShellPopups[] = {
    {"Zem", "new_project", kNewProjectSizes, true,
     [](const EditorContext& ctx) { return shell_rows_state(ctx).new_project_state.has_value(); },
     show_new_project_wizard, [](EditorContext& ctx) { shell_rows_state(ctx).new_project_state.reset(); },
     [](EditorContext& ctx) {
       // Opening builds a new form with the default projects folder and a folder name that is free
       // there, so what was typed into an earlier wizard doesn't come back.
       shell_rows_state(ctx).new_project_state = new_project_state_new(default_projects_dir());
     },
     [](const EditorContext&) { return true; }},
    {"Zem", "shortcuts", kShortcutsSizes, true,
     [](const EditorContext& ctx) { return shell_rows_state(ctx).show_shortcuts; },
     [](EditorContext& ctx) { shortcuts_window(ctx.gui(), shell_rows_state(ctx).show_shortcuts, ctx.doc().controls); },
     [](EditorContext& ctx) { shell_rows_state(ctx).show_shortcuts = false; },
     [](EditorContext& ctx) { shell_rows_state(ctx).show_shortcuts = true; }},
};

// The arrays have static storage, so pointers to their rows stay valid for the whole run.
void install_shell(FeatureRegistry& registry) {
  registry.add(kShellSlots);
  registry.add(kShellMenus);
  registry.add(kShellPopups);
  registry.add(kShellCommands);
}

}  // namespace

EditorFeature shell_feature() { return {"shell", {}, install_shell}; }

}  // namespace zem_editor
