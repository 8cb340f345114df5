/*
 * Draws a menu from the paths of the registry's menu entries and menu sources. menu_items collects
 * what lies directly in one menu, sorted by order, then draws entries, sources and submenus in
 * turn and calls itself for each submenu that is open. Submenus have no rows of their own: they
 * arise from the paths that run through them and take place, visibility and enabled state from
 * what they hold. The list is built anew on each call, so predicates that change show at once.
 */
#include "zem_editor_shell/menus.hpp"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <imgui.h>

#include "zem_editor_kit/widgets.hpp"

namespace zem_editor {

namespace {

// A submenu of the menu being drawn, by its name.
struct Submenu {
  // A view into the path of the row that first named the submenu, not a copy; that row must
  // outlive the item.
  std::string_view name;
};

// One thing the menu shows, at its place.
struct Item {
  int order = 0;
  bool separated = false;
  std::variant<const MenuEntry*, const MenuSource*, Submenu> what;
};

// What follows "menu/" in `path`; empty when the path is not inside it.
std::string_view inside(std::string_view path, std::string_view menu) {
  // "Project/View" inside "Project" gives "View". "Projects/View" gives nothing, since the
  // character after the prefix is not a slash, and so does "Project/", which names nothing after
  // it. The size check comes first and keeps the index within the path.
  if (path.size() <= menu.size() + 1 || !path.starts_with(menu) || path[menu.size()] != '/') return {};
  return path.substr(menu.size() + 1);
}

// An entry without a predicate counts as shown, and likewise as enabled.
bool entry_shown(const EditorContext& ctx, const MenuEntry& entry) { return !entry.shown || entry.shown(ctx); }
bool entry_enabled(const EditorContext& ctx, const MenuEntry& entry) { return !entry.enabled || entry.enabled(ctx); }

// A submenu shows while it has a source or a shown entry, and is enabled
// while one of those entries is or it has a source.
struct SubmenuState {
  bool shown = false, enabled = false;
};
// Looks at the whole depth below the path, so a submenu holding only further submenus shows while
// one of them has something to show. A source counts without being asked, since what it draws is
// known only when it runs. If the shown entries are all disabled and there is no source, the
// submenu appears greyed.
SubmenuState submenu_state(const EditorContext& ctx, std::string_view path) {
  SubmenuState s;
  for (const MenuSource* source : ctx.registry().menu_sources()) {
    if (source->menu == path || !inside(source->menu, path).empty()) s.shown = s.enabled = true;
  }
  for (const MenuEntry* entry : ctx.registry().menu_entries()) {
    if (inside(entry->path, path).empty() || !entry_shown(ctx, *entry)) continue;
    s.shown = true;
    if (entry_enabled(ctx, *entry)) s.enabled = true;
  }
  return s;
}

// Several rows may name the same submenu, which is listed once, at the lowest order among them and
// with that row's separator setting. Rows at 40 and then 20 leave it at 20; at equal orders the
// first one seen decides.
void add_submenu(std::vector<Item>& items, std::string_view name, int order, bool separated) {
  const auto it = std::ranges::find_if(items, [&](const Item& i) {
    const Submenu* sub = std::get_if<Submenu>(&i.what);
    return sub && sub->name == name;
  });
  if (it == items.end()) {
    items.push_back({order, separated, Submenu{name}});
  } else if (order < it->order) {
    it->order = order;
    it->separated = separated;
  }
}

// The menu's items in their order; entries before sources at one order.
std::vector<Item> items_of(const FeatureRegistry& registry, std::string_view menu) {
  std::vector<Item> items;
  for (const MenuEntry* entry : registry.menu_entries()) {
    const std::string_view rest = inside(entry->path, menu);
    if (rest.empty()) continue;
    // A slash in the rest means the entry lies deeper: from "View/Grid" only "View" is added here,
    // and the entry itself appears when that submenu is drawn.
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos)
      add_submenu(items, rest.substr(0, slash), entry->order, entry->separated);
    else
      items.push_back({entry->order, entry->separated, entry});
  }
  for (const MenuSource* source : registry.menu_sources()) {
    if (source->menu == menu) {
      items.push_back({source->order, source->separated, source});
    } else if (const std::string_view rest = inside(source->menu, menu); !rest.empty()) {
      add_submenu(items, rest.substr(0, rest.find('/')), source->order, source->separated);
    }
  }
  std::ranges::stable_sort(items, {}, &Item::order);
  return items;
}

void entry_item(EditorContext& ctx, const MenuEntry& entry, std::string_view text) {
  // The copy gives ImGui the null-terminated text it needs, which a string_view doesn't promise.
  const std::string label(text);
  const bool chosen = ImGui::MenuItem(label.c_str(), nullptr, false, entry_enabled(ctx, entry));
  if (!entry.tooltip.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", std::string(entry.tooltip).c_str());
  if (!entry.mark.empty()) mark_last_item(entry.mark);
  // Runs last, so that the tooltip and the mark above still apply to the menu item, even if the
  // action draws items itself.
  if (chosen) entry.run(ctx);
}

}  // namespace

void menu_items(EditorContext& ctx, std::string_view menu) {
  // Set once an item has been drawn; hidden entries and submenus skip it by continue. A separator
  // is thus left out at the top of the menu, even when the items that would stand above it are
  // hidden.
  bool drawn = false;
  for (const Item& item : items_of(ctx.registry(), menu)) {
    if (const MenuEntry* const* entry = std::get_if<const MenuEntry*>(&item.what)) {
      if (!entry_shown(ctx, **entry)) continue;
      if (item.separated && drawn) ImGui::Separator();
      // The rest of the path is a plain label here, because items_of turned paths with a further
      // slash into submenus.
      entry_item(ctx, **entry, inside((*entry)->path, menu));
    } else if (const MenuSource* const* source = std::get_if<const MenuSource*>(&item.what)) {
      if (item.separated && drawn) ImGui::Separator();
      (*source)->draw(ctx);
    } else {
      const std::string_view name = std::get<Submenu>(item.what).name;
      const std::string path = std::string(menu) + "/" + std::string(name);
      const SubmenuState state = submenu_state(ctx, path);
      if (!state.shown) continue;
      if (item.separated && drawn) ImGui::Separator();
      // BeginMenu returns true only while the submenu is open, so its contents are collected only
      // then, and EndMenu may be called only in that case.
      if (ImGui::BeginMenu(std::string(name).c_str(), state.enabled)) {
        menu_items(ctx, path);
        ImGui::EndMenu();
      }
    }
    drawn = true;
  }
}

}  // namespace zem_editor
