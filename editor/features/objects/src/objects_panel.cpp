/*
 * Lists the scene's objects as tree rows, draws the visible ones with ImGui and carries out what
 * the user asked for once drawing is over. hierarchy_panel gets its rows from cached_rows, which
 * calls walk_rows after a change, and passes a PanelFrame to the functions that draw rows, menus
 * and the empty area. These append ObjectsAction values, and apply_objects_actions runs them last,
 * so the scene's structure holds still while the rows are in use. A finished rename is the
 * exception: rename_row writes the name at once. Between frames, the GUI context keeps the row
 * cache, the rename field's id and the menu's object.
 */
#include "zem_editor_objects/objects_panel.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_base/text.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/drag_payloads.hpp"
#include "zem_editor_kit/object_list.hpp"
#include "zem_editor_kit/panel_input.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {

using zem_ecs::Entity;
using zem_ecs::World;
namespace act = objects_action;

// There is no default case: the empty category leaves the switch for the last return, which also
// serves a value outside the enum.
std::string_view object_kind_icon(ObjectCategory category) {
  switch (category) {
    case ObjectCategory::Camera:
      return "\U0001F3A5";
    case ObjectCategory::Light:
      return "\u2600";
    case ObjectCategory::Sprite:
      return "\u25A3";
    case ObjectCategory::Model:
      return "\u25C6";
    case ObjectCategory::Sound:
      return "\u266A";
    case ObjectCategory::Volume:
      return "\u2728";
    case ObjectCategory::Script:
      return "\u270F";
    case ObjectCategory::Empty:
      break;
  }
  return "\u25CB";
}

namespace {

// Entities met while walking the tree: a damaged scene whose Children lists
// loop must not make the walk endless.
class SeenSet {
public:
  // Returns true the first time an index is met. The flags grow to at least double: with 101 flags
  // in place, index 101 asks for the larger of 102 and 202. The index alone is looked at, and
  // walk_rows drops dead entities before it asks.
  bool insert(Entity e) {
    if (e.index >= seen_.size()) seen_.resize(std::max<std::size_t>(e.index + 1, seen_.size() * 2), false);
    if (seen_[e.index]) return false;
    seen_[e.index] = true;
    return true;
  }

private:
  std::vector<bool> seen_;
};

}  // namespace

namespace {

// Fills the texts of a row that the walk left without them.
void fill_row_texts(const World& world, ObjectRow& row) {
  row.name = object_display_name(world, row.entity);
  // The icon is a view of a string literal, so it stays valid as long as the row is kept.
  row.icon = object_kind_icon(object_category(world, row.entity));
}

// The rows of the tree; without `texts` their names and icons stay empty
// (the panel fills them for the rows it shows, which is what keeps a large
// scene cheap).
std::vector<ObjectRow> walk_rows(const World& world, const std::set<Entity>& collapsed, std::string_view filter,
                                 bool texts) {
  const bool filtering = !filter.empty();
  // A filter is matched against the names, so they have to be filled even when the caller did not
  // ask for texts.
  texts = texts || filtering;
  struct Pending {
    Entity entity;
    std::uint32_t depth;
    std::uint32_t index;
    std::optional<Entity> parent;
  };
  // An explicit stack takes the place of recursion, so a very deep tree cannot exhaust the call
  // stack.
  std::vector<Pending> stack;
  const std::vector<Entity> roots = zem_scene::root_entities(world);
  // Pushed from last to first, so that the first root is popped first. For roots A and B the stack
  // holds B, then A; A's children land above B and are listed before it.
  for (std::size_t i = roots.size(); i-- > 0;) stack.push_back({roots[i], 0, static_cast<std::uint32_t>(i), {}});

  std::vector<ObjectRow> rows;
  rows.reserve(roots.size());
  SeenSet seen;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    // A skipped entity does not renumber its siblings: the index is the place in the stored list,
    // which is what reparenting counts by.
    if (!world.is_alive(p.entity) || !seen.insert(p.entity)) continue;
    ObjectRow& row = rows.emplace_back(ObjectRow{{}, {}, p.entity, p.depth, p.index, p.parent, false});
    if (texts) fill_row_texts(world, row);
    auto list = world.get<zem_scene::Children>(p.entity);
    if (!list || list->entities.empty()) continue;
    // Set before the test for folding, since a folded object still needs its arrow.
    row.has_children = true;
    if (!filtering && collapsed.contains(p.entity)) continue;
    const std::vector<Entity>& children = list->entities;
    for (std::size_t j = children.size(); j-- > 0;)
      stack.push_back({children[j], p.depth + 1, static_cast<std::uint32_t>(j), p.entity});
  }
  if (!filtering) return rows;

