// The interface runtime (engine module "xui"): shows the interface of the
// active camera over the game every frame, with cinematic panels and script
// overrides, tests the pointer, turns clicks and key shortcuts of buttons
// into presses, and hands triangles and the font atlas to the renderer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

#include "zem_ecs/world.hpp"
#include "zem_resource/resources.hpp"
#include "zem_xui/doc.hpp"
#include "zem_xui/font.hpp"
#include "zem_xui/layout.hpp"
#include "zem_xui/paint.hpp"
#include "zem_xui/tessellate.hpp"

namespace zem_core {
class App;
}

namespace zem_xui {

using zem_ecs::Entity;
using zem_ecs::World;

struct InterfaceInstance {
  // Element id to the classes presses added, each once, in order.
  std::unordered_map<std::string, std::vector<std::string>> added_classes;
};

struct InterfaceRuntime {
  static constexpr std::string_view kTypeName = "zem_xui::InterfaceRuntime";
  std::unordered_map<Entity, InterfaceInstance> instances;  // by camera
};

namespace runtime {

// Inserted by the player before every tick.
struct UiScreen {
  static constexpr std::string_view kTypeName = "zem_xui::runtime::UiScreen";
  glm::vec2 size{0.0f};    // logical pixels
  glm::vec2 origin{0.0f};  // game view in the window, physical pixels
  float scale = 1.0f;      // physical per logical pixel
  float inverse_scale = 1.0f;
};

// RGBA8 premultiplied, rows top to bottom.
struct FontAtlasImage {
  std::vector<std::uint8_t> pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t version = 0;  // raised whenever the pixels change
};

struct OverlayMesh {
  std::vector<InterfaceVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::optional<std::string> texture;  // none: the font atlas; else a picture source
  Rect clip;                           // logical pixels
};

struct InterfaceOverlay {
  static constexpr std::string_view kTypeName = "zem_xui::runtime::InterfaceOverlay";
  std::vector<OverlayMesh> meshes;
  std::shared_ptr<const FontAtlasImage> atlas;
  glm::vec2 size{0.0f};
  float scale = 1.0f;
  bool pointer_over_interface = false;
};

struct CachedDocument {
  std::optional<zem_resource::TimeStamp> time;
  std::shared_ptr<const Element> root;
};

struct UiHost {
  static constexpr std::string_view kTypeName = "zem_xui::runtime::UiHost";
  FontSystem fonts;
  std::vector<ElementPath> hovered_paths;
  FontAtlasImage atlas;
  // The copy last handed to the renderer, shared until the version changes.
  std::shared_ptr<const FontAtlasImage> atlas_copy;
  std::optional<ElementPath> pressed_path;
  std::unordered_map<std::string, CachedDocument> documents;
  std::unordered_map<std::string, std::pair<float, float>> image_sizes;
  std::unordered_map<std::string, std::string> reported_errors;
  std::optional<Entity> last_camera;
};

struct PressEvent {
  ElementPath path;
  std::optional<std::string> script;
  std::optional<std::string> id;
  // The document that holds the button (empty: the shown one) and the
  // button's path in it.
  std::string document;
  ElementPath document_path;
};

struct FrameInputs {
  bool present = false;  // an Input resource exists
  glm::vec2 pointer{0.0f};
  bool held = false, just_pressed = false, just_released = false;
  std::vector<std::string> pressed_names;
};

struct PressDetection {
  std::vector<const LayoutNode*> hits;
  std::vector<PressEvent> events;
};

PressDetection detect_presses(const LayoutResult& layout, const FrameInputs& inputs, UiHost& host);
void run_press_events(World& world, const std::vector<PressEvent>& events, Entity camera,
                      const std::string& document_path);
std::shared_ptr<const Element> load_interface_cached(UiHost& host, const zem_resource::Resources& resources,
                                                     const std::string& path);
// Panels of a running cinematic: letterbox bars, caption and fade.
std::string cinematic_markup(std::string_view caption, float letterbox, float fade);

}  // namespace runtime

void install_interfaces(zem_core::App& app);
void sync_interface_instances(World& world);
void update_interfaces(World& world);
void apply_attribute_overrides(
    Element& element, const std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>& attrs);
bool add_interface_class(World& world, Entity camera, std::string_view id, std::string_view cls);
std::string resolve_handler_script(std::string_view name);

}  // namespace zem_xui
