// Taking a resource out of the World for a piece of work that also changes
// the World (the physics world, the diagram runtime, the rig runtime), and
// putting it back when the scope ends: normally, on early return, and while
// a panic unwinds, so a failing system never loses the resource.
//
//   zem_ecs::ResourceScope<DiagramRuntime> runtime(world);
//   if (!runtime) return;          // absent: nothing to do this frame
//   runtime->step(world);          // World and resource used together
//                                  // put back here, also on a panic
#pragma once

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "zem_base/type_name.hpp"
#include "zem_ecs/world.hpp"

namespace zem_ecs {

// Logs that a taken-out resource could not be put back (only possible when
// someone inserted a new value and still holds a handle to it).
void report_resource_not_restored(std::string_view type, std::string_view why) noexcept;

template <zem::NamedType T>
class ResourceScope {
public:
  explicit ResourceScope(World& world) : world_(&world), value_(world.remove_resource<T>()) {}
  ResourceScope(const ResourceScope&) = delete;
  ResourceScope& operator=(const ResourceScope&) = delete;
  ~ResourceScope() { restore(); }

  // False when the resource was absent.
  explicit operator bool() const noexcept { return value_.has_value(); }
  T& operator*() { return *value_; }
  T* operator->() { return &*value_; }

  // Puts the value back now (insert_resource); later calls do nothing.
  void put_back() {
    if (!value_) return;
    T value = std::move(*value_);
    value_.reset();
    world_->insert_resource<T>(std::move(value));
  }

  // Keeps the value out of the World for good and hands it to the caller.
  std::optional<T> take() noexcept { return std::exchange(value_, std::nullopt); }

private:
  void restore() noexcept {
    if (!value_) return;
    try {
      put_back();
    } catch (const std::exception& e) {
      report_resource_not_restored(zem::type_name<T>(), e.what());
    } catch (...) {
      report_resource_not_restored(zem::type_name<T>(), "unknown failure");
    }
  }

  World* world_;
  std::optional<T> value_;
};

}  // namespace zem_ecs
