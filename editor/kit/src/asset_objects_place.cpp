// Sprites and sounds placed from project files, an object's sound, Fabs, and
// the texts panels show for objects.
#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {

namespace {

namespace fs = std::filesystem;
namespace gs = zem_gamesys;
using zem_ecs::Entity;

void set_name(zem_ecs::World& world, Entity entity, std::string text) {
  (void)world.insert(entity, zem_scene::Name{std::move(text)});
}

// With no position given the object keeps the transform it was created with; an entity without a
// Transform is left as it is.
void move_to(zem_ecs::World& world, Entity entity, std::optional<glm::vec3> position) {
  if (!position) return;
  if (auto transform = world.get_mut<zem_scene::Transform>(entity)) transform->translation = *position;
}

}  // namespace

// The first component found decides, so the order of the tests is the precedence: a camera that
// also carries an AudioSource is a Camera, and a model with a script is a Model. Moving a line
// changes how such mixed objects are labelled.
ObjectCategory object_category(const zem_ecs::World& world, Entity entity) {
  if (world.has<gs::Camera>(entity)) return ObjectCategory::Camera;
  if (world.has<gs::Light>(entity)) return ObjectCategory::Light;
  if (world.has<gs::Sprite>(entity)) return ObjectCategory::Sprite;
  if (world.has<gs::Model>(entity)) return ObjectCategory::Model;
  if (world.has<gs::audio::AudioSource>(entity)) return ObjectCategory::Sound;
  if (world.has<gs::post::PostVolume>(entity)) return ObjectCategory::Volume;
  if (world.has<gs::Script>(entity)) return ObjectCategory::Script;
  return ObjectCategory::Empty;
}

// Empty leaves the switch and shares the last return with values outside the enumeration. The
// views point at string literals, so callers may keep them.
std::string_view category_label(ObjectCategory category) {
  switch (category) {
    case ObjectCategory::Camera:
      return "CAMERA";
    case ObjectCategory::Light:
      return "LIGHT";
    case ObjectCategory::Sprite:
      return "SPRITE";
    case ObjectCategory::Model:
      return "MODEL";
    case ObjectCategory::Sound:
      return "SOUND";
    case ObjectCategory::Volume:
      return "VOLUME";
    case ObjectCategory::Script:
      return "SCRIPT";
    case ObjectCategory::Empty:
      break;
  }
  return "EMPTY";
}

std::string_view object_kind_label(const zem_ecs::World& world, Entity entity) {
  return category_label(object_category(world, entity));
}

// The sum covers Name and the seven component types that object_category tests. A type added there
// has to be added here too, or a change of it would not move this number.
std::uint64_t object_label_changes(const zem_ecs::World& world) {
  return world.changes<zem_scene::Name>() + world.changes<gs::Camera>() + world.changes<gs::Light>() +
         world.changes<gs::Sprite>() + world.changes<gs::Model>() + world.changes<gs::audio::AudioSource>() +
         world.changes<gs::post::PostVolume>() + world.changes<gs::Script>();
}

// False means that nothing was dropped: the path has no known kind, or no row of that kind has a
// drop_in_view callback. The lookup asks for a row that has one, which is why it is called below
// without another test.
bool drop_in_view(EditorContext& ctx, std::string_view path, glm::vec3 at) {
  const FileKind* kind = file_kind(path);
  if (!kind) return false;
  const AssetKindSpec* row =
      ctx.registry().find_asset_kind(kind->kind, [](const AssetKindSpec& r) { return r.drop_in_view != nullptr; });
  if (!row) return false;
  row->drop_in_view(ctx, path, at);
  return true;
}

Entity add_sprite_object(EditorState& state, std::string_view path, std::optional<glm::vec3> position,
                         const ViewPlace& place) {
  const Entity entity = add_object(state, ObjectKind::Entity, std::nullopt, place);
  zem_ecs::World& world = state.app->world;
  set_name(world, entity, asset_object_name(path, "Sprite"));
  (void)world.insert(entity, gs::Sprite{.texture = std::string(path)});
  move_to(world, entity, position);
  state.selection = entity;
  return entity;
}

Entity add_sound_object(EditorState& state, std::string_view path, std::optional<glm::vec3> position,
                        const ViewPlace& place) {
  const Entity entity = add_object(state, ObjectKind::Sound, std::nullopt, place);
  zem_ecs::World& world = state.app->world;
  set_name(world, entity, asset_object_name(path, "Sound"));
  // Only the clip is set, on the source the object already has; its other settings stay as
  // add_object left them.
  if (auto source = world.get_mut<gs::audio::AudioSource>(entity)) source->clip = std::string(path);
  move_to(world, entity, position);
  state.selection = entity;
  return entity;
}

