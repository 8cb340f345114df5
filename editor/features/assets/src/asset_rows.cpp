/*
 * Draws the file rows of an asset group with their menus and buttons, and carries out what a click
 * on a row asks for. Rows append their clicks to the caller's list instead of acting while the
 * list is drawn; apply_asset_click then opens, previews or places the file. Behaviour that differs
 * by kind comes from the registry's asset kind rows, and the preview and the interface draft are
 * reached through AssetLinks hooks that may be unset. Rename and Delete entries just fill
 * AssetsState, which opens the dialogs. What must last between frames, such as the previous press,
 * is kept in the gui context.
 */
#include "zem_editor_assets/asset_rows.hpp"
#include "zem_editor_kit/panel_input.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_audio/audio.hpp"
#include "zem_editor_assets/asset_dialogs.hpp"
#include "zem_editor_assets/asset_links.hpp"
#include "zem_editor_kit/app_requests.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/drag_payloads.hpp"
#include "zem_editor_kit/model_placement.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/file_import.hpp"
#include "zem_editor_model/image_preview.hpp"
#include "zem_editor_model/model_import.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_engine/runner.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {

namespace {

// Marks the entry drawn last and tells whether it was chosen.
bool marked(bool chosen, std::string_view name) {
  // The caller draws the entry inside the argument list, so by now it is ImGui's last item and
  // takes the mark. An empty name leaves it unmarked.
  if (!name.empty()) mark_last_item(name);
  return chosen;
}

struct RowColors {
  Rgba active, plain, dim, accent, drag_fill;
};

RowColors row_colors() {
  return {theme_colour(ColourRole::AccentText), theme_colour(ColourRole::MutedText),
          theme_colour(ColourRole::CaptionText), theme_colour(ColourRole::Accent),
          theme_colour(ColourRole::WindowFill)};
}

// The last press on a row, for telling double clicks: a press soon after
// the previous one on the same row counts as a double click, so a third
// press in a row does too.
struct LastPress {
  std::string path;
  // Far enough in the past that the first press cannot count as the second of a pair.
  double time = -1.0e9;
};

// The result is a view into the path and lives no longer than it.
std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The second line of a row's tooltip. Kinds without a text give an empty view, and the tooltip
// then shows the path alone.
std::string_view hover_line(AssetKind kind) {
  switch (kind) {
    case AssetKind::Sounds:
    case AssetKind::Sprites:
    case AssetKind::Models:
      return "Click to preview \xC2\xB7 Double-click to add to the scene";
    case AssetKind::Scenes:
      return "Open in Game View";
    case AssetKind::Diagrams:
      return "Open in Diagram View";
    case AssetKind::Scripts:
    case AssetKind::Interface:
      return "Click to preview \xC2\xB7 Double-click to open";
    default:
      return {};
  }
}

// Both conditions are needed: sound_preview says which file was chosen, and the audio resource
// says whether a preview is sounding. Without an Audio resource the answer is false.
bool sound_previewing(EditorState& state, std::string_view path) {
  if (state.sound_preview != path) return false;
  auto audio = state.app->world.try_resource_mut<zem_audio::Audio>();
  return audio && zem_audio::is_preview_playing(*audio);
}

constexpr const char* kRowMenu = "asset_row_menu";

// What the rows of one group share during one asset_group_rows call. It mostly holds references to
// the caller's objects, so it must not be kept beyond that call. A row sets menu_request, and
// row_menu takes it up after the rows.
struct RowsFrame {
  zem_gui::Context& gui;
  EditorContext& ctx;
  EditorState& state;
  const FileKind& group;
  const std::optional<std::string>& active_scene;
  float width;
  std::vector<AssetClick>& clicks;
  std::optional<std::string> menu_request;
};

// Paints the name beside the mouse, on the foreground list so that it lies over the other panels.
// The box is the text plus 8 points at the sides and 4 above and below: a text of 60 by 13 gets a
// box of 76 by 21.
void drag_label(RowsFrame& f, std::string_view name) {
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (!ImGui::IsMousePosValid(&mouse)) return;
  const RowColors c = row_colors();
  const std::string text = fmt::format("\xE2\x99\xAA {}", name);
  ImDrawList* top = ImGui::GetForegroundDrawList();
  const ImVec2 size = text_size(f.gui, text, 13.0f);
  const ImVec2 corner(mouse.x + 12.0f, mouse.y + 4.0f);
  const ImRect box(corner, ImVec2(corner.x + size.x + 16.0f, corner.y + size.y + 8.0f));
  zem_gui::fill_rounded_rect(top, box, zem_gui::Corners::all(7.0f), to_gui(c.drag_fill));
  zem_gui::stroke_rounded_rect(top, box, zem_gui::Corners::all(7.0f), to_gui(c.accent), 1.0f);
  paint_text(top, f.gui, text, 13.0f, to_gui(c.active), ImVec2(corner.x + 8.0f, corner.y + 4.0f), ImVec2(0.0f, 0.0f));
}

// Draws one row and records what the user does with it. An invisible button takes the input, and
// the background and text are painted over its area. The row is highlighted if it is the active
// scene, the previewed file or the sound now playing as a preview.
void asset_row(RowsFrame& f, const std::string& path) {
  const AssetKind kind = f.group.kind;
  const std::string_view name = file_name(path);
  const bool active = f.active_scene == path;
  // The hook is checked first because it may be unset; then no row counts as previewed.
  const bool previewed = asset_links(f.ctx).previewed && asset_links(f.ctx).previewed(f.ctx) == path;
  const bool usable = kind == AssetKind::Models && usable_model(path);
  const RowColors c = row_colors();
  // Models the engine cannot load get the dim colour unless the group has muted_icon set. A
  // playing sound gets the highlight behind it but not the active text colour.
  const Rgba color = active || previewed ? c.active : (f.group.muted_icon || usable ? c.plain : c.dim);
  const bool selected = active || previewed || (kind == AssetKind::Sounds && sound_previewing(f.state, path));

  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The hover, drag and click checks below all ask about ImGui's last item, so no other item may
  // be added to this window before them. The width is kept at 1 or more because ImGui does not
  // accept a zero-sized invisible button.
  ImGui::InvisibleButton("##asset_row", ImVec2(std::max(f.width, 1.0f), kAssetRowHeight),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  const ImRect rect(pos, ImVec2(pos.x + std::max(f.width, 1.0f), pos.y + kAssetRowHeight));
  const bool hovered = ImGui::IsItemHovered();
  const Palette& p = palette(theme_is_light());
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (selected) {
    zem_gui::fill_rounded_rect(list, rect, zem_gui::Corners::all(6.0f), to_gui(p.selection_fill));
  } else if (hovered) {
    zem_gui::fill_rounded_rect(list, rect, zem_gui::Corners::all(6.0f), to_gui(p.hover_fill));
  }
  // Takes off the 8-point inset on both sides, so a row 200 wide leaves 184 for the name before it
  // is shortened; in a very narrow panel 10 points remain.
  const float text_width = std::max(rect.GetWidth() - 16.0f, 10.0f);
  paint_text(list, f.gui, elide_text(f.gui, name, 14.0f, text_width), 14.0f, to_gui(color),
             ImVec2(rect.Min.x + 8.0f, rect.GetCenter().y), ImVec2(0.0f, 0.5f));
  zem_gui::mark_widget(f.gui, fmt::format("asset_row_{}", path), rect);
  if (kind == AssetKind::Sounds) zem_gui::mark_widget(f.gui, "sound_asset", rect);
  if (usable) zem_gui::mark_widget(f.gui, "model_asset", rect);

  // Of all kinds, only sounds can be dragged, and not during play. The tooltip ImGui would show
  // for a drag is turned off because drag_label paints its own.
  if (kind == AssetKind::Sounds && !f.state.playing &&
      ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
    // ImGui copies these bytes and no terminator is included, so a receiver must go by the
    // payload's size.
    ImGui::SetDragDropPayload(kAssetDragPayload, path.data(), path.size());
    ImGui::EndDragDropSource();
  }
  const ImGuiPayload* payload = ImGui::GetDragDropPayload();
  // The payload exists for the whole window during a drag; the active check picks out the row it
  // started from, so the label is painted once.
  const bool dragging = payload && payload->IsDataType(kAssetDragPayload) && ImGui::IsItemActive();
  if (dragging) drag_label(f, name);

  // No tooltip during a drag of any sort, where it would cover the label or the drop target.
  if (hovered && !payload) {
    const std::string_view second = hover_line(kind);
    ImGui::SetTooltip("%s", second.empty() ? path.c_str() : fmt::format("{}\n{}", path, second).c_str());
  }
  if (hovered && !f.state.playing && key_pressed(f.gui, zem_gui::NamedKey::F2))
    begin_asset_rename(f.ctx.state<AssetsState>(), path);
  // The popup is not opened here, inside the row's id scope. row_menu opens it later, at the level
  // where it also begins it, because ImGui matches the two calls by id.
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) f.menu_request = path;
  // IsItemClicked answers on the press, not the release. The first press is thus reported at once
  // as a single click, and a double click arrives as a second entry with double_click set.
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
    // The key is hashed without the id stack, so all rows and groups share one record; a press on
    // another row therefore breaks the pair.
    LastPress& last = f.gui.get_or<LastPress>(ImHashStr("asset_row_last_press"), LastPress{});
    const double now = ImGui::GetTime();
    const bool twice = last.path == path && now - last.time <= ImGui::GetIO().MouseDoubleClickTime;
    // Stored after the comparison, whatever its result. With a limit of 0.3 seconds, presses at
    // 1.0, 1.2 and 1.4 on one row give false, true and true.
    last = LastPress{path, now};
    f.clicks.push_back(AssetClick{&f.group, path, twice});
  }
}

