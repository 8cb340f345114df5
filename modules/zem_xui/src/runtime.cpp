/*
 * Builds one interface frame per update and turns clicks and key presses into class changes and
 * script calls. update_interfaces takes the active camera's document from a cache in UiHost,
 * merges cinematic panels and attribute overrides into a copy, lays it out, detects presses, then
 * paints and tessellates the result into an InterfaceOverlay resource. Press events run last, once
 * UiHost is back in the world. The classes they add are kept per camera in InterfaceRuntime, which
 * sync_interface_instances keeps in step with the cameras, so they first show on the next update.
 * install_interfaces has to run first, because it inserts InterfaceRuntime.
 */
#include "zem_xui/runtime.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "text_util.hpp"
#include "zem_base/log.hpp"
#include "zem_base/text.hpp"
#include "zem_core/app.hpp"
#include "zem_ecs/resource_scope.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_gamesys/script_services.hpp"
#include "zem_input/input.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_xui {

using namespace runtime;
using AttributeMap = std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>;

namespace {

constexpr std::string_view kLogTarget = "zem_xui::runtime";
constexpr std::string_view kEmptyInterface = "<interface />";

// Replaces the previous overlay, so meshes from an earlier frame don't stay on screen once there
// is nothing to show. The atlas is an empty image rather than a null pointer.
void write_empty_overlay(World& world, const UiScreen& screen) {
  InterfaceOverlay overlay;
  overlay.atlas = std::make_shared<const FontAtlasImage>();
  overlay.size = screen.size;
  overlay.scale = screen.scale;
  world.insert_resource(std::move(overlay));
}

// Walks child indices from the root, so {2, 0} means the first child of the third child and an
// empty path means the root itself. Returns null when an index doesn't exist, which can happen if
// the document was reloaded with another shape after the path was recorded.
const Element* follow_path(const Element& root, const ElementPath& path) {
  const Element* e = &root;
  for (std::uint32_t i : path) {
    if (i >= e->children.size()) return nullptr;
    e = &e->children[i];
  }
  return e;
}

// The Part of the atlas that changed goes into the host's copy.
void apply_atlas_change(FontAtlasImage& atlas, const AtlasChange& change) {
  // A whole change sets a new atlas size and zeroes the pixels, four bytes each, before the copy
  // below fills them. Without this step the destination offsets would be computed from the old
  // width.
  if (change.whole) {
    atlas.width = change.width;
    atlas.height = change.height;
    atlas.pixels.assign(static_cast<std::size_t>(change.width) * change.height * 4, 0);
  }
  for (std::uint32_t y = 0; y < change.height; ++y) {
    // Rows and columns beyond the atlas edge are dropped, so a patch can't write past the pixel
    // buffer. In an atlas 64 wide, the first pixel of a patch at x 10, y 2 lands at byte (2 * 64 +
    // 10) * 4 = 552.
    std::uint64_t ty = change.y + y;
    if (ty >= atlas.height) break;
    for (std::uint32_t x = 0; x < change.width; ++x) {
      std::uint64_t tx = change.x + x;
      if (tx >= atlas.width) break;
      std::copy_n(&change.pixels[(static_cast<std::size_t>(y) * change.width + x) * 4], 4,
                  &atlas.pixels[(ty * atlas.width + tx) * 4]);
    }
  }
  // update_interfaces compares this number with that of its shared snapshot to decide whether the
  // atlas must be copied again.
  ++atlas.version;
}

// Gives {0, 0} for a path outside the project, an unreadable file or an image whose size can't be
// found. The caller caches that result too, so a failed picture isn't read again on each update.
std::pair<float, float> measure_picture(const zem_resource::Resources& resources, const std::string& source) {
  if (!is_safe_project_path(source)) return {0, 0};
  auto bytes = resources.read_bytes(source);
  if (!bytes) return {0, 0};
  auto size = zem_resource::image_size(*bytes);
  if (!size) return {0, 0};
  return {static_cast<float>(size->width), static_cast<float>(size->height)};
}

FrameInputs read_inputs(const World& world, const UiScreen& screen) {
  FrameInputs in;
  auto input = world.try_resource<zem_input::Input>();
  if (!input) return in;
  in.present = true;
  // Moves the cursor into the space the layout uses. With origin (100, 0) and inverse scale 0.5, a
  // cursor at (300, 40) becomes (100, 20).
  in.pointer = (input->cursor_position - screen.origin) * screen.inverse_scale;
  in.held = zem_input::is_key_held(*input, "MouseLeft");
  in.just_pressed = zem_input::is_key_just_pressed(*input, "MouseLeft");
  in.just_released = zem_input::is_key_just_released(*input, "MouseLeft");
  in.pressed_names.assign(input->just_pressed.begin(), input->just_pressed.end());
  std::sort(in.pressed_names.begin(), in.pressed_names.end());
  return in;
}

// Copies what the event needs out of the node, because events are handled after the layout and its
// element tree are gone. An empty id counts as no id, while an empty script is kept and skipped
// later by run_press_events.
PressEvent press_from(const LayoutNode& node) {
  PressEvent ev;
  ev.path = node.path;
  if (const std::string* s = node.element->attribute("script")) ev.script = *s;
  if (const std::string* id = node.element->attribute("id"); id && !id->empty()) ev.id = *id;
  ev.document = node.document;
  ev.document_path = node.document_path;
  return ev;
}

}  // namespace

