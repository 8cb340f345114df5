// Small helpers shared by the runtime's tests.
#pragma once

#include <stdexcept>
#include <string_view>

#include "zem_json/reader.hpp"

namespace zem_multiplayer::testing_support {

inline zem_json::Value json(std::string_view text) {
  zem_json::Reader r(text);
  zem_json::Value v;
  if (!r.read_any(v) || !r.finish()) throw std::runtime_error("bad test JSON");
  return v;
}

}  // namespace zem_multiplayer::testing_support
