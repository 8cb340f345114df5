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

class ResourceSlot {
public:
  virtual ~ResourceSlot() = default;
  ResourceSlot(const ResourceSlot&) = delete;
  ResourceSlot& operator=(const ResourceSlot&) = delete;

  // Key of the concrete cell type (ResourceCell<T>).
  TypeKey type_id() const noexcept { return type_id_; }
  AccessCell& access() const noexcept { return cell_; }

protected:
  ResourceSlot(TypeKey type_id, std::string_view name) : type_id_(type_id), cell_(name) {}

private:
  TypeKey type_id_;
  mutable AccessCell cell_;
};

template <zem::NamedType T>
class ResourceCell final : public ResourceSlot {
public:
  explicit ResourceCell(T value)
      : ResourceSlot(type_key<ResourceCell<T>>(), zem::type_name<T>()), value_(std::move(value)) {}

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
