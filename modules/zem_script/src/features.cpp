// The six feature functions: switching whole objects on and off, and
// looking up, adding, testing and removing the features (components and the
// script) of an object.
#include <algorithm>

#include "modules.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/particles.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_script::host::detail {

namespace value = zem_x::value;
namespace gs = zem_gamesys;
using gs::equals_ignore_ascii_case;
using value::ValueKind;

namespace {

// In the order messages list them.
constexpr std::string_view kFeatureList[] = {"Transform", "Entity", "Model",  "Sprite",  "Physics", "Collider", "Audio",
                                             "Path",      "Light",  "Camera", "Terrain", "Diagram", "Particles"};

template <typename T>
struct Tag {
  using type = T;
};

// Calls f(Tag<Component>) for a component feature with a component of its
// own; false for Transform, Entity and script features.
template <typename F>
bool with_component(std::string_view kind, F&& f) {
  if (kind == "Model") return f(Tag<gs::Model>{}), true;
  if (kind == "Sprite") return f(Tag<gs::Sprite>{}), true;
  if (kind == "Physics") return f(Tag<gs::physics::RigidBody>{}), true;
  if (kind == "Collider") return f(Tag<gs::physics::Collider>{}), true;
  if (kind == "Audio") return f(Tag<gs::audio::AudioSource>{}), true;
  if (kind == "Path") return f(Tag<gs::physics::PathFollow>{}), true;
  if (kind == "Light") return f(Tag<gs::Light>{}), true;
  if (kind == "Camera") return f(Tag<gs::Camera>{}), true;
  if (kind == "Terrain") return f(Tag<gs::terrain::Terrain>{}), true;
  if (kind == "Diagram") return f(Tag<gs::bridge::Diagram>{}), true;
  if (kind == "Particles") return f(Tag<gs::particles::ParticleEmitter>{}), true;
  return false;
}

std::string canonical_name(std::string_view name) {
  for (std::string_view f : kFeatureList)
    if (equals_ignore_ascii_case(f, name)) return std::string(f);
  return std::string(name);
}

bool is_script_path(std::string_view name) { return name.ends_with(".x"); }
bool is_diagram_path(std::string_view name) { return name.size() > 8 && name.ends_with(".zdiagram"); }

bool script_matches(std::string_view name, std::string_view path) {
  return equals_ignore_ascii_case(name, "Script") || equals_ignore_ascii_case(name, file_stem(path)) ||
         (is_script_path(name) && name == path);
}

XValue handle(std::string kind, Entity e) {
  return XValue::feature(value::make_rc<value::FeatureHandle>(zem_x::SharedText(std::move(kind)), entity_id(e)));
}

TextResult<Entity> object_argument(const World& world, const XValue& v) {
  if (v.is(ValueKind::String)) {
    auto found = zem_scene::find_by_name(world, v.as_string().view());
    if (!found) return fail_text(fmt::format("no object named \"{}\"", v.as_string().view()));
    return *found;
  }
  if (v.is(ValueKind::Feature)) {
    Entity e = entity_from_id(v.as_feature()->entity);
    if (!world.is_alive(e)) return fail_text("that object no longer exists");
    return e;
  }
  return to_entity(world, v);
}

void stop_sounds(World& world, Entity e) {
  if (auto sounds = world.try_resource_mut<gs::audio::SoundCommands>())
    sounds->commands.emplace_back(gs::audio::StopSource{e});
}

gs::physics::Collider collider_for(gs::MeshKind shape) {
  gs::physics::Collider c;
  switch (shape) {
    case gs::MeshKind::Sphere:
      c.shape = gs::physics::SphereShape{0.5f};
      break;
    case gs::MeshKind::Plane:
      c.shape = gs::physics::BoxShape{glm::vec3(1.0f, 0.02f, 1.0f)};
      break;
    case gs::MeshKind::Quad:
      c.shape = gs::physics::BoxShape{glm::vec3(1.0f, 1.0f, 0.02f)};
      break;
    case gs::MeshKind::Cylinder:
      c.shape = gs::physics::CylinderShape{1.0f, 0.5f};
      break;
    case gs::MeshKind::Torus:
      c.shape = gs::physics::CylinderShape{0.3f, 0.5f};
      break;
    default:
      c.shape = gs::physics::BoxShape{glm::vec3(1.0f)};
      break;
  }
  return c;
}

struct FeatureCall {
  ScriptHost& host;
  Entity object;
  std::string name;                  // canonical
  std::string written;               // as the script wrote it
  std::optional<std::string> extra;  // the text after the name, if any
};

bool has_feature(const FeatureCall& c) {
  const World& world = c.host.world;
  if (c.name == "Transform" || c.name == "Entity") return true;
  bool found = false;
  if (with_component(c.name, [&](auto tag) { found = world.has<typename decltype(tag)::type>(c.object); }))
    return found;
  if (is_diagram_path(c.name)) return world.has<gs::bridge::Diagram>(c.object);
  if (auto script = world.get<gs::Script>(c.object); script && script_matches(c.name, script->path)) return true;
  // A busy record is out of reach, as though taken out of the table.
  if (c.host.scripts)
    if (auto it = c.host.scripts->find(c.object); it != c.host.scripts->end() && !it->second.busy)
      return script_matches(c.name, it->second.path);
  return false;
}

// The mesh shape a new Model or Collider takes: the extra text's, else the
// object's Model's, else Cube.
gs::MeshKind wanted_shape(const FeatureCall& c) {
  if (c.extra)
    if (auto s = shape_named(*c.extra)) return *s;
  if (auto model = c.host.world.get<gs::Model>(c.object)) return model->mesh;
  return gs::MeshKind::Cube;
}

TextResult<XValue> add_script(FeatureCall& c) {
  ScriptHost& host = c.host;
  World& world = host.world;
  if (c.object == host.entity) return fail_text("an object runs one script; this one already runs this script");
  // The script the new one replaces ends first; one that is running now
  // (it called us) can't be replaced under its own feet.
  // The record is replaced where it stands: the frame step may be holding it.
  ScriptInstance* old_record = nullptr;
  if (host.scripts)
    if (auto it = host.scripts->find(c.object); it != host.scripts->end()) old_record = &it->second;
  if (auto old = world.get_cloned<gs::Script>(c.object)) {
    if (!old_record || old_record->busy)
      return fail_text(fmt::format("{}'s {} script is busy (it's the one calling you) or hasn't started yet",
                                   display_name(world, c.object), file_stem(old->path)));
    {
      BusyRecord busy(*old_record);
      call_script_method(world, c.object, *old_record, "Final", {}, host.resources, host.scripts);
    }
    // Ended, whatever comes next: it is never called again.
    old_record->failed = true;
  }
  world.insert(c.object, gs::Script{c.written, {}});
  ScriptInstance instance = load_script(world, c.object, c.written, host.resources);
  std::string kind = script_class_name(instance);
  if (host.scripts && world.is_alive(c.object)) {
    if (!old_record)
      host.scripts->emplace(c.object, std::move(instance));
    else if (old_record->busy)  // its call is further up: the new one takes over when it returns
      old_record->replacement = std::make_unique<ScriptInstance>(std::move(instance));
    else
      *old_record = std::move(instance);
  }
  return handle(std::move(kind), c.object);
}

TextResult<XValue> add_feature(FeatureCall& c) {
  World& world = c.host.world;
  const std::string& n = c.name;
  const std::string text = c.extra.value_or("");
  if (n == "Entity" || n == "Transform") return handle(n, c.object);
  if (n == "Terrain") return fail_text("add terrain in the editor; scripts can sculpt it with the Terrain module");
  if (n == "Path") {
    world.insert(c.object, gs::physics::PathFollow{});
  } else if (n == "Model") {
    gs::Model model;
    model.mesh = wanted_shape(c);
    if (text.ends_with(".zmodel")) {
      model.mesh_asset = text;
      model.color = glm::vec4(1.0f);
    }
    world.insert(c.object, std::move(model));
  } else if (n == "Audio") {
    world.insert(c.object, gs::audio::AudioSource{text});
  } else if (n == "Sprite") {
    gs::Sprite sprite;
    sprite.texture = text;
    world.insert(c.object, std::move(sprite));
  } else if (n == "Camera") {
    world.insert(c.object, gs::Camera{});
  } else if (n == "Light") {
    world.insert(c.object, gs::Light{});
  } else if (n == "Particles") {
    world.insert(c.object, gs::particles::ParticleEmitter{});
  } else if (n == "Collider") {
    world.insert(c.object, collider_for(wanted_shape(c)));
  } else if (n == "Physics") {
    if (!world.has<gs::physics::Collider>(c.object)) {
      FeatureCall shape_of_model = c;
      shape_of_model.extra.reset();
      world.insert(c.object, collider_for(wanted_shape(shape_of_model)));
    }
    gs::physics::RigidBody body;
    if (equals_ignore_ascii_case(text, "static"))
      body.kind = gs::physics::BodyKind::Static;
    else if (equals_ignore_ascii_case(text, "kinematic"))
      body.kind = gs::physics::BodyKind::Kinematic;
    world.insert(c.object, body);
  } else if (n == "Diagram") {
    world.insert(c.object, gs::bridge::Diagram{text});
  } else if (is_diagram_path(n)) {
    world.insert(c.object, gs::bridge::Diagram{n});
    return handle("Diagram", c.object);
  } else if (is_script_path(n)) {
    return add_script(c);
  } else {
    std::string list;
    for (std::string_view f : kFeatureList) list += (list.empty() ? "" : ", ") + std::string(f);
    return fail_text(
        fmt::format("unknown feature \"{}\": use one of {} or a script (\"scripts/Name.x\")", c.written, list));
  }
  return handle(n, c.object);
}

TextResult<XValue> remove_feature(FeatureCall& c) {
  World& world = c.host.world;
  const std::string& n = c.name;
  if (n == "Entity" || n == "Transform")
    return fail_text(fmt::format("every object has a {}; destroy the object instead", n));
  if (n == "Audio" && world.has<gs::audio::AudioSource>(c.object)) stop_sounds(world, c.object);
  bool removed = false;
  if (with_component(n, [&](auto tag) { removed = world.remove<typename decltype(tag)::type>(c.object).has_value(); }))
    return XValue::boolean(removed);
  if (is_diagram_path(n)) return XValue::boolean(world.remove<gs::bridge::Diagram>(c.object).has_value());
  auto script = world.get_cloned<gs::Script>(c.object);
  if (!script) return XValue::boolean(false);
  if (c.object == c.host.entity && !script_matches(n, script->path)) return XValue::boolean(false);
  world.remove<gs::Script>(c.object);
  return XValue::boolean(true);
}

}  // namespace

