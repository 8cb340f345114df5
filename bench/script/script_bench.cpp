// 1,000 objects whose Update moves them by Time.Delta through the script
// host's whole frame step (x_scripts), beside the same Update calls made
// straight through call_method with a host that serves only those two
// module methods, and beside a Lua 5.4 host making the same calls (one
// object table per entity, Update looked up and called each frame, the two
// host functions as C functions on the same World). Compare BM_XScripts with
// BM_LuaHost (the per-object cost against Lua) and BM_CallMethodMinimalHost.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "zem_core/app.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_script/systems.hpp"
#include "zem_x/interp.hpp"
#include "zem_x/parser.hpp"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

namespace fs = std::filesystem;
using zem_x::value::XValue;

constexpr int kObjects = 1000;
constexpr const char* kScript = R"(TAKE Transform, Time
CREATE Mover [
  CREATE Update(FLOAT dt) [ Transform.Move(Time.Delta(), 0, 0) ]
]
)";

struct Project {
  Project() {
    std::string pattern = (fs::temp_directory_path() / "zem_script_bench_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    fs::create_directories(root / "scripts");
    std::ofstream(root / "scripts/Mover.x") << kScript;
  }
  ~Project() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

void set_frame(zem_ecs::World& world) {
  auto time = world.resource_mut<zem_core::Time>();
  time->delta = 1.0f / 60.0f;
}

void BM_XScripts(benchmark::State& state) {
  Project project;
  zem_core::App app;
  app.world.insert_resource(zem_resource::Resources(project.root));
  zem_script::install_scripts(app);
  for (int i = 0; i < kObjects; ++i) {
    auto e = zem_scene::spawn_named(app.world, "mover", zem_scene::Transform{});
    app.world.insert(e, zem_gamesys::Script{"scripts/Mover.x", {}});
  }
  set_frame(app.world);
  zem_script::x_scripts(app.world);  // loads every script and calls Init
  for (auto _ : state) zem_script::x_scripts(app.world);
  state.SetItemsProcessed(state.iterations() * kObjects);
}

// Serves Transform.Move and Time.Delta and nothing else.
class MinimalHost final : public zem_x::interp::ScriptHost {
public:
  MinimalHost(zem_ecs::World& world, zem_ecs::Entity entity) : world_(world), entity_(entity) {}
  bool is_module(std::string_view name) override { return name == "Transform" || name == "Time"; }
  zem_x::value::TextResult<XValue> call_module(std::string_view module, std::string_view method,
                                               std::span<const XValue> args) override {
    if (module == "Time" && method == "Delta")
      return XValue::number(static_cast<double>(world_.resource<zem_core::Time>()->delta));
    if (module == "Transform" && method == "Move" && args.size() == 3) {
      auto t = world_.get_mut<zem_scene::Transform>(entity_);
      t->translation += glm::vec3(static_cast<float>(args[0].to_float()), static_cast<float>(args[1].to_float()),
                                  static_cast<float>(args[2].to_float()));
      return XValue::null();
    }
    return std::unexpected(std::string("unknown"));
  }
  void display(std::string_view) override {}
  std::optional<std::string> read_module_source(std::string_view) override { return std::nullopt; }
  zem_x::value::TextResult<XValue> instantiate(std::span<const XValue>, bool) override {
    return std::unexpected(std::string("no"));
  }
  zem_x::value::TextResult<XValue> call_object(std::string_view, std::span<const XValue>) override {
    return std::unexpected(std::string("no"));
  }
  zem_x::value::TextResult<XValue> invoke(const zem_x::value::FeatureHandle&, std::string_view,
                                          std::span<const XValue>) override {
    return std::unexpected(std::string("no"));
  }
  zem_x::value::TextResult<XValue> get_script_field(const zem_x::value::FeatureHandle&, std::string_view) override {
    return std::unexpected(std::string("no"));
  }
  zem_x::value::TextResult<void> set_script_field(const zem_x::value::FeatureHandle&, std::string_view,
                                                  XValue) override {
    return std::unexpected(std::string("no"));
  }

private:
  zem_ecs::World& world_;
  zem_ecs::Entity entity_;
};

void BM_CallMethodMinimalHost(benchmark::State& state) {
  zem_core::App app;
  auto program = zem_x::parser::parse_program(kScript);
  if (!program) std::abort();
  struct Object {
    zem_ecs::Entity entity;
    std::unique_ptr<zem_x::interp::Interpreter> interp;
    XValue object;
  };
  std::vector<Object> objects;
  for (int i = 0; i < kObjects; ++i) {
    auto e = zem_scene::spawn_named(app.world, "mover", zem_scene::Transform{});
    auto interp = std::make_unique<zem_x::interp::Interpreter>("scripts/Mover.x");
    MinimalHost host(app.world, e);
    if (!zem_x::interp::run_program(*interp, *program, host)) std::abort();
    auto made = zem_x::interp::new_instance(*interp, "Mover", {}, host);
    if (!made) std::abort();
    objects.push_back({e, std::move(interp), std::move(*made)});
  }
  set_frame(app.world);
  for (auto _ : state) {
    const double dt = app.world.resource<zem_core::Time>()->delta;
    for (auto& o : objects) {
      MinimalHost host(app.world, o.entity);
      auto r = zem_x::interp::call_method(*o.interp, o.object, "Update", {XValue::number(dt)}, host);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

// The same script in Lua, one table per object sharing the class.
constexpr const char* kLuaScript = R"(
Mover = {}
Mover.__index = Mover
function Mover:Update(dt) Transform.Move(Time.Delta(), 0, 0) end
function new_mover() return setmetatable({}, Mover) end
)";

// What the host functions serve: the World and the object whose call runs.
struct LuaFrame {
  zem_ecs::World* world = nullptr;
  zem_ecs::Entity entity;
};

LuaFrame& lua_frame(lua_State* L) { return *static_cast<LuaFrame*>(lua_touserdata(L, lua_upvalueindex(1))); }

int lua_time_delta(lua_State* L) {
  lua_pushnumber(L, static_cast<double>(lua_frame(L).world->resource<zem_core::Time>()->delta));
  return 1;
}

int lua_transform_move(lua_State* L) {
  LuaFrame& frame = lua_frame(L);
  auto t = frame.world->get_mut<zem_scene::Transform>(frame.entity);
  if (!t) return luaL_error(L, "no Transform");
  t->translation += glm::vec3(static_cast<float>(luaL_checknumber(L, 1)), static_cast<float>(luaL_checknumber(L, 2)),
                              static_cast<float>(luaL_checknumber(L, 3)));
  return 0;
}

void lua_module(lua_State* L, LuaFrame& frame, const char* name, const char* member, lua_CFunction fn) {
  lua_newtable(L);
  lua_pushlightuserdata(L, &frame);
  lua_pushcclosure(L, fn, 1);
  lua_setfield(L, -2, member);
  lua_setglobal(L, name);
}

void BM_LuaHost(benchmark::State& state) {
  zem_core::App app;
  LuaFrame frame{&app.world, {}};
  std::unique_ptr<lua_State, void (*)(lua_State*)> lua(luaL_newstate(), lua_close);
  lua_State* L = lua.get();
  luaL_openlibs(L);
  lua_module(L, frame, "Time", "Delta", lua_time_delta);
  lua_module(L, frame, "Transform", "Move", lua_transform_move);
  if (luaL_dostring(L, kLuaScript) != LUA_OK) std::abort();
  struct Object {
    zem_ecs::Entity entity;
    int ref;
  };
  std::vector<Object> objects;
  for (int i = 0; i < kObjects; ++i) {
    auto e = zem_scene::spawn_named(app.world, "mover", zem_scene::Transform{});
    lua_getglobal(L, "new_mover");
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) std::abort();
    objects.push_back({e, luaL_ref(L, LUA_REGISTRYINDEX)});
  }
  set_frame(app.world);
  for (auto _ : state) {
    const double dt = app.world.resource<zem_core::Time>()->delta;
    for (const auto& o : objects) {
      if (!app.world.is_alive(o.entity)) continue;
      frame.entity = o.entity;
      lua_rawgeti(L, LUA_REGISTRYINDEX, o.ref);
      lua_getfield(L, -1, "Update");
      lua_insert(L, -2);
      lua_pushnumber(L, dt);
      if (lua_pcall(L, 2, 0, 0) != LUA_OK) std::abort();
    }
  }
  if (app.world.get<zem_scene::Transform>(objects.front().entity)->translation.x <= 0.0f) std::abort();
  state.SetItemsProcessed(state.iterations() * kObjects);
}

BENCHMARK(BM_XScripts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaHost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallMethodMinimalHost)->Unit(benchmark::kMicrosecond);

}  // namespace
