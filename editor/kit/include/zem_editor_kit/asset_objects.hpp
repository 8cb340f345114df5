// Objects made from project files: a model, image or sound placed as a new
// object of the open scene, and the short texts panels show for objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

#include "zem_base/error.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

class EditorContext;

// Places the model at this project path under the view as
// place_model_object does, and frames it.
zem::Result<void> add_model_object(EditorState& state, EditorView& view, std::string_view path);

// What the panels call an object, by the first component it has of
// Camera, Light, Sprite, Model, AudioSource, PostVolume, Script; Empty for
// none of them.
enum class ObjectCategory : std::uint8_t { Camera, Light, Sprite, Model, Sound, Volume, Script, Empty };

ObjectCategory object_category(const zem_ecs::World& world, zem_ecs::Entity entity);

// The category's one word: "CAMERA", "LIGHT", "SPRITE", "MODEL", "SOUND",
// "VOLUME", "SCRIPT", "EMPTY".
std::string_view category_label(ObjectCategory category);

// The one word of the object's category.
std::string_view object_kind_label(const zem_ecs::World& world, zem_ecs::Entity entity);

// Grows whenever any component that object_display_name or
// object_kind_label reads is written, added or removed: equal readings
// mean every object's name and kind are as they were.
std::uint64_t object_label_changes(const zem_ecs::World& world);

// Places a project file let go over the Scene View at the ground point
// `at` by the first asset kind row of its kind that takes drops; false, and
// nothing placed, when none does.
bool drop_in_view(EditorContext& ctx, std::string_view path, glm::vec3 at);

// Places the image at this project path as a new selected sprite object
// named after the file, at `position` when given (else under the view). The image is
// not read.
zem_ecs::Entity add_sprite_object(EditorState& state, std::string_view path,
                                  std::optional<glm::vec3> position = std::nullopt, const ViewPlace& place = {});

// Places the sound at this project path as a new selected Sound object
// named after the file, at `position` when given (else under the view).
zem_ecs::Entity add_sound_object(EditorState& state, std::string_view path,
                                 std::optional<glm::vec3> position = std::nullopt, const ViewPlace& place = {});

// Points the object's sound at this project path, adding an AudioSource
// (spatial unless the object is a camera) when it has none; selects it.
// A stale entity is left alone.
void set_object_sound(EditorState& state, zem_ecs::Entity entity, std::string_view path);

// What save_as_fab does when a different file already holds the Fab's name.
enum class FabConflict : std::uint8_t {
  Ask,       // write nothing and report the conflict, so the caller can ask
  Replace,   // replace that file
  KeepBoth,  // save under the next free numbered name ("Door_ red-2")
};

struct FabSave {
  std::string path;  // the Fab's project path; with `conflict`, the file in the way
  bool conflict = false;
  friend bool operator==(const FabSave&, const FabSave&) = default;
};

// Saves the object and its descendants as "fabs/{name}.zfab" (the display
// name filtered and trimmed), the object itself at the origin. A file that
// already holds exactly these bytes is not rewritten. Fails without a
// project ("Open a project first"), for an empty name ("Give the object a
// name first") and for a stale entity.
zem::Result<FabSave> save_as_fab(EditorState& state, zem_ecs::Entity entity,
                                 FabConflict on_conflict = FabConflict::Ask);

}  // namespace zem_editor