// Opens and draws the context menu of the group's rows. It runs under the group's id but outside
// the rows' ids, so the popup belongs to the group it was opened in and goes on when its row
// scrolls out of view.
void row_menu(RowsFrame& f) {
  const ImGuiID key = ImHashStr(kRowMenu);
  if (f.menu_request) {
    // menu_request lasts for this frame only while the popup stays open over many, so the path
    // moves into the gui context, where later frames find it.
    f.gui.put<std::string>(key, *f.menu_request);
    ImGui::OpenPopup(kRowMenu);
  }
  if (!ImGui::BeginPopup(kRowMenu)) return;
  if (const std::string* path = f.gui.find<std::string>(key)) {
    // A copy, so that the menu's entries do not work through a pointer into the context's store
    // while they run.
    const std::string copy = *path;
    asset_context_menu(f.ctx, f.group, copy);
  }
  ImGui::EndPopup();
}

// Stores an SVG picture as a PNG in sprites/, reusing an identical one;
// gives the PNG's project path.
zem::Result<std::string> store_svg_as_png(EditorState& state, std::string_view path) {
  if (!state.project) return zem::fail("No project open");
  auto image = load_image_preview(state.project->resources, path);
  if (!image) return zem::fail(std::move(image));
  auto png = zem_engine::runner::encode_image("sprite.png", image->width, image->height, image->pixels);
  if (!png) return zem::fail(std::move(png));
  const std::string name = fmt::format("{}.png", asset_object_name(path, "sprite"));
  auto stored = store_file_unique(state.project->resources.root(), "sprites", name, *png);
  if (!stored) return stored;
  // Reached only when the PNG was stored, so that the editor's file list takes it in.
  refresh_file_list(state, true);
  return stored;
}

}  // namespace

