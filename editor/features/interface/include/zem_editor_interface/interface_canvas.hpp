// The interface editor's canvas: the draft's element tree drawn by the
// editor's own simple rules (hexadecimal colours only, children in one row
// or one column, its own defaults), independent of the game's interface
// runtime; the lookups and value readers the properties panel shares; and
// the editing and Live Preview behaviour registered while an element draws.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_base/error.hpp"
#include "zem_editor_interface/interface_draft.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"
#include "zem_xui/doc.hpp"
#include "zem_xui/style.hpp"

namespace zem_editor {

// ---- Property lookup and values ----

// The element's value for a property: its attribute, else its inline style
// declaration (name compared ignoring ASCII case). The runtime's own lookup:
// the canvas reads properties by the same rule.
using zem_xui::style_value;
// The same with Live Preview's states: "hover-", then "focus-", then each
// class ("pressed-background"), the preview classes first, then the name.
std::optional<std::string> state_style_value(const zem_xui::Element& element, std::string_view name, bool hovered,
                                             bool focused, std::span<const std::string> classes);
// A length in pixels: "%" of `reference`, "em" of 16, "px" or a plain
// number, with no space before the unit; none when unreadable.
std::optional<float> parse_length(std::string_view text, float reference);
// "#rrggbb" or "#rrggbbaa", stored premultiplied; none for anything else.
std::optional<Rgba> parse_hex_color(std::string_view text);
// The straight channels of such a colour, before premultiplying.
std::optional<Rgba> parse_hex_color_straight(std::string_view text);
// The box colour an element draws without a background.
Rgba default_background(std::string_view element_name);
// Whether the element takes a slot in its parent's row or column.
bool is_in_flow(const zem_xui::Element& element);
// The element an element path names ("root", "root.0.2"), or none.
const zem_xui::Element* find_element_by_path(const zem_xui::Element& root, std::string_view path);
zem_xui::Element* find_element_by_path(zem_xui::Element& root, std::string_view path);
// Replaces the first attribute of that name, else appends it.
void set_attribute(zem_xui::Element& element, std::string_view name, std::string value);
// Both attributes written with one decimal ("120.0", "-3.5").
void set_number_attributes(zem_xui::Element& element, std::string_view first, std::string_view second,
                           float first_value, float second_value);
// A colour scaled by an opacity (0..1), each channel rounded down after +0.5.
Rgba scale_color(Rgba color, float opacity);

// ---- Sprites ----

// Decodes the bytes (any image format the resources read) and uploads them
// as the texture "xui:" + path with linear filtering.
zem::Result<ImTextureID> load_sprite_texture(zem_gui::Context& gui, std::string_view path,
                                             std::span<const unsigned char> bytes);

// ---- Drawing ----

// One pass over the draft's document: what every element of it draws with.
struct CanvasPass {
  zem_gui::Context& gui;
  EditorState& state;
  InterfaceDraft& draft;
  ImDrawList* list;  // clipped to the canvas
  bool light = false;
  // Included documents read in this pass, by path: each is read at most
  // once however often it is included.
  std::map<std::string, zem::Result<zem_xui::Element>> includes;
  // The includes being drawn, outermost first: one met again is a cycle.
  std::vector<std::string> include_chain;
  // Sprite paths whose file time this pass has looked at.
  std::set<std::string> sprites_checked;
  // When set, each drawn element's path and rectangle, in drawing order.
  std::vector<std::pair<std::string, ImRect>>* placed = nullptr;
};

// Draws the element and its subtree into `area` (the parent's rectangle,
// or the slot its flow gave when `in_slot`), registering each element's
// interaction on the way. The element is a copy: editing writes into the
// draft's own document during the pass.
void draw_interface_element(CanvasPass& pass, const zem_xui::Element& element, const ImRect& area,
                            const std::string& path, bool in_slot);

// Adds the classes that the element's `logic` children add for `event`
// ("hover", "focus" or "press") to its preview classes.
void apply_logic_event(const zem_xui::Element& element, std::string_view event, InterfaceDraft& draft,
                       const std::string& path);

}  // namespace zem_editor
