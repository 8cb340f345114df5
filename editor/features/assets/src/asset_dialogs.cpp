/*
 * Draws the modal dialogs that create, rename and delete project files or keep objects added to a
 * scene that failed to load, and carries out their answers. AssetsState holds what is open: while
 * its optional name, rename or delete path has a value, that dialog is drawn, and resetting it
 * closes the dialog. Opening functions fill this state, the drawing functions collect the answer
 * in flags, and the submitting functions act after drawing. A failed rename, delete or save of
 * kept objects leaves its dialog open with the reason, while a plain creation closes its dialog
 * before it starts.
 */
#include "zem_editor_assets/asset_dialogs.hpp"
#include "zem_editor_kit/panel_input.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_base/text.hpp"
#include "zem_core/console.hpp"
#include "zem_editor_assets/asset_links.hpp"
#include "zem_editor_assets/asset_rows.hpp"
#include "zem_editor_kit/app_requests.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

namespace fs = std::filesystem;

struct DialogColors {
  Rgba strong, muted, error, accent, field_fill;
};

DialogColors dialog_colors() {
  return {theme_colour(ColourRole::StrongText), theme_colour(ColourRole::CaptionText),
          theme_colour(ColourRole::ErrorText), theme_colour(ColourRole::Accent), theme_colour(ColourRole::InputFill)};
}

// Text wrapped at `width` (the box sizes itself to its content, so the
// width cannot come from the space left in the window).
void text_line(std::string_view text, zem_gui::Family family, float size, Rgba color, float width) {
  // The text is painted straight into the window's draw list, which does not move ImGui's cursor;
  // the Dummy at the end reserves the laid-out size so that the next item starts below it.
  zem_gui::Context& gui = zem_gui::Context::current();
  zem_gui::RichText rich;
  rich.append(text, text_format(family, size, color));
  const zem_gui::TextLayout layout = zem_gui::layout_rich_text(gui, rich, width);
  zem_gui::draw_rich_text(ImGui::GetWindowDrawList(), gui, ImGui::GetCursorScreenPos(), rich, layout);
  ImGui::Dummy(layout.size);
}

void title(std::string_view text, float width) {
  text_line(text, zem_gui::Family::SemiBold, 19.0f, dialog_colors().strong, width);
}
void space(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

// Makes the box's content this wide and wraps text at that width; the
// cursor stays where it was.
void content_width(float width) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // An item of zero height still widens the window's content. Putting the cursor back afterwards
  // undoes the line advance, so the first text starts at the top.
  ImGui::Dummy(ImVec2(width, 0.0f));
  ImGui::SetCursorScreenPos(at);
}

// Whether the field of this id held the keyboard as the frame began and
// Enter came in this frame.
bool enter_in_field(const zem_gui::Context& gui, ImGuiID field) {
  // Works only if asked before the field is drawn in the frame: ImGui's single-line text field
  // gives up its active id when it handles Enter.
  return ImGui::GetActiveID() == field && key_pressed(gui, zem_gui::NamedKey::Enter);
}

void console_info(EditorState& state, std::string text) {
  // Without a Console resource in the world the message is dropped.
  if (auto console = state.app->world.try_resource_mut<zem_core::Console>())
    zem_core::console_push(*console, 0, "editor", std::move(text));
}

// True, with the reason in the status line, while the interface draft's
// edits would be lost to a new scene or Interface.
bool refused_for_interface(EditorContext& ctx) {
  const AssetLinks& links = asset_links(ctx);
  // A hook that is not set refuses nothing.
  return links.refuse_new_asset && links.refuse_new_asset(ctx);
}

// Whether anything stands at the project path, a dangling link or a folder
// included.
bool something_at(const EditorState& state, std::string_view path) {
  std::error_code ec;
  const fs::path file = state.project->resources.root() / fs::path(std::string(path));
  // symlink_status looks at the link itself, where a plain exists(path) would follow it and miss a
  // link whose target is gone.
  return fs::exists(fs::symlink_status(file, ec));
}

