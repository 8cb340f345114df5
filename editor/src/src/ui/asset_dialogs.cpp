/*
 * Draws the dialogs that create, rename and delete project files, and the form of the new-scene
 * dialog that saves objects added to a scene that failed to load. Their state lives in EditorUi,
 * where an optional that holds a value is what keeps a dialog on screen. The modal functions draw
 * that state, and their drawing lambdas only set flags; once asset_modal has returned, the flags
 * decide whether to cancel or to call the matching submit function. A submit function resets the
 * optional when it is done, or leaves it set together with an error text so the user can try
 * again.
 */
#include "zem_editor/ui/asset_dialogs.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "panel_helpers.hpp"
#include "zem_base/text.hpp"
#include "zem_core/console.hpp"
#include "zem_editor/features.hpp"
#include "zem_editor/ui/asset_rows.hpp"
#include "zem_editor/ui/popups.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_editor_shell/layout.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

namespace fs = std::filesystem;

struct DialogColors {
  Rgba strong, muted, error, accent, field_fill;
};

// Both sets are built once and the choice is made on each call, so a theme switch shows at the
// next call. The initialisers follow the field order: strong, muted, error, accent, field_fill.
const DialogColors& dialog_colors() {
  static const DialogColors dark{{250, 249, 252}, {145, 141, 158}, {255, 143, 163}, {152, 117, 245}, {37, 36, 43}};
  static const DialogColors light{{26, 24, 34}, {111, 107, 122}, {196, 43, 75}, {118, 81, 213}, {247, 246, 250}};
  return theme_is_light() ? light : dark;
}

// Text wrapped at `width` (the box sizes itself to its content, so the
// width cannot come from the space left in the window).
void text_line(std::string_view text, zem_gui::Family family, float size, Rgba color, float width) {
  zem_gui::Context& gui = zem_gui::Context::current();
  zem_gui::RichText rich;
  rich.append(text, text_format(family, size, color));
  const zem_gui::TextLayout layout = zem_gui::layout_rich_text(gui, rich, width);
  zem_gui::draw_rich_text(ImGui::GetWindowDrawList(), gui, ImGui::GetCursorScreenPos(), rich, layout);
  // Drawing into the draw list does not move the cursor, so the laid-out size is reserved here;
  // without it the next item would land on top of the text.
  ImGui::Dummy(layout.size);
}

void title(std::string_view text, float width) {
  text_line(text, zem_gui::Family::SemiBold, 19.0f, dialog_colors().strong, width);
}
// ImGui adds its own item spacing around the dummy, so the visible gap is larger than h.
void space(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

// Makes the box's content this wide and wraps text at that width; the
// cursor stays where it was.
void content_width(float width) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The zero-height item stretches the content to the wanted width, and putting the cursor back
  // undoes the line advance it caused.
  ImGui::Dummy(ImVec2(width, 0.0f));
  ImGui::SetCursorScreenPos(at);
}

// Whether the field of this id held the keyboard as the frame began and
// Enter came in this frame.
bool enter_in_field(const zem_gui::Context& gui, ImGuiID field) {
  // Ask this before the field is drawn in the frame: the field may give up the active id while it
  // handles the same Enter, and the test would then miss it.
  return ImGui::GetActiveID() == field && key_pressed(gui, zem_gui::NamedKey::Enter);
}

// The message is dropped without notice when the world has no Console resource.
void console_info(EditorState& state, std::string text) {
  if (auto console = state.app->world.try_resource_mut<zem_core::Console>())
    zem_core::console_push(*console, 0, "editor", std::move(text));
}

// Whether anything stands at the project path, a dangling link or a folder
// included.
InterfaceState& interface_of(EditorUi& ui) { return ui.feature_states.get<InterfaceState>(); }

// Needs an open project, since state.project is dereferenced unchecked. symlink_status looks at
// the link itself and not at its target, which is how a dangling link still counts, and the
// error_code form keeps a file system error from throwing.
bool something_at(const EditorState& state, std::string_view path) {
  std::error_code ec;
  const fs::path file = state.project->resources.root() / fs::path(std::string(path));
  return fs::exists(fs::symlink_status(file, ec));
}