// Gives a texture path the engine can load: the path itself if the engine reads the format,
// otherwise that of a PNG made from the picture. The second case can write a new file into the
// project.
zem::Result<std::string> sprite_texture(EditorState& state, std::string_view path) {
  if (engine_loads(path)) return std::string(path);
  return store_svg_as_png(state, path);
}

// Having a model's file kind is not enough, since some model formats must be imported before the
// engine can load them; place_asset_in_scene does that.
bool usable_model(std::string_view path) {
  const FileKind* kind = file_kind(path);
  return kind && kind->kind == AssetKind::Models && engine_loads(path);
}

// Draws the rows of one group and appends their clicks to the caller's list. An empty group shows
// a placeholder, or for models an import button, and returns before any row or menu is handled.
void asset_group_rows(EditorContext& ctx, std::span<const std::string* const> rows, const FileKind& group,
                      const std::optional<std::string>& active_scene, float width, std::vector<AssetClick>& clicks) {
  RowsFrame f{ctx.gui(), ctx, ctx.doc(), group, active_scene, width, clicks, std::nullopt};
  if (rows.empty()) {
    if (group.kind == AssetKind::Models) {
      if (ImGui::Button("Import 3D models\xE2\x80\xA6")) ctx.state<AppRequests>().emplace_back(ImportFilesDialog{});
      mark_last_item("import_models");
    } else {
      zem_gui::RichText none;
      none.append("None yet", text_format(zem_gui::Family::Proportional, 11.0f, row_colors().dim));
      zem_gui::rich_label(none, false);
    }
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    return;
  }
  // Group label and path are passed as begin and end pointers, so the ids are hashed by length and
  // a view needs no terminator.
  ImGui::PushID(group.label.data(), group.label.data() + group.label.size());
  // Only the rows in view are drawn, so a large project costs what a small
  // one does.
  ImGuiListClipper clipper;
  // The clipper works out positions from this height alone, so it must equal what a row really
  // advances: the button's kAssetRowHeight plus the item spacing. If they differ, scrolling shows
  // the wrong rows.
  clipper.Begin(static_cast<int>(rows.size()), kAssetRowHeight + ImGui::GetStyle().ItemSpacing.y);
  // A row being dragged stays alive off screen.
  if (const ImGuiPayload* payload = ImGui::GetDragDropPayload(); payload && payload->IsDataType(kAssetDragPayload)) {
    // ImGui drops an active item that is no longer submitted, which would end the drag once its
    // row scrolled away. The forced range is half open, so row 4 is given as 4 to 5, and it has to
    // be set before the first Step.
    const std::string_view carried(static_cast<const char*>(payload->Data),
                                   static_cast<std::size_t>(payload->DataSize));
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (*rows[i] == carried) clipper.ForceDisplayRangeByIndices(static_cast<int>(i), static_cast<int>(i) + 1);
  }
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const std::string& path = *rows[static_cast<std::size_t>(i)];
      ImGui::PushID(path.data(), path.data() + path.size());
      asset_row(f, path);
      ImGui::PopID();
    }
  }
  row_menu(f);
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
}

