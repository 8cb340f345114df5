// The six feature functions: switching whole objects on and off, and
// looking up, adding, testing and removing the features (components and the
// script) of an object, each kind of feature an entry of one table.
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

// Turns a component kind written in any case into the table's spelling, so "audio" becomes
// "Audio". Anything else, such as a script path, comes back unchanged. kind_named compares
// exactly, so a name has to pass through here before it is looked up.
std::string canonical_name(std::string_view name) {
  for (std::string_view f : kComponentKinds)
    if (equals_ignore_ascii_case(f, name)) return std::string(f);
  return std::string(name);
}

// The ending is compared with case, so a path ending in ".X" doesn't count as a script.
bool is_script_path(std::string_view name) { return name.ends_with(".x"); }
bool is_diagram_path(std::string_view name) { return name.size() > 8 && name.ends_with(".zdiagram"); }

// A script answers to "Script" or to its file stem in any case, and to its full path only letter
// for letter. For "scripts/Door.x", "SCRIPT" matches, while "scripts/door.x" fails the path test.
bool script_matches(std::string_view name, std::string_view path) {
  return equals_ignore_ascii_case(name, "Script") || equals_ignore_ascii_case(name, file_stem(path)) ||
         (is_script_path(name) && name == path);
}

// A handle holds the entity's id, not a reference to the component, so it can outlive the object.
// object_argument therefore tests that the object is alive before it uses one.
XValue handle(std::string kind, Entity e) {
  return XValue::feature(value::make_rc<value::FeatureHandle>(zem_x::SharedText(std::move(kind)), entity_id(e)));
}

// An object can be given by name, by the handle of one of its features, or as whatever value
// to_entity accepts. Each failure comes back as text for the script.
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

// Only queues a stop command. Without the SoundCommands resource it does nothing, so callers
// needn't test for audio first.
void stop_sounds(World& world, Entity e) {
  if (auto sounds = world.try_resource_mut<gs::audio::SoundCommands>())
    sounds->commands.emplace_back(gs::audio::StopSource{e});
}

// Gives the collider that goes with a mesh shape. Flat shapes keep a thickness of 0.02, the Plane
// along y and the Quad along z. A shape without a case of its own, Cube among them, gets the box
// of 1.0 on each axis.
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

// What one feature call works on, filled by on_feature and handed to the functions that get, add,
// test or remove. It refers to the host, so it mustn't be kept past the call.
struct FeatureCall {
  ScriptHost& host;
  Entity object;
  std::string name;                  // canonical
  std::string written;               // as the script wrote it
  std::optional<std::string> extra;  // the text after the name, if any
};

// How a script tests, adds and removes one kind of feature. Transform and
// Entity every object has; the others are a component of their own.
struct FeatureKind {
  // Must be spelled exactly as in kComponentKinds; the static_assert below checks it.
  std::string_view name;
  bool (*has)(const World& world, Entity object);
  TextResult<XValue> (*add)(FeatureCall& call);     // the handle, or why not
  TextResult<XValue> (*remove)(FeatureCall& call);  // whether one was removed
};

// The kind of feature a component gives, by its canonical name; null for
// a script or diagram path.
const FeatureKind* kind_named(std::string_view name);

// Looks for a component kind first, then a diagram path, and takes what is left as the name of a
// script. The script is sought in the object's Script component and, if that doesn't match, in the
// record of its running instance.
bool has_feature(const FeatureCall& c) {
  const World& world = c.host.world;
  if (const FeatureKind* kind = kind_named(c.name)) return kind->has(world, c.object);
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
  // A text that names no shape is no error, it just falls through. That lets model_for pass a
  // ".zmodel" path and still get a mesh kind.
  if (c.extra)
    if (auto s = shape_named(*c.extra)) return *s;
  // A Model added again without a shape therefore keeps the mesh it had.
  if (auto model = c.host.world.get<gs::Model>(c.object)) return model->mesh;
  return gs::MeshKind::Cube;
}