// The order protects existing work: a taken path is refused before anything changes, then the open
// scene is saved, and only then does new_scene replace it. If either of the first two steps fails,
// the open scene stays as it was. The last save puts the new scene on disk; if it fails, new_scene
// has already run.
void create_scene(EditorState& state, const std::string& path) {
  if (something_at(state, path)) {
    report_error(state, zem::Error(fmt::format("{} already exists", path)));
    return;
  }
  if (auto saved = save_scene_if_changed(state); !saved) {
    report_error(state, std::move(saved.error()));
    return;
  }
  new_scene(state, path);
  if (auto saved = save_scene(state); !saved) {
    report_error(state, std::move(saved.error()));
    return;
  }
  console_info(state, fmt::format("created {}", path));
}

}  // namespace

// The row is picked by the numeric value of kind, so the table must keep the order of
// NewAssetKind. A value past the end gets the last row: with three rows, 5 becomes index 2.
const NewAssetTexts& new_asset_texts(NewAssetKind kind) {
  static const NewAssetTexts kTexts[] = {
      {"New script", "e.g. enemy", "scripts/<name>.x"},
      {"New scene", "e.g. level2", "scenes/<name>.zscene"},
      {"New Interface", "e.g. pause-menu", "interfaces/<name>.xui"},
  };
  return kTexts[std::min<std::size_t>(static_cast<std::size_t>(kind), std::size(kTexts) - 1)];
}

// A typed suffix is removed as often as it occurs, so "level2.zscene.zscene" is cut to "level2"
// before it is slugged and the suffix is put back once. The 7 is the length of ".zscene". A name
// that leaves an empty slug gives nullopt, which submit_new_asset treats as no name at all.
std::optional<std::string> new_scene_path(std::string_view name) {
  while (name.ends_with(".zscene")) name.remove_suffix(7);
  const std::string slug = identifier_slug(name);
  if (slug.empty()) return std::nullopt;
  return fmt::format("scenes/{}.zscene", slug);
}

// Resetting the name is what takes the dialog off the screen. The two flags and the error go with
// it, so that the next plain new-scene dialog does not start out as a keep-objects one.
void close_new_asset_modal(EditorUi& ui) {
  ui.new_asset_name.reset();
  ui.new_scene_keeps_objects = false;
  ui.close_after_new_scene = false;
  ui.new_scene_error.reset();
}

