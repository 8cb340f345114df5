// Loading the Vulkan driver takes a few tenths of a second on the software
// driver: the loader opens every installed driver, each with its shader
// compiler. A warm-up does that on a thread of its own while the program
// does other work, and holds one instance meanwhile, so that the drivers
// stay loaded and the program's own instance comes up at once.
#pragma once

#include <memory>

namespace zem_graphics {

class DriverWarmup {
public:
  // Starts loading. It never fails: a driver that cannot load fails again
  // where the program makes its own instance, with the message there.
  static DriverWarmup start();

  DriverWarmup(DriverWarmup&&) noexcept;
  DriverWarmup& operator=(DriverWarmup&&) noexcept;
  // Waits for the load and lets the drivers go (those the program's own
  // instance holds stay).
  ~DriverWarmup();

  // Waits for the load to end; true when an instance came up.
  bool wait();

private:
  struct State;
  explicit DriverWarmup(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zem_graphics
