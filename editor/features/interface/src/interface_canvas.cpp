/*
 * Paints an interface's element tree into an ImGui draw list and turns pointer input on it into
 * edits, preview classes or script calls. draw_interface_element works out an element's rectangle,
 * registers it as an ImGui item, paints it and passes its children on; children gives those in
 * flow a slot, and include does the like for the elements of another file, both calling back into
 * draw_interface_element. Element paths such as root.2.0 tie the steps together: they seed the
 * ImGui ids and key the selection, the gesture and the preview classes. The draft keeps what must
 * outlast a pass, while CanvasPass carries the list, the include chain and the includes already
 * read.
 */
#include "zem_editor_interface/interface_canvas.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "zem_editor_kit/colour_roles.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_resource/resources.hpp"
#include "zem_script/systems.hpp"
#include "zem_xui/layout.hpp"
#include "zem_xui/paint.hpp"
#include "zem_xui/runtime.hpp"
#include "zem_xui/style.hpp"

namespace zem_editor {

using zem_xui::Element;

namespace {

// Joins an include's own path to the index of an element in the included file, as in
// root.3.include.0. The word is no child number, so find_by_path answers null for such a path, and
// register_element takes its presence to mean that the element cannot be edited here.
constexpr std::string_view kIncludeStep = ".include.";
// Include steps a path may already hold before a further include is refused; this bounds the
// recursion even where the file names differ.
constexpr std::size_t kMaxIncludeDepth = 8;
// Smallest width and height that a drag of the resize handle writes, so the element stays large
// enough to grab again.
constexpr float kMinResize = 12.0f;
constexpr std::string_view kOutsideProject = "the path must name a file inside the project";

// The result is a view into the caller's text, so that text must outlive it. Text of nothing but
// white space gives an empty view.
std::string_view trim(std::string_view s) {
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && white(s.front())) s.remove_prefix(1);
  while (!s.empty() && white(s.back())) s.remove_suffix(1);
  return s;
}

// The text's white-space separated words.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && white(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !white(text[j])) ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Reads one step of an element path as a child index. The whole step must be digits after at most
// one plus sign: 3 and +3 give 3, while an empty step, -1, ++3, 3a or a number too large for
// size_t give nothing.
std::optional<std::size_t> child_position(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One body for const and mutable trees. For root.2.0 the first step must be root, then child 2 is
// taken and child 0 of that; a step that is no index or is past the last child gives null. The
// pointer aims into the tree, so it lasts until a children vector on the way changes.
template <typename E>
E* find_by_path(E& root, std::string_view path) {
  std::size_t dot = path.find('.');
  if (path.substr(0, dot) != "root") return nullptr;
  E* at = &root;
  while (dot != std::string_view::npos) {
    path.remove_prefix(dot + 1);
    dot = path.find('.');
    const std::optional<std::size_t> i = child_position(path.substr(0, dot));
    if (!i || *i >= at->children.size()) return nullptr;
    at = &at->children[*i];
  }
  return at;
}

ImU32 gui_color(Rgba c) { return to_gui(c); }

Rgba accent(bool light) { return theme_colour(ColourRole::Accent, light); }
Rgba placeholder_color(bool light) { return theme_colour(ColourRole::CaptionText, light); }

// Counts occurrences that do not overlap. The step must not be empty, or the search would stay at
// one place and never end.
std::size_t count_steps(std::string_view path, std::string_view step) {
  std::size_t n = 0;
  for (std::size_t at = path.find(step); at != std::string_view::npos; at = path.find(step, at + step.size())) ++n;
  return n;
}

// One line or a wrapped block whose bounds are centred on `centre`, clipped
// to `clip`.
void centred_text(const CanvasPass& pass, std::string_view text, float size, Rgba color, ImVec2 centre, float wrap,
                  const ImRect& clip) {
  zem_gui::RichText rich;
  rich.append(text,
              zem_gui::TextFormat{.family = zem_gui::Family::Proportional, .size = size, .color = gui_color(color)});
  const zem_gui::TextLayout layout = zem_gui::layout_rich_text(pass.gui, rich, wrap);
  const ImVec2 origin(centre.x - layout.size.x * 0.5f, centre.y - layout.size.y * 0.5f);
  // The true intersects this rectangle with the clip already in force, so text cannot escape the
  // canvas even when an element's own rectangle does.
  pass.list->PushClipRect(clip.Min, clip.Max, true);
  zem_gui::draw_rich_text(pass.list, pass.gui, origin, rich, layout);
  pass.list->PopClipRect();
}

ImRect current_clip(ImDrawList* list) { return ImRect(list->GetClipRectMin(), list->GetClipRectMax()); }

// What one element's registered area reports this frame.
struct Interaction {
  bool hovered = false;  // for the state styles: only in Live Preview
  bool focused = false;
  bool clicked = false;
  // Set before the area is registered, so it holds even when ImGui drops the item as clipped.
  bool editable = false;
};

// The element's geometry as the gesture remembers it.
struct Geometry {
  // Position relative to the area the element was given, and its size before the clamp to that
  // area, all in pixels.
  float x = 0, y = 0, width = 0, height = 0;
};

// Whether a drag on this area began this frame: dragging now and not in
// the last frame this area was drawn.
bool drag_started(zem_gui::Context& gui, ImGuiID id, bool dragging) {
  // The flag lives in the GUI's store under the item's id and so survives between frames. It has
  // to be updated on frames without a drag too, or the next drag of the same item would not count
  // as a start.
  bool& was = gui.get_or<bool>(id, false);
  const bool started = dragging && !was;
  was = dragging;
  return started;
}

// The whole distance since the button went down, not the step since the last frame; a threshold of
// zero keeps ImGui from holding it at zero for small movements. Callers therefore add it to the
// geometry stored at the start of the gesture, never to the current one.
ImVec2 drag_distance() { return ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f); }

// A press of a button while playing: its script's OnPress on the active
// camera. Only project paths run; others count as missing.
void run_press_script(CanvasPass& pass, const Element& element) {
  // In Live Preview with the game stopped a press still changes the preview classes, but no script
  // runs.
  if (!pass.state.playing) return;
  const std::string* script = element.attribute("script");
  if (!script) return;
  const std::string path = zem_xui::resolve_handler_script(*script);
  if (!zem_xui::is_safe_project_path(path)) {
    pass.draft.canvas_message = fmt::format("{}: {}", path, kOutsideProject);
    return;
  }
  zem_ecs::World& world = pass.state.app->world;
  if (const auto camera = zem_gamesys::active_camera(world))
    zem_script::call_script_handler(world, *camera, path, "OnPress");
}

// Registers the element's visible area and handles the pointer in one of three ways. An editable
// element can be selected and dragged; in Live Preview or play, hover and button presses are
// reported and trigger logic; otherwise, as when the text has an error or the element comes from
// an include, nothing is reported.
Interaction register_element(CanvasPass& pass, const Element& element, const std::string& path, const ImRect& visible,
                             const Geometry& at) {
  InterfaceDraft& draft = pass.draft;
  const bool read_only = draft.live_preview || pass.state.playing;
  Interaction out;
  out.editable = !read_only && !draft.error && path.find(kIncludeStep) == std::string::npos;
  // The extra id level keeps this item apart from the resize handle, which hashes the same path
  // under another name. Hashing the path rather than a counter keeps the id the same from frame to
  // frame, which a held drag relies on.
  ImGui::PushID("xui_node");
  const ImGuiID id = ImGui::GetID(path.c_str());
  ImGui::PopID();
  if (!ImGui::ItemAdd(visible, id)) return out;
  // While previewing or playing, buttons alone take the press; panels, labels and images below or
  // around them merely sense hovering.
  const bool senses_clicks = out.editable || (read_only && element.name == "button");
  bool hovered = false, held = false, pressed = false;
  if (senses_clicks) {
    // Parents are registered before their children, so overlap must be allowed for a child lying
    // on its parent to take the pointer from it.
    pressed = ImGui::ButtonBehavior(visible, id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
  } else {
    // Hovering only: the area never takes the pointer's press.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Hover counts if this area or none held it in the previous frame. A child on top that held it
    // therefore keeps its parent from reporting hover as well.
    hovered = ImGui::ItemHoverable(visible, id) && (g.HoveredIdPreviousFrame == id || g.HoveredIdPreviousFrame == 0);
  }
  ImGui::SetItemAllowOverlap();
  if (out.editable) {
    const bool dragging = held && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    const bool started = drag_started(pass.gui, id, dragging);
    // ButtonBehavior reports a press when the button is released over the area, which is too late
    // for a drag, so the start of a drag selects as well.
    if (pressed || started) draft.selected = path;
    if (started) draft.drag_origin = CanvasGesture{path, at.x, at.y, at.width, at.height};
    // The path check keeps a gesture recorded for another element from moving this one.
    if (dragging && draft.drag_origin && draft.drag_origin->path == path && draft.document) {
      if (Element* target = find_element_by_path(*draft.document, path)) {
        const ImVec2 d = drag_distance();
        // Origin plus total distance: an element found at x 20 and dragged 35 to the right gets x
        // 55.0. The origin is already resolved to pixels, so a position given in percent or em is
        // replaced by a plain number. This changes the document and leaves the source text alone,
        // and the rectangle of the current pass was computed earlier, so the move shows in a later
        // one.
        set_number_attributes(*target, "x", "y", draft.drag_origin->x + d.x, draft.drag_origin->y + d.y);
      }
    }
    return out;
  }
  // An element that can be neither edited nor previewed returns here with no hover, so its state
  // styles stay off while the canvas is being edited.
  if (!read_only) return out;
  out.hovered = hovered;
  out.clicked = pressed;
  out.focused = senses_clicks && ImGui::GetFocusID() == id;
  // Called on each frame of hovering, not just on entry; apply_logic_event skips classes already
  // present. A press stands for gaining focus in the line after it.
  if (hovered) apply_logic_event(element, "hover", draft, path);
  if (pressed) apply_logic_event(element, "focus", draft, path);
  return out;
}

// The selection outline and the resize handle of the selected element.
void selection_handle(CanvasPass& pass, const std::string& path, const ImRect& rect, float radius, const Geometry& at) {
  InterfaceDraft& draft = pass.draft;
  const ImU32 color = gui_color(accent(pass.light));
  zem_gui::stroke_rounded_rect(pass.list, rect, zem_gui::Corners::all(radius), color, 2.0f);
  // A 14 pixel square over the bottom right corner, 10 pixels inside the element and 4 beyond it.
  const ImRect square(rect.Max.x - 10.0f, rect.Max.y - 10.0f, rect.Max.x + 4.0f, rect.Max.y + 4.0f);
  ImRect area = square;
  // The square sticks out past the element, so the part that senses the pointer is cut to the
  // current clip; otherwise it could be grabbed outside the canvas.
  area.ClipWithFull(current_clip(pass.list));
  ImGui::PushID("xui_resize");
  const ImGuiID id = ImGui::GetID(path.c_str());
  ImGui::PopID();
  if (area.GetWidth() > 0.0f && area.GetHeight() > 0.0f && ImGui::ItemAdd(area, id)) {
    bool hovered = false, held = false;
    (void)ImGui::ButtonBehavior(area, id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
    const bool dragging = held && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    // Replaces whatever gesture was stored, including a finished move of the same element, so
    // width and height are measured from this drag's start.
    if (drag_started(pass.gui, id, dragging)) draft.drag_origin = CanvasGesture{path, at.x, at.y, at.width, at.height};
    if (dragging && draft.drag_origin && draft.drag_origin->path == path && draft.document) {
      if (Element* target = find_element_by_path(*draft.document, path)) {
        const ImVec2 d = drag_distance();
        // A width of 100 dragged 95 to the left would be 5 and is written as 12.0. For an element
        // in a slot the origin is the slot's size, so the first resize turns an automatic size
        // into an explicit one.
        set_number_attributes(*target, "width", "height", std::max(draft.drag_origin->width + d.x, kMinResize),
                              std::max(draft.drag_origin->height + d.y, kMinResize));
      }
    }
  }
  zem_gui::fill_rounded_rect(pass.list, square, zem_gui::Corners::all(2.0f), color);
}

// Imitates a blurred shadow with stacked translucent rectangles. The first three lengths are the x
// offset, y offset and blur, further ones are ignored, and the first hex colour may stand anywhere
// among the words. Percentages refer to the element's width for all three.
void box_shadow(CanvasPass& pass, std::string_view value, const ImRect& rect, float radius) {
  const std::vector<std::string_view> tokens = words(value);
  std::optional<float> dx, dy, blur;
  for (std::string_view t : tokens) {
    const std::optional<float> v = parse_length(t, rect.GetWidth());
    if (!v) continue;
    if (!dx) {
      dx = v;
    } else if (!dy) {
      dy = v;
    } else {
      blur = v;
      break;
    }
  }
  // Both offsets are required; a lone length draws no shadow, while a missing blur counts as 0.
  if (!dx || !dy) return;
  const float b = blur.value_or(0.0f);
  Rgba color = theme_colour(ColourRole::InterfaceShadowDefault);
  for (std::string_view t : tokens) {
    if (const auto c = parse_hex_color(t)) {
      color = *c;
      break;
    }
  }
  // One layer for each 4 pixels of blur, from 1 to 16. A blur of 12 with alpha 128 gives 3 layers
  // of alpha 27 (128 / 3 * 0.65, cut to a whole number), grown by 12, 8 and 4 pixels. The lower
  // bound also keeps the divisions by n valid when the blur is 0.
  const int n = std::clamp(static_cast<int>(std::ceil(b * 0.25f)), 1, 16);
  const auto alpha =
      static_cast<std::uint8_t>(std::clamp(static_cast<float>(color.a) / static_cast<float>(n) * 0.65f, 0.0f, 255.0f));
  const zem_xui::StyleColor layer = zem_xui::premultiply(color.r, color.g, color.b, alpha);
  const ImU32 fill = gui_color(Rgba{layer.r, layer.g, layer.b, layer.a});
  // From the widest layer to the narrowest; they overlap most near the element, which makes the
  // shadow densest there.
  for (int i = n; i >= 1; --i) {
    const float e = static_cast<float>(i) * b / static_cast<float>(n);
    ImRect r(rect.Min.x + *dx - e, rect.Min.y + *dy - e, rect.Max.x + *dx + e, rect.Max.y + *dy + e);
    const float corner = std::trunc(std::clamp(radius + e, 0.0f, 255.0f));
    zem_gui::fill_rounded_rect(pass.list, r, zem_gui::Corners::all(corner), fill);
  }
}

void border(CanvasPass& pass, std::string_view value, const ImRect& rect, float radius, float opacity) {
  std::optional<float> width;
  std::optional<Rgba> color;
  // The first length and the first hex colour win, in either order, and words that are neither are
  // passed over. Without a length the border is 1 pixel wide, without a colour it takes the
  // theme's.
  for (std::string_view t : words(value)) {
    if (!width) width = parse_length(t, rect.GetWidth());
    if (!color) color = parse_hex_color(t);
  }
  const float w = std::max(width.value_or(1.0f), 0.0f);
  const Rgba c = scale_color(color.value_or(theme_colour(ColourRole::InterfaceBorderDefault)), opacity);
  zem_gui::stroke_rounded_rect(pass.list, rect, zem_gui::Corners::all(radius), gui_color(c), w);
}

// The entry of a sprite path, loaded again when its file's time changed or
// it never loaded.
const SpriteEntry& sprite_entry(CanvasPass& pass, const std::string& path) {
  // Creates an entry with an empty message on first use, which the test further down treats as not
  // loaded yet. References into a std::map survive later insertions, so the returned one stays
  // good while other sprites are added.
  SpriteEntry& entry = pass.draft.sprite_cache[path];
  // One look at the file's time per pass, however many elements show it.
  if (!pass.sprites_checked.insert(path).second) return entry;
  const zem_resource::Resources& files = pass.state.project->resources;
  const bool safe = zem_xui::is_safe_project_path(path);
  std::optional<std::int64_t> time;
  if (safe) {
    if (const auto stamp = files.modified_secs(path)) time = stamp->secs;
  }
  const auto* message = std::get_if<std::string>(&entry.result);
  // A failure with a message is kept as firmly as a texture: it is tried again when the file's
  // time changes, not on each pass. A missing file has no time, so its entry stays until one
  // appears.
  if (entry.time == time && !(message && message->empty())) return entry;
  // Stored before loading, so that a failed attempt also counts as done for this version of the
  // file.
  entry.time = time;
  // The old texture must go before the result is overwritten, since the entry holds its id. Each
  // way out below then stores a new result, so the freed id does not remain.
  if (const auto* texture = std::get_if<ImTextureID>(&entry.result)) pass.gui.free_texture(*texture);
  if (!safe) {
    entry.result = fmt::format("{}: {}", path, kOutsideProject);
    return entry;
  }
  auto bytes = files.read_bytes(path);
  if (!bytes) {
    entry.result = fmt::format("{}: {}", path, bytes.error().to_string());
    return entry;
  }
  auto texture = load_sprite_texture(pass.gui, path, *bytes);
  if (texture) {
    entry.result = *texture;
  } else {
    entry.result = fmt::format("{}: {}", path, texture.error().to_string());
  }
  return entry;
}

void sprite(CanvasPass& pass, const Element& element, const ImRect& rect, const ImRect& visible, float radius,
            float opacity, bool editable) {
  const std::string* source = zem_xui::image_source(element);
  // An unset sprite shows its placeholder while the element can be edited; in Live Preview or over
  // a game nothing is drawn for it.
  if (!pass.state.project || !source || source->empty()) {
    if (!editable) return;
    const Rgba color = placeholder_color(pass.light);
    zem_gui::stroke_rounded_rect(pass.list, rect, zem_gui::Corners::all(4.0f), gui_color(color), 1.0f);
    centred_text(pass, "Choose a sprite", 12.0f, color, rect.GetCenter(), 0.0f, visible);
    return;
  }
  const SpriteEntry& entry = sprite_entry(pass, *source);
  if (const auto* texture = std::get_if<ImTextureID>(&entry.result)) {
    pass.list->AddImage(*texture, rect.Min, rect.Max, ImVec2(0, 0), ImVec2(1, 1),
                        gui_color(faded(theme_colour(ColourRole::ImageTint), opacity)));
    return;
  }
  zem_gui::fill_rounded_rect(pass.list, rect, zem_gui::Corners::all(radius),
                             gui_color(theme_colour(ColourRole::InterfaceMissingSpriteFill)));
  centred_text(pass, "Missing sprite", 12.0f, theme_colour(ColourRole::InterfaceMissingSpriteText), rect.GetCenter(),
               0.0f, visible);
  // Reached when the entry holds no texture, so the variant must hold the message. Several failing
  // sprites in one pass leave the reason of the last one drawn.
  pass.draft.canvas_message = std::get<std::string>(entry.result);
}

// Reads and parses an included file once and remembers the result, failures too, so ten includes
// of one file cost one read. The caller keeps the returned reference while nested includes add
// entries, so the container must not move its elements.
const zem::Result<Element>& read_include(CanvasPass& pass, const std::string& path) {
  if (const auto found = pass.includes.find(path); found != pass.includes.end()) return found->second;
  zem::Result<Element> read = [&]() -> zem::Result<Element> {
    if (!zem_xui::is_safe_project_path(path)) return zem::fail("{}", kOutsideProject);
    auto text = pass.state.project->resources.read_text(path);
    if (!text) return zem::fail(std::move(text));
    auto parsed = zem_xui::parse_interface(*text);
    if (!parsed) return zem::fail("{}", parsed.error().display());
    return std::move(*parsed);
  }();
  return pass.includes.emplace(path, std::move(read)).first->second;
}

void include(CanvasPass& pass, const Element& element, const ImRect& area, const std::string& path) {
  const std::string* value = element.attribute("interface");
  if (!value) return;
  const std::string& draft_path = pass.draft.path;
  std::string target = *value;
  // A bare name is looked up beside the draft: with the draft at ui/menu, footer becomes
  // ui/footer. This holds inside nested includes too, where the folder is still the draft's and
  // not the including file's. A value with a slash is used as it stands.
  if (value->find('/') == std::string::npos) {
    if (const std::size_t slash = draft_path.rfind('/'); slash != std::string::npos)
      target = draft_path.substr(0, slash + 1) + *value;
  }
  // A cycle anywhere on the chain ends it, not only one back to the draft.
  if (target == draft_path || count_steps(path, kIncludeStep) >= kMaxIncludeDepth ||
      std::ranges::find(pass.include_chain, target) != pass.include_chain.end()) {
    pass.draft.canvas_message = fmt::format("Recursive interface include: {}", target);
    return;
  }
  // read_include uses the project without checking it, so this test has to come first.
  if (!pass.state.project) return;
  const zem::Result<Element>& root = read_include(pass, target);
  if (!root) {
    pass.draft.canvas_message = fmt::format("{}: {}", target, root.error().to_string());
    return;
  }
  // The chain lists the files being drawn right now, not all those seen, so the same file may be
  // included twice side by side. The push and the pop must stay paired, or a later sibling would
  // be taken for a cycle.
  pass.include_chain.push_back(target);
  // The included root is skipped and its children share the include's area, each under the
  // include's path.
  for (std::size_t i = 0; i < root->children.size(); ++i)
    draw_interface_element(pass, root->children[i], area, fmt::format("{}{}{}", path, kIncludeStep, i), false);
  pass.include_chain.pop_back();
}

// A missing value and one that is no length both give nothing, so the caller's default covers the
// two cases alike.
std::optional<float> length_of(const Element& element, std::string_view name, float reference) {
  const std::optional<std::string> v = style_value(element, name);
  return v ? parse_length(*v, reference) : std::nullopt;
}

// Lays out the children in one line, across or down, without wrapping. Slots follow one another
// even past the inner edge; each is limited to the inner size, but their sum is not.
void children(CanvasPass& pass, const Element& element, const ImRect& rect, const std::string& path) {
  const float w = rect.GetWidth(), h = rect.GetHeight();
  // Padding defaults to 18 pixels and stops at half the shorter side, so the inner rectangle
  // cannot turn inside out on small elements.
  const float p = std::clamp(length_of(element, "padding", w).value_or(18.0f), 0.0f, std::min(w, h) * 0.5f);
  const ImRect inner(rect.Min.x + p, rect.Min.y + p, rect.Max.x - p, rect.Max.y - p);
  const float iw = std::max(inner.GetWidth(), 0.0f), ih = std::max(inner.GetHeight(), 0.0f);
  const bool named_row = element.name == "row" || element.name == "grid";
  const std::optional<std::string> display = style_value(element, "display");
  const std::string direction = style_value(element, "flex-direction").value_or(named_row ? "row" : "column");
  // A row or grid element runs across whatever its style says. Others need display flex together
  // with flex-direction row; without a direction they run down.
  const bool row = named_row || (display && zem_xui::equals_ignore_case(*display, "flex") &&
                                 zem_xui::equals_ignore_case(direction, "row"));
  const float gap = length_of(element, "gap", w).value_or(8.0f);
  // At least 1, because the count divides the row's width below.
  const auto flowing = static_cast<float>(std::max<std::ptrdiff_t>(
      std::ranges::count_if(element.children, [](const Element& c) { return is_in_flow(c); }), 1));
  // With an inner width of 316, three children and a gap of 8, each gets (316 - 16) / 3 = 100.
  // Children with a width of their own do not change the others' share. Large gaps can make this
  // negative, which the clamp on each child's width turns into 0.
  const float default_w = row ? (iw - (flowing - 1.0f) * gap) / flowing : iw;
  const float default_h = row ? ih : 40.0f;
  float cursor = row ? inner.Min.x : inner.Min.y;
  for (std::size_t i = 0; i < element.children.size(); ++i) {
    const Element& child = element.children[i];
    // The index counts all children, also hidden ones and logic, so that the path leads
    // find_element_by_path back to the same child.
    const std::string child_path = fmt::format("{}.{}", path, i);
    // Placed against the full rectangle, padding included, and without moving the cursor, so the
    // flowing siblings close up as if it were not there.
    if (style_value(child, "position") == "absolute") {
      draw_interface_element(pass, child, rect, child_path, false);
      continue;
    }
    if (!is_in_flow(child)) continue;
    const float cw = std::clamp(length_of(child, "width", iw).value_or(default_w), 0.0f, iw);
    const float ch = std::clamp(length_of(child, "height", ih).value_or(default_h), 0.0f, ih);
    const ImRect slot = row ? ImRect(cursor, inner.Min.y, cursor + cw, inner.Min.y + ch)
                            : ImRect(inner.Min.x, cursor, inner.Min.x + cw, cursor + ch);
    draw_interface_element(pass, child, slot, child_path, true);
    cursor += (row ? cw : ch) + gap;
  }
}

}  // namespace

// ---- Lookups and values ----

std::optional<std::string> state_style_value(const Element& element, std::string_view name, bool hovered, bool focused,
                                             std::span<const std::string> classes) {
  // The runtime's order without its pressed state: hover, focus, the added
  // classes, the element's own class words, the name.
  zem_xui::InteractionState state;
  state.hover = hovered;
  state.focus = focused;
  state.added_classes.assign(classes.begin(), classes.end());
  return zem_xui::state_style_value(element, name, state);
}

// Converts a length to pixels: 50% of a reference of 200 is 100, 1.5em is 24, and 12px or plain 12
// is 12. An em is a fixed 16 pixels and does not follow the element's font size.
std::optional<float> parse_length(std::string_view text, float reference) {
  std::string_view s = trim(text);
  float factor = 1.0f;
  bool percent = false;
  if (s.ends_with("%")) {
    s.remove_suffix(1);
    percent = true;
  } else if (s.ends_with("em")) {
    s.remove_suffix(2);
    factor = 16.0f;
  } else if (s.ends_with("px")) {
    s.remove_suffix(2);
  }
  // No space between the number and its unit.
  if (s.empty() || s.back() == ' ' || s.back() == '\t') return std::nullopt;
  const std::optional<double> n = zem_xui::parse_number(s);
  if (!n) return std::nullopt;
  const auto number = static_cast<float>(*n);
  const float value = percent ? number * reference / 100.0f : number * factor;
  // Keeps infinity and NaN, including an overflow from the conversion to float, away from the
  // callers' clamps and rectangles.
  if (!std::isfinite(number) || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Accepts a hash with six or eight hex digits and nothing else, not even surrounding spaces.
// #ff800040 gives 255, 128, 0 and alpha 64; with six digits the alpha stays 255. The channels are
// as written, not multiplied by alpha.
std::optional<Rgba> parse_hex_color_straight(std::string_view text) {
  if ((text.size() != 7 && text.size() != 9) || text.front() != '#') return std::nullopt;
  std::uint8_t channels[4] = {0, 0, 0, 255};
  for (std::size_t k = 0; k * 2 + 1 < text.size(); ++k) {
    const auto hi = hex_digit(text[1 + k * 2]), lo = hex_digit(text[2 + k * 2]);
    if (!hi || !lo) return std::nullopt;
    channels[k] = static_cast<std::uint8_t>(*hi * 16 + *lo);
  }
  return Rgba{channels[0], channels[1], channels[2], channels[3]};
}

// The same forms, with the colour channels multiplied by alpha as the drawing code here uses them.
// Code that shows or edits the written value needs the straight variant.
std::optional<Rgba> parse_hex_color(std::string_view text) {
  const std::optional<Rgba> straight = parse_hex_color_straight(text);
  if (!straight) return std::nullopt;
  const zem_xui::StyleColor c = zem_xui::premultiply(straight->r, straight->g, straight->b, straight->a);
  return Rgba{c.r, c.g, c.b, c.a};
}

Rgba default_background(std::string_view element_name) {
  if (element_name == "button") return theme_colour(ColourRole::InterfaceButtonFill);
  if (element_name == "panel") return theme_colour(ColourRole::InterfacePanelFill);
  return theme_colour(ColourRole::NoFill);
}

// Decides which children receive a slot and count towards a row's shared width. No hover or focus
// state enters the lookup, so pointing at an element does not shift its siblings.
bool is_in_flow(const Element& element) {
  if (element.name == "add-class" || element.name == "logic") return false;
  return style_value(element, "visible") != "false" && style_value(element, "position") != "absolute";
}

const Element* find_element_by_path(const Element& root, std::string_view path) { return find_by_path(root, path); }
Element* find_element_by_path(Element& root, std::string_view path) { return find_by_path(root, path); }

// An existing value is replaced where it stands, which keeps the attribute order; a new attribute
// goes last. Growing the vector can move its strings, so pointers obtained earlier from
// attribute() must not be used afterwards.
void set_attribute(Element& element, std::string_view name, std::string value) {
  if (std::string* existing = element.attribute(name)) {
    *existing = std::move(value);
    return;
  }
  element.attributes.emplace_back(std::string(name), std::move(value));
  // The spans stay parallel to the attributes; a new one has none.
  if (element.attribute_spans.size() + 1 == element.attributes.size()) element.attribute_spans.emplace_back();
}

void set_number_attributes(Element& element, std::string_view first, std::string_view second, float first_value,
                           float second_value) {
  // One decimal and no unit: 12.34 becomes 12.3, which parse_length reads back as pixels.
  set_attribute(element, first, fmt::format("{:.1f}", first_value));
  set_attribute(element, second, fmt::format("{:.1f}", second_value));
}

Rgba scale_color(Rgba c, float opacity) {
  const zem_xui::StyleColor s = zem_xui::with_opacity({c.r, c.g, c.b, c.a}, opacity);
  return Rgba{s.r, s.g, s.b, s.a};
}

// The returned id belongs to the caller, which has to give it back with free_texture; the sprite
// cache does so before it loads a changed file.
zem::Result<ImTextureID> load_sprite_texture(zem_gui::Context& gui, std::string_view path,
                                             std::span<const unsigned char> bytes) {
  auto image = zem_resource::decode_image(bytes);
  if (!image) return zem::fail(std::move(image));
  return gui.add_texture(fmt::format("xui:{}", path), static_cast<int>(image->width), static_cast<int>(image->height),
                         std::move(image->pixels), true);
}

// Adds the classes named by the element's logic children for this event to the preview classes of
// its path. Nothing here removes them, so a class gained by hovering stays after the pointer has
// left.
void apply_logic_event(const Element& element, std::string_view event, InterfaceDraft& draft, const std::string& path) {
  for (const Element& logic : element.children) {
    if (logic.name != "logic") continue;
    const std::string* on = logic.attribute("on");
    if (!on || on->size() != 5 || !zem_xui::equals_ignore_case(*on, event)) continue;
    for (const Element& add : logic.children) {
      if (add.name != "add-class") continue;
      const std::string* name = add.attribute("name");
      if (!name) continue;
      std::vector<std::string>& classes = draft.preview_classes[path];
      // Hover repeats this call each frame, so without the search the list would grow for as long
      // as the pointer rests there.
      if (std::ranges::find(classes, *name) == classes.end()) classes.push_back(*name);
    }
  }
}

// ---- Drawing ----

void draw_interface_element(CanvasPass& pass, const Element& element, const ImRect& area, const std::string& path,
                            bool in_slot) {
  const std::string& name = element.name;
  if (name == "add-class" || name == "logic") return;
  // An interface element paints nothing and takes no pointer input; its children are each placed
  // against the whole area, so they may overlap.
  if (name == "interface") {
    for (std::size_t i = 0; i < element.children.size(); ++i)
      draw_interface_element(pass, element.children[i], area, fmt::format("{}.{}", path, i), false);
    return;
  }
  if (name == "xui") return include(pass, element, area, path);
  if (style_value(element, "visible") == "false") return;
  const float W = area.GetWidth(), H = area.GetHeight();
  // Written as a negated comparison so that NaN is turned away along with zero and negative sizes.
  if (!(W > 0.0f) || !(H > 0.0f)) return;

  Geometry at;
  // children has already resolved width and height into the slot. Resolving them again would apply
  // percentages twice: 50% of 400 gives a slot of 200, and then 100.
  if (in_slot) {
    at.width = W;
    at.height = H;
  } else {
    at.width = length_of(element, "width", W).value_or(W);
    // Height for an element outside a slot that names none: 52 for a button, 34 for a label, and
    // the whole area for the rest.
    const float natural = name == "button" ? 52.0f : name == "label" ? 34.0f : H;
    at.height = length_of(element, "height", H).value_or(natural);
  }
  // The offset applies inside a slot as well, where it shifts the element without moving its
  // siblings.
  at.x = length_of(element, "x", W).value_or(0.0f);
  at.y = length_of(element, "y", H).value_or(0.0f);
  const float left = area.Min.x + at.x, top = area.Min.y + at.y;
  // The size is limited to the area but the position is not, so an offset can carry the element
  // past the area's edge.
  const ImRect rect(left, top, left + std::clamp(at.width, 0.0f, W), top + std::clamp(at.height, 0.0f, H));
  if (!(rect.Max.x > rect.Min.x) || !(rect.Max.y > rect.Min.y)) return;
  const ImRect clip = current_clip(pass.list);
  // Leaves before the children are reached, so the whole subtree is skipped along with an element
  // outside the clip.
  if (rect.Max.y < clip.Min.y || rect.Max.x < clip.Min.x || rect.Min.x > clip.Max.x || rect.Min.y > clip.Max.y) return;
  ImRect visible = rect;
  visible.ClipWithFull(clip);
  if (pass.placed) pass.placed->emplace_back(path, rect);

  // Must come before the preview classes are looked up, since a hover may add one that should
  // already colour this pass, and before the children, whose areas have to lie on top.
  const Interaction interaction = register_element(pass, element, path, visible, at);
  // The state of the lookups, made once for the element's colours.
  zem_xui::InteractionState lookup;
  lookup.hover = interaction.hovered;
  lookup.focus = interaction.focused;
  if (const auto found = pass.draft.preview_classes.find(path); found != pass.draft.preview_classes.end())
    lookup.added_classes = found->second;
  const auto state_value = [&](std::string_view property) {
    return zem_xui::state_style_value(element, property, lookup);
  };

  // Text that is no finite number counts as fully opaque. The value fades this element's own
  // colours and is not handed on to its children.
  float opacity = 1.0f;
  if (const auto v = style_value(element, "opacity")) {
    if (const auto n = zem_xui::parse_number(*v); n && std::isfinite(*n)) opacity = static_cast<float>(*n);
  }
  opacity = std::clamp(opacity, 0.0f, 1.0f);
  const Rgba text_color = [&] {
    if (const auto v = state_value("color"))
      if (const auto c = parse_hex_color(*v)) return *c;
    return theme_colour(ColourRole::StrongText, pass.light);
  }();
  const Rgba background = [&] {
    // The first property with a value decides, even if that value is no hex colour; then the
    // element's default is used and the later properties are not tried.
    for (const std::string_view property : {"background", "background-color", "color"}) {
      const auto v = state_value(property);
      if (!v) continue;
      return parse_hex_color(*v).value_or(default_background(name));
    }
    return default_background(name);
  }();
  const float rw = rect.GetWidth(), rh = rect.GetHeight();
  // At most half the shorter side: 20 on an element of 100 by 30 becomes 15. The next line cuts it
  // to whole pixels.
  const float r = std::clamp(length_of(element, "border-radius", rw).value_or(8.0f), 0.0f, std::min(rw, rh) * 0.5f);
  const float radius = std::min(std::trunc(r), 255.0f);

  if (name != "label") {
    if (const auto shadow = style_value(element, "box-shadow")) box_shadow(pass, *shadow, rect, radius);
    zem_gui::fill_rounded_rect(pass.list, rect, zem_gui::Corners::all(radius),
                               gui_color(scale_color(background, opacity)));
  }
  if (name == "image") sprite(pass, element, rect, visible, radius, opacity, interaction.editable);
  if (const auto value = style_value(element, "border")) border(pass, *value, rect, radius, opacity);
  // Painted after the fill and border so they do not cover the outline, and registered after the
  // element's own area so that the handle wins the pointer at the corner.
  if (interaction.editable && pass.draft.selected == path) selection_handle(pass, path, rect, radius, at);
  if (name == "label" || name == "button") {
    const std::string* text = zem_xui::element_text(element);
    const float size = std::clamp(length_of(element, "font-size", 16.0f).value_or(18.0f), 1.0f, 256.0f);
    // An element without text shows its tag name, so an empty label or button remains visible. The
    // wrap width leaves 8 pixels in total at the sides and never falls below 1.
    centred_text(pass, text ? std::string_view(*text) : std::string_view(name), size, scale_color(text_color, opacity),
                 rect.GetCenter(), std::max(rw - 8.0f, 1.0f), visible);
  }
  if (name == "button" && interaction.clicked) {
    apply_logic_event(element, "press", pass.draft, path);
    // The class stays on after the release, and because the colours were chosen earlier in this
    // pass, its style shows from the next one.
    std::vector<std::string>& added = pass.draft.preview_classes[path];
    if (std::ranges::find(added, "pressed") == added.end()) added.emplace_back("pressed");
    run_press_script(pass, element);
  }
  // Last, so that children are painted over their parent's fill, border and text.
  children(pass, element, rect, path);
}

}  // namespace zem_editor
