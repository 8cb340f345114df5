// The docks of the interface editor: the INTERFACE element tree with its
// palette, and the INTERFACE PROPERTIES of the selected element.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zem_base/text.hpp"
#include "zem_editor_interface/interface_canvas.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_xui/paint.hpp"

namespace zem_editor {

using zem_xui::Element;

namespace {

// Draws the two docks over one shared interface draft. The hierarchy side turns the element tree
// into rows and stores the chosen element in the draft as a dotted index path such as "root.0.2".
// The properties side resolves that path in the live document, lets each row write attributes
// straight into the element and gathers what happened in one Edits value. Commit then writes the
// whole tree back to source text and records undo, so it has to follow the rows. Adding and
// removing elements change the same tree from the hierarchy side.
Rgba muted(bool light) { return theme_colour(ColourRole::CaptionText, light); }
Rgba row_label_color(bool light) { return theme_colour(ColourRole::MutedText, light); }

void small_label(std::string_view text, float size, Rgba color) {
  zem_gui::RichText rich;
  rich.append(text, zem_gui::TextFormat{.family = zem_gui::Family::Proportional, .size = size, .color = to_gui(color)});
  zem_gui::rich_label(rich);
}

// Says nothing about the document itself, so code that goes on to change the tree checks that
// pointer separately.
bool editing_allowed(const InterfaceState& interface) {
  return interface.interface_draft && !interface.interface_draft->error && !interface.interface_draft->live_preview;
}

// ---- The element tree ----

struct PaletteEntry {
  std::string_view element;
  std::string_view label;
  std::vector<std::pair<std::string_view, std::string_view>> attributes;
};

// Built once and handed out by reference. add_palette_element calls this twice, for the search and
// for end(), and comparing those iterators needs both calls to return the same vector.
const std::vector<PaletteEntry>& palette_entries() {
  static const std::vector<PaletteEntry> entries{
      {"panel", "+ Panel", {{"height", "8em"}}},
      {"row", "+ Row", {}},
      {"label", "+ Label", {{"text", "Label"}}},
      {"button", "+ Button", {{"text", "Button"}}},
      {"image", "+ Sprite", {{"width", "8em"}, {"height", "8em"}}},
  };
  return entries;
}

bool is_container(const Element& element) {
  const std::string& n = element.name;
  return n == "interface" || n == "panel" || n == "row" || n == "grid";
}

// Searches the whole subtree depth first and stops at the first hit. An element without an id has
// a null attribute and cannot match.
bool id_in_use(const Element& element, std::string_view id) {
  if (const std::string* own = element.attribute("id"); own && *own == id) return true;
  return std::ranges::any_of(element.children, [&](const Element& c) { return id_in_use(c, id); });
}

// Draws one row and recurses, extending the path by the child's index, so the second child of
// "root.0" is "root.0.1". An interface element gets no row of its own; its children start one
// level deeper. A null `matched` means no filter is active.
void draw_xui_tree_node(InterfaceState& interface, const Element& element, int depth, const std::string& path,
                        const std::set<std::string>* matched) {
  // Skipping the whole subtree hides no hit, because xui_node_matches_filter also inserts the path
  // of every ancestor of a match.
  if (matched && !matched->contains(path)) return;
  InterfaceDraft& draft = *interface.interface_draft;
  if (element.name == "interface") {
    for (std::size_t i = 0; i < element.children.size(); ++i)
      draw_xui_tree_node(interface, element.children[i], depth + 1, fmt::format("{}.{}", path, i), matched);
    return;
  }
  const std::string* id = element.attribute("id");
  const std::string label = id ? *id : fmt::format("<{}>", element.name);
  const bool has_children = !element.children.empty();
  // A filter shows its hits even inside folded nodes, while the stored folds stay as they are and
  // apply again once the filter is cleared.
  const bool collapsed = !matched && interface.collapsed_interface_paths.contains(path);
  ImGui::PushID(path.c_str());
  if (has_children) {
    // Under a filter `collapsed` is false whatever is stored, so a click here would add a fold the
    // user could not see.
    ImGui::BeginDisabled(matched != nullptr);
    if (ImGui::SmallButton(collapsed ? "\xE2\x96\xB8" : "\xE2\x96\xBE")) {
      if (collapsed) {
        interface.collapsed_interface_paths.erase(path);
      } else {
        interface.collapsed_interface_paths.insert(path);
      }
    }
    ImGui::EndDisabled();
    mark_last_item(fmt::format("interface_fold_{}", path));
  } else {
    // Takes the place of the fold button, so that leaf labels stay roughly in line with those of
    // foldable rows.
    ImGui::Dummy(ImVec2(22.0f, ImGui::GetTextLineHeight()));
  }
  ImGui::SameLine();
  std::string text;
  for (int d = 0; d < depth; ++d) text += "  ";
  text += label;
  if (ImGui::Selectable(text.c_str(), draft.selected == path)) draft.selected = path;
  mark_last_item(fmt::format("interface_row_{}", path));
  // Popped before the early return and the recursion, which keeps the ID stack balanced and the
  // children's IDs independent of their parent's.
  ImGui::PopID();
  if (!has_children || collapsed) return;
  for (std::size_t i = 0; i < element.children.size(); ++i)
    draw_xui_tree_node(interface, element.children[i], depth + 1, fmt::format("{}.{}", path, i), matched);
}

// ---- The properties ----

// One panel frame's edits: the changed flag, and whether the change came
// from a drag that is still going on (a slider or the colour picker).
struct Edits {
  bool changed = false;
  bool dragging = false;
};

// A row's label, centred in the 72 x 20 box before its field.
void row_label(std::string_view text, bool light) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(72.0f, 20.0f));
  zem_gui::Context& gui = zem_gui::Context::current();
  zem_gui::RichText rich;
  // Bounds the work on very long text. A UTF-8 character takes at most four bytes, so the cut
  // still leaves at least kMaxLaidOutChars characters when the text has that many.
  rich.append(zem::text::utf8_prefix(text, 4 * zem_gui::kMaxLaidOutChars),
              zem_gui::TextFormat{
                  .family = zem_gui::Family::Proportional, .size = 12.0f, .color = to_gui(row_label_color(light))});
  const zem_gui::TextLayout layout = zem_gui::layout_rich_text(gui, rich, 0.0f);
  // Half the box is 36 x 10. A layout of 40 x 14 starts 16 right of and 3 below the corner; one
  // wider than 72 sticks out equally on both sides.
  const ImVec2 origin(at.x + 36.0f - layout.size.x * 0.5f, at.y + 10.0f - layout.size.y * 0.5f);
  zem_gui::draw_rich_text(ImGui::GetWindowDrawList(), gui, origin, rich, layout);
  ImGui::SameLine();
}

