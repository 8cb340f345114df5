// Action nodes: what a chain does when it reaches a node.
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include <fmt/format.h>

#include "exec_internal.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_gamesys/script_services.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/transform.hpp"

namespace zem_diagram::exec {

using namespace detail;
using zem_gamesys::physics::PhysicsWorld;
using Outputs = std::vector<std::string>;

namespace {

// Builds the error text the actions hand back. A plain string returned as an Outcome is its
// failure side, so `return has_no(...)` fails the node. For a label of Crate and "Transform" the
// text is "Crate" has no Transform, with the label in quotes.
std::string has_no(const World& world, Entity e, std::string_view what) {
  return fmt::format("\"{}\" has no {}", object_label(world, e), what);
}

constexpr std::string_view kPhysicsOff = "physics is off in this project";

// Gives none when there is no parent, or when the parent has no GlobalTransform. set_rotation then
// uses the wanted world rotation as the local one.
std::optional<glm::quat> parent_world_rotation(const World& world, Entity e) {
  auto parent = world.get<zem_scene::Parent>(e);
  if (!parent) return std::nullopt;
  auto global = world.get<zem_scene::GlobalTransform>(parent->entity);
  if (!global) return std::nullopt;
  return zem_scene::transform_from_matrix(global->matrix).rotation;
}

// Runs one node, once. Each action reads its inputs, changes the World or queues work, and returns
// either an error text or the names of the output pins that run_chain follows next. An empty list
// stops the chain here; actions that take time leave a PendingTask behind, and advance_tasks picks
// the chain up again from it. The class holds references only, so it must not outlive the call
// that made it.
class Actions {
public:
  Actions(DiagramRuntime& rt, ExecContext& ctx, std::size_t instance, const Node& node)
      : rt_(rt), ctx_(ctx), world_(ctx.world), i_(instance), n_(node) {}

  Outcome<Outputs> run() {
    // Each case has already matched the kind, which is why the actions dereference `get_if` for
    // their own kind without a check.
    switch (n_.kind.id()) {
      case NodeKindId::SetPosition:
        return set_position();
      case NodeKindId::MoveOverTime:
        return move_over_time();
      case NodeKindId::SetRotation:
        return set_rotation();
      case NodeKindId::SetScale:
        return set_scale();
      case NodeKindId::SetTransform:
        return set_transform();
      case NodeKindId::SetVisible:
        return set_visible();
      case NodeKindId::SetTint:
        return set_tint();
      case NodeKindId::SetGravityScale:
        return set_gravity_scale();
      case NodeKindId::SetSceneGravity:
        return set_scene_gravity();
      case NodeKindId::ApplyImpulse:
        return push_body(true);
      case NodeKindId::SetVelocity:
        return push_body(false);
      case NodeKindId::SetVariable: {
        auto v = input("value");
        if (auto* e = std::get_if<std::string>(&v)) return *e;
        // set_variable chooses between the scene's and the object's variables from the declaration
        // in the graph, so the node itself carries only a name.
        set_variable(rt_, rt_.instances[i_], n_.kind.get_if<kinds::SetVariable>()->name, std::get<Value>(v));
        return then();
      }
      case NodeKindId::Branch: {
        auto v = input("condition");
        if (auto* e = std::get_if<std::string>(&v)) return *e;
        // The pin names are the words "true" and "false". Only a Bool holding true takes the
        // first, so an Int of 1 goes to "false".
        return Outputs{is_true(std::get<Value>(v)) ? "true" : "false"};
      }
      case NodeKindId::Sequence: {
        // A Sequence has at least two outputs: a stored count of 0 or 1 still gives then0 and
        // then1, and 3 gives then0 to then2. run_chain finishes everything behind one output
        // before it starts the next.
        const unsigned n = std::max<unsigned>(n_.kind.get_if<kinds::Sequence>()->outputs, 2u);
        Outputs out;
        for (unsigned k = 0; k < n; ++k) out.push_back(fmt::format("then{}", k));
        return out;
      }
      case NodeKindId::Delay: {
        auto s = input("seconds");
        if (auto* e = std::get_if<std::string>(&s)) return *e;
        // Negative times count as zero. Even a zero delay waits for the next frame, because tasks
        // are advanced once per frame, before any chain runs.
        const double seconds = std::max(number_of(std::get<Value>(s)), 0.0);
        rt_.pending.push_back(PendingTask{task::Delay{rt_.now + seconds}, self(), n_.id});
        // No output is followed now; advance_tasks resumes from this node's `then` pin once the
        // deadline is reached.
        return Outputs{};
      }
      case NodeKindId::SetScriptField:
        return set_script_field();
      case NodeKindId::PlaySound:
        return play_sound();
      case NodeKindId::StopSound: {
        auto t = target();
        if (auto* e = std::get_if<std::string>(&t)) return *e;
        auto sounds = world_.try_resource_mut<zem_gamesys::audio::SoundCommands>();
        if (!sounds) return std::string("audio is off");
        // Built in place: a temporary variant makes g++ 12 at -O2 warn about its
        // PlayFile member that a StopSource never has.
        sounds->commands.emplace_back(std::in_place_type<zem_gamesys::audio::StopSource>, std::get<Entity>(t));
        return then();
      }
      case NodeKindId::EmitEvent:
        return emit_event();
      case NodeKindId::RunScript:
        return run_script();
      default:
        break;
    }
    return fmt::format("{} can't be run", title_of(n_, ctx_.data));
  }

private:
  // The result of an action that finished at once: carry on from the `then` pin.
  static Outcome<Outputs> then() { return Outputs{"then"}; }
  // The object that owns the diagram. Tasks are stored under this entity and not under the
  // instance index, since indexes shift when sync_instances adds, drops or sorts instances.
  Entity self() const { return rt_.instances[i_].entity; }
  Outcome<Value> input(std::string_view pin) { return eval_value_pin(rt_, ctx_, i_, n_.id, pin, 0); }
  Outcome<Entity> target() { return resolve_target(rt_, ctx_, i_, n_.id, 0); }