  // One backward walk: a row stays when it matches or a descendant did, and
  // then keeps its parent too.
  std::unordered_set<Entity> shown;
  // Parents come before their children in the rows, so walking backward meets every descendant
  // first. With A holding B and B holding C, a filter that matches only C keeps C and marks B,
  // then keeps B and marks A, then keeps A.
  std::vector<bool> keep(rows.size(), false);
  for (std::size_t i = rows.size(); i-- > 0;) {
    const ObjectRow& row = rows[i];
    // The words may match the name or the label of the object's kind. A row that a descendant has
    // already marked skips the match.
    if (!shown.contains(row.entity) && !filter_words_match(filter, row.name, object_kind_label(world, row.entity)))
      continue;
    keep[i] = true;
    shown.insert(row.entity);
    if (row.parent) shown.insert(*row.parent);
  }
  std::vector<ObjectRow> kept;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (keep[i]) kept.push_back(std::move(rows[i]));
  // The kept rows were moved out in forward order, so they are still depth first.
  return kept;
}

// What the walk's rows depend on. Equal keys give equal rows, so the panel
// walks the tree again only after a change: a frame over a large scene
// then costs no more than the rows it shows.
struct RowsKey {
  // Compared by address, so another world gives another key even if its counters happen to agree.
  const World* world = nullptr;
  std::uint64_t live = 0;
  // Counters for Transform, Parent, Children and RootOrder, in this order, and last the one for
  // names and kinds, which stays zero without a filter.
  std::array<std::uint64_t, 5> changes{};
  std::set<Entity> collapsed;
  std::string filter;
  friend bool operator==(const RowsKey&, const RowsKey&) = default;
};

// Collects the counters without visiting any object, so building the key costs the same for a
// large scene as for a small one, apart from copying the folded set.
RowsKey rows_key(const World& world, const std::set<Entity>& collapsed, const std::string& filter) {
  RowsKey key{&world,
              world.live_count(),
              {world.changes<zem_scene::Transform>(), world.changes<zem_scene::Parent>(),
               world.changes<zem_scene::Children>(), world.changes<zem_scene::RootOrder>(), 0},
              {},
              filter};
  // Names and kinds matter to the rows only while a filter picks them.
  if (!filter.empty()) key.changes[4] = object_label_changes(world);
  // A collapsed object whose children are all shown anyway (filtering) or
  // that has none changes nothing; keeping the set whole is simpler and
  // still cheap, as it holds only what the user folded.
  key.collapsed = collapsed;
  return key;
}

// What a shown row drew last time: its texts, and its name as elided for
// a width. Kept beside the rows so a still frame lays out no name twice.
struct ShownText {
  bool filled = false;
  // No measured width is negative, so the first drawing of a row always elides its name.
  float width = -1.0f;
  std::string elided;
};

struct RowsCache {
  // Empty until the first walk, and so different from whatever key the first frame builds.
  std::optional<RowsKey> key;
  std::vector<ObjectRow> rows;
  // Runs parallel to rows, index for index; the two must be replaced together.
  std::vector<ShownText> shown;
  std::uint64_t label_changes = 0;
};

// The rows for this frame: the kept ones while nothing they depend on
// changed. Texts of unfiltered rows are filled by the panel as it shows them
// and kept until a name or a kind changes.
RowsCache& cached_rows(zem_gui::Context& gui, const World& world, const std::set<Entity>& collapsed,
                       const std::string& filter) {
  // The cache lives in the GUI context under this id, so it outlasts the frame and the caller can
  // hold a reference to it while drawing.
  RowsCache& cache = gui.get_or<RowsCache>(ImHashStr("objects_rows_cache"), RowsCache{});
  RowsKey key = rows_key(world, collapsed, filter);
  const std::uint64_t labels = object_label_changes(world);
  const bool walked = cache.key != key;
  // A changed name or kind walks the tree again even if the key is equal. The new rows come
  // without texts, so no old name can remain in them.
  if (walked || labels != cache.label_changes) {
    cache.rows = walk_rows(world, collapsed, filter, false);
    cache.key = std::move(key);
  }
  // The condition holds as before, since label_changes is updated only at the end of this block.
  if (walked || labels != cache.label_changes) {
    // Forgets the filled flags and the elided names along with the rows that they described.
    cache.shown.assign(cache.rows.size(), ShownText{});
    // The walk filled a filtered tree's texts itself.
    if (!filter.empty())
      for (ShownText& t : cache.shown) t.filled = true;
    cache.label_changes = labels;
  }
  return cache;
}

}  // namespace

// Walks the tree on every call and fills all texts, without using the panel's cache.
std::vector<ObjectRow> object_rows(const World& world, const std::set<Entity>& collapsed, std::string_view filter) {
  return walk_rows(world, collapsed, filter, true);
}