std::optional<gs::MeshKind> shape_named(std::string_view name) {
  for (std::size_t i = 0; i < kShapeNames.size(); ++i)
    if (equals_ignore_ascii_case(name, kShapeNames[i])) return static_cast<gs::MeshKind>(i);
  return std::nullopt;
}

TextResult<XValue> feature_function(ScriptHost& host, std::string_view function, Args args) {
  World& world = host.world;
  if (function == "BeActive") {
    if (args.size() != 1 && args.size() != 2) return fail_text("BeActive(TRUE/FALSE) or BeActive(object, TRUE/FALSE)");
    Entity object = host.entity;
    if (args.size() == 2) {
      auto e = object_argument(world, args[0]);
      if (!e) return zem::fail(std::move(e));
      object = *e;
    }
    if (value::truthy(args.back())) {
      world.remove<zem_scene::Inactive>(object);
    } else {
      world.insert(object, zem_scene::Inactive{});
      if (world.try_resource<gs::audio::SoundCommands>())
        for (Entity e : zem_scene::collect_descendants(world, object)) stop_sounds(world, e);
    }
    return XValue::null();
  }
  if (function == "IsActive") {
    if (args.size() > 1) return fail_text("IsActive() or IsActive(object)");
    Entity object = host.entity;
    if (args.size() == 1) {
      auto e = object_argument(world, args[0]);
      if (!e) return zem::fail(std::move(e));
      object = *e;
    }
    return XValue::boolean(zem_scene::is_active_in_hierarchy(world, object));
  }
  if (function != "GetFeature" && function != "AddFeature" && function != "HasFeature" && function != "RemoveFeature")
    return fail_text(fmt::format("unknown feature function {}", function));

  if (args.empty() || (args.size() == 1 && !args[0].is(ValueKind::String)))
    return fail_text(fmt::format("{0}(\"Feature\") or {0}(object, \"Feature\")", function));
  FeatureCall call{host, host.entity, {}, {}, {}};
  Args rest;
  bool own = false;
  if (args[0].is(ValueKind::String)) {
    std::string_view first = args[0].as_string().view();
    own = is_component_kind(canonical_name(first)) || is_script_path(first) || is_diagram_path(first) ||
          equals_ignore_ascii_case(first, "script") || args.size() == 1;
  }
  if (own) {
    call.written = std::string(args[0].as_string().view());
    rest = args.subspan(1);
  } else {
    auto e = object_argument(world, args[0]);
    if (!e) return zem::fail(std::move(e));
    if (!args[1].is(ValueKind::String)) return fail_text("the feature's name must be a STRING");
    call.object = *e;
    call.written = std::string(args[1].as_string().view());
    rest = args.subspan(2);
  }
  call.name = canonical_name(call.written);
  if (!rest.empty() && rest[0].is(ValueKind::String)) call.extra = std::string(rest[0].as_string().view());

  if (function == "HasFeature") return XValue::boolean(has_feature(call));
  if (function == "GetFeature") {
    if (!has_feature(call)) return XValue::null();
    return handle(is_component_kind(call.name) ? call.name : call.written, call.object);
  }
  if (function == "AddFeature") return add_feature(call);
  return remove_feature(call);
}

}  // namespace zem_script::host::detail
