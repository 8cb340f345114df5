// The diagram runtime: while the game plays it runs the diagrams attached to
// objects (the Diagram component). One DiagramInstance per object lives in
// the DiagramRuntime resource; run_diagrams dispatches events, runs the
// execution chains, evaluates value inputs and performs action nodes.
//
// The editor reads the instances (lit nodes and wires, pin values, the last
// error) and resets the runtime when play starts and stops.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_diagram/graph.hpp"
#include "zem_diagram/validate.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamedata/gamedata.hpp"

namespace zem_diagram::exec {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamedata::GameData;

// Nodes one frame may run, over all chains of all instances.
inline constexpr std::uint32_t kNodeBudget = 10000;
// Value nodes followed from one input at most.
inline constexpr std::uint32_t kMaxValueDepth = 64;
// Reach of the interact key.
inline constexpr float kInteractDistance = 3.0f;

// {pin, node}: a pin of one node.
struct PinKey {
  std::string pin;
  std::uint32_t node = 0;
  friend bool operator==(const PinKey&, const PinKey&) = default;
};
struct PinKeyHash {
  std::size_t operator()(const PinKey& key) const noexcept;
};
struct LinkHash {
  std::size_t operator()(const Link& link) const noexcept;
};

// Lookup tables over one graph (nodes by id, wires by pin), built on first use.
struct GraphIndex;

struct InstanceError {
  std::uint32_t node = 0;
  std::string message;
  friend bool operator==(const InstanceError&, const InstanceError&) = default;
};

// One object running one diagram.
struct DiagramInstance {
  std::string path;  // as written in the Diagram component
  std::optional<InstanceError> last_error;
  std::unordered_map<std::uint32_t, double> lit_nodes;       // node id -> `now` when it last ran
  std::unordered_map<Link, double, LinkHash> lit_wires;      // wire -> `now` when it last carried execution
  std::unordered_map<PinKey, Value, PinKeyHash> pin_values;  // last value seen on each pin
  std::shared_ptr<const Graph> graph;                        // never null; empty when not runnable
  std::unordered_map<std::string, Value> object_variables;
  std::unordered_map<PinKey, Value, PinKeyHash> event_outputs;  // published by events and script calls
  std::unordered_map<std::uint32_t, double> timers;             // On Timer node id -> next firing time
  Entity entity;
  bool started = false;                     // On Start has run
  std::shared_ptr<const GraphIndex> index;  // over `graph`; rebuilt when the graph is replaced
};

namespace task {
struct Delay {
  double deadline = 0.0;  // game time
};
struct Move {
  bool dynamic = false;  // a dynamic body when the move began (its gravity is suspended)
  glm::vec3 from{0.0f};
  glm::vec3 to{0.0f};
  Entity target;
  double start = 0.0;
  double duration = 0.0;  // never negative
};
struct ScriptCall {
  std::uint64_t request_id = 0;
};
}  // namespace task

// A chain waiting to resume at `node` of `owner`'s instance.
struct PendingTask {
  std::variant<task::Delay, task::Move, task::ScriptCall> kind;
  Entity owner;
  std::uint32_t node = 0;
};

struct CachedGraph {
  std::shared_ptr<const Graph> graph;
  bool runnable = false;
};

struct DiagramRuntime {
  static constexpr std::string_view kTypeName = "zem_diagram::exec::DiagramRuntime";
  std::vector<DiagramInstance> instances;  // hierarchy order of their objects
  std::vector<PendingTask> pending;
  std::unordered_map<std::string, Value> scene_variables;
  std::unordered_map<std::string, CachedGraph> graph_cache;  // by path as written
  std::unordered_map<std::string, std::vector<DiagramIssue>> issues;
  std::uint64_t next_request_id = 0;  // the last id handed to a script call
  double now = 0.0;                   // Time.elapsed at the start of the frame
  std::uint32_t budget = 0;           // nodes still allowed this frame
  float delta = 0.0f;                 // Time.delta of the frame
  // (object, node) pairs whose error already reached the Console this run:
  // a node failing every frame is written once, not sixty times a second.
  std::set<std::pair<std::uint64_t, std::uint32_t>> reported;
};

// What chains, evaluation and actions work on besides the runtime.
struct ExecContext {
  World& world;
  const GameData& data;  // the frame's private copy
};

// Evaluation and action results: a value, or the error message.
template <typename T>
using Outcome = std::variant<T, std::string>;

// ---- The system and the runtime's life ----

// One frame of the diagram runtime.
void run_diagrams(World& world);

// Empties the runtime in place (play starts or stops); nothing without it.
void reset_diagram_runtime(World& world);

// The single way a runtime error reaches the user: the Console line
// "{path} › {title} on \"{object}\": {message}" (once per object and node
// per run) and the instance's last_error (every time).
void report_diagram_error(DiagramRuntime& runtime, World& world, const GameData& data, std::size_t instance,
                          std::uint32_t node, std::string_view message);

// ---- Variables ----
std::optional<Value> get_variable(const DiagramRuntime& runtime, const DiagramInstance& instance,
                                  std::string_view name);
void set_variable(DiagramRuntime& runtime, DiagramInstance& instance, std::string_view name, Value value);

// ---- Chains ----

// Runs one chain from output `pin` of `node` to completion, depth first,
// on an explicit stack, within the frame's budget.
void run_chain(DiagramRuntime& runtime, ExecContext& ctx, std::size_t instance, std::string_view pin,
               std::uint32_t node);

// ---- Values and targets ----

// The value of input `pin` of `node` now: wire, published event output,
// literal or default. Records it in pin_values.
Outcome<Value> eval_value_pin(DiagramRuntime& runtime, ExecContext& ctx, std::size_t instance, std::uint32_t node,
                              std::string_view pin, std::uint32_t depth);
void record_pin_value(DiagramInstance& instance, std::string_view pin, std::uint32_t node, Value value);

// The live object a node acts on.
Outcome<Entity> resolve_target(DiagramRuntime& runtime, ExecContext& ctx, std::size_t instance, std::uint32_t node,
                               std::uint32_t depth);

// "Root/Child/Leaf"; an unnamed object is "object".
std::string object_path(const World& world, Entity entity);
std::optional<Entity> find_object_by_path(const World& world, std::string_view path);
// The object's Name, or "object".
std::string object_label(const World& world, Entity entity);

// ---- Actions ----

// Performs an action node; the output pins to follow, in order, or the error.
Outcome<std::vector<std::string>> exec_action_node(DiagramRuntime& runtime, ExecContext& ctx, std::size_t instance,
                                                   std::uint32_t node);

// Moves the object so its world position is p, now: Transform through the
// parent's inverse world matrix, and the GlobalTransform's translation.
void set_world_position(World& world, Entity entity, glm::vec3 p);

// A dynamic RigidBody in a World holding a PhysicsWorld.
bool is_dynamic_body(const World& world, Entity entity);

// ---- Value helpers ----

// Exact conversions the Compare, Math and Convert nodes use.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b);
std::int64_t wrapping_sub(std::int64_t a, std::int64_t b);
std::int64_t wrapping_mul(std::int64_t a, std::int64_t b);
// Saturating at the i64 limits; NaN gives 0.
std::int64_t saturating_to_int(double value);

}  // namespace zem_diagram::exec