// Does the work of the new-asset dialog for the kind chosen in ui. An unusable name or a failed
// save of kept objects leaves the dialog open; past that point the dialog is closed first and
// failures are reported outside it.
void submit_new_asset(EditorState& state, EditorUi& ui, ViewRecord& view) {
  if (!ui.new_asset_name) return;
  // This is a trimmed copy, which must not refer to the draft: ui.new_asset_name is reset below,
  // before the name is used.
  const std::string name(zem::text::trim_white_space(*ui.new_asset_name));
  const NewAssetKind kind = ui.new_asset_kind;
  // Worked out for scenes only. The check below therefore guarantees that scene holds a value
  // wherever it is dereferenced.
  const std::optional<std::string> scene = kind == NewAssetKind::Scene ? new_scene_path(name) : std::nullopt;
  if (name.empty() || (kind == NewAssetKind::Scene && !scene)) {
    set_status_text(state, "Type a name first");
    ui.focus_new_asset_name = true;
    return;
  }
  if (kind == NewAssetKind::Scene && ui.new_scene_keeps_objects) {
    // The dialog stays open on a failure, saying why, so that nothing is lost.
    if (auto saved = save_scene_as_new(state, *scene); !saved) {
      ui.new_scene_error = saved.error().to_string();
      ui.focus_new_asset_name = true;
      return;
    }
    // Read before close_new_asset_modal clears the flag; read afterwards it would be false and the
    // window would stay open.
    const bool close = ui.close_after_new_scene;
    close_new_asset_modal(ui);
    console_info(state, fmt::format("saved the objects as {}", *scene));
    if (close) ui.actions.emplace_back(CloseMainWindow{});
    return;
  }
  ui.new_asset_name.reset();
  switch (kind) {
    case NewAssetKind::Script: {
      // new_script can return a path that was already listed, so the list from before the call
      // decides whether "created" is logged. The binary search relies on state.files being sorted.
      const std::vector<std::string> before = state.files;
      if (auto path = new_script(state, name); path && !std::ranges::binary_search(before, *path))
        console_info(state, fmt::format("created {}", *path));
      break;
    }
    case NewAssetKind::Scene:
      // create_scene reaches through state.project, so a missing project has to be caught here.
      if (!state.project) {
        report_error(state, zem::Error("no project open"));
        break;
      }
      create_scene(state, *scene);
      break;
    case NewAssetKind::Interface: {
      // Checked again: the draft may have gained edits since the dialog
      // opened, and the new one would replace them.
      if (refuse_new_asset_for_interface_draft(state, interface_of(ui))) break;
      auto path = new_interface_file(state, name);
      if (!path) {
        report_error(state, std::move(path.error()));
        break;
      }
      // open_created_interface works through an EditorContext, so one is built for this call with
      // the interface state and the view lent to it. The preview is closed only after the opening
      // succeeded; on failure it stays where it was.
      EditorContext ctx(editor_registry(), state);
      lend_ui(ctx, ui);
      ctx.lend_state(view);
      if (!open_created_interface(ctx, *path)) break;
      close_preview(state, ui, view);
      console_info(state, fmt::format("created {}", *path));
      break;
    }
  }
}

// Draws the dialog while ui.new_asset_name holds a value and then acts on what was pressed.
// Discarding wins over cancelling, and cancelling wins over submitting.
void new_asset_modal(zem_gui::Context& gui, EditorState& state, EditorUi& ui, ViewRecord& view) {
  if (!ui.new_asset_name) return;
  const NewAssetTexts& texts = new_asset_texts(ui.new_asset_kind);
  const DialogColors& c = dialog_colors();
  const bool keeps = ui.new_asset_kind == NewAssetKind::Scene && ui.new_scene_keeps_objects;
  // The lambda only records what was asked. Closing the dialog inside it would reset
  // ui.new_asset_name while the lambda still reads it.
  bool open = true, submit = false, cancel = false, discard = false;
  asset_modal("new_asset_modal", open, [&] {
    const ImGuiID field = ImGui::GetID("##new_asset_name");
    submit = enter_in_field(gui, field);
    content_width(360.0f);
    title(keeps ? "Save as a new scene" : texts.title, 360.0f);
    space(4.0f);
    if (keeps) {
      // The destination follows the name as it is typed. While the name gives no valid path, the
      // pattern "scenes/<name>.zscene" is shown in its place.
      text_line(fmt::format("{} could not be loaded, so it is left as it is. The objects you added are saved in a "
                            "new scene, {}.",
                            state.scene_path.value_or("The scene"),
                            new_scene_path(*ui.new_asset_name).value_or(std::string(texts.destination))),
                zem_gui::Family::Proportional, 12.0f, c.muted, 360.0f);
    } else {
      text_line(fmt::format("Saved as {}", texts.destination), zem_gui::Family::Proportional, 12.0f, c.muted, 360.0f);
    }
    space(10.0f);
    // The exchange makes this a one-time request, used up just before the field is drawn; a flag
    // left set would pull the focus back in every frame.
    if (std::exchange(ui.focus_new_asset_name, false)) zem_gui::focus_next_field();
    ImGui::PushFont(gui.font({zem_gui::Family::Proportional, 15.0f}));
    const zem_gui::Response r = zem_gui::input_text("##new_asset_name", *ui.new_asset_name, 360.0f);
    // The hint is painted over the empty field at the frame padding, where typed text would begin.
    // It is never part of the name.
    if (ui.new_asset_name->empty()) {
      const ImVec2 padding = ImGui::GetStyle().FramePadding;
      ImGui::GetWindowDrawList()->AddText(ImVec2(r.rect.Min.x + padding.x, r.rect.Min.y + padding.y),
                                          to_gui(palette(theme_is_light()).weak_text),
                                          zem_gui::to_gui_text(texts.hint).c_str());
    }
    ImGui::PopFont();
    mark_last_item("new_asset_name");
    if (keeps && ui.new_scene_error) {
      space(6.0f);
      text_line(*ui.new_scene_error, zem_gui::Family::Proportional, 12.0f, c.error, 360.0f);
    }
    space(12.0f);
    bool create = false;
    if (keeps && ui.close_after_new_scene) {
      // Closing asked for this dialog: letting the objects go closes too.
      const ImVec2 row = ImGui::GetCursorScreenPos();
      // The cursor goes back to the start of the row after this button, so dialog_buttons lays out
      // its own buttons on the same line.
      if (secondary_button("Don't save").clicked) discard = true;
      mark_last_item("new_scene_discard");
      ImGui::SetCursorScreenPos(row);
    }
    dialog_buttons(keeps ? AssetDialog::SaveScene : AssetDialog::NewAsset, 360.0f, create, cancel);
    // Enter in the field and the dialog's button lead to the same submit.
    submit = submit || create;
  });
  // The window close is only queued here, after the objects have been let go and the dialog state
  // cleared.
  if (discard) {
    discard_unsaved_objects(state);
    close_new_asset_modal(ui);
    ui.actions.emplace_back(CloseMainWindow{});
    return;
  }
  if (!open || cancel) {
    close_new_asset_modal(ui);
    return;
  }
  if (submit) submit_new_asset(state, ui, view);
}