namespace runtime {

// Builds the overlay panels as markup so that they go through the same parser and layout as a
// document. A letterbox of 0.5 gives p = 5.5: a top bar 5.5% high and a bottom bar starting at
// 94.5%. A fade of 0.5 gives lround(127.5) = 128, written as alpha 80 in hex. The fade panel comes
// last, after the bars and the caption.
std::string cinematic_markup(std::string_view caption, float letterbox, float fade) {
  float p = std::max(std::clamp(letterbox, 0.0f, 1.0f) * 11.0f, 0.0f);
  long a = std::clamp(std::lround(std::clamp(fade, 0.0f, 1.0f) * 255.0f), 0L, 255L);
  std::string out = "<interface>";
  if (p > 0.01f) {
    out += fmt::format(
        "<panel id=\"__cinematic-top\" style=\"position: absolute; x: 0; y: 0; width: 100%; height: {}%; "
        "background: #000000ff; border-radius: 0;\" />",
        p);
    out += fmt::format(
        "<panel id=\"__cinematic-bottom\" style=\"position: absolute; x: 0; y: {}%; width: 100%; height: {}%; "
        "background: #000000ff; border-radius: 0;\" />",
        100.0f - p, p);
  }
  if (!caption.empty()) {
    // The caption is free text placed inside an attribute, so it is escaped. A raw quote or angle
    // bracket would otherwise end the attribute or break the markup.
    out += fmt::format(
        "<panel id=\"__cinematic-caption\" style=\"position: absolute; x: 0; y: 90%; width: 100%; height: 7%; "
        "background: #00000000; border-radius: 0;\" align=\"center\"><label text=\"{}\" font-size=\"1.35em\" "
        "color=\"#f4f6ffff\" /></panel>",
        zem::text::escaped(caption, zem::text::kXmlAttributeEscapes));
  }
  if (a != 0) {
    out += fmt::format(
        "<panel id=\"__cinematic-fade\" style=\"position: absolute; x: 0; y: 0; width: 100%; height: 100%; "
        "background: #000000{:02x}; border-radius: 0;\" />",
        a);
  }
  out += "</interface>";
  return out;
}

// Returns the parsed document, or null on failure. The entry is reused while the file's modified
// time equals the stored one, and failures are stored as a null root, so a broken file isn't
// parsed again until its time changes. The root is shared with the cache and const, so callers
// copy it before changing anything.
std::shared_ptr<const Element> load_interface_cached(UiHost& host, const zem_resource::Resources& resources,
                                                     const std::string& path) {
  std::optional<zem_resource::TimeStamp> time;
  bool safe = is_safe_project_path(path);
  if (safe) time = resources.modified_secs(path);
  // Both sides are optionals, and two empty ones compare equal. An unsafe path, which never gets a
  // time, therefore hits its cached null root from the second call on.
  if (auto it = host.documents.find(path); it != host.documents.end() && it->second.time == time)
    return it->second.root;
  std::shared_ptr<const Element> root;
  std::string message;
  if (!safe) {
    message = fmt::format("{}: the path must name a file inside the project", path);
  } else if (auto text = resources.read_text(path); !text) {
    message = fmt::format("{}: {}", path, text.error().to_string());
  } else if (auto parsed = parse_interface(*text); !parsed) {
    message = fmt::format("{}: {}", path, parsed.error().display());
  } else {
    root = std::make_shared<const Element>(std::move(*parsed));
  }
  if (!root) {
    // The last message is remembered per path, so the same problem is logged once, while a
    // different error for the same file is logged again.
    auto reported = host.reported_errors.find(path);
    if (reported == host.reported_errors.end() || reported->second != message) {
      zem::log::target(std::string(kLogTarget))->warn("interface {}", message);
      host.reported_errors[path] = message;
    }
  }
  host.documents[path] = CachedDocument{time, root};
  return root;
}

// Updates the hover and press state in UiHost and returns the nodes under the pointer plus the
// buttons that fired. The hits point into layout.nodes, so the layout must outlive them. Without
// input both states are cleared, so a press begun earlier can't complete once input returns.
PressDetection detect_presses(const LayoutResult& layout, const FrameInputs& in, UiHost& host) {
  PressDetection out;
  if (!in.present) {
    host.hovered_paths.clear();
    host.pressed_path.reset();
    return out;
  }
  const LayoutNode* top = nullptr;
  host.hovered_paths.clear();
  for (const LayoutNode& node : layout.nodes) {
    // A node must contain the pointer in its clip as well as its rect, so a part that is clipped
    // away can't be hovered or clicked. Later nodes overwrite top, which leaves the last matching
    // button in layout order as the target.
    if (node.rect.contains(in.pointer.x, in.pointer.y) && node.clip.contains(in.pointer.x, in.pointer.y)) {
      out.hits.push_back(&node);
      host.hovered_paths.push_back(node.path);
      if (node.element->name == "button") top = &node;
    }
  }
  // The press is handled before the release, so a click that starts and ends within one frame
  // still fires.
  if (in.just_pressed) {
    host.pressed_path.reset();
    if (top) host.pressed_path = top->path;
  }
  if (in.just_released) {
    // A click needs press and release on the same path, so dragging off a button before letting go
    // cancels it. Moving from an optional leaves it engaged, hence the explicit reset. That reset
    // also means the release frame is no longer painted as pressed.
    std::optional<ElementPath> taken = std::move(host.pressed_path);
    host.pressed_path.reset();
    if (taken && top && top->path == *taken) out.events.push_back(press_from(*top));
  } else if (!in.held) {
    host.pressed_path.reset();
  }
  // Key shortcuts ignore the pointer, and each button whose key matches fires, even if several
  // share one key. Both names are normalized before comparing. A button that is clicked and
  // triggered by its key in the same frame produces two events.
  for (const LayoutNode& node : layout.nodes) {
    if (node.element->name != "button") continue;
    const std::string* key = node.element->attribute("key");
    if (!key) continue;
    std::string want = zem_input::normalize_key_name(*key);
    bool fired = std::any_of(in.pressed_names.begin(), in.pressed_names.end(),
                             [&](const std::string& n) { return zem_input::normalize_key_name(n) == want; });
    if (fired) out.events.push_back(press_from(node));
  }
  return out;
}

// Handles each event in two steps: first the classes listed in the button's logic children, then
// its script. Classes are stored by element id, so a button without an id skips the first step but
// can still run a script.
void run_press_events(World& world, const std::vector<PressEvent>& events, Entity camera,
                      const std::string& document_path) {
  for (const PressEvent& ev : events) {
    if (ev.id) {
      std::shared_ptr<const Element> root;
      auto resources = world.try_resource<zem_resource::Resources>();
      auto host = world.try_resource_mut<UiHost>();
      // The button is looked up in the cached source document by document_path, not by its path in
      // the laid-out tree, because that tree may be a changed copy or contain embedded documents.
      // An empty ev.document stands for the camera's own document.
      if (resources && host)
        root = load_interface_cached(*host, *resources, ev.document.empty() ? document_path : ev.document);
      // Both handles are released before add_interface_class and the script handler below get the
      // world, since those may need to change it.
      host = {};
      resources = {};
      std::vector<std::string> classes;
      if (root) {
        if (const Element* button = follow_path(*root, ev.document_path)) {
          for (const Element& logic : button->children) {
            if (logic.name != "logic") continue;
            const std::string* on = logic.attribute("on");
            if (!on || !equals_ignore_case(*on, "press")) continue;
            for (const Element& add : logic.children)
              if (add.name == "add-class")
                if (const std::string* name = add.attribute("name")) classes.push_back(*name);
          }
        }
      }
      for (const std::string& c : classes) (void)add_interface_class(world, camera, *ev.id, c);
    }
    if (ev.script) {
      std::string_view name = text_util::trim(*ev.script);
      if (name.empty()) continue;
      std::string path = resolve_handler_script(name);
      if (!is_safe_project_path(path)) {
        zem::log::target(std::string(kLogTarget))->warn("interface script {} is outside the project", path);
        continue;
      }
      if (auto scripts = world.try_resource<zem_gamesys::bridge::ScriptServices>())
        scripts->object().call_handler(world, camera, path, "OnPress");
    }
  }
}

}  // namespace runtime