std::optional<act::Reparent> row_drop_reparent(const World& world, const ObjectRow& row, Entity dragged, float t) {
  // An object dropped on its own row stays where it is.
  if (row.entity == dragged) return std::nullopt;
  // Both limits belong to the middle, so exactly 0.25 or 0.75 still makes a child. Without an
  // index the object goes to the end of the children.
  if (t >= 0.25f && t <= 0.75f) return act::Reparent{dragged, row.entity, std::nullopt};
  // Before the row is the row's own place, after it the next one: for the row at place 2 that
  // gives 2 or 3.
  std::uint32_t index = row.index_in_parent + (t > 0.75f ? 1 : 0);
  std::optional<Entity> dragged_parent;
  if (auto parent = world.get<zem_scene::Parent>(dragged)) dragged_parent = parent->entity;
  // Two roots count as having the same parent, since both sides are then empty.
  if (dragged_parent == row.parent) {
    // Taking the object out of the same list first shifts the places after it.
    const std::vector<Entity> siblings =
        row.parent ? zem_scene::children_of(world, *row.parent) : zem_scene::root_entities(world);
    const auto at = std::ranges::find(siblings, dragged);
    // In the list A B C D, dropping A after C asks for place 3. A stood at 0, before that, so the
    // place becomes 2 and the result is B C A D. Dropping D before B keeps place 1, as D stands
    // after it.
    if (at != siblings.end() && static_cast<std::uint32_t>(at - siblings.begin()) < index) index -= 1;
  }
  return act::Reparent{dragged, row.parent, index};
}

void apply_objects_actions(EditorState& state, ObjectsState& objects, EditorView& view,
                           std::vector<ObjectsAction> actions) {
  World& world = state.app->world;
  // Later requests see what earlier ones did, so the order of recording matters.
  for (ObjectsAction& action : actions) {
    std::visit(
        [&](auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, act::Select>) {
            state.selection = a.entity;
            // Moves the view to the selected object, except while the game runs through its own
            // camera, where the editor's view is not the one being shown. Clearing the selection
            // moves nothing.
            if (a.entity && !(state.playing && state.game_camera)) frame_selection(view, state);
          } else if constexpr (std::is_same_v<A, act::AddObject>) {
            add_object(state, a.kind, a.parent, view_place(view));
            // Unfolds the parent, as the new child would otherwise be hidden in it.
            if (a.parent) objects.collapsed_objects.erase(*a.parent);
          } else if constexpr (std::is_same_v<A, act::Delete>) {
            delete_object(state, a.entity);
          } else if constexpr (std::is_same_v<A, act::Duplicate>) {
            duplicate_object(state, a.entity);
          } else if constexpr (std::is_same_v<A, act::Reparent>) {
            // The largest number stands for the end of the list when the request names no place.
            reparent_object(state, a.entity, a.parent, a.index.value_or(std::numeric_limits<std::uint32_t>::max()));
          } else if constexpr (std::is_same_v<A, act::BeginRename>) {
            // An earlier request of the same frame may have deleted the object. The field starts
            // out with the name shown in the row.
            if (world.is_alive(a.entity)) state.rename = ObjectRename{a.entity, object_display_name(world, a.entity)};
          } else if constexpr (std::is_same_v<A, act::Frame>) {
            state.selection = a.entity;
            frame_selection(view, state);
          } else if constexpr (std::is_same_v<A, act::ToggleCollapse>) {
            // erase returns how many it removed: none means that the object was not folded, so it
            // is folded now.
            if (!objects.collapsed_objects.erase(a.entity)) objects.collapsed_objects.insert(a.entity);
          } else if constexpr (std::is_same_v<A, act::DropSound>) {
            set_object_sound(state, a.entity, a.path);
          } else if constexpr (std::is_same_v<A, act::SaveAsFab>) {
            // Another Fab of the same name is kept: this one takes the next
            // free numbered name.
            auto saved = save_as_fab(state, a.entity, FabConflict::KeepBoth);
            // The other objects and the remaining requests are not affected by a failed save; the
            // error is reported and the loop goes on.
            if (!saved) report_error(state, std::move(saved.error()));
          } else if constexpr (std::is_same_v<A, act::SetEnabled>) {
            // A menu drawn before the state changed must not flip it back.
            if (!world.is_alive(a.entity) || world.has<zem_scene::Inactive>(a.entity) != a.was_inactive) return;
            // An object is disabled by carrying the Inactive component, so enabling it means
            // taking the component away.
            if (a.was_inactive) {
              world.remove<zem_scene::Inactive>(a.entity);
            } else {
              (void)world.insert(a.entity, zem_scene::Inactive{});
            }
          }
        },
        action);
  }
}

std::string object_menu_label(std::string_view label, const Controls& controls, Shortcut action) {
  return fmt::format("{}    {}", label, shortcut_hint(controls, action));
}