// Starts an empty scene at the path and writes it at once. An existing entry at the path is
// refused before anything changes, and edits to the open scene are saved before new_scene runs, so
// a failed save stops here with that scene still open.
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

// The kind's value indexes the table, so the rows have to stand in the order of NewAssetKind. A
// value past the end gets the last row instead of reading outside the array.
const NewAssetTexts& new_asset_texts(NewAssetKind kind) {
  static const NewAssetTexts kTexts[] = {
      {"New script", "e.g. enemy", "scripts/<name>.x"},
      {"New scene", "e.g. level2", "scenes/<name>.zscene"},
      {"New Interface", "e.g. pause-menu", "interfaces/<name>.xui"},
  };
  return kTexts[std::min<std::size_t>(static_cast<std::size_t>(kind), std::size(kTexts) - 1)];
}

// Typed extensions are dropped first, repeated ones too: "level2.zscene.zscene" becomes "level2"
// before the slug is made. A name whose slug comes out empty gives nullopt, which submit_new_asset
// treats like a missing name.
std::optional<std::string> new_scene_path(std::string_view name) {
  while (name.ends_with(".zscene")) name.remove_suffix(7);
  const std::string slug = identifier_slug(name);
  if (slug.empty()) return std::nullopt;
  return fmt::format("scenes/{}.zscene", slug);
}

// Clears the scene flags along with the name, so that the next dialog does not inherit the
// keep-objects mode or close the window. Callers that still need close_after_new_scene must read
// it before this call.
void close_new_asset_modal(AssetsState& assets) {
  assets.new_asset_name.reset();
  assets.new_scene_keeps_objects = false;
  assets.close_after_new_scene = false;
  assets.new_scene_error.reset();
}

// Acts on the typed name in one of two ways. Kept objects are saved with the dialog still open,
// since a failure must leave the name to try again; in the other cases the dialog closes first and
// errors are reported outside it.
void submit_new_asset(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  AssetsState& assets = ctx.state<AssetsState>();
  if (!assets.new_asset_name) return;
  // A trimmed copy, because the text it comes from is reset below while the name is still needed.
  const std::string name(zem::text::trim_white_space(*assets.new_asset_name));
  const NewAssetKind kind = assets.new_asset_kind;
  const std::optional<std::string> scene = kind == NewAssetKind::Scene ? new_scene_path(name) : std::nullopt;
  // A scene name must also survive the slug, so one that is not blank can still be turned down
  // here. Past this check, scene holds a value whenever the kind is Scene.
  if (name.empty() || (kind == NewAssetKind::Scene && !scene)) {
    set_status_text(state, "Type a name first");
    assets.focus_new_asset_name = true;
    return;
  }
  if (kind == NewAssetKind::Scene && assets.new_scene_keeps_objects) {
    // The dialog stays open on a failure, saying why, so that nothing is lost.
    if (auto saved = save_scene_as_new(state, *scene); !saved) {
      assets.new_scene_error = saved.error().to_string();
      assets.focus_new_asset_name = true;
      return;
    }
    // Read before close_new_asset_modal, which clears the flag.
    const bool close = assets.close_after_new_scene;
    close_new_asset_modal(assets);
    console_info(state, fmt::format("saved the objects as {}", *scene));
    if (close) ctx.state<AppRequests>().emplace_back(CloseMainWindow{});
    return;
  }
  assets.new_asset_name.reset();
  switch (kind) {
    case NewAssetKind::Script: {
      // new_script can hand back the path of a script that was already there. Comparing with the
      // list from before the call keeps the console from saying "created" for it. The binary
      // search relies on state.files being sorted.
      const std::vector<std::string> before = state.files;
      if (auto path = new_script(state, name); path && !std::ranges::binary_search(before, *path))
        console_info(state, fmt::format("created {}", *path));
      break;
    }
    case NewAssetKind::Scene:
      if (!state.project) {
        report_error(state, zem::Error("no project open"));
        break;
      }
      create_scene(state, *scene);
      break;
    case NewAssetKind::Interface: {
      // Checked again: the draft may have gained edits since the dialog
      // opened, and the new one would replace them.
      if (refused_for_interface(ctx)) break;
      auto path = new_interface_file(state, name);
      if (!path) {
        report_error(state, std::move(path.error()));
        break;
      }
      const AssetLinks& links = asset_links(ctx);
      // The preview is closed and the creation announced only if the hook exists and reports that
      // the new Interface was opened.
      if (!links.open_created_interface || !links.open_created_interface(ctx, *path)) break;
      if (links.close_preview) links.close_preview(ctx);
      console_info(state, fmt::format("created {}", *path));
      break;
    }
  }
}