// Shows the effective value, which may come from the inline style, but writes an attribute of that
// name. The write happens only on a change, so merely drawing the row adds no empty attribute to
// the element.
void text_row(Element& element, std::string_view label, std::string_view attribute, Edits& edits, bool light) {
  row_label(label, light);
  std::string buffer = style_value(element, attribute).value_or("");
  const std::string id = fmt::format("interface_field_{}", attribute);
  ImGui::SetNextItemWidth(-FLT_MIN);
  const zem_gui::Response field = zem_gui::input_text(id.c_str(), buffer, -1.0f);
  mark_last_item(id);
  if (field.changed) {
    set_attribute(element, attribute, std::move(buffer));
    edits.changed = true;
  }
}

// Works in straight alpha, since premultiplied channels written back would darken the colour with
// each edit. A missing or unreadable value starts the picker at the unset colour and stays
// untouched in the document until the user picks.
void color_row(Element& element, std::string_view label, std::string_view attribute, Edits& edits, bool light) {
  row_label(label, light);
  const std::optional<std::string> value = style_value(element, attribute);
  const Rgba start = (value ? parse_hex_color_straight(*value) : std::nullopt)
                         .value_or(theme_colour(ColourRole::InterfaceColourUnset));
  float rgba[4] = {start.r / 255.0f, start.g / 255.0f, start.b / 255.0f, start.a / 255.0f};
  const std::string id = fmt::format("##interface_color_{}", attribute);
  const bool changed = ImGui::ColorEdit4(id.c_str(), rgba,
                                         ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_AlphaBar |
                                             ImGuiColorEditFlags_AlphaPreviewHalf | ImGuiColorEditFlags_Uint8);
  mark_last_item(fmt::format("interface_color_{}", attribute));
  // Rounds rather than truncates, so channels read as n / 255 return to n; 0.5 gives 127.5 and
  // becomes 128.
  const auto channel = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  ImGui::SameLine();
  const int alpha = changed ? channel(rgba[3]) : start.a;
  // Dividing by 2.55 maps 0..255 to percent: an alpha of 204 reads as 80%.
  small_label(fmt::format("\xCE\xB1 {:.0f}%", alpha / 2.55), 11.0f, muted(light));
  if (changed) {
    set_attribute(element, attribute,
                  fmt::format("#{:02x}{:02x}{:02x}{:02x}", channel(rgba[0]), channel(rgba[1]), channel(rgba[2]),
                              channel(rgba[3])));
    edits.changed = true;
    edits.dragging = edits.dragging || ImGui::IsMouseDown(ImGuiMouseButton_Left);
  }
}

