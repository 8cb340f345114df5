// Diagrams built in code, and two ways to run them: a whole game (scene,
// input, scripts, real physics, cinematics, diagrams) over a temporary
// project folder, and a bare runtime for calling the evaluation directly.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "zem_cinematics/module.hpp"
#include "zem_collider/collider_world.hpp"
#include "zem_collider/module.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_diagram/exec.hpp"
#include "zem_diagram/module.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/module.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_input/module.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"
#include "zem_script/systems.hpp"

namespace zem_diagram::testing {

namespace fs = std::filesystem;
using exec::DiagramRuntime;
using zem_ecs::Entity;
using zem_ecs::World;

// An Entity value holding the object.
inline Value object_value(Entity e) {
  return Value(zem_gamedata::EntityBits((std::uint64_t{e.generation} << 32) | e.index));
}

// A graph under construction; node ids count from 1.
struct Builder {
  Graph graph;

  std::uint32_t add(NodeKind kind, std::map<std::string, Value> inputs = {}, NodeTarget target = SelfObject{}) {
    Node n;
    n.id = ++graph.next_id;
    n.kind = std::move(kind);
    for (auto& [pin, v] : inputs) n.inputs.emplace(pin, std::move(v));
    n.target = std::move(target);
    graph.nodes.push_back(std::move(n));
    return graph.next_id;
  }
  // A wire from an output to an input.
  void wire(std::uint32_t from, std::string from_pin, std::uint32_t to, std::string to_pin) {
    graph.links.push_back(Link{PinRef{from, std::move(from_pin)}, PinRef{to, std::move(to_pin)}});
  }
  // An execution wire into `to`'s "exec".
  void flow(std::uint32_t from, std::uint32_t to, std::string from_pin = "then") {
    wire(from, std::move(from_pin), to, "exec");
  }
  void variable(std::string name, VariableScope scope, Value initial) {
    graph.variables.push_back(Variable{std::move(name), scope, std::move(initial)});
  }
  // SetVariable `name` = GetVariable `name` + step (Int); returns the setter.
  std::uint32_t add_increment(const std::string& name, std::int64_t step = 1) {
    const std::uint32_t get = add(kinds::GetVariable{name});
    const std::uint32_t sum = add(kinds::Math{MathOp::Add, NumberKind::Int}, {{"b", Value(step)}});
    const std::uint32_t set = add(kinds::SetVariable{name});
    wire(get, "value", sum, "a");
    wire(sum, "result", set, "value");
    return set;
  }
};

class TempProject {
public:
  TempProject() {
    std::string pattern = (fs::temp_directory_path() / "zem_diagram_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    write("zem.project", "name = \"test\"\n");
  }
  ~TempProject() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void write(const std::string& path, const std::string& text) const {
    fs::path p = root / path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  fs::path root;
};

inline constexpr float kStep = 0.0625f;  // 1/16 s: game times stay exact

// The modules a game runs with, in the engine's Update order: scripts,
// diagrams, then the physics step; transforms propagate in PostUpdate.
class DiagramGame : public ::testing::Test {
protected:
  DiagramGame() {
    app.world.insert_resource(zem_resource::Resources(project.root));
    zem_gamesys::install_gamesys(app);
    zem_input::install_input(app);
    zem_script::install_scripts(app);
    install_diagrams(app);
    zem_collider::install_collider(app);
    zem_cinematics::install_cinematics(app);
    app.add_system(zem_core::Stage::PostUpdate, "propagate_transforms", false,
                   [](zem_core::App& a) { zem_scene::propagate_transforms(a.world); });
    auto* physics = app.world.resource_mut<zem_gamesys::physics::PhysicsWorld>()->as<zem_collider::ColliderWorld>();
    physics->enabled = true;
    physics->set_gravity({0.0f, -9.81f, 0.0f});
  }

  void save(const std::string& path, const Graph& graph) { project.write(path, write_diagram_json(graph)); }

  Entity spawn(const std::string& name, glm::vec3 at = glm::vec3(0.0f), const std::string& diagram = {}) {
    zem_scene::Transform t;
    t.translation = at;
    Entity e = zem_scene::spawn_named(app.world, name, t);
    if (!diagram.empty()) app.world.insert(e, zem_gamesys::bridge::Diagram{diagram});
    return e;
  }

  void tick(int frames = 1) {
    for (int i = 0; i < frames; ++i) zem_core::app_tick(app, kStep);
  }

  std::vector<std::string> lines(const std::string& source) const {
    std::vector<std::string> out;
    for (const auto& l : app.world.resource<zem_core::Console>()->lines)
      if (l.source == source) out.push_back(l.text);
    return out;
  }

  std::optional<Value> scene_variable(const std::string& name) const {
    auto rt = app.world.resource<DiagramRuntime>();
    auto it = rt->scene_variables.find(name);
    if (it == rt->scene_variables.end()) return std::nullopt;
    return it->second;
  }

  const exec::DiagramInstance* instance_of(Entity e) const {
    auto rt = app.world.resource<DiagramRuntime>();
    for (const auto& i : rt->instances)
      if (i.entity == e) return &i;  // the runtime stays in place between frames
    return nullptr;
  }

  glm::vec3 position(Entity e) const { return app.world.get<zem_scene::Transform>(e)->translation; }

  TempProject project;
  zem_core::App app;
};

// A runtime outside any App: one instance per added graph, evaluated and
// run by direct calls.
struct Bare {
  World world;
  DiagramRuntime rt;
  GameData data;
  exec::ExecContext ctx{world, data};

  std::size_t add(Graph graph, Entity entity) {
    exec::DiagramInstance instance;
    instance.path = "test.zdiagram";
    instance.entity = entity;
    for (const Variable& v : graph.variables) {
      if (v.scope == VariableScope::Scene)
        rt.scene_variables.try_emplace(v.name, v.default_value);
      else
        instance.object_variables.insert_or_assign(v.name, v.default_value);
    }
    instance.graph = std::make_shared<const Graph>(std::move(graph));
    rt.instances.push_back(std::move(instance));
    return rt.instances.size() - 1;
  }
  Entity spawn(const std::string& name, glm::vec3 at = glm::vec3(0.0f)) {
    zem_scene::Transform t;
    t.translation = at;
    return zem_scene::spawn_named(world, name, t);
  }
};

}  // namespace zem_diagram::testing