// Draws the dialog while new_asset_name has a value, in two forms: the plain creation form, and
// the one that saves kept objects as a new scene. The callback only sets flags; they are acted on
// after it returns, because the handlers reset the name that the callback dereferences.
void new_asset_modal(EditorContext& ctx) {
  zem_gui::Context& gui = ctx.gui();
  EditorState& state = ctx.doc();
  AssetsState& assets = ctx.state<AssetsState>();
  if (!assets.new_asset_name) return;
  const NewAssetTexts& texts = new_asset_texts(assets.new_asset_kind);
  const DialogColors c = dialog_colors();
  const bool keeps = assets.new_asset_kind == NewAssetKind::Scene && assets.new_scene_keeps_objects;
  bool open = true, submit = false, cancel = false, discard = false;
  asset_modal("new_asset_modal", open, [&] {
    const ImGuiID field = ImGui::GetID("##new_asset_name");
    // Taken before input_text below, which would already have let go of the keyboard on Enter.
    submit = enter_in_field(gui, field);
    content_width(360.0f);
    title(keeps ? "Save as a new scene" : texts.title, 360.0f);
    space(4.0f);
    if (keeps) {
      // The destination follows the typing. While the name gives no valid path, the pattern from
      // new_asset_texts, "scenes/<name>.zscene", stands in for it.
      text_line(fmt::format("{} could not be loaded, so it is left as it is. The objects you added are saved in a "
                            "new scene, {}.",
                            state.scene_path.value_or("The scene"),
                            new_scene_path(*assets.new_asset_name).value_or(std::string(texts.destination))),
                zem_gui::Family::Proportional, 12.0f, c.muted, 360.0f);
    } else {
      text_line(fmt::format("Saved as {}", texts.destination), zem_gui::Family::Proportional, 12.0f, c.muted, 360.0f);
    }
    space(10.0f);
    // The request is used up here; left set, it would pull the keyboard back to the field in each
    // frame.
    if (std::exchange(assets.focus_new_asset_name, false)) zem_gui::focus_next_field();
    ImGui::PushFont(gui.font({zem_gui::Family::Proportional, 15.0f}));
    const zem_gui::Response r = zem_gui::input_text("##new_asset_name", *assets.new_asset_name, 360.0f);
    // The hint is painted over the empty field, inset by the frame padding so that it sits where
    // typed text would start. It never becomes part of the name.
    if (assets.new_asset_name->empty()) {
      const ImVec2 padding = ImGui::GetStyle().FramePadding;
      ImGui::GetWindowDrawList()->AddText(ImVec2(r.rect.Min.x + padding.x, r.rect.Min.y + padding.y),
                                          to_gui(palette(theme_is_light()).weak_text),
                                          zem_gui::to_gui_text(texts.hint).c_str());
    }
    ImGui::PopFont();
    mark_last_item("new_asset_name");
    if (keeps && assets.new_scene_error) {
      space(6.0f);
      text_line(*assets.new_scene_error, zem_gui::Family::Proportional, 12.0f, c.error, 360.0f);
    }
    space(12.0f);
    bool create = false;
    if (keeps && assets.close_after_new_scene) {
      // Closing asked for this dialog: letting the objects go closes too.
      const ImVec2 row = ImGui::GetCursorScreenPos();
      if (secondary_button("Don't save").clicked) discard = true;
      mark_last_item("new_scene_discard");
      // Puts the cursor back to the start of the row, so that dialog_buttons lays out its
      // right-aligned buttons on the same line as "Don't save" and not below it.
      ImGui::SetCursorScreenPos(row);
    }
    dialog_buttons(keeps ? AssetDialog::SaveScene : AssetDialog::NewAsset, 360.0f, create, cancel);
    submit = submit || create;
  });
  // Discarding is handled first and returns, so neither the cancel nor the submit path runs in
  // that frame. The objects are let go before the window is asked to close.
  if (discard) {
    discard_unsaved_objects(state);
    close_new_asset_modal(assets);
    ctx.state<AppRequests>().emplace_back(CloseMainWindow{});
    return;
  }
  // Closing or cancelling wins over an Enter or a Create click from the same frame.
  if (!open || cancel) {
    close_new_asset_modal(assets);
    return;
  }
  if (submit) submit_new_asset(ctx);
}

