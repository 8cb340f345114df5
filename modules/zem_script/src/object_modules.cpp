// Entity (the caller's identity, hierarchy and tags), Scene (finding
// objects, scene requests, other objects' transforms) and Log.
#include "modules.hpp"
#include "zem_core/console.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/scenes/requests.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_script::host::detail {

namespace value = zem_x::value;
using value::ValueKind;
using zem_gamesys::equals_ignore_ascii_case;
using zem_gamesys::Tags;

// Declared outside the unnamed namespace because the physics tables use it too for FindNear and
// Contacts. The ids keep the order of the entities given, and no entities give an empty list
// rather than null.
XValue id_list(const std::vector<Entity>& entities) {
  std::vector<XValue> ids;
  ids.reserve(entities.size());
  for (Entity e : entities) ids.push_back(XValue::integer(entity_id(e)));
  return value::value_list(std::move(ids));
}

namespace {

// ---------------------------------------------------------------- Entity

// HasTag, AddTag and RemoveTag: F on the tag's text.
template <TextResult<XValue> (*F)(World&, Entity, std::string_view)>
TextResult<XValue> with_tag(ScriptHost& host, Entity target, Args args) {
  // args[0] is read as a string with no test here, so a table entry built on with_tag has to carry
  // kTextFirst.
  return F(host.world, target, args[0].as_string().view());
}

// An object without a Tags component simply has no tags: the answer is false, not an error. Only
// ASCII letters are folded, so "enemy" finds "Enemy".
TextResult<XValue> has_tag(World& world, Entity target, std::string_view text) {
  auto tags = world.get<Tags>(target);
  bool found = false;
  if (tags)
    for (const auto& t : tags->names) found = found || equals_ignore_ascii_case(t, text);
  return XValue::boolean(found);
}

// Removes the tag (any ASCII case), then adds it as written when `Add`.
template <bool Add>
TextResult<XValue> change_tag(World& world, Entity target, std::string_view text) {
  // The component is created first so that get_mut below has something to return. This happens for
  // RemoveTag as well, which leaves an untagged object with an empty Tags.
  if (!world.has<Tags>(target)) world.insert(target, Tags{});
  auto tags = world.get_mut<Tags>(target);
  // Erasing before adding keeps a tag from being held twice in different spellings. With {"enemy",
  // "red"}, AddTag("Enemy") leaves {"red", "Enemy"}.
  std::erase_if(tags->names, [&](const std::string& t) { return equals_ignore_ascii_case(t, text); });
  if (Add) tags->names.emplace_back(text);
  return XValue::null();
}

constexpr MemberEntry kEntityMembers[] = {
    {"Tags",
     [](ScriptHost& host, Entity target, Args) -> TextResult<XValue> {
       std::vector<XValue> out;
       if (auto tags = host.world.get<Tags>(target))
         for (const auto& t : tags->names) out.push_back(XValue::string(t));
       return value::value_list(std::move(out));
     }},
    {"HasTag", with_tag<has_tag>, kTextFirst, "HasTag(\"Tag\")"},
    {"AddTag", with_tag<change_tag<true>>, kTextFirst, "AddTag(\"Tag\")"},
    {"RemoveTag", with_tag<change_tag<false>>, kTextFirst, "RemoveTag(\"Tag\")"},
    {"Id", [](ScriptHost&, Entity target, Args) -> TextResult<XValue> { return XValue::integer(entity_id(target)); }},
    {"Name",
     [](ScriptHost& host, Entity target, Args) -> TextResult<XValue> {
       return XValue::string(display_name(host.world, target));
     }},
    {"Parent",
     [](ScriptHost& host, Entity target, Args) -> TextResult<XValue> {
       auto parent = host.world.get<zem_scene::Parent>(target);
       // An object with no Parent component gives null, so a script can walk upwards until it
       // meets null.
       return parent ? XValue::integer(entity_id(parent->entity)) : XValue::null();
     }},
    {"Children",
     [](ScriptHost& host, Entity target, Args) -> TextResult<XValue> {
       return id_list(zem_scene::children_of(host.world, target));
     }},
    {"SetName",
     [](ScriptHost& host, Entity target, Args args) -> TextResult<XValue> {
       // Any value is accepted and turned into its display text. An object without a Name
       // component is left as it is, and the script still gets null.
       if (auto name = host.world.get_mut<zem_scene::Name>(target)) name->text = value::value_display(args[0]);
       return XValue::null();
     },
     kOneOrMore, "SetName(\"Name\")"},
    {"Destroy",
     [](ScriptHost& host, Entity target, Args) -> TextResult<XValue> {
       // Only queued: the despawn is carried out by apply_world_effects once the interpreter has
       // returned, so the object still exists for the rest of the running call.
       host.commands.emplace_back(effect::Despawn{target});
       return XValue::null();
     }},
};

// ---------------------------------------------------------------- Scene

// FindAll and FindTagged: the ids of the objects with that name or tag.
template <bool Tagged>
TextResult<XValue> scene_find_all(ScriptHost& host, Entity, Args args) {
  // A view into the argument's text, which is enough because nothing here outlives the call.
  std::string_view wanted = args[0].as_string().view();
  std::vector<Entity> found;
  // Names must match exactly, case included, while tags below ignore ASCII case: FindAll("door")
  // misses an object named "Door", but FindTagged("door") finds one tagged "Door".
  if (!Tagged) {
    for (auto [e, name] : host.world.iter<zem_scene::Name>())
      if (name.text == wanted) found.push_back(e);
  } else {
    for (auto [e, tags] : host.world.iter<Tags>())
      for (const auto& t : tags.names)
        if (equals_ignore_ascii_case(t, wanted)) {
          // Stops at the first matching tag, so an object whose list holds both "Enemy" and
          // "enemy" is still reported once.
          found.push_back(e);
          break;
        }
  }
  return id_list(found);
}

// Load, LoadAdditive and Unload: a request for a project scene.
template <zem_gamesys::scenes::SceneRequestKind Kind>
TextResult<XValue> scene_request(ScriptHost& host, Entity, Args args) {
  // Copied into an owned string because the queued request is read after this call has ended.
  std::string text(args[0].as_string().view());
  // Scripts are untrusted: a scene path must stay inside the project.
  if (auto allowed = check_project_path(host.resources, text); !allowed) return fail_text(allowed.error().to_string());
  host.commands.emplace_back(effect::SceneRequest{{Kind, std::move(text)}});
  return XValue::null();
}

using Kind = zem_gamesys::scenes::SceneRequestKind;

constexpr MemberEntry kSceneMembers[] = {
    {"FindAll", scene_find_all<false>, kTextFirst, "FindAll(\"Name\")"},
    {"FindTagged", scene_find_all<true>, kTextFirst, "FindTagged(\"Tag\")"},
    {"Find",
     [](ScriptHost& host, Entity, Args args) -> TextResult<XValue> {
       auto found = zem_scene::find_by_name(host.world, args[0].as_string().view());
       return found ? XValue::integer(entity_id(*found)) : XValue::null();
     },
     kTextFirst, "Find(\"Name\")"},
    {"Exists",
     [](ScriptHost& host, Entity, Args args) -> TextResult<XValue> {
       // A missing argument or an id that doesn't resolve is an ordinary false here, where Name
       // and Destroy below fail on a bad id.
       return XValue::boolean(!args.empty() && to_entity(host.world, args[0]).has_value());
     }},
    {"Name",
     [](ScriptHost& host, Entity, Args args) -> TextResult<XValue> {
       // A bad id is an error, but an existing object without a Name gives the empty string.
       auto e = to_entity(host.world, args[0]);
       if (!e) return zem::fail(std::move(e));
       auto name = host.world.get<zem_scene::Name>(*e);
       return XValue::string(name ? name->text : std::string());
     },
     kOneOrMore, "Name(id)"},
    {"Current",
     [](ScriptHost& host, Entity, Args) -> TextResult<XValue> {
       // Taken from the first loaded scene; with none loaded the result is the empty string. The
       // seven characters of ".zscene" are cut off, so "scenes/town.zscene" becomes "scenes/town",
       // the form shown in the usage text of Load.
       std::string path;
       if (auto loaded = host.world.try_resource<zem_gamesys::scenes::LoadedScenes>())
         if (!loaded->scenes.empty()) path = loaded->scenes.front().path;
       if (path.ends_with(".zscene")) path.resize(path.size() - 7);
       return XValue::string(std::move(path));
     }},
    {"Load", scene_request<Kind::Load>, kTextFirst, "Scene.Load(\"scenes/name\")"},
    {"LoadAdditive", scene_request<Kind::LoadAdditive>, kTextFirst, "Scene.LoadAdditive(\"scenes/name\")"},
    {"Unload", scene_request<Kind::Unload>, kTextFirst, "Scene.Unload(\"scenes/name\")"},
    {"Destroy",
     [](ScriptHost& host, Entity, Args args) -> TextResult<XValue> {
       // The id is resolved now, so a bad one fails in the script's own call, while the despawn
       // itself waits in the queue like Entity.Destroy.
       auto e = to_entity(host.world, args[0]);
       if (!e) return zem::fail(std::move(e));
       host.commands.emplace_back(effect::Despawn{*e});
       return XValue::null();
     },
     kOneOrMore, "Destroy(id)"},
};

// Any other name is a Transform method on the object given first.
TextResult<XValue> scene_transform(ScriptHost& host, Entity, std::string_view method, Args args) {
  // The first argument picks the object and the others are passed on: Scene.M(7, v) runs the
  // Transform member M on object 7 with v alone. Without an id there is no object to act on, so
  // the usage text is the error.
  if (args.empty()) return fail_text(fmt::format("Scene.{}(id, ...)", method));
  auto e = to_entity(host.world, args[0]);
  if (!e) return zem::fail(std::move(e));
  return call_members(host, *e, "Transform", method, args.subspan(1));
}

// ---------------------------------------------------------------- Log

template <std::uint8_t Level>
TextResult<XValue> log_line(ScriptHost& host, Entity, Args args) {
  // Arguments are joined by single spaces in their display form, so Log.Info("hp", 5) writes "hp
  // 5" and a call without arguments writes an empty line.
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) text += ' ';
    text += value::value_display(args[i]);
  }
  // The line is signed with the name of host.entity, the object whose script is running. Without a
  // Console resource the text is dropped and the call still succeeds.
  if (auto console = host.world.try_resource_mut<zem_core::Console>())
    zem_core::console_push(*console, Level, display_name(host.world, host.entity), std::move(text));
  return XValue::null();
}

// The template number is the console level. Error uses 2, the same level that report_script_error
// writes with.
constexpr MemberEntry kLogMembers[] = {{"Info", log_line<0>}, {"Warn", log_line<1>}, {"Error", log_line<2>}};

constexpr ModuleTable kObjectTables[] = {
    {.name = "Entity", .members = kEntityMembers},
    {.name = "Scene", .members = kSceneMembers, .rest = scene_transform},
    {.name = "Log", .members = kLogMembers},
};

}  // namespace

// The span points at a constexpr table with static storage, so callers may keep it.
std::span<const ModuleTable> object_tables() { return kObjectTables; }

}  // namespace zem_script::host::detail