// Carries out one click taken from asset_group_rows. A kind with its own opener is done after that
// call. For the others each press goes to open_path, and a double click then adds the further step
// for its kind.
void apply_asset_click(EditorContext& ctx, const AssetClick& click) {
  if (!click.group) return;
  const AssetLinks& links = asset_links(ctx);
  const AssetKind kind = click.group->kind;
  // A kind with its own opener (a scene switches, an Interface opens as
  // the draft) has no preview.
  if (const AssetKindSpec* row =
          ctx.registry().find_asset_kind(kind, [](const AssetKindSpec& r) { return r.open != nullptr; }))
    return row->open(ctx, click.path);
  ctx.open_path(click.path);
  if (!click.double_click) return;
  // Fabs are placed ahead of the preview check, so they do not depend on a preview being shown.
  if (kind == AssetKind::Fabs) return place_fab(ctx.doc(), ctx.view().camera, click.path);
  // A double click goes further only if this very file is the one previewed now. If open_path left
  // another file there, or the hook is unset, nothing is opened or placed.
  if (!links.previewed || links.previewed(ctx) != click.path) return;
  if (kind == AssetKind::Scripts) {
    ctx.open_path(click.path);
  } else if (kind == AssetKind::Sprites || kind == AssetKind::Sounds || kind == AssetKind::Models) {
    place_asset_in_scene(ctx, *click.group, click.path);
  }
}