// Turns a short handler name into a project path: "open" becomes "scripts/open.x", while "ui/open"
// already has a folder and becomes "ui/open.x". The result still has to pass is_safe_project_path
// in the caller.
std::string resolve_handler_script(std::string_view name) {
  std::string path(name);
  if (!path.ends_with(".x")) path += ".x";
  if (path.find('/') == std::string::npos) path = "scripts/" + path;
  return path;
}

// Matches elements by id and recurses into the children whether or not the parent matched. It
// edits the tree in place, so it must be given a private copy and not the cached root.
void apply_attribute_overrides(Element& element, const AttributeMap& attrs) {
  if (const std::string* id = element.attribute("id"); id && !id->empty()) {
    if (auto it = attrs.find(*id); it != attrs.end()) {
      for (const auto& [name, value] : it->second) {
        if (std::string* existing = element.attribute(name)) {
          *existing = value;
        } else {
          element.attributes.emplace_back(name, value);
          // attribute_spans runs parallel to attributes, so an added attribute gets an empty span
          // to keep the two lists the same length.
          element.attribute_spans.emplace_back(std::nullopt);
        }
      }
    }
  }
  for (Element& child : element.children) apply_attribute_overrides(child, attrs);
}

// Returns false if the class was already there, so repeated presses don't grow the list. Indexing
// creates the camera's instance when it is missing; the classes last until
// sync_interface_instances drops that camera.
bool add_interface_class(World& world, Entity camera, std::string_view id, std::string_view cls) {
  auto rt = world.resource_mut<InterfaceRuntime>();
  auto& list = rt->instances[camera].added_classes[std::string(id)];
  if (std::find(list.begin(), list.end(), cls) != list.end()) return false;
  list.emplace_back(cls);
  return true;
}