// Begins with a space and a middle dot because submit_rename puts it straight after the file name:
// with 3 references the status ends in " · 3 references updated", and with none nothing is added.
std::string reference_note(std::size_t references) {
  if (references == 0) return {};
  if (references == 1) return " \xC2\xB7 1 reference updated";
  return fmt::format(" \xC2\xB7 {} references updated", references);
}

// The extension is shown beside the field as a fixed part that is not edited. "scripts/a.b.x"
// gives ".x", taken from the last dot; a name such as ".config", whose only dot comes first,
// counts as having no extension, as does a name without a dot.
std::string rename_extension_text(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return fmt::format(".{}", name.substr(dot + 1));
}

// Keeps the closing slash: "scripts/ai/enemy.x" gives "scripts/ai/". A path without a slash gives
// an empty text, which the dialog shows as "In the project folder".
std::string rename_folder_text(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return fmt::format("{}/", path.substr(0, slash));
}

// Renames the file from the dialog's state. The hook can hold the rename back while the interface
// has unsaved changes; that refusal and a failed rename both stay in the dialog as rename_error.
// Only after success is the context told the old and new paths and the dialog closed.
void submit_rename(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  AssetsState& assets = ctx.state<AssetsState>();
  if (!assets.rename) return;
  const std::string old_path = assets.rename->path;
  const AssetLinks& links = asset_links(ctx);
  if (links.blocks_rename && links.blocks_rename(ctx, old_path)) {
    assets.rename_error = "Save or revert the interface before renaming it.";
    return;
  }
  auto renamed = rename_project_file(state, old_path, assets.rename->name);
  if (!renamed) {
    assets.rename_error = renamed.error().to_string();
    // Asks for the keyboard again, so the name can be corrected without clicking the field.
    assets.rename->focus_name = true;
    return;
  }
  ctx.file_renamed(old_path, renamed->path);
  assets.rename.reset();
  assets.rename_error.reset();
  const std::size_t slash = renamed->path.rfind('/');
  const std::string file = slash == std::string::npos ? renamed->path : renamed->path.substr(slash + 1);
  set_status(state, fmt::format("Renamed to {}{}", file, reference_note(renamed->references)));
}