namespace {

bool interface_unsaved(const EditorContext& ctx) {
  const AssetLinks& links = asset_links(ctx);
  // Without a hook there is no draft to protect, so the answer is false.
  return links.interface_unsaved && links.interface_unsaved(ctx);
}

// A scene switched or an asset placed lets the interface draft go and
// closes the preview.
void leave_draft_and_preview(EditorContext& ctx) {
  const AssetLinks& links = asset_links(ctx);
  if (links.leave_interface) links.leave_interface(ctx);
  if (links.close_preview) links.close_preview(ctx);
}

}  // namespace

// Saves the open scene, opens the other one and frames it in the camera. The refusals come first,
// so nothing has changed when a running game or an unsaved interface stops the switch, and a
// failed save leaves the open scene in place.
void switch_scene_from_assets(EditorContext& ctx, std::string_view path) {
  EditorState& state = ctx.doc();
  if (state.playing) {
    set_status_text(state, "Stop the game before switching scenes.");
    return;
  }
  if (interface_unsaved(ctx)) {
    set_status_text(state, "Save or revert the current interface before switching scenes.");
    return;
  }
  // For the scene that is already open, saving, loading and camera movement are skipped; the click
  // still leaves the draft and the preview and so brings the scene back into view.
  if (state.scene_path != path) {
    if (auto saved = save_scene_if_changed(state); !saved) {
      report_error(state, std::move(saved.error()));
      return;
    }
    if (auto opened = open_scene(state, path); !opened) {
      report_error(state, std::move(opened.error()));
      return;
    }
    frame_all(ctx.view().camera, state);
  }
  leave_draft_and_preview(ctx);
}

// Adds the file to the scene as an object fit for its kind. It is refused during play and while
// the interface has unsaved changes. The draft and the preview are left only after the placing
// worked, so a failure keeps what the user was looking at.
void place_asset_in_scene(EditorContext& ctx, const FileKind& group, std::string_view path) {
  EditorState& state = ctx.doc();
  EditorView& view = ctx.view().camera;
  if (state.playing) return;
  if (interface_unsaved(ctx)) {
    set_status_text(state, "Save or revert the current interface before placing an asset.");
    return;
  }
  // Starts out as success, so the branches that cannot fail need not set it.
  zem::Result<void> placed;
  if (group.kind == AssetKind::Sprites) {
    // For a picture the engine cannot load this may first write a PNG; the object then refers to
    // that PNG and not to the chosen file.
    auto texture = sprite_texture(state, path);
    if (texture)
      add_sprite_object(state, *texture, std::nullopt, view_place(view));
    else
      placed = std::unexpected(std::move(texture.error()));
  } else if (group.kind == AssetKind::Sounds) {
    add_sound_object(state, path, std::nullopt, view_place(view));
  } else if (group.kind == AssetKind::Models) {
    // A model the engine loads is added as it is; another one is imported from its place on disk.
    // The project check has to come before resolve, which goes through the project.
    if (engine_loads(path)) {
      placed = add_model_object(state, view, path);
    } else if (!state.project) {
      placed = zem::fail("No project open");
    } else if (auto file = state.project->resources.resolve(path); !file) {
      placed = std::unexpected(std::move(file.error()));
    } else {
      placed = import_model_file(state, *file, true);
    }
  } else {
    // Other kinds cannot be placed and leave the draft and the preview as they were.
    return;
  }
  if (!placed) {
    report_error(state, std::move(placed.error()));
    return;
  }
  leave_draft_and_preview(ctx);
}