namespace {

// Takes the kind an add-object list left for the tree, if any, as a request.
void take_tree_request(ObjectsState& objects, std::vector<ObjectsAction>& requests) {
  // The exchange empties the slot as it reads it, so a chosen kind is requested once and not again
  // in the next frame.
  if (auto request = std::exchange(objects.object_tree_request, std::nullopt))
    requests.emplace_back(act::AddObject{request->kind, request->parent});
}

// The panel's add-object lists: the kind chosen is requested for after the
// tree is drawn.
constexpr ObjectItemMark kAddMenuMarks[] = {{ObjectKind::Cube, "objects_add_cube"}};
// Without a kind, as in a frame where the list is open but nothing was picked, whatever the slot
// holds is left alone.
void request_object(ObjectsState& objects, std::optional<ObjectKind> kind,
                    std::optional<Entity> parent = std::nullopt) {
  if (kind) objects.object_tree_request = AddObjectRequest{*kind, parent};
}

}  // namespace

void add_object_button(bool stopped, ObjectsState& objects, std::vector<ObjectsAction>& requests) {
  const bool light = theme_is_light();
  // The disabled scope reaches to the end of the function and so covers the list as well as the
  // button.
  ImGui::BeginDisabled(!stopped);
  ImGui::PushStyleColor(ImGuiCol_Text, to_gui(palette(light).accent));
  // Inside a popup the plus becomes a submenu; elsewhere it is a button that opens a popup of its
  // own.
  const bool in_menu = (ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_Popup) != 0;
  bool open = false;
  if (in_menu) {
    open = ImGui::BeginMenu("+##add_object");
  } else {
    if (ImGui::Button("+##add_object")) ImGui::OpenPopup("add_object_menu");
    // Has to follow the button directly, since it marks the item drawn last.
    mark_last_item("objects_add_button");
  }
  // The accent colour is for the plus alone and is dropped before the list's entries are drawn.
  ImGui::PopStyleColor();
  // A disabled item does not count as hovered by default; the flag lets the tooltip appear while
  // playing too.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Add an object to this scene");
  if (in_menu) {
    // EndMenu may be called only after BeginMenu returned true, and the same holds for the popup's
    // pair below.
    if (open) {
      request_object(objects, add_object_items(false, kAddMenuMarks));
      ImGui::EndMenu();
    }
  } else if (ImGui::BeginPopup("add_object_menu")) {
    request_object(objects, add_object_items(false, kAddMenuMarks));
    ImGui::EndPopup();
  }
  ImGui::EndDisabled();
  // Runs after both forms of the list, so a kind picked in either joins this frame's requests.
  take_tree_request(objects, requests);
}

// The entries change nothing themselves; they add requests for the entity to the caller's list.
void object_menu_entries(bool stopped, EditorState& state, ObjectsState& objects, std::vector<ObjectsAction>& requests,
                         Entity entity) {
  ImGui::BeginDisabled(!stopped);
  if (ImGui::BeginMenu("Add child")) {
    request_object(objects, add_object_items(false), entity);
    ImGui::EndMenu();
  }
  // Taken here and not inside the submenu, so the slot is emptied in the same frame whether the
  // submenu is open or not.
  take_tree_request(objects, requests);
  const Controls& controls = state.controls;
  if (ImGui::MenuItem(object_menu_label("Rename", controls, Shortcut::Rename).c_str()))
    requests.emplace_back(act::BeginRename{entity});
  if (ImGui::MenuItem(object_menu_label("Duplicate", controls, Shortcut::Duplicate).c_str()))
    requests.emplace_back(act::Duplicate{entity});
  if (ImGui::MenuItem("Save as Fab")) requests.emplace_back(act::SaveAsFab{entity});
  // The test refers to the item drawn last, so it has to stay right after "Save as Fab".
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Save this object as a reusable asset in fabs/");
  if (ImGui::MenuItem(object_menu_label("Delete", controls, Shortcut::Delete).c_str()))
    requests.emplace_back(act::Delete{entity});
  ImGui::EndDisabled();
}