  // Target and one vector input, or the error.
  Outcome<std::pair<Entity, glm::vec3>> target_and_vector(std::string_view pin) {
    // The target is resolved before the input is evaluated, so when both are bad the target's
    // error is the one reported.
    auto t = target();
    if (auto* e = std::get_if<std::string>(&t)) return *e;
    auto v = input(pin);
    if (auto* e = std::get_if<std::string>(&v)) return *e;
    // vector_of gives zero for anything but a Vector3, so a value of the wrong kind arrives here
    // as (0, 0, 0) and not as an error.
    return std::pair{std::get<Entity>(t), vector_of(std::get<Value>(v))};
  }

  Outcome<Outputs> set_position() {
    auto tv = target_and_vector("position");
    if (auto* e = std::get_if<std::string>(&tv)) return *e;
    auto [t, p] = std::get<0>(tv);
    // Local space writes the translation as given; World space goes through set_world_position,
    // which converts it to the parent's space first.
    if (n_.kind.get_if<kinds::SetPosition>()->space == Space::Local) {
      auto tr = world_.get_mut<zem_scene::Transform>(t);
      if (!tr) return has_no(world_, t, "Transform");
      tr->translation = p;
    } else {
      set_world_position(world_, t, p);
    }
    // A body that is put somewhere should rest there. Without this it would carry on from the new
    // place with the speed it had before.
    if (is_dynamic_body(world_, t))
      if (auto physics = world_.try_resource_mut<PhysicsWorld>())
        physics->object().set_linear_velocity(t, glm::vec3(0.0f));
    return then();
  }

