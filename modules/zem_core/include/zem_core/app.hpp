// The application object: one World, six stages of named systems, the
// installed modules, and the play and pause state. One app_tick is one
// frame; a system that panics pauses the app and is reported to the log and
// the Console instead of ending the program.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zem_core/module.hpp"
#include "zem_ecs/world.hpp"

namespace zem_core {

enum class Stage : std::uint8_t { Startup = 0, First = 1, PreUpdate = 2, Update = 3, PostUpdate = 4, Last = 5 };

// "Startup", "First", "PreUpdate", "Update", "PostUpdate", "Last".
std::string_view stage_name(Stage stage);

class App;
using System = std::function<void(App&)>;

struct SystemEntry {
  std::string name;
  System system;
  // Runs only while the app is not paused.
  bool play_only = false;
};

struct StageEntry {
  Stage stage;
  std::vector<SystemEntry> systems;  // registration order = run order
};

// One caught system failure.
struct SystemPanic {
  std::string message;
  std::string call_stack;
  std::string system;
  Stage stage = Stage::Startup;
};

class App {
public:
  // A World holding a fresh Time and an empty Console; nothing scheduled.
  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  zem_ecs::World world;
  // Stage Startup has been started since this was last cleared.
  bool startup_done = false;
  // Play-only systems are skipped and Time's delta is 0.
  bool paused = false;

  // The systems of one stage (created on first use); append to register.
  // The reference is valid until the next add_system call.
  std::vector<SystemEntry>& add_system(Stage stage);
  // Registers one system at the end of its stage.
  void add_system(Stage stage, std::string name, bool play_only, System system);

  // Installs a module once: already installed does nothing; a missing
  // required module panics "module `{}` requires module `{}` to be added
  // first"; otherwise logs "module + {}", records it and calls build.
  void add_module(std::string_view name, std::initializer_list<std::string_view> requires_modules,
                  const std::function<void(App&)>& build);
  void add_module(std::string_view name, std::span<const std::string_view> requires_modules,
                  const std::function<void(App&)>& build);
  // The same for a module's entry.
  void add_module(const Module& module) { add_module(module.name, module.requires_modules, module.install); }
  bool has_module(std::string_view name) const;

  // Runs one stage's systems in order, skipping play-only ones unless
  // playing. The first failing system stops the stage and is returned.
  std::optional<SystemPanic> run_stage(Stage stage, bool playing);

  // Pauses and writes the failure to the log and to the Console (source
  // "debug", level 2).
  void report_system_panic(const SystemPanic& failure);

  const std::vector<std::string>& modules() const { return modules_; }
  const std::vector<StageEntry>& schedule() const { return schedule_; }

private:
  std::vector<StageEntry> schedule_;
  std::vector<std::string> modules_;
  // Stages running now: the schedule must not change under them.
  int running_ = 0;
};

// One frame: advances Time with dt, runs Startup once, then First to Last;
// the first system failure is reported and ends the frame.
void app_tick(App& app, float dt);

}  // namespace zem_core