TextResult<XValue> add_script(FeatureCall& c) {
  ScriptHost& host = c.host;
  World& world = host.world;
  // Replacing the caller's own script would pull away the instance whose code is running now.
  if (c.object == host.entity) return fail_text("an object runs one script; this one already runs this script");
  // The script the new one replaces ends first; one that is running now
  // (it called us) can't be replaced under its own feet.
  // The record is replaced where it stands: the frame step may be holding it.
  ScriptInstance* old_record = nullptr;
  // The record may be there although the Script component is gone. Then the block below is
  // skipped, Final isn't called, and the record is only replaced at the end.
  if (host.scripts)
    if (auto it = host.scripts->find(c.object); it != host.scripts->end()) old_record = &it->second;
  if (auto old = world.get_cloned<gs::Script>(c.object)) {
    if (!old_record || old_record->busy)
      return fail_text(fmt::format("{}'s {} script is busy (it's the one calling you) or hasn't started yet",
                                   display_name(world, c.object), file_stem(old->path)));
    {
      // Marks the record as busy for the length of the Final call, so that calls made from inside
      // Final see it as busy. The inner braces end the mark before the record is touched again.
      BusyRecord busy(*old_record);
      call_script_method(world, c.object, *old_record, "Final", {}, host.resources, host.scripts);
    }
    // Ended, whatever comes next: it is never called again.
    old_record->failed = true;
  }
  world.insert(c.object, gs::Script{c.written, {}});
  ScriptInstance instance = load_script(world, c.object, c.written, host.resources);
  // Taken before the instance is moved into the table below, as the handle needs it afterwards.
  std::string kind = script_class_name(instance);
  // Final runs script code, which may have destroyed the object, so it is tested again before a
  // record is stored. Without a script table the new instance is dropped here, but the handle is
  // still returned.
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

// ---- the kinds of feature a component gives

bool always(const World&, Entity) { return true; }
// Gives the test for one component type as a plain function, which is what the table's pointer can
// hold.
template <class C>
bool has_component(const World& world, Entity object) {
  return world.has<C>(object);
}

// Makes a missing text and an empty one the same for the makers below.
std::string extra_text(const FeatureCall& c) { return c.extra.value_or(""); }

// For Transform and Entity there is nothing to insert, so adding them succeeds and merely gives
// the handle.
TextResult<XValue> handle_only(FeatureCall& c) { return handle(c.name, c.object); }
// Only adding is refused: the Terrain entry still tests and removes like other components.
TextResult<XValue> refuse_terrain(FeatureCall&) {
  return fail_text("add terrain in the editor; scripts can sculpt it with the Terrain module");
}

// Inserts the component Make gives for the call, then hands out the handle.
template <auto Make>
TextResult<XValue> add_made(FeatureCall& c) {
  // Make runs before the insertion, so it still sees the object's old components; model_for relies
  // on this to read the earlier mesh.
  c.host.world.insert(c.object, Make(c));
  return handle(c.name, c.object);
}

// The extra text is either a shape name or the path of a ".zmodel". With a path, mesh still gets
// the earlier Model's shape or Cube, and the path goes to mesh_asset beside it.
gs::Model model_for(const FeatureCall& c) {
  gs::Model model;
  model.mesh = wanted_shape(c);
  if (const std::string text = extra_text(c); text.ends_with(".zmodel")) {
    model.mesh_asset = text;
    model.color = glm::vec4(1.0f);
  }
  return model;
}

gs::Sprite sprite_for(const FeatureCall& c) {
  gs::Sprite sprite;
  sprite.texture = extra_text(c);
  return sprite;
}

// A body, with a collider shaped like the object's Model when it has none.
gs::physics::RigidBody body_for(const FeatureCall& c) {
  World& world = c.host.world;
  if (!world.has<gs::physics::Collider>(c.object)) {
    // For Physics the extra text names the kind of body, not a shape. It is cleared in a copy so
    // that the collider follows the Model alone: with a Sphere Model and "static", the collider is
    // a sphere of radius 0.5 and the body is static.
    FeatureCall shape_of_model = c;
    shape_of_model.extra.reset();
    world.insert(c.object, collider_for(wanted_shape(shape_of_model)));
  }
  gs::physics::RigidBody body;
  const std::string text = extra_text(c);
  // Any other text, or none, leaves the body's default kind.
  if (equals_ignore_ascii_case(text, "static"))
    body.kind = gs::physics::BodyKind::Static;
  else if (equals_ignore_ascii_case(text, "kinematic"))
    body.kind = gs::physics::BodyKind::Kinematic;
  return body;
}

// For kinds that take no text; an extra text is ignored.
template <class C>
C made_plainly(const FeatureCall&) {
  return C{};
}

// Fails with a message instead of returning FALSE, so the script learns that this can't be done at
// all.
TextResult<XValue> refuse_removal(FeatureCall& c) {
  return fail_text(fmt::format("every object has a {}; destroy the object instead", c.name));
}

// Returns FALSE when the object had no such component; that is no error.
template <class C>
TextResult<XValue> remove_component(FeatureCall& c) {
  return XValue::boolean(c.host.world.remove<C>(c.object).has_value());
}

// Its sounds stop before the source goes.
TextResult<XValue> remove_audio(FeatureCall& c) {
  // Tested first so that no stop command is queued for an object without a source.
  if (c.host.world.has<gs::audio::AudioSource>(c.object)) stop_sounds(c.host.world, c.object);
  return remove_component<gs::audio::AudioSource>(c);
}

// Builds the entry for a kind that needs nothing special. Audio is written out because it has its
// own removal, Terrain because adding it is refused.
template <class C, auto Make>
constexpr FeatureKind component_kind(std::string_view name) {
  return {name, has_component<C>, add_made<Make>, remove_component<C>};
}

// In the order of kComponentKinds, which messages list.
constexpr FeatureKind kFeatureKinds[] = {
    {"Transform", always, handle_only, refuse_removal},
    {"Entity", always, handle_only, refuse_removal},
    component_kind<gs::Model, model_for>("Model"),
    component_kind<gs::Sprite, sprite_for>("Sprite"),
    component_kind<gs::physics::RigidBody, body_for>("Physics"),
    component_kind<gs::physics::Collider, [](const FeatureCall& c) { return collider_for(wanted_shape(c)); }>(
        "Collider"),
    {"Audio", has_component<gs::audio::AudioSource>,
     add_made<[](const FeatureCall& c) { return gs::audio::AudioSource{extra_text(c)}; }>, remove_audio},
    component_kind<gs::physics::PathFollow, made_plainly<gs::physics::PathFollow>>("Path"),
    component_kind<gs::Light, made_plainly<gs::Light>>("Light"),
    component_kind<gs::Camera, made_plainly<gs::Camera>>("Camera"),
    {"Terrain", has_component<gs::terrain::Terrain>, refuse_terrain, remove_component<gs::terrain::Terrain>},
    component_kind<gs::bridge::Diagram, [](const FeatureCall& c) { return gs::bridge::Diagram{extra_text(c)}; }>(
        "Diagram"),
    component_kind<gs::particles::ParticleEmitter, made_plainly<gs::particles::ParticleEmitter>>("Particles"),
};

// Sizes are compared first, so the loop can't index past the shorter table.
constexpr bool kinds_follow_the_list() {
  if (std::size(kFeatureKinds) != kComponentKinds.size()) return false;
  for (std::size_t i = 0; i < kComponentKinds.size(); ++i)
    if (kFeatureKinds[i].name != kComponentKinds[i]) return false;
  return true;
}
// canonical_name and the list in add_feature's message read kComponentKinds, while the work goes
// through kFeatureKinds. A kind put into just one of them stops the build here.
static_assert(kinds_follow_the_list(), "every component kind is a feature kind, in the same order");

const FeatureKind* kind_named(std::string_view name) {
  for (const FeatureKind& kind : kFeatureKinds)
    if (kind.name == name) return &kind;
  return nullptr;
}

// The name "Script" alone can't be added, since it says nothing about which file to load; it ends
// in the message below.
TextResult<XValue> add_feature(FeatureCall& c) {
  if (const FeatureKind* kind = kind_named(c.name)) return kind->add(c);
  if (is_diagram_path(c.name)) {
    // The path itself serves as the diagram's text, as if it had been given after "Diagram". The
    // handle carries the kind's name, not the path.
    c.host.world.insert(c.object, gs::bridge::Diagram{c.name});
    return handle("Diagram", c.object);
  }
  if (is_script_path(c.name)) return add_script(c);
  std::string list;
  for (std::string_view f : kComponentKinds) list += (list.empty() ? "" : ", ") + std::string(f);
  return fail_text(
      fmt::format("unknown feature \"{}\": use one of {} or a script (\"scripts/Name.x\")", c.written, list));
}

TextResult<XValue> remove_feature(FeatureCall& c) {
  World& world = c.host.world;
  if (const FeatureKind* kind = kind_named(c.name)) return kind->remove(c);
  if (is_diagram_path(c.name)) return XValue::boolean(world.remove<gs::bridge::Diagram>(c.object).has_value());
  auto script = world.get_cloned<gs::Script>(c.object);
  if (!script) return XValue::boolean(false);
  if (c.object == c.host.entity && !script_matches(c.name, script->path)) return XValue::boolean(false);
  world.remove<gs::Script>(c.object);
  return XValue::boolean(true);
}

// ---- the six feature functions

// The object an optional first argument names, else the caller.
TextResult<Entity> object_or_caller(ScriptHost& host, Args args, std::size_t with_object) {
  // with_object is the argument count at which an object comes first: 2 for BeActive, 1 for
  // IsActive.
  if (args.size() != with_object) return host.entity;
  return object_argument(host.world, args[0]);
}

TextResult<XValue> be_active(ScriptHost& host, Entity, Args args) {
  World& world = host.world;
  auto object = object_or_caller(host, args, 2);
  if (!object) return zem::fail(std::move(object));
  // The flag is last in both forms, so back() finds it with or without an object.
  if (value::truthy(args.back())) {
    world.remove<zem_scene::Inactive>(*object);
  } else {
    world.insert(*object, zem_scene::Inactive{});
    // Without the resource stop_sounds would do nothing, so the walk through the descendants is
    // saved. Switching the object on again doesn't restart these sounds.
    if (world.try_resource<gs::audio::SoundCommands>())
      for (Entity e : zem_scene::collect_descendants(world, *object)) stop_sounds(world, e);
  }
  return XValue::null();
}

TextResult<XValue> is_active(ScriptHost& host, Entity, Args args) {
  auto object = object_or_caller(host, args, 1);
  if (!object) return zem::fail(std::move(object));
  // Asks about the hierarchy, so the answer doesn't rest on the object's own Inactive mark alone.
  return XValue::boolean(zem_scene::is_active_in_hierarchy(host.world, *object));
}

// GetFeature, AddFeature, HasFeature and RemoveFeature: ("Feature") on the
// caller or (object, "Feature"), with an optional text after the name.
template <TextResult<XValue> (*Run)(FeatureCall&), const std::string_view* Usage>
TextResult<XValue> on_feature(ScriptHost& host, Entity, Args args) {
  // A single argument that isn't text could only be an object, with no feature named.
  if (args.size() == 1 && !args[0].is(ValueKind::String)) return fail_text(std::string(*Usage));
  World& world = host.world;
  FeatureCall call{host, host.entity, {}, {}, {}};
  Args rest;
  bool own = false;
  if (args[0].is(ValueKind::String)) {
    std::string_view first = args[0].as_string().view();
    // A text in front may be a feature or an object's name. ("Physics", "static") starts with a
    // component kind, so it means the caller, with "static" as the extra text. ("Door", "Light")
    // starts with none of these, so Door is looked up as an object. A lone text is always a
    // feature, such as a script's stem. An object named like a feature has to be passed as a
    // value, not by name.
    own = is_component_kind(canonical_name(first)) || is_script_path(first) || is_diagram_path(first) ||
          equals_ignore_ascii_case(first, "script") || args.size() == 1;
  }
  if (own) {
    call.written = std::string(args[0].as_string().view());
    rest = args.subspan(1);
  } else {
    auto e = object_argument(world, args[0]);
    if (!e) return zem::fail(std::move(e));
    // args[1] exists here: a lone argument has either been refused above or taken as the caller's
    // own feature.
    if (!args[1].is(ValueKind::String)) return fail_text("the feature's name must be a STRING");
    call.object = *e;
    call.written = std::string(args[1].as_string().view());
    rest = args.subspan(2);
  }
  call.name = canonical_name(call.written);
  // An argument after the name that isn't text is ignored, as are further ones.
  if (!rest.empty() && rest[0].is(ValueKind::String)) call.extra = std::string(rest[0].as_string().view());
  return Run(call);
}

TextResult<XValue> get_feature(FeatureCall& c) {
  if (!has_feature(c)) return XValue::null();
  // Components are reported in the table's spelling, "audio" as "Audio"; scripts and paths as the
  // caller wrote them.
  return handle(is_component_kind(c.name) ? c.name : c.written, c.object);
}

TextResult<XValue> test_feature(FeatureCall& c) { return XValue::boolean(has_feature(c)); }

// The usage texts are named constants because on_feature takes their address as a template
// argument, which a string literal can't supply.
constexpr std::string_view kGetUsage = "GetFeature(\"Feature\") or GetFeature(object, \"Feature\")";
constexpr std::string_view kAddUsage = "AddFeature(\"Feature\") or AddFeature(object, \"Feature\")";
constexpr std::string_view kHasUsage = "HasFeature(\"Feature\") or HasFeature(object, \"Feature\")";
constexpr std::string_view kRemoveUsage = "RemoveFeature(\"Feature\") or RemoveFeature(object, \"Feature\")";

// The argument counts matter to the functions: be_active reads args.back() and on_feature args[0]
// without testing for an empty list.
constexpr MemberEntry kFeatureFunctions[] = {
    {"BeActive", be_active, Takes{1, 2}, "BeActive(TRUE/FALSE) or BeActive(object, TRUE/FALSE)"},
    {"IsActive", is_active, Takes{0, 1}, "IsActive() or IsActive(object)"},
    {"GetFeature", on_feature<get_feature, &kGetUsage>, kOneOrMore, kGetUsage},
    {"AddFeature", on_feature<add_feature, &kAddUsage>, kOneOrMore, kAddUsage},
    {"HasFeature", on_feature<test_feature, &kHasUsage>, kOneOrMore, kHasUsage},
    {"RemoveFeature", on_feature<remove_feature, &kRemoveUsage>, kOneOrMore, kRemoveUsage},
};

}  // namespace

// The position in kShapeNames is cast straight to MeshKind, so both must keep the same order. Case
// is ignored, and an unknown name gives nothing.
std::optional<gs::MeshKind> shape_named(std::string_view name) {
  for (std::size_t i = 0; i < kShapeNames.size(); ++i)
    if (equals_ignore_ascii_case(name, kShapeNames[i])) return static_cast<gs::MeshKind>(i);
  return std::nullopt;
}

std::span<const MemberEntry> feature_functions() { return kFeatureFunctions; }

}  // namespace zem_script::host::detail