  Outcome<Outputs> move_over_time() {
    auto tv = target_and_vector("destination");
    if (auto* e = std::get_if<std::string>(&tv)) return *e;
    auto [t, to] = std::get<0>(tv);
    auto d = input("duration");
    if (auto* e = std::get_if<std::string>(&d)) return *e;
    const bool dynamic = is_dynamic_body(world_, t);
    // Gravity would pull the body off its path while advance_tasks steers it by velocity. It stays
    // suspended until the move arrives, or until release_move ends it for a dropped task.
    if (dynamic)
      if (auto physics = world_.try_resource_mut<PhysicsWorld>()) physics->object().suspend_gravity(t, true);
    // A target has one move at a time and the newest wins; two tasks would otherwise pull it to
    // different places each frame. The replaced move is simply gone, so its `completed` pin does
    // not fire.
    std::erase_if(rt_.pending, [&](const PendingTask& task) {
      const auto* move = std::get_if<task::Move>(&task.kind);
      return move && move->target == t;
    });
    task::Move move;
    move.dynamic = dynamic;
    // Starts from where the target is now, so a move that replaces another continues from the
    // point already reached.
    move.from = world_position(world_, t);
    move.to = to;
    move.target = t;
    move.start = rt_.now;
    // With a duration of zero or less, advance_tasks treats the move as arrived the next time it
    // runs.
    move.duration = std::max(number_of(std::get<Value>(d)), 0.0);
    rt_.pending.push_back(PendingTask{move, self(), n_.id});
    // `then` continues right away while the move is still under way; `completed` follows from
    // advance_tasks on arrival.
    return then();
  }

  Outcome<Outputs> set_rotation() {
    auto tv = target_and_vector("rotation");
    if (auto* e = std::get_if<std::string>(&tv)) return *e;
    auto [t, degrees] = std::get<0>(tv);
    glm::quat q = zem_scene::euler_degrees_to_quat(degrees);
    // The Transform stores a rotation relative to the parent, so a world rotation has the parent's
    // taken out of it. With a parent turned 90 degrees about Y and a wanted world rotation of 90
    // degrees about Y, the stored rotation is the identity. Normalizing keeps rounding errors out
    // of the stored quaternion.
    if (n_.kind.get_if<kinds::SetRotation>()->space == Space::World)
      if (auto parent = parent_world_rotation(world_, t)) q = glm::normalize(glm::inverse(*parent) * q);
    auto tr = world_.get_mut<zem_scene::Transform>(t);
    if (!tr) return has_no(world_, t, "Transform");
    tr->rotation = q;
    return then();
  }

  Outcome<Outputs> set_scale() {
    auto tv = target_and_vector("scale");
    if (auto* e = std::get_if<std::string>(&tv)) return *e;
    auto [t, s] = std::get<0>(tv);
    auto tr = world_.get_mut<zem_scene::Transform>(t);
    if (!tr) return has_no(world_, t, "Transform");
    tr->scale = s;
    return then();
  }

  Outcome<Outputs> set_transform() {
    auto t = target();
    if (auto* e = std::get_if<std::string>(&t)) return *e;
    auto v = input("transform");
    if (auto* e = std::get_if<std::string>(&v)) return *e;
    const auto* value = std::get_if<zem_gamedata::TransformValue>(&std::get<Value>(v));
    // Unlike the vector and number inputs, which fall back to zero, a value of another kind is
    // refused here, before the object is touched.
    if (!value) return std::string("needs a Transform");
    const Entity e = std::get<Entity>(t);
    {
      // The block ends this Transform handle before set_world_position fetches the same component
      // below.
      auto tr = world_.get_mut<zem_scene::Transform>(e);
      if (!tr) return has_no(world_, e, "Transform");
      tr->translation = value->position;
      tr->rotation = zem_scene::euler_degrees_to_quat(value->rotation);
      tr->scale = value->scale;
    }
    // In World space the translation written above is only provisional: set_world_position
    // replaces it with the one relative to the parent.
    if (n_.kind.get_if<kinds::SetTransform>()->space == Space::World) set_world_position(world_, e, value->position);
    return then();
  }

  Outcome<Outputs> set_visible() {
    auto t = target();
    if (auto* e = std::get_if<std::string>(&t)) return *e;
    auto v = input("visible");
    if (auto* e = std::get_if<std::string>(&v)) return *e;
    const Entity e = std::get<Entity>(t);
    const bool visible = is_true(std::get<Value>(v));
    // An object may carry a Model and a Sprite, and both are switched. The node fails only when
    // neither is there.
    bool any = false;
    if (auto model = world_.get_mut<zem_gamesys::Model>(e)) {
      model->visible = visible;
      any = true;
    }
    if (auto sprite = world_.get_mut<zem_gamesys::Sprite>(e)) {
      sprite->visible = visible;
      any = true;
    }
    if (!any) return has_no(world_, e, "Model or Sprite");
    return then();
  }