namespace {

// The panel's list steps by this height plus one pixel of spacing, and the rename field is padded
// to the same height, so a row keeps its size when it turns into a field.
constexpr float kRowHeight = 24.0f;
// Names the popup and also, once hashed, the place where the menu's object is stored.
constexpr const char* kRowMenu = "object_row_menu";

struct RowColors {
  // row_colors fills these by position, so a change of order here has to be made there too.
  Rgba arrow, icon_selected, icon, name_selected, name, accent, drag_fill;
};

RowColors row_colors(bool light) {
  const auto c = [light](ColourRole role) { return theme_colour(role, light); };
  return {c(ColourRole::CaptionText), c(ColourRole::Accent), c(ColourRole::MutedText), c(ColourRole::AccentText),
          c(ColourRole::Text),        c(ColourRole::Accent), c(ColourRole::WindowFill)};
}

// The id comes from the entity and not from the row's place, so a press or a drag stays with its
// object when the rows move.
ImGuiID entity_id(Entity e) { return ImHashData(&e, sizeof(e), ImHashStr("object_row")); }

struct PanelFrame {
  // The references hold for one frame; hierarchy_panel builds a new PanelFrame each time it draws.
  zem_gui::Context& gui;
  EditorState& state;
  ObjectsState& objects;
  // Const, so the drawing code cannot change the scene through it; rename_row goes through the
  // state for its one write.
  const World& world;
  bool filtering = false;
  bool light = false;
  std::vector<ObjectsAction> actions;
  std::optional<Entity> menu_request;  // the row whose menu a secondary click opens
};

// The pointer's height within a row, 0 at its top; the row's middle
// without a known pointer.
float pointer_fraction(const ImRect& rect) {
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The middle gives 0.5, which a drop reads as making a child.
  const float y = ImGui::IsMousePosValid(&mouse) ? mouse.y : rect.GetCenter().y;
  // For a row whose top is at 100 and whose height is 24, a pointer at 104 gives about 0.17: the
  // upper quarter, so a drop goes before the row. The lower limit on the height avoids dividing by
  // zero.
  return (y - rect.Min.y) / std::max(rect.GetHeight(), 1.0f);
}

// Draws the name field in place of the row and ends the rename on Escape, on Enter or when the
// focus is lost. A flag kept for each entity tells whether the field has had the focus yet;
// without it the first frame, in which the field cannot have the focus, would look like a lost
// focus and end the rename at once.
void rename_row(PanelFrame& f, const ObjectRow& row, bool had_focus) {
  const ImGuiID flag_id = ImHashData(&row.entity, sizeof(row.entity), ImHashStr("rename_focus_given"));
  bool focus_given = f.gui.get_or<bool>(flag_id, false);
  // Enter counts only if the field had the focus as the frame began, so a key press that started
  // the rename does not finish it as well.
  const bool enter = had_focus && (key_pressed(f.gui, zem_gui::NamedKey::Enter));
  const bool escape = focus_given && key_pressed(f.gui, zem_gui::NamedKey::Escape);

  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Each level indents by 14 pixels, as in a normal row: depth 2 starts the field 46 pixels in.
  ImGui::SetCursorScreenPos(ImVec2(start.x + 18.0f + 14.0f * static_cast<float>(row.depth), start.y));
  // The padding makes up the rest of the row height: a font of 14 pixels gets 5 above and 5 below,
  // 24 together.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, (kRowHeight - ImGui::GetFontSize()) * 0.5f));
  // Asked for again in each frame until the field becomes active.
  if (!focus_given) zem_gui::focus_next_field();
  // Edits the text kept in the state, so the rename must not be cleared before this call; that is
  // why the keys are acted on further down.
  zem_gui::input_text("##object_rename", f.state.rename->text, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  ImGui::PopStyleVar();
  if (!focus_given && ImGui::IsItemActive()) {
    // The field holds the focus from this frame on: its whole text is selected.
    if (ImGuiInputTextState* text = ImGui::GetInputTextState(ImGui::GetItemID())) text->SelectAll();
    // The local copy stays false for this frame, so the test for a lost focus cannot succeed
    // before the next one.
    f.gui.put<bool>(flag_id, true);
  }

  bool done = false;
  // Tested before the other endings: Escape may take the focus away too, and that must not store
  // the text.
  if (escape) {
    f.state.rename.reset();
    done = true;
  } else if (enter || (focus_given && !had_focus)) {
    // Takes the edit out and ends the rename in one step; the text viewed below belongs to this
    // local copy.
    const ObjectRename edit = *std::exchange(f.state.rename, std::nullopt);
    const std::string_view text = zem::text::trim_white_space(edit.text);
    // A name of white space alone is dropped and the object keeps its old one.
    if (!text.empty()) {
      // Finds nothing if the object is gone or has no Name, and the edit is then lost without harm
      // to the scene.
      if (auto name = f.state.app->world.get_mut<zem_scene::Name>(edit.entity)) name->text = std::string(text);
    }
    done = true;
  }
  // Lets the next rename of the same object ask for the focus and select the text anew.
  if (done) f.gui.erase(flag_id);
}

void normal_row(PanelFrame& f, const ObjectRow& row, ShownText& shown) {
  const bool selected = f.state.selection == row.entity;
  const RowColors colors = row_colors(f.light);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // The one ImGui item of the row. Everything after it is painted straight into draw lists and
  // adds no item, so the later tests for clicks and drags still refer to this button.
  ImGui::InvisibleButton("row", ImVec2(width, kRowHeight), ImGuiButtonFlags_MouseButtonLeft);
  const ImRect rect(pos, ImVec2(pos.x + width, pos.y + kRowHeight));
  const bool hovered = ImGui::IsItemHovered();
  // The row is measured from here: the arrow is centred 5 pixels in, the icon 20, and the name
  // starts at 32.
  const float x0 = rect.Min.x + 6.0f + 14.0f * static_cast<float>(row.depth);
  const float cy = rect.GetCenter().y;

  if (selected) {
    zem_gui::fill_rounded_rect(list, rect, zem_gui::Corners::all(7.0f),
                               to_gui(theme_colour(ColourRole::ObjectsRowSelectedFill)));
    // Half a pixel inward on each side keeps a line one pixel wide inside the row.
    const ImRect inner(ImVec2(rect.Min.x + 0.5f, rect.Min.y + 0.5f), ImVec2(rect.Max.x - 0.5f, rect.Max.y - 0.5f));
    zem_gui::stroke_rounded_rect(list, inner, zem_gui::Corners::all(7.0f),
                                 to_gui(theme_colour(ColourRole::ObjectsRowSelectedOutline)), 1.0f);
  } else if (hovered) {
    zem_gui::fill_rounded_rect(list, rect, zem_gui::Corners::all(7.0f),
                               to_gui(theme_colour(ColourRole::ObjectsRowHoverFill)));
  }
  if (row.has_children) {
    // While filtering the walk ignores folding, so the arrow points down even for a folded object.
    const bool closed = !f.filtering && f.objects.collapsed_objects.contains(row.entity);
    paint_text(list, f.gui, closed ? "\u25B8" : "\u25BE", 11.0f, to_gui(colors.arrow), ImVec2(x0 + 5.0f, cy),
               ImVec2(0.5f, 0.5f));
  }
  const float dim = zem_scene::is_active_in_hierarchy(f.world, row.entity) ? 1.0f : 0.45f;
  const Rgba icon = faded(selected ? colors.icon_selected : colors.icon, dim);
  const Rgba name = faded(selected ? colors.name_selected : colors.name, dim);
  paint_text(list, f.gui, row.icon, 12.0f, to_gui(icon), ImVec2(x0 + 20.0f, cy), ImVec2(0.5f, 0.5f));
  // The room from the name's start to 8 pixels before the right edge, and at least 10. A row 250
  // wide at depth 1 has its name at 52, which leaves 190.
  const float name_width = std::max(rect.Max.x - 8.0f - (x0 + 32.0f), 10.0f);
  // Eliding measures text, so it is done again only when the width differs, as after resizing the
  // panel. A new name gets here through the cache, which resets the width.
  if (shown.width != name_width) {
    shown.elided = elide_text(f.gui, row.name, 13.0f, name_width);
    shown.width = name_width;
  }
  paint_text(list, f.gui, shown.elided, 13.0f, to_gui(name), ImVec2(x0 + 32.0f, cy), ImVec2(0.0f, 0.5f));

  // Dragging the row carries its entity, never while playing.
  if (!f.state.playing && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
    // ImGui copies the bytes, so the payload does not depend on the row after this call.
    ImGui::SetDragDropPayload(kEntityDragPayload, &row.entity, sizeof(Entity));
    ImGui::EndDragDropSource();
  }
  // True for the one row being held and dragged. It paints the name beside the pointer itself,
  // since ImGui's own preview is switched off above.
  if (ImGui::IsItemActive() && entity_payload(ImGui::GetDragDropPayload()) == row.entity) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (ImGui::IsMousePosValid(&mouse)) {
      // The foreground list is drawn over all windows, so the label is not cut off at the panel's
      // edge.
      ImDrawList* top = ImGui::GetForegroundDrawList();
      const ImVec2 size = text_size(f.gui, row.name, 13.0f);
      const ImVec2 corner(mouse.x + 12.0f, mouse.y + 4.0f);
      // The margins are twice the text's offset inside the box: 16 across for 8 on the left, 8
      // down for 4 at the top.
      const ImRect box(corner, ImVec2(corner.x + size.x + 16.0f, corner.y + size.y + 8.0f));
      zem_gui::fill_rounded_rect(top, box, zem_gui::Corners::all(7.0f), to_gui(colors.drag_fill));
      zem_gui::stroke_rounded_rect(top, box, zem_gui::Corners::all(7.0f), to_gui(colors.accent), 1.0f);
      paint_text(top, f.gui, row.name, 13.0f, to_gui(colors.name_selected), ImVec2(corner.x + 8.0f, corner.y + 4.0f),
                 ImVec2(0.0f, 0.0f));
    }
  }

  // A press while something is being dragged is no click on the row.
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && !ImGui::GetDragDropPayload()) {
    // Acted on at the press, where the arrow zone is measured.
    const float click_x = ImGui::GetIO().MouseClickedPos[0].x;
    // The zone reaches from the row's left edge to just past the arrow, so the indentation folds
    // too. While filtering the same press selects, as folding would show no effect.
    if (!f.filtering && row.has_children && click_x < x0 + 12.0f) {
      f.actions.emplace_back(act::ToggleCollapse{row.entity});
    } else {
      f.actions.emplace_back(act::Select{row.entity});
    }
  }
  // The first press of the double click has already selected the row; the second adds the rename.
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && !f.state.playing)
    f.actions.emplace_back(act::BeginRename{row.entity});
  // The button reacts to the left button only, so the secondary click is read from the mouse. The
  // menu itself is opened by the panel after the list.
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) f.menu_request = row.entity;

  if (ImGui::BeginDragDropTarget()) {
    // The payload is wanted while it still hovers, to paint the outline, so IsDelivery has to tell
    // the release apart. ImGui's own frame is left out.
    const ImGuiDragDropFlags peek =
        ImGuiDragDropFlags_AcceptBeforeDelivery | ImGuiDragDropFlags_AcceptNoDrawDefaultRect;
    if (const ImGuiPayload* sound = ImGui::AcceptDragDropPayload(kAssetDragPayload, peek)) {
      // Other assets travel under the same payload type; they give no path here and are neither
      // outlined nor taken.
      if (auto path = sound_payload(sound)) {
        zem_gui::stroke_rounded_rect(list, rect, zem_gui::Corners::all(7.0f), to_gui(colors.accent), 1.5f);
        if (sound->IsDelivery()) f.actions.emplace_back(act::DropSound{row.entity, std::move(*path)});
      }
    }
    if (const ImGuiPayload* object = ImGui::AcceptDragDropPayload(kEntityDragPayload, peek)) {
      const std::optional<Entity> dragged = entity_payload(object);
      if (dragged && *dragged != row.entity) {
        // The marks below use the same quarters as row_drop_reparent: a line above, a line below
        // or an outline. The two have to change together, or a drop would land elsewhere than
        // shown.
        const float t = pointer_fraction(rect);
        const ImU32 accent = to_gui(colors.accent);
        if (t < 0.25f) {
          list->AddLine(rect.Min, ImVec2(rect.Max.x, rect.Min.y), accent, 2.0f);
        } else if (t > 0.75f) {
          list->AddLine(ImVec2(rect.Min.x, rect.Max.y), rect.Max, accent, 2.0f);
        } else {
          zem_gui::stroke_rounded_rect(list, rect, zem_gui::Corners::all(7.0f), accent, 1.5f);
        }
        // Checked at the release, as the game may have been started since the drag began.
        if (object->IsDelivery() && !f.state.playing) {
          if (auto reparent = row_drop_reparent(f.world, row, *dragged, t)) f.actions.emplace_back(*reparent);
        }
      }
    }
    ImGui::EndDragDropTarget();
  }
}