// Spawns a Fab's entities into the world, moves the first of them to the point the camera looks at
// and selects it.
void place_fab(EditorState& state, const EditorView& view, std::string_view path) {
  // Wrapping the steps in a lambda lets any of them stop with its own error, while the outcome is
  // reported in one place below.
  const auto placed = [&]() -> zem::Result<void> {
    if (state.playing) return zem::fail("Stop play mode before placing a Fab");
    if (!state.project) return zem::fail("No project open");
    auto text = state.project->resources.read_text(path);
    if (!text) return zem::fail(std::move(text));
    auto fab = zem_gamesys::scene_file::parse_scene_file(*text);
    if (!fab) return zem::fail(std::move(fab));
    zem_ecs::World& world = state.app->world;
    auto spawned = zem_gamesys::scene_file::spawn_scene(world, *fab);
    if (!spawned) return zem::fail(std::move(spawned));
    // Guards front() on the next line, which is undefined for an empty list.
    if (spawned->empty()) return zem::fail("That Fab is empty");
    const zem_ecs::Entity root = spawned->front();
    if (auto transform = world.get_mut<zem_scene::Transform>(root)) transform->translation = view.camera.target;
    // Comes after the move, so that the transforms derived from the root's translation take in its
    // new place.
    zem_scene::propagate_transforms(world);
    state.selection = root;
    // Numbers all roots of the world anew in their present order, the new one included: three
    // roots get 0, 1 and 2. The list is gathered before the loop, so inserting components does not
    // disturb the walk.
    const std::vector<zem_ecs::Entity> roots = zem_scene::root_entities(world);
    for (std::size_t i = 0; i < roots.size(); ++i)
      world.insert(roots[i], zem_scene::RootOrder{static_cast<std::uint32_t>(i)});
    return {};
  }();
  // Called on success as well, then with no error.
  report_error(state, placed ? std::nullopt : std::optional<zem::Error>(placed.error()));
}

// creation.run must be set, as it is in the rows asset_creation returns. The id begins with "##",
// so ImGui uses the mark as an id without showing it.
void group_new_button(EditorContext& ctx, const AssetCreation& creation) {
  zem_gui::RichText plus;
  plus.append("+", text_format(zem_gui::Family::Proportional, 12.0f, row_colors().accent));
  zem_gui::ButtonStyle frameless;
  frameless.padding = ImVec2(4.0f, 0.0f);
  const std::string id = fmt::format("##{}", creation.button_mark);
  const zem_gui::Response r = zem_gui::rich_button(id.c_str(), plus, frameless);
  if (r.hovered) ImGui::SetTooltip("%s", fmt::format("New {}", creation.name).c_str());
  zem_gui::mark_widget(zem_gui::Context::current(), creation.button_mark, r.rect);
  if (r.clicked) creation.run(ctx);
}

// Gives the registry's own entry, not a copy, so the pointer is good only while that row exists. A
// null result means that no row of this kind can create anything.
const AssetCreation* asset_creation(const EditorContext& ctx, AssetKind kind) {
  const AssetKindSpec* row =
      ctx.registry().find_asset_kind(kind, [](const AssetKindSpec& r) { return r.creates.run != nullptr; });
  return row ? &row->creates : nullptr;
}