  Outcome<Outputs> set_tint() {
    auto t = target();
    if (auto* e = std::get_if<std::string>(&t)) return *e;
    auto v = input("color");
    if (auto* e = std::get_if<std::string>(&v)) return *e;
    const auto* color = std::get_if<glm::vec4>(&std::get<Value>(v));
    if (!color) return std::string("needs a Color");
    const Entity e = std::get<Entity>(t);
    // The Model comes first: on an object with both, only the Model is tinted and the Sprite keeps
    // its color, unlike set_visible, which changes both.
    if (auto model = world_.get_mut<zem_gamesys::Model>(e)) {
      model->color = *color;
      return then();
    }
    if (auto sprite = world_.get_mut<zem_gamesys::Sprite>(e)) {
      sprite->color = *color;
      return then();
    }
    return has_no(world_, e, "Model or Sprite to tint");
  }

  Outcome<Outputs> set_gravity_scale() {
    auto t = target();
    if (auto* e = std::get_if<std::string>(&t)) return *e;
    auto v = input("value");
    if (auto* e = std::get_if<std::string>(&v)) return *e;
    const Entity e = std::get<Entity>(t);
    // Works on the component and asks for no PhysicsWorld, and a body of any kind will do, not
    // just a dynamic one.
    auto body = world_.get_mut<zem_gamesys::physics::RigidBody>(e);
    if (!body) return has_no(world_, e, "Rigid Body (add Physics to it)");
    body->gravity_scale = static_cast<float>(number_of(std::get<Value>(v)));
    return then();
  }

  Outcome<Outputs> set_scene_gravity() {
    auto v = input("gravity");
    if (auto* e = std::get_if<std::string>(&v)) return *e;
    auto physics = world_.try_resource_mut<PhysicsWorld>();
    if (!physics) return std::string(kPhysicsOff);
    physics->object().set_gravity(vector_of(std::get<Value>(v)));
    return then();
  }

  // Shared by ApplyImpulse and SetVelocity. The flag picks both the input pin to read and the
  // physics call to make, so the checks between them stay the same for the two nodes.
  Outcome<Outputs> push_body(bool impulse) {
    auto tv = target_and_vector(impulse ? "impulse" : "velocity");
    if (auto* e = std::get_if<std::string>(&tv)) return *e;
    auto [t, v] = std::get<0>(tv);
    if (!is_dynamic_body(world_, t)) return has_no(world_, t, "dynamic Rigid Body");
    auto physics = world_.try_resource_mut<PhysicsWorld>();
    if (!physics) return std::string(kPhysicsOff);
    if (impulse)
      physics->object().apply_impulse(t, v);
    else
      physics->object().set_linear_velocity(t, v);
    return then();
  }