void sync_interface_instances(World& world) {
  std::vector<Entity> cameras = world.query<zem_gamesys::Camera, zem_gamesys::InterfaceAttachment>();
  auto rt = world.resource_mut<InterfaceRuntime>();
  // The binary search relies on the query returning cameras in ascending order of index, then
  // generation. Comparing the generation too means that a new entity reusing an old index doesn't
  // inherit the old one's classes.
  std::erase_if(rt->instances, [&](const auto& entry) {
    return !std::binary_search(cameras.begin(), cameras.end(), entry.first, [](Entity a, Entity b) {
      return a.index != b.index ? a.index < b.index : a.generation < b.generation;
    });
  });
  // try_emplace leaves an existing instance untouched, so added classes survive from frame to
  // frame.
  for (Entity e : cameras) rt->instances.try_emplace(e);
}

void update_interfaces(World& world) {
  std::optional<UiScreen> screen_copy;
  if (auto s = world.try_resource<UiScreen>()) screen_copy = *s;
  if (!screen_copy) return;
  // The screen, the resources and the other inputs below are copied out, so no handle to them is
  // held while the world is changed later on.
  const UiScreen screen = *screen_copy;
  std::optional<zem_resource::Resources> resources;
  if (auto r = world.try_resource<zem_resource::Resources>()) resources = *r;
  if (!resources) return;
  if (!world.try_resource<UiHost>()) world.insert_resource(UiHost{});

  std::optional<Entity> camera = zem_gamesys::active_camera(world);
  std::optional<std::string> document_path;
  if (camera && zem_scene::is_active_in_hierarchy(world, *camera) &&
      !zem_gamesys::is_feature_disabled(world, *camera, "Interface")) {
    if (auto att = world.get<zem_gamesys::InterfaceAttachment>(*camera); att && !att->asset.empty())
      document_path = att->asset;
  }
  std::optional<zem_gamesys::CinematicOverlay> cinematic;
  if (auto c = world.try_resource<zem_gamesys::CinematicOverlay>()) cinematic = *c;
  bool show_cinematic =
      cinematic && (cinematic->letterbox > 0.001f || cinematic->fade > 0.001f || !cinematic->caption.empty());
  if (!document_path && !show_cinematic) {
    write_empty_overlay(world, screen);
    return;
  }
  // A camera without an instance gets this empty one and is painted without added classes.
  InterfaceInstance instance;
  if (camera)
    if (auto rt = world.try_resource<InterfaceRuntime>())
      if (auto it = rt->instances.find(*camera); it != rt->instances.end()) instance = it->second;
  std::unordered_map<std::string, bool> visibility;
  AttributeMap attribute_overrides;
  if (auto o = world.try_resource<zem_gamesys::InterfaceOverrides>()) {
    visibility.insert(o->visibility.begin(), o->visibility.end());
    attribute_overrides.insert(o->attributes.begin(), o->attributes.end());
  }
  FrameInputs inputs = read_inputs(world, screen);

  std::vector<PressEvent> events;
  {
    zem_ecs::ResourceScope<UiHost> scope(world);
    UiHost& host = *scope;
    // Paths are plain child indices, so those kept from another camera's document could match
    // unrelated elements here. Hover and press start afresh when the camera changes.
    if (host.last_camera != camera) {
      host.last_camera = camera;
      host.hovered_paths.clear();
      host.pressed_path.reset();
    }
    std::shared_ptr<const Element> root;
    if (document_path) {
      root = load_interface_cached(host, *resources, *document_path);
      if (!root && !show_cinematic) {
        // The host is put back before the overlay is written, here and at the end of the block.
        scope.put_back();
        write_empty_overlay(world, screen);
        return;
      }
    }
    // A document that failed to load is replaced by an empty root if a cinematic is showing, so
    // the bars, caption and fade still appear.
    if (!root) root = std::make_shared<const Element>(*parse_interface(kEmptyInterface));
    if (show_cinematic) {
      auto copy = std::make_shared<Element>(*root);
      if (auto panels = parse_interface(cinematic_markup(cinematic->caption, cinematic->letterbox, cinematic->fade)))
        for (Element& child : panels->children) copy->children.push_back(std::move(child));
      root = std::move(copy);
    }
    // Overrides are applied after the cinematic panels are merged, so they can reach those panels
    // by id as well.
    if (!attribute_overrides.empty()) {
      auto copy = std::make_shared<Element>(*root);
      apply_attribute_overrides(*copy, attribute_overrides);
      root = std::move(copy);
    }
    // The folder of the document, handed to the loader for embedded names: "ui/menus/main.xml"
    // gives "ui/menus". A path without a slash leaves it empty.
    std::optional<std::string> base;
    if (document_path)
      if (auto slash = document_path->rfind('/'); slash != std::string::npos) base = document_path->substr(0, slash);
    EmbeddedLoader loader(*resources, base);
    LayoutServices services;
    services.load_embedded_interface = [&loader](std::string_view name) { return loader(name); };
    services.embedded_path = [&loader](std::string_view name) { return loader.path_of(name); };
    services.visibility_overrides = std::move(visibility);
    FontMeasurer measurer(host.fonts);
    Rect viewport{0, 0, screen.size.x, screen.size.y};
    LayoutResult layout = layout_interface(*root, viewport, measurer, services);

    PressDetection presses = detect_presses(layout, inputs, host);
    events = std::move(presses.events);

    // Picture sizes, measured from file headers once per UiHost.
    std::vector<std::pair<std::string, std::pair<float, float>>> known;
    for (const LayoutNode& node : layout.nodes) {
      if (node.element->name != "image") continue;
      const std::string* src = image_source(*node.element);
      if (!src || src->empty()) continue;
      if (std::any_of(known.begin(), known.end(), [&](const auto& k) { return k.first == *src; })) continue;
      auto it = host.image_sizes.find(*src);
      if (it == host.image_sizes.end()) it = host.image_sizes.emplace(*src, measure_picture(*resources, *src)).first;
      known.emplace_back(*src, it->second);
    }
    std::vector<std::string> requested;
    ImageProvider images = [&](std::string_view source) -> std::optional<ImageInfo> {
      // The texture number is the position of the source in requested, in order of first use, and
      // the mesh loop below turns it back into a path. Asking twice for the same source gives the
      // same number.
      auto at = std::find(requested.begin(), requested.end(), source);
      if (at == requested.end()) at = requested.insert(requested.end(), std::string(source));
      ImageInfo info;
      info.texture = static_cast<std::uint32_t>(at - requested.begin());
      for (const auto& [src, size] : known) {
        if (src == source) {
          info.width = size.first;
          info.height = size.second;
          break;
        }
      }
      return info;
    };
    // Runs while painting, after detect_presses, so hover and pressed belong to this layout. Every
    // node under the pointer counts as hovered, but pressed is matched against a single path.
    StateProvider state = [&](const LayoutNode& node) {
      InteractionState st;
      for (const auto& [name, value] : node.element->attributes) {
        if (name != "id" || value.empty()) continue;
        if (auto it = instance.added_classes.find(value); it != instance.added_classes.end()) {
          st.added_classes = it->second;
          break;
        }
      }
      st.hover = std::find(host.hovered_paths.begin(), host.hovered_paths.end(), node.path) != host.hovered_paths.end();
      st.pressed = host.pressed_path && *host.pressed_path == node.path;
      return st;
    };
    std::vector<ClippedShape> shapes = paint_interface(layout, host.fonts, state, images);
    std::vector<TessellatedMesh> tess = tessellate_interface(host.fonts, shapes, screen.scale);
    // The change is taken after painting and tessellating, which both work with host.fonts, so the
    // atlas includes what this frame added.
    if (auto change = host.fonts.take_atlas_change()) apply_atlas_change(host.atlas, *change);

    InterfaceOverlay overlay;
    for (TessellatedMesh& m : tess) {
      OverlayMesh mesh;
      if (m.texture) {
        if (*m.texture >= requested.size()) continue;
        mesh.texture = requested[*m.texture];
      }
      mesh.vertices = std::move(m.vertices);
      mesh.indices = std::move(m.indices);
      mesh.clip = m.clip;
      overlay.meshes.push_back(std::move(mesh));
    }
    overlay.pointer_over_interface = std::any_of(presses.hits.begin(), presses.hits.end(), [](const LayoutNode* n) {
      return n->element->attribute("background") || n->element->name == "panel" || n->element->name == "button";
    });
    // The snapshot is shared with the overlay and is never modified. A new one is made when the
    // version has moved on, which avoids copying all the pixels on frames without new glyphs.
    if (!host.atlas_copy || host.atlas_copy->version != host.atlas.version)
      host.atlas_copy = std::make_shared<const FontAtlasImage>(host.atlas);
    overlay.atlas = host.atlas_copy;
    overlay.size = screen.size;
    overlay.scale = screen.scale;
    scope.put_back();
    world.insert_resource(std::move(overlay));
  }
  // Runs outside the block because run_press_events fetches UiHost from the world itself. Without
  // a document the events are dropped.
  if (document_path && camera) run_press_events(world, events, *camera, *document_path);
}

// Instances are synced before the update stage and the interface is built after it, so work done
// in between sees current instances and its changes reach the same frame's overlay.
void install_interfaces(zem_core::App& app) {
  app.world.insert_resource(InterfaceRuntime{});
  app.add_system(zem_core::Stage::PreUpdate, "xui_instances", true,
                 [](zem_core::App& a) { sync_interface_instances(a.world); });
  app.add_system(zem_core::Stage::PostUpdate, "xui_update", true, [](zem_core::App& a) { update_interfaces(a.world); });
}

}  // namespace zem_xui