void set_object_sound(EditorState& state, Entity entity, std::string_view path) {
  zem_ecs::World& world = state.app->world;
  if (!world.is_alive(entity)) return;
  // An existing source keeps its other settings, also whether it is spatial; the camera test below
  // only shapes a newly made one.
  if (auto source = world.get_mut<gs::audio::AudioSource>(entity)) {
    source->clip = std::string(path);
  } else {
    // A camera's sound follows the listener, so it is not placed in space.
    const bool spatial = !world.has<gs::Camera>(entity);
    (void)world.insert(entity, gs::audio::AudioSource{.clip = std::string(path), .spatial = spatial});
  }
  state.selection = entity;
  set_status(state, fmt::format("{} now plays {}", object_display_name(world, entity), path));
}

// A result holding true means that other content has the name and no fab was saved, so the caller
// can ask the user and call again with another FabConflict. A result holding false names the file
// that now has the object's bytes.
zem::Result<FabSave> save_as_fab(EditorState& state, Entity entity, FabConflict on_conflict) {
  if (!state.project) return zem::fail("Open a project first");
  zem_ecs::World& world = state.app->world;
  if (!world.is_alive(entity)) return zem::fail("The object no longer exists");
  // Trimming comes after the filter, so a name left with nothing but white space becomes empty and
  // is refused.
  const std::string name(zem::text::trim_white_space(object_name_filter(object_display_name(world, entity))));
  if (name.empty()) return zem::fail("Give the object a name first");

  gs::scene_file::SceneFile fab;
  const Entity roots[] = {entity};
  fab.entities = gs::scene_file::collect_scene(world, roots);
  // Only the first entity's translation is cleared, so the file does not carry the place the
  // object was saved from. Its rotation and scale, and the other entities' transforms, stay as
  // collected.
  if (!fab.entities.empty()) fab.entities.front().transform.translation = glm::vec3(0.0f);
  const std::string text = gs::scene_file::write_scene_file(fab);
  // A view into `text`, which must stay alive and unchanged until the bytes are compared and
  // written.
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());

  const fs::path root = state.project->resources.root();
  const std::string file_name = fmt::format("{}.zfab", name);
  std::string path = fmt::format("fabs/{}", file_name);
  auto file = zem::fs::join_inside(root, path);
  if (!file) return zem::fail(std::move(file.error()));
  // The compare, like the writes, goes where the fabs folder really is,
  // never through a link that leads out of the project; the file itself is
  // read only when it is a regular file (a pipe there would never answer).
  auto folder = zem::fs::open_folder_inside(root, "fabs", true);
  if (!folder) return zem::fail(std::move(folder.error()));
  std::vector<unsigned char> existing;
  const int read = folder->read_file(file_name, existing);
  // Every result but ENOENT counts as taken. A file that is there but cannot be read therefore
  // also leads to the question under Ask.
  const bool taken = read != ENOENT;
  // Identical bytes are left alone, so the file's time stays as it was.
  const bool same = read == 0 && std::ranges::equal(existing, bytes);
  if (taken && !same && on_conflict == FabConflict::Ask) return FabSave{std::move(path), true};

  // With identical bytes neither branch runs and `path` keeps its first value. Ask gets to the
  // second branch only when the name is free, since a taken name with other bytes has returned
  // above.
  if (on_conflict == FabConflict::Replace && !same) {
    // A link or a pipe at the name is replaced, not followed.
    if (auto written = zem::fs::write_atomic(*file, bytes, {.inside = root}); !written)
      return zem::fail(std::move(written.error()));
  } else if (!same) {
    // The name when it is free, else the next numbered one that is free or
    // already holds these bytes; never written through a link.
    auto stored = store_file_unique(root, "fabs", file_name, bytes);
    if (!stored) return zem::fail(std::move(stored.error()));
    // The stored name may carry a number, so the status text and the result must use this path and
    // not the one first asked for.
    path = std::move(*stored);
  }

  refresh_file_list(state, true);
  // For "fabs/Lamp.zfab", 14 characters long, this takes 4 characters from offset 5, "Lamp".
  // Another folder or extension needs other offsets.
  const std::string invoke_name = path.substr(5, path.size() - 5 - 5);  // between "fabs/" and ".zfab"
  set_status(state,
             fmt::format("Saved {}: place it from Assets → Fabs, or spawn it with INVOKE(\"{}\")", path, invoke_name));
  return FabSave{std::move(path), false};
}

}  // namespace zem_editor
