#include "zem_ecs/access.hpp"

#include "zem_base/error.hpp"

namespace zem_ecs {

void AccessCell::fail_shared() const {
  if (count_ < 0) zem::panic("access conflict: {} is already held for writing", name_);
  zem::panic("access conflict: {} has too many readers", name_);
}

void AccessCell::fail_exclusive() const {
  if (count_ < 0) zem::panic("access conflict: {} is already in use by a writer", name_);
  zem::panic("access conflict: {} is already in use by {} reader(s)", name_, count_);
}

void AccessCell::fail_structural(std::string_view operation) const {
  zem::panic("access conflict: {} {} while a handle to it is held", operation, name_);
}

void panic_empty_handle() { zem::panic("access through an empty handle"); }

}  // namespace zem_ecs