// `id` must start with "##", as the mark name is cut from its third character on. `changed` is
// overwritten, not accumulated, which lets the caller reuse one flag for several sliders. The
// caller writes the attribute itself.
void slider_row(std::string_view label, const char* id, float& value, float max, const char* format, Edits& edits,
                bool light, bool& changed) {
  row_label(label, light);
  ImGui::SetNextItemWidth(-FLT_MIN);
  changed = ImGui::SliderFloat(id, &value, 0.0f, max, format, ImGuiSliderFlags_AlwaysClamp);
  mark_last_item(std::string_view(id).substr(2));
  // The value read from the document may lie above `max`. Clamping it here does not alter the
  // document: a radius of 100px stays there until the slider is moved.
  value = std::clamp(value, 0.0f, max);
  if (changed) {
    edits.changed = true;
    edits.dragging = edits.dragging || ImGui::IsMouseDown(ImGuiMouseButton_Left);
  }
}

void sprite_rows(Element& element, const EditorState& state, Edits& edits, bool light) {
  row_label("Sprite", light);
  const std::string* source = zem_xui::image_source(element);
  std::string buffer = source ? *source : std::string();
  ImGui::SetNextItemWidth(-FLT_MIN);
  // The buffer is copied into the attribute, not moved, because the list below still compares file
  // names with it.
  if (zem_gui::input_text("interface_field_src", buffer, -1.0f).changed) {
    set_attribute(element, "src", buffer);
    edits.changed = true;
  }
  mark_last_item("interface_field_src");
  if (ImGui::BeginCombo("##interface_sprite", "Choose project sprite")) {
    for (const std::string& file : loadable_files(state.files, AssetKind::Sprites)) {
      if (ImGui::Selectable(file.c_str(), file == buffer)) {
        set_attribute(element, "src", file);
        edits.changed = true;
      }
      mark_last_item(fmt::format("interface_sprite_{}", file));
    }
    ImGui::EndCombo();
  }
  mark_last_item("interface_sprite");
}

// Every change reaches the text at once; a drag's frames make one undo
// step, recorded when the button is let go.
std::optional<std::string>& pending_drag(zem_gui::Context& gui) {
  // The ID depends on the current ID stack. All calls to commit must therefore run at the same
  // stack level, or a drag started under one key would never be found under the other.
  return gui.get_or<std::optional<std::string>>(ImGui::GetID("interface_properties_drag"), std::nullopt);
}

// Takes a drag from text A through B to C like this: the first frame sets the source to B and
// keeps A as pending, the next sets C and leaves A alone, and the release records A. One undo then
// goes from C back to A.
void commit(zem_gui::Context& gui, InterfaceDraft& draft, const Edits& edits) {
  std::optional<std::string>& pending = pending_drag(gui);
  if (edits.changed && draft.document) {
    std::string text;
    zem_xui::write_element(*draft.document, 0, text);
    std::string previous = std::exchange(draft.source, std::move(text));
    if (edits.dragging) {
      if (!pending) pending = std::move(previous);
    } else {
      // A plain change that meets an unfinished drag joins it: the undo step takes the text from
      // before the drag, and the pending slot is emptied so it is not recorded twice.
      if (pending) previous = *std::exchange(pending, std::nullopt);
      record_undo(draft, std::move(previous));
    }
  }
  if (pending && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) record_undo(draft, *std::exchange(pending, std::nullopt));
}

}  // namespace