  Outcome<Outputs> set_script_field() {
    const auto& k = *n_.kind.get_if<kinds::SetScriptField>();
    auto t = target();
    if (auto* e = std::get_if<std::string>(&t)) return *e;
    auto v = input("value");
    if (auto* e = std::get_if<std::string>(&v)) return *e;
    const Entity e = std::get<Entity>(t);
    const Value& value = std::get<Value>(v);
    zem_gamesys::FieldValue field;
    // Turns the diagram's value into the type script fields use. A Vector3 is widened to three
    // doubles; kinds without a case end in an error before the scripts are asked anything.
    switch (value.kind()) {
      case zem_gamedata::ValueKind::Bool:
        field = std::get<bool>(value);
        break;
      case zem_gamedata::ValueKind::Int:
        field = std::get<std::int64_t>(value);
        break;
      case zem_gamedata::ValueKind::Float:
        field = std::get<double>(value);
        break;
      case zem_gamedata::ValueKind::Text:
        field = std::get<std::string>(value);
        break;
      case zem_gamedata::ValueKind::Vector3: {
        const glm::vec3 p = std::get<glm::vec3>(value);
        field = std::array<double, 3>{p.x, p.y, p.z};
        break;
      }
      default:
        return std::string("this value can't be stored in a script field");
    }
    auto scripts = world_.try_resource<zem_gamesys::bridge::ScriptServices>();
    const auto fields = scripts ? scripts->object().fields(world_, e) : std::nullopt;
    if (!fields) return std::string("scripts are off");
    // Points into `fields`, which must stay in scope until the last check below. The checks run
    // from general to specific (scripts off, no such field, field not editable, wrong type), so
    // the message names the first real obstacle.
    const zem_gamesys::bridge::ScriptField* found = nullptr;
    for (const auto& f : *fields)
      if (f.name == k.field) found = &f;
    if (!found)
      return fmt::format("\"{}\" has no running script with an EDIT field `{}`", object_label(world_, e), k.field);
    if (!found->editable)
      return fmt::format("`{}` is PUBLIC (read-only); write EDIT in front of it in the script to set it", k.field);
    // The script side has the last word on the type: a field that exists and is editable can still
    // refuse the value.
    if (!scripts->object().set_field(world_, e, k.field, field))
      return fmt::format("`{}` can't take a {}", k.field,
                         zem_gamedata::value_type_name(zem_gamedata::value_type_of(value)));
    return then();
  }

  Outcome<Outputs> play_sound() {
    auto t = target();
    if (auto* e = std::get_if<std::string>(&t)) return *e;
    auto clip_in = input("clip");
    if (auto* e = std::get_if<std::string>(&clip_in)) return *e;
    auto volume_in = input("volume");
    if (auto* e = std::get_if<std::string>(&volume_in)) return *e;
    const Entity e = std::get<Entity>(t);
    const auto* clip_text = std::get_if<std::string>(&std::get<Value>(clip_in));
    // A clip that is not a Text is treated as an empty one.
    const std::string clip = clip_text ? *clip_text : std::string();
    if (!(world_.resource_cell<zem_gamesys::audio::SoundCommands>() != nullptr)) return std::string("audio is off");
    const auto source = world_.get_cloned<zem_gamesys::audio::AudioSource>(e);
    zem_gamesys::audio::SoundCommand command;
    // A blank clip, even one of spaces only, means the object's own Audio Source is played, and
    // then it must have one. With a path, the file is played and the Audio Source is optional. The
    // volume input counts only for a file.
    if (clip.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
      if (!source) return has_no(world_, e, "Audio Source (or give Play Sound a sound file)");
      command = zem_gamesys::audio::PlaySource{e};
    } else {
      zem_gamesys::audio::PlayFile file;
      file.path = clip;
      file.volume = static_cast<float>(number_of(std::get<Value>(volume_in)));
      file.pitch = 1.0f;
      // The file borrows its place and range from a spatial Audio Source on the target. The
      // position is read once, here, when the command is made.
      if (source && source->spatial) {
        file.position = world_position(world_, e);
        file.min_distance = source->min_distance;
        file.max_distance = source->max_distance;
      }
      command = std::move(file);
    }
    // The resource was checked above, before the command was built, so it is fetched here without
    // another test.
    world_.resource_mut<zem_gamesys::audio::SoundCommands>()->commands.push_back(std::move(command));
    return then();
  }

  Outcome<Outputs> emit_event() {
    const auto& k = *n_.kind.get_if<kinds::EmitEvent>();
    zem_gamesys::bridge::EmittedEvent event;
    event.name = k.event;
    event.sender = self();
    // The payload pin is evaluated only when the node declares a payload; otherwise the event goes
    // out without one.
    if (k.payload) {
      auto v = input("payload");
      if (auto* e = std::get_if<std::string>(&v)) return *e;
      auto bridged = to_bridge(std::get<Value>(v));
      // to_bridge has no form for Vector2, Transform and Row values, so the event is not sent at
      // all.
      if (!bridged) return std::string("this payload type can't be sent");
      event.payload = std::move(*bridged);
    }
    if (!zem_gamesys::bridge::emit_event(world_, std::move(event))) return std::string("events are off");
    return then();
  }