void row_menu(PanelFrame& f) {
  if (!ImGui::BeginPopup(kRowMenu)) return;
  // Read back in every frame, because the menu stays open long after the click that chose the
  // object.
  const Entity* entity = f.gui.find<Entity>(ImHashStr(kRowMenu));
  if (!entity || !f.world.is_alive(*entity)) {
    // The object went away while its menu was open.
    ImGui::CloseCurrentPopup();
    // BeginPopup has returned true, so the popup has to be ended on this early way out as well.
    ImGui::EndPopup();
    return;
  }
  const Entity e = *entity;
  if (ImGui::MenuItem("Frame")) f.actions.emplace_back(act::Frame{e});
  // The request carries the state that the label was drawn from, so it can be dropped if the
  // object has changed by the time it is applied.
  const bool inactive = f.world.has<zem_scene::Inactive>(e);
  if (ImGui::MenuItem(inactive ? "Enable object" : "Disable object"))
    f.actions.emplace_back(act::SetEnabled{e, inactive});
  // "Frame" and the enabling entry above stay usable while playing; the entries from this call are
  // disabled then.
  object_menu_entries(!f.state.playing, f.state, f.objects, f.actions, e);
  ImGui::EndPopup();
}

void empty_area(PanelFrame& f) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Takes what is left below the rows, but at least 40 pixels in height, so a list that fills the
  // panel still ends in a place to click and drop.
  const ImVec2 size(std::max(avail.x, 1.0f), std::max(avail.y, 40.0f));
  ImGui::InvisibleButton("objects_empty_area", size, ImGuiButtonFlags_MouseButtonLeft);
  // A press beside the rows clears the selection.
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) f.actions.emplace_back(act::Select{std::nullopt});
  if (ImGui::BeginDragDropTarget()) {
    const ImGuiDragDropFlags peek =
        ImGuiDragDropFlags_AcceptBeforeDelivery | ImGuiDragDropFlags_AcceptNoDrawDefaultRect;
    if (const ImGuiPayload* object = ImGui::AcceptDragDropPayload(kEntityDragPayload, peek)) {
      const ImRect inner(ImVec2(pos.x + 2.0f, pos.y + 2.0f), ImVec2(pos.x + size.x - 2.0f, pos.y + size.y - 2.0f));
      zem_gui::stroke_rounded_rect(ImGui::GetWindowDrawList(), inner, zem_gui::Corners::all(6.0f),
                                   to_gui(row_colors(f.light).accent), 1.0f);
      // Without a parent or an index the object becomes the last of the roots.
      if (auto dragged = entity_payload(object); dragged && object->IsDelivery())
        f.actions.emplace_back(act::Reparent{*dragged, std::nullopt, std::nullopt});
    }
    ImGui::EndDragDropTarget();
  }
  // Belongs to the item drawn last, the invisible button over the empty area.
  if (ImGui::BeginPopupContextItem("objects_empty_menu")) {
    request_object(f.objects, add_object_items(true));
    take_tree_request(f.objects, f.actions);
    ImGui::EndPopup();
  }
}

}  // namespace