// The result is appended to the status text as it stands, so it brings its own leading space and
// separator, and is empty for 0 references.
std::string reference_note(std::size_t references) {
  if (references == 0) return {};
  if (references == 1) return " \xC2\xB7 1 reference updated";
  return fmt::format(" \xC2\xB7 {} references updated", references);
}

// Returns the part of the file name that the rename dialog keeps out of the editable text, dot
// included: "scripts/a.tar.gz" gives ".gz". A name without a dot, or with its only dot in front
// such as ".env", has no extension. The rules must match rename_stem, so that stem and extension
// together give the name back.
std::string rename_extension_text(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return fmt::format(".{}", name.substr(dot + 1));
}

// Keeps all but the last part of the path: "scenes/old/a.zscene" gives "scenes/old/". A path
// without a slash gives an empty string, which the dialog words as the project folder.
std::string rename_folder_text(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return fmt::format("{}/", path.substr(0, slash));
}

// Renames the file, then moves whatever refers to the old path inside the editor. On failure the
// dialog stays open with ui.rename_error set, and neither the interface state nor the preview has
// been touched.
void submit_rename(EditorState& state, EditorUi& ui, ViewRecord& view) {
  if (!ui.rename) return;
  const std::string old_path = ui.rename->path;
  if (interface_draft_blocks_rename(interface_of(ui), old_path)) {
    ui.rename_error = "Save or revert the interface before renaming it.";
    return;
  }
  auto renamed = rename_project_file(state, old_path, ui.rename->name);
  if (!renamed) {
    ui.rename_error = renamed.error().to_string();
    // Only a failed rename sends the focus back to the name, since another name may help; a
    // blocking draft has to be saved or reverted first.
    ui.rename->focus_name = true;
    return;
  }
  interface_file_renamed(interface_of(ui), old_path, renamed->path);
  // A preview of the renamed file follows it. One in a tab is opened again under the new path,
  // otherwise replacing the stored path is enough.
  if (previews_of(ui).preview_path == old_path) {
    if (previews_of(ui).preview_tab) {
      open_path(ui, view, state, renamed->path);
    } else {
      previews_of(ui).preview_path = renamed->path;
    }
  }
  ui.rename.reset();
  ui.rename_error.reset();
  const std::size_t slash = renamed->path.rfind('/');
  const std::string file = slash == std::string::npos ? renamed->path : renamed->path.substr(slash + 1);
  set_status(state, fmt::format("Renamed to {}{}", file, reference_note(renamed->references)));
}

