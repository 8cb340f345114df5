// The slot of one resource type: the value stored inline beside its access
// cell, on the heap so it does not move while the World keeps it.
#pragma once

#include <string_view>
#include <utility>

#include "zem_base/type_name.hpp"
#include "zem_ecs/access.hpp"
#include "zem_ecs/type_key.hpp"

namespace zem_ecs {

class World;

// Owned by the World's resource map, type-erased.
class ResourceSlot : public CellOwner {
public:
  virtual ~ResourceSlot() = default;

protected:
  explicit ResourceSlot(std::string_view name) : CellOwner(name) {}
};

template <zem::NamedType T>
class ResourceCell final : public ResourceSlot {
public:
  explicit ResourceCell(T value) : ResourceSlot(zem::type_name<T>()), value_(std::move(value)) {}

  Ref<T> borrow() const {
    access().acquire_shared();
    return Ref<T>(&value_, &access());
  }
  Mut<T> borrow_mut() {
    access().acquire_exclusive();
    return Mut<T>(&value_, &access());
  }

private:
  friend class World;
  T value_;
};

}  // namespace zem_ecs