// The order of the steps matters: the focus is read before the rows can change it, the menu and
// the empty area come after the rows, and the requests are applied when nothing uses the rows any
// longer.
void hierarchy_panel(zem_gui::Context& gui, EditorState& state, ObjectsState& objects, EditorView& view,
                     std::string_view search_text) {
  PanelFrame f{gui, state, objects, state.app->world, false, false, {}, std::nullopt};
  f.light = theme_is_light();
  // Whether the rename field held the focus as this frame began, before
  // any row of this frame could take it.
  const ImGuiID* last_field = gui.find<ImGuiID>(ImHashStr("object_rename_field"));
  const bool had_focus = last_field && ImGui::GetActiveID() == *last_field;

  // Kept so that the button can return to the height of the heading, on the same line.
  const float top = ImGui::GetCursorPosY();
  section_label("OBJECTS");
  // The button is as wide as its text and the padding on both sides; taking that from the right
  // edge aligns it there.
  const float button_width = ImGui::CalcTextSize("+").x + ImGui::GetStyle().FramePadding.x * 2.0f;
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - button_width, 0.0f));
  ImGui::SetCursorPosY(top);
  add_object_button(!state.playing, objects, f.actions);
  ImGui::Dummy(ImVec2(0.0f, 4.0f));

  const std::string filter = object_filter_text(search_text);
  f.filtering = !filter.empty();
  // The row actions wait until after the list, so the kept rows stay as
  // they are while it is drawn.
  RowsCache& cache = cached_rows(gui, f.world, objects.collapsed_objects, filter);
  // Refers into the cache, so texts filled while drawing are still there in the next frame.
  std::vector<ObjectRow>& rows = cache.rows;
  if (f.filtering && rows.empty()) ImGui::TextUnformatted("No matching objects.");

  ImGui::BeginChild("objects_scroll", ImVec2(0.0f, 0.0f), false);
  // One pixel between rows, the same one that the clipper's row height includes.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 1.0f));
  ImGuiListClipper clipper;
  // With 25 pixels a row, a list scrolled by 250 starts at row 10; rows outside the view are not
  // submitted. Rows of another height would throw the positions off.
  clipper.Begin(static_cast<int>(rows.size()), kRowHeight + 1.0f);
  // The row being renamed and the row being dragged stay alive off screen.
  const std::optional<Entity> dragged = entity_payload(ImGui::GetDragDropPayload());
  // ImGui drops the active item when a frame does not submit it, which would end the typing or the
  // drag as soon as the row scrolled away. The search over all rows is made only while one of the
  // two goes on.
  if (state.rename || dragged) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool renaming = state.rename && state.rename->entity == rows[i].entity;
      if (renaming || rows[i].entity == dragged)
        clipper.ForceDisplayRangeByIndices(static_cast<int>(i), static_cast<int>(i) + 1);
    }
  }
  std::optional<ImGuiID> field_id;
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      ObjectRow& row = rows[static_cast<std::size_t>(i)];
      ShownText& shown = cache.shown[static_cast<std::size_t>(i)];
      // Only rows that come into view pay for their name and icon, and once for as long as the
      // cache keeps them.
      if (!shown.filled) {
        fill_row_texts(f.world, row);
        shown.filled = true;
      }
      ImGui::PushID(static_cast<int>(entity_id(row.entity)));
      if (state.rename && state.rename->entity == row.entity) {
        // Has to be taken inside the row's id scope and with the label that rename_row gives its
        // field, or it would be the id of something else.
        field_id = ImGui::GetID("##object_rename");
        rename_row(f, row, had_focus);
      } else {
        normal_row(f, row, shown);
      }
      ImGui::PopID();
    }
  }
  ImGui::PopStyleVar();
  // The next frame compares this id with the active item to learn whether the field had the focus.
  if (field_id) gui.put<ImGuiID>(ImHashStr("object_rename_field"), *field_id);
  // Opened outside the rows' id scopes, so that one menu serves every row.
  if (f.menu_request) {
    // Stored under the popup's name before the popup opens, so row_menu finds its object in this
    // same frame.
    gui.put<Entity>(ImHashStr(kRowMenu), *f.menu_request);
    ImGui::OpenPopup(kRowMenu);
  }
  row_menu(f);
  empty_area(f);
  ImGui::EndChild();

  // The child window is closed and the rows are done with, so objects may now be added, moved or
  // deleted. The next frame notices through the counters and walks the tree again.
  apply_objects_actions(state, objects, view, std::move(f.actions));
}

}  // namespace zem_editor
