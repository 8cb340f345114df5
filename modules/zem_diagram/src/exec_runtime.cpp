// The diagram runtime's frame: instances kept in step with the Diagram
// components, documents loaded once per play run, then the dispatch of
// pending tasks and events into execution chains.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "exec_internal.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"
#include "zem_diagram/catalog.hpp"
#include "zem_diagram/module.hpp"
#include "zem_ecs/resource_scope.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_input/input.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_diagram::exec {

using namespace detail;
using zem_gamesys::physics::PhysicsWorld;

namespace {

constexpr std::uint8_t kError = 2;

// Without a Console resource the message is dropped silently.
void push_error(World& world, std::string text) {
  if (auto console = world.try_resource_mut<zem_core::Console>())
    zem_core::console_push(*console, kError, "diagram", std::move(text));
}

// Ids of the graph's nodes of one kind, ascending.
std::vector<std::uint32_t> nodes_of(const Graph& graph, NodeKindId kind) {
  std::vector<std::uint32_t> ids;
  for (const Node& n : graph.nodes)
    if (n.kind.id() == kind) ids.push_back(n.id);
  // The order in which events fire then follows the node ids and not the order of nodes in the
  // document.
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool has_node_of(const Graph& graph, NodeKindId kind) {
  return std::any_of(graph.nodes.begin(), graph.nodes.end(), [&](const Node& n) { return n.kind.id() == kind; });
}

struct Listed {
  Entity entity;
  std::string path;
};

// The objects that run a diagram now, in hierarchy order.
std::vector<Listed> list_diagram_objects(const World& world) {
  std::vector<Listed> out;
  if (!world.storage<zem_gamesys::bridge::Diagram>()) return out;
  for (Entity e : zem_gamesys::hierarchy_order(world)) {
    auto diagram = world.get<zem_gamesys::bridge::Diagram>(e);
    // A Diagram component with a blank path counts as no diagram, so no instance is made and no
    // load is tried.
    if (!diagram || diagram->graph.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
    std::string path = diagram->graph;
    diagram.reset();
    // Switching an object or its diagram feature off takes it off the list, and sync_instances
    // then removes its instance and its tasks.
    if (!zem_scene::is_active_in_hierarchy(world, e) ||
        zem_gamesys::is_feature_disabled(world, e, zem_gamesys::feature::kDiagram))
      continue;
    out.push_back({e, std::move(path)});
  }
  return out;
}

// Ends the gravity suspension of a moved dynamic body whose move is dropped.
void release_move(World& world, const PendingTask& task) {
  const auto* move = std::get_if<task::Move>(&task.kind);
  // Only dynamic moves suspended gravity, and a dead target has no body left to restore.
  if (!move || !move->dynamic || !world.is_alive(move->target)) return;
  if (auto physics = world.try_resource_mut<PhysicsWorld>()) physics->object().suspend_gravity(move->target, false);
}

// The cache entry of a path, loading and checking the document the first
// time it is asked for in this run.
const CachedGraph& cached_graph(DiagramRuntime& rt, const World& world, const GameData& data, const std::string& path) {
  // Failed loads are cached too, so a missing or broken document is not read again each frame. The
  // entry lasts until reset_diagram_runtime replaces the runtime.
  if (auto it = rt.graph_cache.find(path); it != rt.graph_cache.end()) return it->second;
  std::optional<std::string> load_error;
  Graph graph;
  {
    auto resources = world.try_resource<zem_resource::Resources>();
    if (!resources) {
      load_error = "no project";
    } else if (auto text = resources->read_text(path); !text) {
      load_error = text.error().to_string();
    } else if (auto parsed = read_diagram_json(*text); !parsed) {
      load_error = parsed.error().to_string();
    } else {
      graph = std::move(*parsed);
    }
  }
  CachedGraph entry;
  if (load_error) {
    // A document that can't be loaded gets an empty graph and its load error as the single issue.
    // `runnable` is left alone, as only a validated document sets it.
    entry.graph = std::make_shared<const Graph>();
    rt.issues.insert_or_assign(path, std::vector<DiagramIssue>{DiagramIssue{*load_error, {}, {}, false}});
  } else {
    std::vector<DiagramIssue> issues = validate_diagram(graph, data);
    entry.runnable = is_runnable(issues);
    entry.graph = std::make_shared<const Graph>(std::move(graph));
    rt.issues.insert_or_assign(path, std::move(issues));
  }
  return rt.graph_cache.insert_or_assign(path, std::move(entry)).first->second;
}

void create_instance(DiagramRuntime& rt, World& world, const GameData& data, const Listed& listed) {
  const CachedGraph& entry = cached_graph(rt, world, data, listed.path);
  DiagramInstance instance;
  instance.path = listed.path;
  instance.entity = listed.entity;
  if (entry.runnable) {
    instance.graph = entry.graph;
  } else {
    // The object still gets an instance, with an empty graph. sync_instances therefore finds it
    // next frame and does not create it, and report the error, all over again.
    instance.graph = std::make_shared<const Graph>();
    std::string first;
    // Warnings do not stop a diagram, so the message shows the first issue that is a real error.
    for (const DiagramIssue& issue : rt.issues[listed.path])
      if (!issue.warning) {
        first = issue.message;
        break;
      }
    push_error(world, fmt::format("{} has errors and won't run: {}", listed.path, first));
  }
  for (const Variable& v : instance.graph->variables) {
    // Scene variables are shared by all instances: the first one to declare a name sets its
    // default, and later instances keep the value it has by then. Object variables belong to this
    // instance and start from their defaults.
    if (v.scope == VariableScope::Scene)
      rt.scene_variables.try_emplace(v.name, v.default_value);
    else
      instance.object_variables.insert_or_assign(v.name, v.default_value);
  }
  rt.instances.push_back(std::move(instance));
}

// Instances and tasks follow the listed objects.
void sync_instances(DiagramRuntime& rt, World& world, const GameData& data, const std::vector<Listed>& listed) {
  std::unordered_map<Entity, const Listed*> by_entity;
  for (const Listed& l : listed) by_entity.emplace(l.entity, &l);
  // An instance whose object now names another path is dropped here too, and the loop below
  // creates a new one for that path.
  std::erase_if(rt.instances, [&](const DiagramInstance& i) {
    auto it = by_entity.find(i.entity);
    return it == by_entity.end() || it->second->path != i.path;
  });
  std::erase_if(rt.pending, [&](const PendingTask& t) {
    if (by_entity.contains(t.owner)) return false;
    // An unfinished move must hand gravity back before its task goes; nothing would end the
    // suspension afterwards.
    release_move(world, t);
    return true;
  });
  std::unordered_map<Entity, std::size_t> position;
  for (std::size_t k = 0; k < listed.size(); ++k) position.emplace(listed[k].entity, k);
  std::vector<bool> has_instance(listed.size(), false);
  // `at` cannot miss: instances of unlisted objects were erased above.
  for (const DiagramInstance& i : rt.instances) has_instance[position.at(i.entity)] = true;
  for (std::size_t k = 0; k < listed.size(); ++k)
    if (!has_instance[k]) create_instance(rt, world, data, listed[k]);
  // New instances were appended at the end, so the order is restored to that of the hierarchy.
  // Events visit instances in this order. From here on, the indexes hold for the rest of the
  // frame's dispatch.
  std::stable_sort(rt.instances.begin(), rt.instances.end(), [&](const DiagramInstance& a, const DiagramInstance& b) {
    return position.at(a.entity) < position.at(b.entity);
  });
}

// Finds an instance by its object. Tasks and collision events name entities, and this turns them
// into this frame's index, or none when the object runs no diagram.
std::optional<std::size_t> instance_of(const DiagramRuntime& rt, Entity e) {
  for (std::size_t k = 0; k < rt.instances.size(); ++k)
    if (rt.instances[k].entity == e) return k;
  return std::nullopt;
}

// A place to continue a chain, noted while tasks are being advanced and run afterwards. It names
// the owner by entity, and run_diagrams skips it when that object has no instance.
struct Resume {
  Entity owner;
  std::uint32_t node = 0;
  std::string pin;
};

// Starts the chain of an event node. The outputs the event supplies must be stored in
// event_outputs before this call, because the chain reads them while it runs.
void fire(DiagramRuntime& rt, ExecContext& ctx, std::size_t i, std::uint32_t node) {
  rt.instances[i].lit_nodes[node] = rt.now;
  run_chain(rt, ctx, i, "then", node);
}

// First in the dispatch: due delays, moves, answered script calls.
std::vector<Resume> advance_tasks(DiagramRuntime& rt, ExecContext& ctx,
                                  const std::vector<zem_gamesys::bridge::ScriptReply>& replies) {
  World& world = ctx.world;
  std::vector<Resume> resumes;
  std::vector<PendingTask> kept;
  // The list is taken out whole and each task ends up either in `kept` or in `resumes`, or is
  // dropped. No chain runs inside this loop; the resumes are returned for run_diagrams to start.
  for (PendingTask& task : std::exchange(rt.pending, {})) {
    if (const auto* delay = std::get_if<task::Delay>(&task.kind)) {
      if (rt.now < delay->deadline)
        kept.push_back(std::move(task));
      else
        resumes.push_back({task.owner, task.node, "then"});
    } else if (const auto* move = std::get_if<task::Move>(&task.kind)) {
      if (!world.is_alive(move->target)) {
        // A destroyed target ends the move as if it had arrived, so the chain behind `completed`
        // still goes on.
        resumes.push_back({task.owner, task.node, "completed"});
        continue;
      }
      // Progress from 0 to 1. A duration of zero counts as arrived at once, which also avoids the
      // division.
      const double t = move->duration > 0.0 ? std::clamp((rt.now - move->start) / move->duration, 0.0, 1.0) : 1.0;
      const auto at = [&](double s) {
        return move->from * static_cast<float>(1.0 - s) + move->to * static_cast<float>(s);
      };
      if (!move->dynamic) {
        set_world_position(world, move->target, at(t));
      } else {
        glm::vec3 velocity(0.0f);
        if (rt.delta > 0.0f && t < 1.0) {
          // A dynamic body is steered by velocity, aimed at where it should be one frame ahead and
          // measured from where it really is, so drift is corrected. Moving from 0 to 10 in 2
          // seconds, at 1 second with a delta of 0.1, the aim is 5.5; a body lagging at 4.9 gets a
          // velocity of 6. No division by zero is possible here, as t is below 1 only for a
          // positive duration.
          const double t2 = std::min((rt.now + rt.delta - move->start) / move->duration, 1.0);
          velocity = (at(t2) - world_position(world, move->target)) / rt.delta;
        }
        if (auto physics = world.try_resource_mut<PhysicsWorld>()) {
          // On arrival the velocity is still zero from its initial value, so the body stops, and
          // gravity comes back in the same step.
          physics->object().set_linear_velocity(move->target, velocity);
          if (t >= 1.0) physics->object().suspend_gravity(move->target, false);
        }
      }
      if (t < 1.0)
        kept.push_back(std::move(task));
      else
        resumes.push_back({task.owner, task.node, "completed"});
    } else {
      const auto id = std::get<task::ScriptCall>(task.kind).request_id;
      auto reply = std::find_if(replies.begin(), replies.end(), [&](const auto& r) { return r.request_id == id; });
      // No answer yet, so the task waits for another frame.
      if (reply == replies.end()) {
        kept.push_back(std::move(task));
        continue;
      }
      auto i = instance_of(rt, task.owner);
      // The owner has no instance to store the outputs in, so the answer is dropped together with
      // the task.
      if (!i) continue;
      std::string result;
      // The result reaches the diagram as display text, whatever the script returned. It is empty
      // when the call failed or returned nothing.
      if (!reply->failed && reply->value) result = zem_gamedata::value_display_text(from_bridge(*reply->value));
      auto& outputs = rt.instances[*i].event_outputs;
      outputs.insert_or_assign(PinKey{"result", task.node}, Value(result));
      // Both outputs are written for each answer, so a success clears the error text of an earlier
      // failure.
      outputs.insert_or_assign(PinKey{"error", task.node}, Value(reply->failed ? reply->error : std::string()));
      if (reply->failed) {
        report_diagram_error(rt, world, ctx.data, *i, task.node, fmt::format("the script failed: {}", reply->error));
        resumes.push_back({task.owner, task.node, "failed"});
      } else {
        resumes.push_back({task.owner, task.node, "then"});
      }
    }
  }
  // Chains have not run yet, so nothing was appended meanwhile.
  rt.pending = std::move(kept);
  return resumes;
}

void custom_events(DiagramRuntime& rt, ExecContext& ctx) {
  std::vector<zem_gamesys::bridge::EmittedEvent> events;
  // The queue is emptied before any of these chains run. An event that lands in it while they run
  // waits for the next frame, so diagrams that answer each other's events can't loop here.
  if (auto queue = ctx.world.try_resource_mut<zem_gamesys::bridge::EmittedEvents>())
    events = std::exchange(queue->events, {});
  for (const auto& event : events) {
    for (std::size_t i = 0; i < rt.instances.size(); ++i) {
      // A shared pointer to the graph, held while its nodes fire.
      const auto graph = rt.instances[i].graph;
      for (std::uint32_t id : nodes_of(*graph, NodeKindId::OnCustomEvent)) {
        if (find_node(*graph, id)->kind.get_if<kinds::OnCustomEvent>()->event != event.name) continue;
        auto& outputs = rt.instances[i].event_outputs;
        outputs.insert_or_assign(PinKey{"sender", id}, entity_value(event.sender));
        // An event without a payload leaves the output as it was before.
        if (event.payload) outputs.insert_or_assign(PinKey{"payload", id}, from_bridge(*event.payload));
        fire(rt, ctx, i, id);
      }
    }
  }
}

void trigger_events(DiagramRuntime& rt, ExecContext& ctx) {
  std::vector<zem_gamesys::physics::CollisionEvent> events;
  // Works on a copy, so the chains fired below may change the World freely. The events stay in the
  // resource for other readers.
  if (auto collisions = ctx.world.try_resource<zem_gamesys::physics::CollisionEvents>()) events = collisions->events;
  for (const auto& event : events) {
    if (!event.trigger) continue;
    // Both sides of the pair hear about it, each with the other as its `other` output. An object
    // without a diagram is passed over.
    for (auto [self, other] : {std::pair{event.a, event.b}, std::pair{event.b, event.a}}) {
      auto i = instance_of(rt, self);
      if (!i) continue;
      const auto graph = rt.instances[*i].graph;
      for (std::uint32_t id :
           nodes_of(*graph, event.started ? NodeKindId::OnTriggerEnter : NodeKindId::OnTriggerExit)) {
        rt.instances[*i].event_outputs.insert_or_assign(PinKey{"other", id}, entity_value(other));
        fire(rt, ctx, *i, id);
      }
    }
  }
}

Entity root_of(const World& world, Entity e) {
  // The step limit ends the walk even if the parent links form a circle, since no true chain is
  // longer than the number of live entities.
  for (std::uint64_t steps = 0; steps <= world.live_count(); ++steps) {
    auto parent = world.get<zem_scene::Parent>(e);
    if (!parent || !world.is_alive(parent->entity)) break;
    e = parent->entity;
  }
  return e;
}

void interact(DiagramRuntime& rt, ExecContext& ctx) {
  World& world = ctx.world;
  {
    auto input = world.try_resource<zem_input::Input>();
    if (!input || !zem_input::is_key_just_pressed(*input, "e")) return;
  }
  auto camera = zem_gamesys::active_camera(world);
  if (!camera) return;
  glm::mat4 matrix;
  {
    auto global = world.get<zem_scene::GlobalTransform>(*camera);
    if (!global) return;
    matrix = global->matrix;
  }
  const glm::vec3 origin(matrix[3]);
  // The camera looks along its negative Z axis, which is the third column of its matrix.
  glm::vec3 direction = -glm::vec3(matrix[2]);
  const float length = glm::length(direction);
  // Normalizing removes any scale in the matrix. A direction that is almost zero or not finite
  // can't be normalized and falls back to straight ahead along negative Z.
  direction = std::isfinite(length) && length > 1e-12f ? direction / length : glm::vec3(0.0f, 0.0f, -1.0f);
  // The interactor is the topmost object above the camera, so a camera mounted on a character
  // reports the character.
  const Entity interactor = root_of(world, *camera);

  auto interactive = [&](Entity e) -> std::optional<std::size_t> {
    auto i = instance_of(rt, e);
    if (i && has_node_of(*rt.instances[*i].graph, NodeKindId::OnInteract)) return i;
    return std::nullopt;
  };
  std::optional<std::size_t> chosen;
  std::optional<zem_gamesys::physics::RayHit> hit;
  if (auto physics = world.try_resource<PhysicsWorld>())
    hit = physics->object().cast_ray_all_layers(origin, direction, interactor, kInteractDistance);
  if (hit) {
    std::optional<Entity> at = hit->entity;
    // The ray may hit a child part of an object, so the search climbs from the hit entity to the
    // nearest ancestor whose diagram has an On Interact node. The step limit guards against
    // circular parents.
    for (std::uint64_t steps = 0; at && world.is_alive(*at) && steps <= world.live_count(); ++steps) {
      if ((chosen = interactive(*at))) break;
      auto parent = world.get<zem_scene::Parent>(*at);
      at = parent ? std::optional<Entity>(parent->entity) : std::nullopt;
    }
  }
  // When the ray found nothing interactive, the closest interactive object within reach is taken,
  // whatever direction it lies in.
  if (!chosen) {
    float best = kInteractDistance;
    for (std::size_t i = 0; i < rt.instances.size(); ++i) {
      if (!interactive(rt.instances[i].entity)) continue;
      const float d = glm::distance(world_position(world, rt.instances[i].entity), origin);
      // The first candidate may lie exactly at the limit; later ones must be strictly closer. Of
      // two objects at the same distance, the earlier in hierarchy order wins.
      if (d <= best && (!chosen || d < best)) {
        best = d;
        chosen = i;
      }
    }
  }
  if (!chosen) return;
  const auto graph = rt.instances[*chosen].graph;
  for (std::uint32_t id : nodes_of(*graph, NodeKindId::OnInteract)) {
    rt.instances[*chosen].event_outputs.insert_or_assign(PinKey{"interactor", id}, entity_value(interactor));
    fire(rt, ctx, *chosen, id);
  }
}

void timers(DiagramRuntime& rt, ExecContext& ctx) {
  for (std::size_t i = 0; i < rt.instances.size(); ++i) {
    const auto graph = rt.instances[i].graph;
    for (std::uint32_t id : nodes_of(*graph, NodeKindId::OnTimer)) {
      // The interval is read again each frame. An input that fails to evaluate leaves it at one
      // second, and a failing `repeat` means no repeat.
      double interval = 1.0;
      auto in = eval_value_pin(rt, ctx, i, id, "interval", 0);
      if (const auto* v = std::get_if<Value>(&in)) interval = number_of(*v);
      // The comparison is written in the negative because NaN fails it and so gets the minimum
      // too.
      if (!(interval >= 0.01)) interval = 0.01;  // also NaN
      auto rep = eval_value_pin(rt, ctx, i, id, "repeat", 0);
      const bool repeat = std::holds_alternative<Value>(rep) && is_true(std::get<Value>(rep));
      auto& timers = rt.instances[i].timers;
      // Only the first visit sets the deadline, so a timer first fires one interval after it is
      // first seen. A later change of the interval does not move a deadline already set.
      auto slot = timers.try_emplace(id, rt.now + interval).first;
      if (slot->second > rt.now) continue;
      // Adding to the old deadline keeps the rhythm: with interval 1, deadline 5.0 and now 5.1,
      // the next is 6.0. After a long pause the backlog is cut: at 9.5 it becomes max(5.0, 8.5) +
      // 1 = 9.5, one catch-up in the next frame and not four. Infinity marks a one-shot timer as
      // spent.
      slot->second =
          repeat ? std::max(slot->second, rt.now - interval) + interval : std::numeric_limits<double>::infinity();
      fire(rt, ctx, i, id);
    }
  }
}

}  // namespace

std::optional<Value> get_variable(const DiagramRuntime& runtime, const DiagramInstance& instance,
                                  std::string_view name) {
  const auto& vars = instance.graph->variables;
  auto declared = std::find_if(vars.begin(), vars.end(), [&](const Variable& v) { return v.name == name; });
  // A name the graph does not declare is looked up among the object's own variables; none is
  // returned if it isn't there either.
  const auto& map = declared != vars.end() && declared->scope == VariableScope::Scene ? runtime.scene_variables
                                                                                      : instance.object_variables;
  auto it = map.find(std::string(name));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

void set_variable(DiagramRuntime& runtime, DiagramInstance& instance, std::string_view name, Value value) {
  const auto& vars = instance.graph->variables;
  auto declared = std::find_if(vars.begin(), vars.end(), [&](const Variable& v) { return v.name == name; });
  // Chooses the map by the same rule as get_variable, so a value written here is found again
  // there. Setting an undeclared name creates it on the object.
  auto& map = declared != vars.end() && declared->scope == VariableScope::Scene ? runtime.scene_variables
                                                                                : instance.object_variables;
  map.insert_or_assign(std::string(name), std::move(value));
}

void report_diagram_error(DiagramRuntime& runtime, World& world, const GameData& data, std::size_t instance,
                          std::uint32_t node, std::string_view message) {
  DiagramInstance& inst = runtime.instances[instance];
  inst.last_error = InstanceError{node, std::string(message)};
  // The last error above is refreshed each time, but the console hears of each node on each object
  // once per run, so a node failing every frame does not flood it.
  if (!runtime.reported.emplace(entity_bits(inst.entity), node).second) return;
  const Node* n = find_node(*inst.graph, node);
  const std::string title = n ? title_of(*n, data) : std::string("?");
  push_error(world,
             fmt::format("{} \u203a {} on \"{}\": {}", inst.path, title, object_label(world, inst.entity), message));
}

void run_chain(DiagramRuntime& runtime, ExecContext& ctx, std::size_t instance, std::string_view pin,
               std::uint32_t node) {
  const std::shared_ptr<const Graph> graph = runtime.instances[instance].graph;
  // Held for the chain, with the index over it.
  graph_index(runtime.instances[instance]);
  const std::shared_ptr<const GraphIndex> index = runtime.instances[instance].index;
  // Output pins still to follow. An explicit stack is used in place of recursion, so a long or
  // looping chain can't exhaust the call stack.
  std::vector<PinKey> stack{{std::string(pin), node}};
  while (!stack.empty()) {
    const PinKey at = std::move(stack.back());
    stack.pop_back();
    auto wires = index->from.find(at);
    if (wires == index->from.end()) continue;
    const std::vector<std::size_t>& destinations = wires->second;
    for (auto d = destinations.rbegin(); d != destinations.rend(); ++d) {
      const Link& link = graph->links[*d];
      const std::uint32_t to = link.to.node;
      runtime.instances[instance].lit_wires.insert_or_assign(link, runtime.now);
      // The budget is shared by all chains of the frame, not given to each. Once it is spent, the
      // rest of this chain is abandoned, and any other chain stops at its first link until
      // run_diagrams refills it.
      if (runtime.budget == 0) {
        report_diagram_error(runtime, ctx.world, ctx.data, instance, to,
                             fmt::format("stopped: more than {} nodes ran this frame (a loop?)", kNodeBudget));
        return;
      }
      --runtime.budget;
      runtime.instances[instance].lit_nodes.insert_or_assign(to, runtime.now);
      auto result = exec_action_node(runtime, ctx, instance, to);
      if (auto* error = std::get_if<std::string>(&result)) {
        report_diagram_error(runtime, ctx.world, ctx.data, instance, to, *error);
        // An error ends only this branch: nothing is pushed for the failed node, and what is
        // already on the stack still runs.
        continue;
      }
      auto& outputs = std::get<std::vector<std::string>>(result);
      // Pushed last to first, so that the first output is on top of the stack. For a Sequence,
      // everything behind then0 therefore runs before then1 is followed.
      for (auto o = outputs.rbegin(); o != outputs.rend(); ++o) stack.push_back({std::move(*o), to});
    }
  }
}

void run_diagrams(World& world) {
  // Out of the World while chains change it; put back on every exit,
  // including a panic raised by an action.
  zem_ecs::ResourceScope<DiagramRuntime> scope(world);
  // Nothing happens in a World that has no DiagramRuntime resource.
  if (!scope) return;
  DiagramRuntime& rt = *scope;

  GameData data;
  // A copy, so the context stays valid whatever the chains do to the World. Without the resource
  // the frame runs on empty game data.
  if (auto game = world.try_resource<GameData>()) data = *game;
  ExecContext ctx{world, data};

  {
    auto time = world.try_resource<zem_core::Time>();
    rt.now = time ? time->elapsed : 0.0;
    rt.delta = time ? time->delta : 0.0f;
  }
  rt.budget = kNodeBudget;

  // Must come before any dispatch: it settles which instances exist and in what order, and the
  // code below addresses them by index.
  sync_instances(rt, world, data, list_diagram_objects(world));

  std::vector<zem_gamesys::bridge::ScriptReply> replies;
  if (auto bridge = world.try_resource_mut<zem_gamesys::bridge::ScriptBridge>())
    replies = std::exchange(bridge->replies, {});

  for (const Resume& r : advance_tasks(rt, ctx, replies)) {
    auto i = instance_of(rt, r.owner);
    if (!i) continue;
    rt.instances[*i].lit_nodes.insert_or_assign(r.node, rt.now);
    run_chain(rt, ctx, *i, r.pin, r.node);
  }

  for (std::size_t i = 0; i < rt.instances.size(); ++i) {
    if (rt.instances[i].started) continue;
    // Set before the chain runs, so On Start fires once per instance even when its chain ends in
    // an error.
    rt.instances[i].started = true;
    const auto graph = rt.instances[i].graph;
    for (std::uint32_t id : nodes_of(*graph, NodeKindId::OnStart)) fire(rt, ctx, i, id);
  }

  custom_events(rt, ctx);
  trigger_events(rt, ctx);
  interact(rt, ctx);
  timers(rt, ctx);
}

void reset_diagram_runtime(World& world) {
  std::vector<PendingTask> pending;
  {
    auto rt = world.try_resource_mut<DiagramRuntime>();
    if (!rt) return;
    // The tasks are saved before the runtime is replaced, because they alone know which bodies are
    // suspended. The block ends the handle on the resource before release_move works on the World.
    pending = std::move(rt->pending);
    *rt = DiagramRuntime{};
  }
  // Bodies a move left floating fall again.
  for (const PendingTask& task : pending) release_move(world, task);
}

}  // namespace zem_diagram::exec

namespace zem_diagram {

void install_diagrams(zem_core::App& app) {
  // run_diagrams does nothing without this resource, so it is inserted together with the system
  // that uses it.
  app.world.insert_resource(exec::DiagramRuntime{});
  app.add_system(zem_core::Stage::Update, "run_diagrams", true, [](zem_core::App& a) { exec::run_diagrams(a.world); });
}

zem_core::Module diagram_module() {
  return {"diagram", kDiagramRequires, install_diagrams, exec::reset_diagram_runtime};
}

}  // namespace zem_diagram
