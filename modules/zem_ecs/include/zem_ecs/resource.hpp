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
  ResourceSlot() = default;
};

template <zem::NamedType T>
class ResourceCell final : public ResourceSlot {
public:
  explicit ResourceCell(T value) : value_(std::move(value)) { own_cell(cell_); }

  Ref<T> borrow() const {
    cell_.acquire_shared();
    return Ref<T>(&value_, &cell_);
  }
  Mut<T> borrow_mut() {
    cell_.acquire_exclusive();
    return Mut<T>(&value_, &cell_);
  }

private:
  friend class World;
  mutable TypedAccessCell<T> cell_{zem::type_name<T>()};
  T value_;
};

}  // namespace zem_ecs