// Draws the rename dialog while assets.rename has a value. Only the stem is editable; the
// extension and the folder come from the stored path. As in the creation dialog, the answer is
// handled after the callback, since submit_rename may reset the state the callback reads.
void rename_asset_modal(EditorContext& ctx) {
  zem_gui::Context& gui = ctx.gui();
  AssetsState& assets = ctx.state<AssetsState>();
  if (!assets.rename) return;
  const std::string extension = rename_extension_text(assets.rename->path);
  const std::string folder = rename_folder_text(assets.rename->path);
  const DialogColors c = dialog_colors();
  bool open = true, submit = false, cancel = false;
  asset_modal("rename_asset_modal", open, [&] {
    // An ImGui id depends on the id stack, so the same "rename_name_box" is pushed here as around
    // the field further down. With a different stack this id would not match the field's, and
    // Enter would go unnoticed.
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
      // The 18 points are the box's inner margins on the left and right, 12 and 6, which leaves
      // 422 for the field and its extension.
      rename_name_field(assets.rename->name, extension, assets.rename->focus_name, 440.0f - 18.0f);
      ImGui::PopFont();
      ImGui::PopID();
    });
    space(6.0f);
    text_line("Scenes, Diagrams and scripts that use it are updated too. Enter to rename \xC2\xB7 Esc to cancel.",
              zem_gui::Family::Proportional, 11.0f, c.muted, 440.0f);
    if (assets.rename_error) {
      space(4.0f);
      text_line(*assets.rename_error, zem_gui::Family::Proportional, 12.0f, c.error, 440.0f);
    }
    space(12.0f);
    bool rename = false;
    dialog_buttons(AssetDialog::Rename, 440.0f, rename, cancel);
    submit = submit || rename;
  });
  if (!open || cancel) {
    assets.rename.reset();
    assets.rename_error.reset();
    return;
  }
  if (submit) submit_rename(ctx);
}

// Deletes the file named in the dialog. A failure keeps the dialog open with the reason in it;
// after success the context hears of the deletion before the state is cleared.
void submit_delete(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  AssetsState& assets = ctx.state<AssetsState>();
  if (!assets.delete_path) return;
  // A copy, since delete_path is reset before the status text uses the path.
  const std::string path = *assets.delete_path;
  if (auto deleted = delete_file(state, path); !deleted) {
    assets.delete_error = deleted.error().to_string();
    return;
  }
  ctx.file_deleted(path);
  assets.delete_path.reset();
  assets.delete_error.reset();
  set_status(state, fmt::format("Deleted {}", path));
}

// Reads no Enter key, unlike the other two dialogs: the deletion follows from the Delete button
// alone, so that a stray key press does not remove a file.
void delete_asset_modal(EditorContext& ctx) {
  AssetsState& assets = ctx.state<AssetsState>();
  if (!assets.delete_path) return;
  const DialogColors c = dialog_colors();
  bool open = true, submit = false, cancel = false;
  asset_modal("delete_asset_modal", open, [&] {
    content_width(420.0f);
    title("Delete asset?", 420.0f);
    space(8.0f);
    text_line(fmt::format("This will permanently delete {}.", *assets.delete_path), zem_gui::Family::Proportional,
              13.0f, palette(theme_is_light()).text, 420.0f);
    text_line("This action cannot be undone.", zem_gui::Family::Proportional, 12.0f, c.muted, 420.0f);
    if (assets.delete_error) {
      space(8.0f);
      text_line(*assets.delete_error, zem_gui::Family::Proportional, 12.0f, c.error, 420.0f);
    }
    space(14.0f);
    dialog_buttons(AssetDialog::Delete, 420.0f, submit, cancel);
  });
  if (!open || cancel) {
    assets.delete_path.reset();
    assets.delete_error.reset();
    return;
  }
  if (submit) submit_delete(ctx);
}

// Opens the plain creation dialog with an empty name. Scenes and Interfaces are refused while the
// interface draft would be lost; scripts do not pass through that check. Every flag of the
// keep-objects form is reset, since both forms share this state.
void open_new_asset_modal(EditorContext& ctx, NewAssetKind kind) {
  EditorState& state = ctx.doc();
  if (!state.project) {
    set_status_text(state, "Open or create a project first (Project menu)");
    return;
  }
  if ((kind == NewAssetKind::Scene || kind == NewAssetKind::Interface) && refused_for_interface(ctx)) return;
  AssetsState& assets = ctx.state<AssetsState>();
  assets.new_asset_kind = kind;
  assets.new_asset_name = std::string();
  assets.focus_new_asset_name = true;
  assets.new_scene_keeps_objects = false;
  assets.close_after_new_scene = false;
  assets.new_scene_error.reset();
}

