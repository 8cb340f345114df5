/*
 * Keeps a schedule of named systems and runs it one frame at a time. add_system files systems
 * under stages sorted by enum value, run_stage walks one stage and turns a thrown failure into a
 * SystemPanic, and app_tick chains the stages and passes the first failure to report_system_panic,
 * which pauses the app. The running_ counter ties registration to running: the schedule is locked
 * while a stage is walked. Modules are installed by name, each after those it requires.
 */
#include "zem_core/app.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "zem_base/error.hpp"
#include "zem_base/log.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"

namespace zem_core {
namespace {

// Call stacks are not captured; the report carries this fixed text.
constexpr std::string_view kNoBacktrace = "disabled backtrace";

// Startup is left out because app_tick runs it apart, behind the startup_done flag.
constexpr Stage kFrameStages[] = {Stage::First, Stage::PreUpdate, Stage::Update, Stage::PostUpdate, Stage::Last};

}  // namespace

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::Startup:
      return "Startup";
    case Stage::First:
      return "First";
    case Stage::PreUpdate:
      return "PreUpdate";
    case Stage::Update:
      return "Update";
    case Stage::PostUpdate:
      return "PostUpdate";
    case Stage::Last:
      return "Last";
  }
  return "Unknown";
}

App::App() {
  world.insert_resource(Time{});
  world.insert_resource(Console{});
}

std::vector<SystemEntry>& App::add_system(Stage stage) {
  // run_stage iterates over a stage's vector by reference, so growing or sorting the schedule now
  // could leave it dangling.
  if (running_ > 0) zem::panic("systems cannot be registered while a stage runs");
  for (auto& entry : schedule_)
    if (entry.stage == stage) return entry.systems;
  schedule_.push_back(StageEntry{stage, {}});
  std::stable_sort(schedule_.begin(), schedule_.end(),
                   [](const StageEntry& a, const StageEntry& b) { return a.stage < b.stage; });
  // The sort may have moved the new entry, so it is looked up again: with Update present, First is
  // pushed at index 1 and ends at index 0.
  for (auto& entry : schedule_)
    if (entry.stage == stage) return entry.systems;
  zem::panic("stage entry vanished");
}

void App::add_system(Stage stage, std::string name, bool play_only, System system) {
  add_system(stage).push_back(SystemEntry{std::move(name), std::move(system), play_only});
}

void App::add_module(std::string_view name, std::initializer_list<std::string_view> requires_modules,
                     const std::function<void(App&)>& build) {
  add_module(name, std::span<const std::string_view>(requires_modules.begin(), requires_modules.size()), build);
}

bool App::has_module(std::string_view name) const {
  return std::find(modules_.begin(), modules_.end(), name) != modules_.end();
}

void App::add_module(std::string_view name, std::span<const std::string_view> requires_modules,
                     const std::function<void(App&)>& build) {
  if (has_module(name)) return;
  for (std::string_view required : requires_modules)
    if (!has_module(required)) zem::panic("module `{}` requires module `{}` to be added first", name, required);
  zem::log::target("zem_core")->debug("module + {}", name);
  // Recorded before build runs, so has_module already finds this name from inside build.
  modules_.emplace_back(name);
  if (build) build(*this);
}

std::optional<SystemPanic> App::run_stage(Stage stage, bool playing) {
  auto entry = std::find_if(schedule_.begin(), schedule_.end(), [&](const StageEntry& e) { return e.stage == stage; });
  if (entry == schedule_.end()) return std::nullopt;
  // A count, not a flag, so that a stage run from inside a system does not unlock the schedule
  // when it ends.
  ++running_;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{running_};
  for (SystemEntry& system : entry->systems) {
    if (!playing && system.play_only) continue;
    std::string message;
    try {
      system.system(*this);
      continue;
    } catch (const std::exception& e) {
      // zem::Panic and every other standard failure carry their text.
      message = e.what();
    } catch (...) {
      message = "non-string panic payload";
    }
    return SystemPanic{std::move(message), std::string(kNoBacktrace), system.name, stage};
  }
  return std::nullopt;
}

void App::report_system_panic(const SystemPanic& failure) {
  paused = true;
  auto console = world.resource_mut<Console>();
  console_push(*console, 2, "debug",
               fmt::format("system `{}` panicked in {}: {}\n{}", failure.system, stage_name(failure.stage),
                           failure.message, failure.call_stack));
}

void app_tick(App& app, float dt) {
  const bool playing = !app.paused;
  {
    // The access ends with this block, before systems run; one still held would conflict with a
    // system reading Time.
    auto time = app.world.resource_mut<Time>();
    advance_time(*time, dt, !playing);
  }
  std::optional<SystemPanic> failure;
  if (!app.startup_done) {
    // Set before the stage runs, so a failing Startup is not repeated next frame.
    app.startup_done = true;
    failure = app.run_stage(Stage::Startup, playing);
  }
  for (Stage stage : kFrameStages) {
    if (failure) break;
    failure = app.run_stage(stage, playing);
  }
  if (failure) app.report_system_panic(*failure);
}

}  // namespace zem_core
