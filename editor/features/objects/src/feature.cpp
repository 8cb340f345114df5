// The objects feature's rows over its free functions, reaching its record
// through the context.
#include "zem_editor_objects/feature.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/drag_payloads.hpp"
#include "zem_editor_kit/object_list.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/search_record.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_objects/objects_panel.hpp"
#include "zem_editor_objects/objects_state.hpp"

namespace zem_editor {

namespace {

// The header's search field's record is made here, beside the Objects
// panel that reads it; the Assets panel and the interface editor's tree
// read it too.
constexpr StateSpec kObjectsStates[] = {
    {ObjectsState::kTypeName, [](FeatureStates& s) { s.install(ObjectsState{}); }},
    {SearchRecord::kTypeName, [](FeatureStates& s) { s.install(SearchRecord{}); }},
};

// The first tab of the left dock; an asset dragged over its tab brings it
// forward, so that a sound can be dropped on a row.
constexpr PanelSpec kObjectsPanels[] = {
    {.title = "Objects",
     .mark = "view_0",
     .slot = PanelSlot::Left,
     .order = 10,
     .sizes = {250.0f, 180.0f, 420.0f},
     .draw =
         [](EditorContext& ctx) {
           hierarchy_panel(ctx.gui(), ctx.doc(), ctx.state<ObjectsState>(), ctx.view().camera,
                           ctx.state<SearchRecord>().text);
         },
     .dock = "objects_tab",
     .opens_for_drag = kAssetDragPayload,
     .gives_way_to_document = true,
     .shown_by_default = true},
};

bool stopped(const EditorContext& ctx) { return !ctx.doc().playing; }

// The header's "Object" submenu: the add-object list as entries, each
// adding its kind to the open scene at once.
template <std::size_t I>
void add_object_now(EditorContext& ctx) {
  add_object(ctx.doc(), kAddableObjects[I].kind, std::nullopt, view_place(ctx.view().camera));
}

// Text made of two constant parts, kept for the program's whole run.
struct JoinedText {
  std::array<char, 48> chars{};
  std::size_t size = 0;
  constexpr JoinedText(std::string_view a, std::string_view b) {
    for (const char c : a) chars[size++] = c;
    for (const char c : b) chars[size++] = c;
  }
  constexpr std::string_view view() const { return {chars.data(), size}; }
};
template <std::size_t I>
constexpr JoinedText kObjectPath{"New/Object/", kAddableObjects[I].label};
template <std::size_t I>
constexpr JoinedText kObjectMark{"header_add_", kAddableObjects[I].name};

template <std::size_t... I>
constexpr std::array<MenuEntry, sizeof...(I)> object_entries(std::index_sequence<I...>) {
  return {MenuEntry{.path = kObjectPath<I>.view(),
                    .mark = kObjectMark<I>.view(),
                    .order = 100 + static_cast<int>(I),
                    .enabled = stopped,
                    .run = add_object_now<I>,
                    .separated = I == 0}...};
}
constexpr auto kObjectEntries = object_entries(std::make_index_sequence<std::size(kAddableObjects)>{});

void install_objects(FeatureRegistry& registry) {
  registry.add(kObjectsStates);
  registry.add(kObjectsPanels);
  registry.add(kObjectEntries);
}

}  // namespace

EditorFeature objects_feature() { return {"objects", {}, install_objects}; }

}  // namespace zem_editor