// Opens the same dialog in its keep-objects form. It does nothing unless a project is open and the
// scene failed to load. With close_after set, a successful save, or "Don't save", also closes the
// main window.
void open_keep_objects_modal(EditorState& state, AssetsState& assets, bool close_after) {
  if (!state.project || !state.scene_load_error) return;
  assets.new_asset_kind = NewAssetKind::Scene;
  // A name to start from, which the user changes at will.
  const std::string stem = std::filesystem::path(state.scene_path.value_or("scene")).stem().string();
  assets.new_asset_name = stem + "-kept";
  assets.focus_new_asset_name = true;
  assets.new_scene_keeps_objects = true;
  assets.close_after_new_scene = close_after;
  assets.new_scene_error.reset();
}

namespace {

// Wrapped text in a colour, for the scene's load notice.
void load_notice_line(std::string_view text, zem_gui::Family family, Rgba color) {
  zem_gui::Context& gui = zem_gui::Context::current();
  zem_gui::RichText rich;
  rich.append(text, text_format(family, 13.0f, color));
  const zem_gui::TextLayout layout = zem_gui::layout_rich_text(gui, rich, 560.0f);
  zem_gui::draw_rich_text(ImGui::GetWindowDrawList(), gui, ImGui::GetCursorScreenPos(), rich, layout);
  ImGui::Dummy(layout.size);
}

}  // namespace

// Stays on screen for as long as scene_load_error is set. It is anchored to the main viewport at
// half its width and 120 points above its bottom edge: at 1280 by 720 that is (640, 600).
void scene_load_notice(EditorState& state, AssetsState& assets) {
  if (!state.project || !state.scene_load_error) return;
  const ImVec2 screen = ImGui::GetMainViewport()->Size;
  const Palette& p = palette(theme_is_light());
  const std::string path = state.scene_path.value_or("The scene");
  show_styled_frame_main(
      zem_gui::Area{"scene_load_notice", ImVec2(screen.x * 0.5f, screen.y - 120.0f), ImVec2(0.5f, 1.0f)}, [&] {
        ImGui::BeginGroup();
        load_notice_line(fmt::format("\xE2\x9A\xA0 {} could not be loaded", path), zem_gui::Family::SemiBold,
                         p.error_text);
        load_notice_line(*state.scene_load_error, zem_gui::Family::Proportional, p.text);
        load_notice_line("The file is left as it is. What you add here is kept: save it as a new scene.",
                         zem_gui::Family::Proportional, p.muted_text);
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        if (editor_button("Save as new scene\xE2\x80\xA6").clicked) open_keep_objects_modal(state, assets, false);
        mark_last_item("scene_load_save_as");
        ImGui::EndGroup();
        // EndGroup turns the whole group into the last item, so this mark covers the entire
        // notice, while the one before it covers just the button.
        mark_last_item("scene_load_notice");
      });
}

// True lets the closing go on. False means it has to wait: the dialog opened here carries
// close_after, so it asks for the closing itself once the objects are saved or let go.
bool keep_unsaved_objects_before_closing(EditorState& state, AssetsState& assets) {
  if (!scene_has_unsaved_objects(state)) return true;
  open_keep_objects_modal(state, assets, true);
  set_status_text(state, "Save the objects you added as a new scene before closing, or let them go.");
  return false;
}

// While a load error stands, saving in place would overwrite the file that could not be read, so
// the command leads to the keep-objects dialog instead. During play it goes to save_scene in
// either case.
void save_scene_command(EditorState& state, AssetsState& assets) {
  if (state.scene_load_error && !state.playing) return open_keep_objects_modal(state, assets, false);
  zem::Result<void> saved = save_scene(state);
  if (!saved) report_error(state, std::move(saved.error()));
}

// The counterpart of rename_extension_text: "scripts/a.b.x" gives "a.b" here and ".x" there. A
// name whose only dot comes first is kept whole.
std::string rename_stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// The final true asks for the keyboard on the first frame. An earlier rename_error is not touched
// here; begin_asset_rename clears it.
void open_rename_modal(AssetsState& assets, std::string_view path) {
  assets.rename = RenameModal{std::string(path), rename_stem(path), true};
}

}  // namespace zem_editor
