// One engine module as the assembly sees it: its name, the modules that must
// be installed before it, what installing it does, and, where it keeps
// run-time state, how a host that resets its world tears that state down.
// Each engine module publishes its entry in its own `module.hpp`.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "zem_ecs/world.hpp"

namespace zem_core {

class App;

struct Module {
  std::string_view name;  // static text
  // Tested in this order before installing.
  std::span<const std::string_view> requires_modules;
  // Inserts the module's resources and registers its systems.
  std::function<void(App&)> install;
  // Removes what the module made at run time; null when it makes nothing.
  void (*stop)(zem_ecs::World&) = nullptr;
};

}  // namespace zem_core
