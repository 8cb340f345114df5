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

XValue id_list(const std::vector<Entity>& entities) {
  std::vector<XValue> ids;
  ids.reserve(entities.size());
  for (Entity e : entities) ids.push_back(XValue::integer(entity_id(e)));
  return value::value_list(std::move(ids));
}

namespace {

const XValue* string_arg(Args args) { return !args.empty() && args[0].is(ValueKind::String) ? &args[0] : nullptr; }

}  // namespace

// ---------------------------------------------------------------- Entity

Served entity_table(ScriptHost& host, Entity target, std::string_view method, Args args) {
  World& world = host.world;
  if (method == "Tags") {
    std::vector<XValue> out;
    if (auto tags = world.get<Tags>(target))
      for (const auto& t : tags->names) out.push_back(XValue::string(t));
    return value::value_list(std::move(out));
  }
  if (method != "HasTag" && method != "AddTag" && method != "RemoveTag") return std::nullopt;
  const XValue* tag = string_arg(args);
  if (!tag) return fail_text(fmt::format("{}(\"Tag\")", method));
  std::string_view text = tag->as_string().view();
  if (method == "HasTag") {
    auto tags = world.get<Tags>(target);
    bool found = false;
    if (tags)
      for (const auto& t : tags->names) found = found || equals_ignore_ascii_case(t, text);
    return XValue::boolean(found);
  }
  if (!world.has<Tags>(target)) world.insert(target, Tags{});
  auto tags = world.get_mut<Tags>(target);
  std::erase_if(tags->names, [&](const std::string& t) { return equals_ignore_ascii_case(t, text); });
  if (method == "AddTag") tags->names.emplace_back(text);
  return XValue::null();
}

TextResult<XValue> entity_module(ScriptHost& host, Entity target, std::string_view method, Args args) {
  World& world = host.world;
  if (method == "Id") return XValue::integer(entity_id(target));
  if (method == "Name") return XValue::string(display_name(world, target));
  if (method == "Parent") {
    auto parent = world.get<zem_scene::Parent>(target);
    return parent ? XValue::integer(entity_id(parent->entity)) : XValue::null();
  }
  if (method == "Children") return id_list(zem_scene::children_of(world, target));
  if (method == "SetName") {
    if (args.empty()) return fail_text("SetName(\"Name\")");
    if (auto name = world.get_mut<zem_scene::Name>(target)) name->text = value::value_display(args[0]);
    return XValue::null();
  }
  if (method == "Destroy") {
    host.commands.emplace_back(effect::Despawn{target});
    return XValue::null();
  }
  return unknown_member(method);
}

// ---------------------------------------------------------------- Scene

Served scene_table(ScriptHost& host, std::string_view method, Args args) {
  if (method != "FindAll" && method != "FindTagged") return std::nullopt;
  const XValue* text = string_arg(args);
  if (!text) return fail_text(fmt::format("{}(\"{}\")", method, method == "FindAll" ? "Name" : "Tag"));
  std::string_view wanted = text->as_string().view();
  std::vector<Entity> found;
  if (method == "FindAll") {
    for (auto [e, name] : host.world.iter<zem_scene::Name>())
      if (name.text == wanted) found.push_back(e);
  } else {
    for (auto [e, tags] : host.world.iter<Tags>())
      for (const auto& t : tags.names)
        if (equals_ignore_ascii_case(t, wanted)) {
          found.push_back(e);
          break;
        }
  }
  return id_list(found);
}

TextResult<XValue> scene_module(ScriptHost& host, std::string_view method, Args args) {
  World& world = host.world;
  if (method == "Find") {
    const XValue* name = string_arg(args);
    if (!name) return fail_text("Find(\"Name\")");
    auto found = zem_scene::find_by_name(world, name->as_string().view());
    return found ? XValue::integer(entity_id(*found)) : XValue::null();
  }
  if (method == "Exists") return XValue::boolean(!args.empty() && to_entity(world, args[0]).has_value());
  if (method == "Name") {
    if (args.empty()) return fail_text("Name(id)");
    auto e = to_entity(world, args[0]);
    if (!e) return zem::fail(std::move(e));
    auto name = world.get<zem_scene::Name>(*e);
    return XValue::string(name ? name->text : std::string());
  }
  if (method == "Current") {
    std::string path;
    if (auto loaded = world.try_resource<zem_gamesys::scenes::LoadedScenes>())
      if (!loaded->scenes.empty()) path = loaded->scenes.front().path;
    if (path.ends_with(".zscene")) path.resize(path.size() - 7);
    return XValue::string(std::move(path));
  }
  if (method == "Load" || method == "LoadAdditive" || method == "Unload") {
    const XValue* path = string_arg(args);
    if (!path) return fail_text(fmt::format("Scene.{}(\"scenes/name\")", method));
    std::string text(path->as_string().view());
    // Scripts are untrusted: a scene path must stay inside the project.
    if (auto allowed = check_project_path(host.resources, text); !allowed)
      return fail_text(allowed.error().to_string());
    using Kind = zem_gamesys::scenes::SceneRequestKind;
    Kind kind = method == "Load" ? Kind::Load : method == "LoadAdditive" ? Kind::LoadAdditive : Kind::Unload;
    host.commands.emplace_back(effect::SceneRequest{{kind, std::move(text)}});
    return XValue::null();
  }
  if (method == "Destroy") {
    if (args.empty()) return fail_text("Destroy(id)");
    auto e = to_entity(world, args[0]);
    if (!e) return zem::fail(std::move(e));
    host.commands.emplace_back(effect::Despawn{*e});
    return XValue::null();
  }
  // Any other name is a Transform method on the object given first.
  if (args.empty()) return fail_text(fmt::format("Scene.{}(id, ...)", method));
  auto e = to_entity(world, args[0]);
  if (!e) return zem::fail(std::move(e));
  return transform_module(host, *e, method, args.subspan(1));
}

// ---------------------------------------------------------------- Log

TextResult<XValue> log_module(ScriptHost& host, std::string_view method, Args args) {
  std::uint8_t level = 0;
  if (method == "Info")
    level = 0;
  else if (method == "Warn")
    level = 1;
  else if (method == "Error")
    level = 2;
  else
    return unknown_member(method);
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) text += ' ';
    text += value::value_display(args[i]);
  }
  if (auto console = host.world.try_resource_mut<zem_core::Console>())
    zem_core::console_push(*console, level, display_name(host.world, host.entity), std::move(text));
  return XValue::null();
}

}  // namespace zem_script::host::detail