// Same scheme as new_asset_modal: the lambda sets flags, and cancelling is looked at before
// submitting.
void rename_asset_modal(zem_gui::Context& gui, EditorState& state, EditorUi& ui, ViewRecord& view) {
  if (!ui.rename) return;
  const std::string extension = rename_extension_text(ui.rename->path);
  const std::string folder = rename_folder_text(ui.rename->path);
  const DialogColors& c = dialog_colors();
  bool open = true, submit = false, cancel = false;
  asset_modal("rename_asset_modal", open, [&] {
    // The pushed id must be the one used around rename_name_field below. Ids depend on the id
    // stack, so without it the id compared here would not be that of the field.
    ImGui::PushID("rename_name_box");
    const ImGuiID field = ImGui::GetID("##rename_asset_name");
    ImGui::PopID();
    submit = enter_in_field(gui, field);
    content_width(440.0f);
    title("Rename", 440.0f);
    space(2.0f);
    text_line(folder.empty() ? std::string("In the project folder") : fmt::format("In {}", folder),
              zem_gui::Family::Proportional, 12.0f, c.muted, 440.0f);
    space(12.0f);
    zem_gui::FrameStyle box;
    box.fill = to_gui(c.field_fill);
    box.stroke = to_gui(faded(c.accent, 0.6f));
    box.stroke_width = 1.0f;
    box.inner = zem_gui::Margin{12.0f, 6.0f, 6.0f, 6.0f};
    box.corners = zem_gui::Corners::all(10.0f);
    zem_gui::frame(box, [&] {
      ImGui::PushID("rename_name_box");
      ImGui::PushFont(gui.font({zem_gui::Family::Proportional, 16.0f}));
      // The width is what the box leaves inside: 440 less its side margins of 12 and 6, which
      // makes 422.
      rename_name_field(ui.rename->name, extension, ui.rename->focus_name, 440.0f - 18.0f);
      ImGui::PopFont();
      ImGui::PopID();
    });
    space(6.0f);
    text_line("Scenes, Diagrams and scripts that use it are updated too. Enter to rename \xC2\xB7 Esc to cancel.",
              zem_gui::Family::Proportional, 11.0f, c.muted, 440.0f);
    if (ui.rename_error) {
      space(4.0f);
      text_line(*ui.rename_error, zem_gui::Family::Proportional, 12.0f, c.error, 440.0f);
    }
    space(12.0f);
    bool rename = false;
    dialog_buttons(AssetDialog::Rename, 440.0f, rename, cancel);
    submit = submit || rename;
  });
  if (!open || cancel) {
    ui.rename.reset();
    ui.rename_error.reset();
    return;
  }
  if (submit) submit_rename(state, ui, view);
}

// The file goes first, and the preview and interface state are told only once that has worked. On
// failure the dialog stays open with the reason.
void submit_delete(EditorState& state, EditorUi& ui, ViewRecord& view) {
  if (!ui.delete_path) return;
  // A copy, because the status text at the end still needs the path after ui.delete_path has been
  // reset.
  const std::string path = *ui.delete_path;
  if (auto deleted = delete_file(state, path); !deleted) {
    ui.delete_error = deleted.error().to_string();
    return;
  }
  if (previews_of(ui).preview_path == path) {
    close_preview(state, ui, view);
    previews_of(ui).preview_path.reset();
  }
  interface_file_deleted(interface_of(ui), path);
  ui.delete_path.reset();
  ui.delete_error.reset();
  set_status(state, fmt::format("Deleted {}", path));
}

