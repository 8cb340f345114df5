// INSTANTIATE and INVOKE: new shape and model objects, Fab files and copies
// of objects, placed at the root or under the caller.
#include <limits>

#include "modules.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_script/transform_math.hpp"

namespace zem_script::host::detail {

namespace value = zem_x::value;
namespace gs = zem_gamesys;
namespace sf = zem_gamesys::scene_file;
using value::ValueKind;

namespace {

// Child position handed to set_parent for an invoked object. It is the largest 32-bit index, so it
// stands past the end of a real child list.
constexpr std::uint32_t kAtEnd = std::numeric_limits<std::uint32_t>::max();

glm::vec3 vec3_of(const XValue& v) {
  auto p = v.as_vector();
  return glm::vec3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
}

// What a spawn made: the root the call returns and every root it added.
struct Made {
  Entity root;
  std::vector<Entity> roots;
};

sf::SpawnPlacement next_root_place(const World& world) { return sf::placement_after_roots(world); }

// The one-object record of a shape or model, spawned as spawn_scene would
// spawn it (named, at the identity, numbered after the roots)
// without building a whole document for it.
Made spawn_record(World& world, std::string_view name, gs::Model model) {
  // The placement is taken before the entity exists, so the new object cannot influence the number
  // it is about to receive.
  const sf::SpawnPlacement place = next_root_place(world);
  Entity e = zem_scene::spawn_named(world, name, zem_scene::Transform{});
  world.insert(e, std::move(model));
  // The order is set even when the object will go under the caller; instantiate removes it again
  // in that case.
  world.insert(e, zem_scene::RootOrder{place.first_root_order});
  return Made{e, {e}};
}

// Reads, parses and spawns in that order, and returns at the first failure with the path put
// before the reason. Nothing enters the world until the whole text has parsed.
TextResult<Made> spawn_fab(ScriptHost& host, const std::string& path) {
  if (!host.resources) return fail_text("no project files to load Fabs from");
  auto failed = [&](std::string why) { return fail_text(fmt::format("{}: {}", path, why)); };
  // Scripts are untrusted: a Fab path must stay inside the project.
  if (auto allowed = check_project_path(host.resources, path); !allowed) return failed(allowed.error().to_string());
  auto text = host.resources->read_text(path);
  if (!text) return failed(text.error().to_string());
  auto scene = sf::scene_file_from_json(*text);
  if (!scene) return failed(scene.error().to_string());
  auto spawned = sf::spawn_scene(host.world, *scene, next_root_place(host.world));
  if (!spawned) return failed(spawned.error().to_string());
  Made made;
  // The spawned entities are matched to the file's entries by index. With parents (none, 0, none),
  // entities 0 and 2 become roots, and entity 0 is the one the call returns.
  for (std::size_t i = 0; i < spawned->size(); ++i)
    if (!scene->entities[i].parent) made.roots.push_back((*spawned)[i]);
  if (made.roots.empty()) {
    // With no parentless entry there is no root to return or to undo by later, so whatever was
    // spawned has to go here.
    sf::despawn_scene_entities(host.world, *spawned);
    return fail_text(fmt::format("{} is empty", path));
  }
  made.root = made.roots.front();
  return made;
}

TextResult<Made> copy_of(World& world, Entity original) {
  auto copy = sf::duplicate_subtree(world, original);
  if (!copy) return fail_text(copy.error().to_string());
  return Made{*copy, {*copy}};
}

std::string shape_list() {
  std::string list;
  for (std::string_view s : kShapeNames) list += (list.empty() ? "" : ", ") + std::string(s);
  return list;
}

// Tries the readings of a string in a fixed order: shape name, .zfab path, .zmodel path, object
// name, Fab name. An earlier match hides a later one, so an object that shares a shape's name can
// be copied by id but not by that name.
TextResult<Made> make_object(ScriptHost& host, const XValue& what) {
  World& world = host.world;
  if (!what.is(ValueKind::String)) {
    auto original = to_entity(world, what);
    if (!original)
      return fail_text(fmt::format("expected a shape name, a .zmodel path, or an object (name or id), got {}",
                                   value::xvalue_type_name(what)));
    return copy_of(world, *original);
  }
  const std::string text(what.as_string().view());
  if (auto shape = shape_named(text)) {
    gs::Model model;
    model.mesh = *shape;
    return spawn_record(world, std::string(kShapeNames[static_cast<std::size_t>(*shape)]), std::move(model));
  }
  if (text.ends_with(".zfab")) return spawn_fab(host, text);
  if (text.ends_with(".zmodel")) {
    gs::Model model;
    model.mesh_asset = text;
    model.color = glm::vec4(1.0f);
    std::string name = file_stem(text);
    return spawn_record(world, name.empty() ? text : name, std::move(model));
  }
  // An existing object wins over a Fab of the same name. "Tree" loads fabs/Tree.zfab while no
  // object is called Tree, and copies the object once there is one; the full path still loads the
  // Fab.
  if (auto named = zem_scene::find_by_name(world, text)) return copy_of(world, *named);
  const std::string fab = fmt::format("fabs/{}.zfab", text);
  if (host.resources && check_project_path(host.resources, fab) && host.resources->exists(fab))
    return spawn_fab(host, fab);
  return fail_text(
      fmt::format("nothing called \"{}\": use a shape ({}), a .zmodel or .zfab file, or the name of an object or Fab",
                  text, shape_list()));
}

}  // namespace

TextResult<XValue> instantiate(ScriptHost& host, Args args, bool invoke) {
  World& world = host.world;
  if (args.empty()) return fail_text("(\"Sphere\"[, position[, rotation[, scale]]])");
  if (args.size() > 4) return fail_text("expects at most (what, position, rotation, scale)");
  // Every argument is checked before anything is made, so a failed call
  // leaves nothing behind.
  if (args.size() > 1 && !args[1].is(ValueKind::Vector)) return fail_text("position must be a VECTOR");
  if (args.size() > 2 && !args[2].is(ValueKind::Vector)) return fail_text("rotation must be a VECTOR (degrees)");
  if (args.size() > 3 && !args[3].is_number() && !args[3].is(ValueKind::Vector))
    return fail_text("scale must be a number or a VECTOR");

  auto made = make_object(host, args[0]);
  if (!made) return zem::fail(std::move(made));
  // From here on the position, rotation, scale and parent apply to the first root alone. Further
  // roots of a Fab keep the places their file gave them.
  const Entity root = made->root;
  // For failures after the object was made: it removes every root that was added, with its
  // descendants, before reporting.
  auto undo = [&](std::string why) {
    for (Entity e : made->roots) zem_scene::despawn_recursive(world, e);
    return fail_text(std::move(why));
  };
  {
    auto t = world.get_mut<zem_scene::Transform>(root);
    if (!t) {
      // Lets go of the transform reference before undo despawns the entity it belongs to.
      t = {};
      return undo("the new object has no transform");
    }
    if (args.size() > 1) t->translation = vec3_of(args[1]);
    if (args.size() > 2) t->rotation = euler_degrees_to_quat(vec3_of(args[2]));
    // A number scales evenly, so 2 becomes (2, 2, 2). An omitted argument keeps the value the
    // shape, Fab or copy came with.
    if (args.size() > 3)
      t->scale = args[3].is_number() ? glm::vec3(static_cast<float>(args[3].to_float())) : vec3_of(args[3]);
  }

  // When the caller is no longer alive there is nothing to attach to, and the call goes on as a
  // plain INSTANTIATE.
  if (invoke && world.is_alive(host.entity)) {
    if (world.has<zem_scene::Parent>(root)) zem_scene::remove_parent(world, root);
    if (!zem_scene::set_parent(world, root, host.entity, kAtEnd))
      return undo("an object can't be placed inside its own copy");
    // The object is now a child, so it must not keep a place among the roots.
    world.remove<zem_scene::RootOrder>(root);
  } else if (world.has<zem_scene::Parent>(root)) {
    // A copy that was made under a parent moves to the root, behind the last one. Entities that
    // have a parent are passed over even if they hold an order. Root orders 0 and 3 give the copy
    // 4, and no roots give 0.
    zem_scene::remove_parent(world, root);
    std::optional<std::uint32_t> last;
    for (auto [e, order] : world.iter<zem_scene::RootOrder>())
      if (e != root && !world.has<zem_scene::Parent>(e) && (!last || order.value > *last)) last = order.value;
    world.insert(root, zem_scene::RootOrder{last ? *last + 1 : 0});
  }
  for (Entity e : made->roots) propagate_subtree(world, e);
  return XValue::integer(entity_id(root));
}

}  // namespace zem_script::host::detail