  Outcome<Outputs> run_script() {
    const auto& k = *n_.kind.get_if<kinds::RunScript>();
    auto t = target();
    if (auto* e = std::get_if<std::string>(&t)) return *e;
    const Entity e = std::get<Entity>(t);
    if (!world_.has<zem_gamesys::Script>(e)) return has_no(world_, e, "Script to run");
    std::vector<BridgeValue> args;
    // The argument pins are arg0, arg1 and so on, in the order the function receives them. One bad
    // argument returns before anything is queued, so a call is never made with part of its
    // arguments.
    for (std::size_t a = 0; a < k.args.size(); ++a) {
      auto v = input(fmt::format("arg{}", a));
      if (auto* err = std::get_if<std::string>(&v)) return *err;
      auto bridged = to_bridge(std::get<Value>(v));
      if (!bridged) return std::string("this argument type can't be passed to a script");
      args.push_back(std::move(*bridged));
    }
    // The same id goes into the call and into the waiting task; advance_tasks matches the script's
    // reply to the task by it.
    const std::uint64_t id = ++rt_.next_request_id;
    auto bridge = world_.try_resource_mut<zem_gamesys::bridge::ScriptBridge>();
    if (!bridge) return std::string("scripts are off");
    bridge->calls.push_back(zem_gamesys::bridge::ScriptCall{k.function, std::move(args), id, e});
    rt_.pending.push_back(PendingTask{task::ScriptCall{id}, self(), n_.id});
    // The chain waits for the reply, and advance_tasks then resumes it from `then` or `failed`.
    return Outputs{};
  }

  DiagramRuntime& rt_;
  ExecContext& ctx_;
  World& world_;
  // An index and not a reference to the instance; each use looks it up in the runtime again.
  std::size_t i_;
  const Node& n_;
};

}  // namespace

// Puts an entity at a world position by storing what its Transform needs for it. With an
// unrotated, unscaled parent at (10, 0, 0) and p at (12, 0, 0), the local translation becomes (2,
// 0, 0). Without a parent, or when the parent has no GlobalTransform, p is stored as it is.
void set_world_position(World& world, Entity entity, glm::vec3 p) {
  glm::vec3 local = p;
  if (auto parent = world.get<zem_scene::Parent>(entity))
    if (auto global = world.get<zem_scene::GlobalTransform>(parent->entity))
      local = glm::vec3(glm::inverse(global->matrix) * glm::vec4(p, 1.0f));
  if (auto tr = world.get_mut<zem_scene::Transform>(entity)) tr->translation = local;
  // The matrix is updated as well, so world_position gives the new place to nodes that run later
  // in the same frame. Only its translation column changes.
  if (auto global = world.get_mut<zem_scene::GlobalTransform>(entity)) global->matrix[3] = glm::vec4(p, 1.0f);
}

// Also false when there is no PhysicsWorld, so a Dynamic body is moved through its Transform while
// physics is off.
bool is_dynamic_body(const World& world, Entity entity) {
  auto body = world.get<zem_gamesys::physics::RigidBody>(entity);
  return body && body->kind == zem_gamesys::physics::BodyKind::Dynamic &&
         (world.resource_cell<zem_gamesys::physics::PhysicsWorld>() != nullptr);
}

Outcome<std::vector<std::string>> exec_action_node(DiagramRuntime& runtime, ExecContext& ctx, std::size_t instance,
                                                   std::uint32_t node) {
  // Keeps the graph alive for the whole action, since `n` and the reference in Actions point into
  // it.
  const std::shared_ptr<const Graph> graph = runtime.instances[instance].graph;
  const Node* n = indexed_node(graph_index(runtime.instances[instance]), node);
  // A link may name a node id the graph does not have; the chain then gets an error in place of a
  // null pointer.
  if (!n) return std::string("missing node");
  return Actions(runtime, ctx, instance, *n).run();
}

}  // namespace zem_diagram::exec