void assets_plus_menu(EditorContext& ctx) {
  ImGui::PushStyleColor(ImGuiCol_Text, to_gui(row_colors().accent));
  // Inside a popup the plus becomes a submenu; in an ordinary window it is a button that opens a
  // popup of its own. Both lead to the same entries from asset_new_menu.
  const bool in_menu = (ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_Popup) != 0;
  bool open = false;
  if (in_menu) {
    open = ImGui::BeginMenu("+##assets_plus");
  } else if (ImGui::Button("+##assets_plus")) {
    ImGui::OpenPopup("assets_plus_menu");
  }
  // The accent colour is taken off before the entries are drawn, so it tints just the plus. The
  // hover check and the mark then refer to the plus itself.
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Add an asset");
  mark_last_item("assets_plus");
  if (in_menu) {
    if (open) {
      asset_new_menu(ctx);
      ImGui::EndMenu();
    }
  } else if (ImGui::BeginPopup("assets_plus_menu")) {
    asset_new_menu(ctx);
    ImGui::EndPopup();
  }
}

// Fills a popup the caller has already begun. The kind's own entries come first, then Rename and
// Delete, which are disabled during play.
void asset_context_menu(EditorContext& ctx, const FileKind& group, std::string_view path) {
  AssetsState& assets = ctx.state<AssetsState>();
  const bool stopped = !ctx.doc().playing;
  // Looks at the last item, so it must directly follow the entry it explains. ImGui reports
  // disabled items as not hovered unless AllowWhenDisabled is given.
  const auto disabled_tip = [&] {
    if (!stopped && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Stop the game first");
  };
  if (const AssetKindSpec* row =
          ctx.registry().find_asset_kind(group.kind, [](const AssetKindSpec& r) { return r.row_menu != nullptr; }))
    row->row_menu(ctx, path);
  if (ImGui::MenuItem("Rename\xE2\x80\xA6", nullptr, false, stopped)) begin_asset_rename(assets, path);
  disabled_tip();
  mark_last_item("asset_menu_rename");
  if (ImGui::MenuItem("Delete\xE2\x80\xA6", nullptr, false, stopped)) {
    // Setting the path is what opens the delete dialog; the file is not touched until the user
    // confirms there. An error left from an earlier attempt is cleared with it.
    assets.delete_path = std::string(path);
    assets.delete_error.reset();
  }
  disabled_tip();
  mark_last_item("asset_menu_delete");
}

// Draws Cancel and the confirming button, flush with the right edge. The dialog's value indexes
// both tables, so their order must follow AssetDialog. The flags are only ever set to true, so the
// caller has to start them at false.
void dialog_buttons(AssetDialog dialog, float width, bool& confirm, bool& cancel) {
  static constexpr std::string_view kLabels[] = {"Create", "Rename", "Delete", "Save"};
  static constexpr std::string_view kMarks[] = {"new_asset_create", "rename_asset_ok", "delete_asset_ok",
                                                "new_scene_save"};
  const auto d = static_cast<std::size_t>(dialog);
  zem_gui::Context& gui = zem_gui::Context::current();
  // Laid out from the right edge of the row, with the widths the buttons
  // had last frame.
  const float right = ImGui::GetCursorScreenPos().x + width;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // A button's width is known only after drawing, so the first frame assumes 80 for both: with a
  // width of 360 and a spacing of 8, Cancel starts at 192. The measured widths correct the
  // position from the next frame on.
  float& primary_width = gui.get_or<float>(ImGui::GetID("dialog_primary_width"), 80.0f);
  float& cancel_width = gui.get_or<float>(ImGui::GetID("dialog_cancel_width"), 80.0f);
  const float top = ImGui::GetCursorScreenPos().y;
  ImGui::SetCursorScreenPos(ImVec2(right - primary_width - spacing - cancel_width, top));
  if (secondary_button("Cancel").clicked) cancel = true;
  cancel_width = ImGui::GetItemRectSize().x;
  ImGui::SameLine(0.0f, spacing);
  if (editor_button(kLabels[d]).clicked) confirm = true;
  primary_width = ImGui::GetItemRectSize().x;
  mark_last_item(kMarks[d]);
}

// Draws the editable name with the extension as a fixed chip behind it. The call uses up
// focus_request, and the field's id depends on the caller's id stack, which rename_asset_modal
// repeats in order to detect Enter.
void rename_name_field(std::string& name, std::string_view extension, bool& focus_request, float row_width) {
  zem_gui::Context& gui = zem_gui::Context::current();
  // The 22 points are the chip's two side margins of 6 and 10 more. If the extension is 28 wide, a
  // row of 422 leaves 372 for the field, which is never narrower than 120.
  const float extension_width = extension.empty() ? 0.0f : text_size(gui, extension, 14.0f).x + 22.0f;
  const float field_width = std::max(row_width - extension_width, 120.0f);
  ImGui::BeginGroup();
  const ImGuiID field = ImGui::GetID("##rename_asset_name");
  const ImGuiID cursor_pending = ImHashData(&field, sizeof(field), ImHashStr("rename_cursor_to_end"));
  if (std::exchange(focus_request, false)) {
    zem_gui::focus_next_field();
    // The requested focus need not be active in this very frame, so a note under a key derived
    // from the field's id waits until it is.
    gui.put<bool>(cursor_pending, true);
  }
  zem_gui::input_text("##rename_asset_name", name, field_width);
  if (gui.find<bool>(cursor_pending) && ImGui::IsItemActive()) {
    // The cursor goes after the last character, nothing selected.
    if (ImGuiInputTextState* text = ImGui::GetInputTextState(field)) {
      // ImGui can select the whole text when a field gains focus, and the first key would then
      // replace the name. The positions count characters, not bytes, hence CurLenW.
      text->Stb.cursor = text->CurLenW;
      text->Stb.select_start = text->Stb.select_end = text->CurLenW;
    }
    // Done once per request; otherwise the cursor would be held at the end in every frame and
    // could not be moved.
    gui.erase(cursor_pending);
  }
  if (!extension.empty()) {
    ImGui::SameLine();
    const bool light = theme_is_light();
    zem_gui::FrameStyle chip;
    chip.fill = to_gui(faded(theme_colour(ColourRole::Accent, light), 0.14f));
    chip.inner = zem_gui::Margin{6.0f, 6.0f, 2.0f, 2.0f};
    chip.corners = zem_gui::Corners::all(6.0f);
    zem_gui::frame(chip, [&] {
      zem_gui::RichText text;
      text.append(extension,
                  text_format(zem_gui::Family::Proportional, 14.0f, theme_colour(ColourRole::MutedText, light)));
      zem_gui::rich_label(text, false);
    });
  }
  ImGui::EndGroup();
}

// Lists the registry rows that can create something, then the file import. The caller must have
// begun a menu or popup. Without an open project the import entry is disabled, yet its tooltip
// still appears.
void asset_new_menu(EditorContext& ctx) {
  for (const AssetKindSpec* row : ctx.registry().asset_kinds()) {
    const AssetCreation& creation = row->creates;
    if (!creation.run) continue;
    const std::string label = fmt::format("New {}\xE2\x80\xA6", creation.name);
    if (marked(ImGui::MenuItem(label.c_str()), creation.menu_mark)) creation.run(ctx);
  }
  if (ImGui::MenuItem("Import files\xE2\x80\xA6", nullptr, false, ctx.doc().project.has_value()))
    ctx.state<AppRequests>().emplace_back(ImportFilesDialog{});
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    std::string kinds = importable_kinds();
    // Capitalises the first letter to start the tooltip's sentence. The cast matters because
    // toupper is undefined for negative char values.
    if (!kinds.empty()) kinds[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kinds[0])));
    ImGui::SetTooltip("%s. You can also drag files onto Zem.", kinds.c_str());
  }
}

// The way in for both the menu entry and F2. It also clears the error of an earlier attempt, which
// open_rename_modal leaves in place and the dialog would otherwise show again.
void begin_asset_rename(AssetsState& assets, std::string_view path) {
  open_rename_modal(assets, path);
  assets.rename_error.reset();
}

}  // namespace zem_editor