// There is no text field here, so unlike the other two dialogs this one does not look for Enter
// itself; submit comes from dialog_buttons alone.
void delete_asset_modal(zem_gui::Context&, EditorState& state, EditorUi& ui, ViewRecord& view) {
  if (!ui.delete_path) return;
  const DialogColors& c = dialog_colors();
  bool open = true, submit = false, cancel = false;
  asset_modal("delete_asset_modal", open, [&] {
    content_width(420.0f);
    title("Delete asset?", 420.0f);
    space(8.0f);
    text_line(fmt::format("This will permanently delete {}.", *ui.delete_path), zem_gui::Family::Proportional, 13.0f,
              palette(theme_is_light()).text, 420.0f);
    text_line("This action cannot be undone.", zem_gui::Family::Proportional, 12.0f, c.muted, 420.0f);
    if (ui.delete_error) {
      space(8.0f);
      text_line(*ui.delete_error, zem_gui::Family::Proportional, 12.0f, c.error, 420.0f);
    }
    space(14.0f);
    dialog_buttons(AssetDialog::Delete, 420.0f, submit, cancel);
  });
  if (!open || cancel) {
    ui.delete_path.reset();
    ui.delete_error.reset();
    return;
  }
  if (submit) submit_delete(state, ui, view);
}

// Opens the plain dialog with an empty name, provided a project is open. The keep-objects flags
// are cleared, since the same state also serves open_keep_objects_modal.
void open_new_asset_modal(EditorState& state, EditorUi& ui, NewAssetKind kind) {
  if (!state.project) {
    set_status_text(state, "Open or create a project first (Project menu)");
    return;
  }
  // Scripts skip this check: only a new scene or interface is refused on account of the interface
  // draft.
  if ((kind == NewAssetKind::Scene || kind == NewAssetKind::Interface) &&
      refuse_new_asset_for_interface_draft(state, interface_of(ui)))
    return;
  ui.new_asset_kind = kind;
  ui.new_asset_name = std::string();
  ui.focus_new_asset_name = true;
  ui.new_scene_keeps_objects = false;
  ui.close_after_new_scene = false;
  ui.new_scene_error.reset();
}

// Opens the same dialog in its keep-objects form, and does nothing unless a project is open and
// its scene failed to load. With close_after set, a successful save also queues closing the main
// window, and the dialog offers to let the objects go.
void open_keep_objects_modal(EditorState& state, EditorUi& ui, bool close_after) {
  if (!state.project || !state.scene_load_error) return;
  ui.new_asset_kind = NewAssetKind::Scene;
  // A name to start from, which the user changes at will.
  const std::string stem = std::filesystem::path(state.scene_path.value_or("scene")).stem().string();
  ui.new_asset_name = stem + "-kept";
  ui.focus_new_asset_name = true;
  ui.new_scene_keeps_objects = true;
  ui.close_after_new_scene = close_after;
  ui.new_scene_error.reset();
}

// Returns true when the close may go on at once. False means the user is asked first, and the
// dialog queues the close itself once the objects are saved or let go.
bool keep_unsaved_objects_before_closing(EditorState& state, EditorUi& ui) {
  if (!scene_has_unsaved_objects(state)) return true;
  open_keep_objects_modal(state, ui, true);
  set_status_text(state, "Save the objects you added as a new scene before closing, or let them go.");
  return false;
}

void save_scene_command(EditorState& state, EditorUi& ui) {
  // A scene that failed to load is not saved over its own file from here; the objects added to it
  // are offered a new scene instead. During play the ordinary save runs.
  if (state.scene_load_error && !state.playing) return open_keep_objects_modal(state, ui, false);
  zem::Result<void> saved = save_scene(state);
  if (!saved) report_error(state, std::move(saved.error()));
}

// The counterpart of rename_extension_text: "scripts/a.tar.gz" gives "a.tar", and ".env" stays
// whole. An empty last part, "." and ".." give an empty string.
std::string rename_stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

void open_rename_modal(EditorUi& ui, std::string_view path) {
  // The last value asks for the name field to be focused when the dialog is first drawn.
  ui.rename = RenameModal{std::string(path), rename_stem(path), true};
}

}  // namespace zem_editor
