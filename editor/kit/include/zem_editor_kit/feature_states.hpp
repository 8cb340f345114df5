// The features' own records, keyed by type as World resources are. Each
// feature names, in a StateSpec row, how to make its record; a store made
// from the registry holds a fresh one of each, for as long as the store
// lives, and every context that borrows the store reaches them with
// `ctx.state<S>()`. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "zem_base/error.hpp"
#include "zem_base/type_name.hpp"

namespace zem_editor {

class FeatureRegistry;

class FeatureStates {
public:
  FeatureStates() = default;
  // One fresh record for every StateSpec row of the registry.
  explicit FeatureStates(const FeatureRegistry& registry);
  // A record is one feature's own: copying the store would fork it.
  FeatureStates(const FeatureStates&) = delete;
  FeatureStates& operator=(const FeatureStates&) = delete;
  FeatureStates(FeatureStates&&) noexcept = default;
  FeatureStates& operator=(FeatureStates&&) noexcept = default;

  // Installs the record, replacing one of the same type.
  template <zem::NamedType S>
  S& install(S value) {
    S* held = new S(std::move(value));
    records_.insert_or_assign(zem::type_name<S>(), Held(held, [](void* p) { delete static_cast<S*>(p); }));
    return *held;
  }
  // The record of type S; a panic naming the type when none was installed.
  template <zem::NamedType S>
  S& get() const {
    return *static_cast<S*>(find(zem::type_name<S>()));
  }
  template <zem::NamedType S>
  bool has() const {
    return records_.contains(zem::type_name<S>());
  }

  // Every record with its type name, in name order.
  template <typename F>
  void for_each(F&& visit) const {
    for (const auto& [type, held] : records_) visit(type, held.get());
  }

private:
  using Held = std::unique_ptr<void, void (*)(void*)>;
  void* find(std::string_view type) const {
    const auto it = records_.find(type);
    if (it == records_.end()) zem::panic("the feature record {} was never installed", type);
    return it->second.get();
  }
  std::map<std::string_view, Held, std::less<>> records_;
};

}  // namespace zem_editor