// Collects the paths the tree may draw and returns whether this subtree holds a hit. Children are
// visited even when the node itself matches, since each needs its own entry. A lone hit at
// "root.0.2" yields that path, "root.0" and "root".
bool xui_node_matches_filter(const Element& element, std::string_view filter, const std::string& path,
                             std::set<std::string>& matched) {
  const std::string* id = element.attribute("id");
  bool found = filter_words_match(filter, id ? std::string_view(*id) : std::string_view(), element.name);
  if (!found) {
    if (const std::string* text = element.attribute("text")) found = filter_words_match(filter, *text, element.name);
  }
  for (std::size_t i = 0; i < element.children.size(); ++i) {
    if (xui_node_matches_filter(element.children[i], filter, fmt::format("{}.{}", path, i), matched)) found = true;
  }
  if (found) matched.insert(path);
  return found;
}

void add_palette_element(InterfaceState& interface, std::string_view element_name) {
  // Repeats the button's condition because this function can also be called from outside the
  // panel.
  if (!editing_allowed(interface) || !interface.interface_draft->document) return;
  const auto entry = std::ranges::find(palette_entries(), element_name, &PaletteEntry::element);
  if (entry == palette_entries().end()) return;
  InterfaceDraft& draft = *interface.interface_draft;
  Element& root = *draft.document;
  std::string id;
  // Takes the lowest free number: with button-1 and button-3 present, the new one is button-2.
  for (std::size_t n = 1;; ++n) {
    id = fmt::format("{}-{}", element_name, n);
    if (!id_in_use(root, id)) break;
  }
  Element added;
  added.name = std::string(element_name);
  set_attribute(added, "id", id);
  for (const auto& [name, value] : entry->attributes) set_attribute(added, name, std::string(value));
  std::string parent_path = draft.selected.value_or("root");
  // A selected leaf cannot take the new element, so it goes to the end of the leaf's parent:
  // "root.0.1" becomes "root.0". A path that resolves to nothing is left alone and ends at the
  // null check below, before the tree has changed.
  if (const Element* at = find_element_by_path(root, parent_path); at && !is_container(*at)) {
    const std::size_t dot = parent_path.rfind('.');
    parent_path = dot == std::string::npos ? std::string() : parent_path.substr(0, dot);
  }
  Element* parent = find_element_by_path(root, parent_path);
  if (!parent) return;
  parent->children.push_back(std::move(added));
  draft.selected = fmt::format("{}.{}", parent_path, parent->children.size() - 1);
  write_back(draft);
  // Opens the parent's fold so the new, now selected row is not hidden inside it. Folds further up
  // stay closed.
  interface.collapsed_interface_paths.erase(parent_path);
}

void interface_hierarchy_panel(zem_gui::Context&, InterfaceState& interface, std::string_view search_text) {
  section_label("INTERFACE");
  const bool allowed = editing_allowed(interface);
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  bool first = true;
  for (const PaletteEntry& entry : palette_entries()) {
    const std::string label(entry.label);
    // The button's width has to be known before it is drawn: text plus the frame padding on both
    // sides.
    const float width = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
    if (!first) {
      ImGui::SameLine();
      // The row wraps where the next button would pass the right edge.
      if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
    }
    first = false;
    ImGui::BeginDisabled(!allowed);
    const bool clicked = ImGui::Button(label.c_str());
    ImGui::EndDisabled();
    mark_last_item(fmt::format("interface_add_{}", entry.element));
    if (clicked && allowed) add_palette_element(interface, entry.element);
  }
  ImGui::Separator();
  if (!interface.interface_draft) return;
  ImGui::BeginDisabled(!allowed || !interface.interface_draft->selected);
  const bool remove = ImGui::Button("Remove selected");
  ImGui::EndDisabled();
  mark_last_item("interface_remove_selected");
  if (remove && allowed && interface.interface_draft->selected) {
    remove_selected_interface_element(*interface.interface_draft);
    // Folds are stored by index path, and a removal shifts later siblings: without "root.1", the
    // old "root.2" takes its path and would inherit its fold.
    interface.collapsed_interface_paths.clear();
  }
  if (!interface.interface_draft->document) return;
  ImGui::BeginChild("interface_hierarchy_scroll", ImGui::GetContentRegionAvail());
  // Copied after the add and remove buttons have run, so the rows are drawn from the tree they
  // leave behind.
  const Element root = *interface.interface_draft->document;
  const std::string filter = object_filter_text(search_text);
  if (filter.empty()) {
    draw_xui_tree_node(interface, root, 0, "root", nullptr);
  } else {
    std::set<std::string> matched;
    if (xui_node_matches_filter(root, filter, "root", matched)) {
      draw_xui_tree_node(interface, root, 0, "root", &matched);
    } else {
      ImGui::TextUnformatted("No matching elements.");
    }
  }
  ImGui::EndChild();
}

