// Members served by name: each table lists entries (name, argument count,
// function), and a map built once from a table finds an entry by its name,
// so the checks every member shares are written in one place.
#pragma once

#include <span>
#include <string_view>
#include <unordered_map>

#include "zem_base/error.hpp"

namespace zem_x {

// An entry whose function checks its own arguments.
inline constexpr int kAnyArity = -1;

template <class Fn>
struct MemberEntry {
  std::string_view name;
  int arity;  // the exact argument count, or kAnyArity
  Fn run;
};

template <class Fn>
class MemberMap {
public:
  explicit MemberMap(std::span<const MemberEntry<Fn>> entries) {
    // A name listed twice would leave one entry unreachable.
    for (const MemberEntry<Fn>& e : entries)
      if (!map_.emplace(e.name, &e).second) zem::panic("member `{}` is listed twice", e.name);
  }
  // The entry of that name, or null.
  const MemberEntry<Fn>* find(std::string_view name) const {
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : it->second;
  }

private:
  std::unordered_map<std::string_view, const MemberEntry<Fn>*> map_;
};

}  // namespace zem_x