void interface_properties_panel(zem_gui::Context& gui, EditorState& state, InterfaceState& interface) {
  const bool light = theme_is_light();
  section_label("INTERFACE PROPERTIES");
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  if (!interface.interface_draft) return;
  InterfaceDraft& draft = *interface.interface_draft;
  // A drag whose row is gone by now still ends as its one step.
  commit(gui, draft, Edits{});
  small_label(draft.path, 11.0f, muted(light));
  if (ImGui::Button("Canvas")) draft.mode = kInterfaceCanvasMode;
  ImGui::SameLine();
  if (ImGui::Button("Source")) draft.mode = kInterfaceSourceMode;
  ImGui::SameLine();
  const bool save = ImGui::Button("Save");
  mark_last_item("interface_save");
  if (save) {
    if (auto saved = save_interface_draft(draft, state); !saved) report_error(state, std::move(saved.error()));
  }
  // Comes after the mode and save buttons, which must stay usable here: they are the way back to
  // the source.
  if (draft.error || draft.live_preview) {
    ImGui::TextWrapped("Switch to valid source and exit Live Preview to edit properties.");
    return;
  }
  if (!draft.selected) {
    small_label("Select an element in the canvas or hierarchy.", 11.0f, muted(light));
    return;
  }
  ImGui::Separator();
  // Points into the draft's own tree, so the rows below edit it in place. The path may no longer
  // resolve; returning here, before PushID, keeps the ID stack balanced.
  Element* element = draft.document ? find_element_by_path(*draft.document, *draft.selected) : nullptr;
  if (!element) return;
  const std::string* id = element->attribute("id");
  small_label(id ? *id : element->name, 14.0f, palette(light).strong_text);
  Edits edits;
  ImGui::PushID("interface_properties");
  if (element->name == "image") sprite_rows(*element, state, edits, light);
  static constexpr std::pair<std::string_view, std::string_view> kTextRows[] = {
      {"Text", "text"}, {"Width", "width"}, {"Height", "height"}, {"X", "x"}, {"Y", "y"}};
  for (const auto& [label, attribute] : kTextRows) text_row(*element, label, attribute, edits, light);
  color_row(*element, "Color", "color", edits, light);
  color_row(*element, "Background", "background", edits, light);

  float opacity = 1.0f;
  if (const auto v = style_value(*element, "opacity")) {
    // NaN would pass through the clamp below, so a value that is not finite leaves the opacity at
    // 1. A finite 1.7 is clamped to 1.
    if (const auto n = zem_xui::parse_number(*v); n && std::isfinite(*n)) opacity = static_cast<float>(*n);
  }
  opacity = std::clamp(opacity, 0.0f, 1.0f);
  bool moved = false;
  slider_row("Opacity", "##interface_opacity", opacity, 1.0f, "%.3f", edits, light, moved);
  if (moved) set_attribute(*element, "opacity", fmt::format("{:.3f}", opacity));
  const std::optional<std::string> radius_text = style_value(*element, "border-radius");
  // Percentages are taken of 16, so "50%" starts the slider at 8. Moving it replaces the original
  // unit with pixels, for example "12.5px"; an unreadable radius starts at 0.
  float rounding = (radius_text ? parse_length(*radius_text, 16.0f) : std::nullopt).value_or(0.0f);
  slider_row("Rounding", "##interface_rounding", rounding, 64.0f, "%.1f px", edits, light, moved);
  if (moved) set_attribute(*element, "border-radius", fmt::format("{:.1f}px", rounding));

  row_label("Class", light);
  const std::string* cls = element->attribute("class");
  std::string class_text = cls ? *cls : std::string();
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (zem_gui::input_text("interface_field_class", class_text, -1.0f).changed) {
    set_attribute(*element, "class", std::move(class_text));
    edits.changed = true;
  }
  mark_last_item("interface_field_class");
  // Must precede commit, whose pending-drag key was made outside this ID scope by the call at the
  // top of the panel.
  ImGui::PopID();
  commit(gui, draft, edits);
}

}  // namespace zem_editor
