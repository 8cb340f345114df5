// The 64-bit hash behind the bind and pose signatures: floats enter rounded
// to 1e-5, so changes below that do not count.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include <glm/mat4x4.hpp>

namespace zem_rigg::detail {

class Signature {
public:
  void byte(std::uint8_t b) {
    hash_ ^= b;
    hash_ *= 0x100000001b3ULL;
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void f32(float x) {
    std::int64_t q = 0;
    if (!std::isnan(x)) {
      const double r = std::round(static_cast<double>(x) * 100000.0);
      if (r >= 9.2233720368547758e18)
        q = INT64_MAX;
      else if (r <= -9.2233720368547758e18)
        q = INT64_MIN;
      else
        q = static_cast<std::int64_t>(r);
    }
    u64(static_cast<std::uint64_t>(q));
  }
  void text(std::string_view s) {
    for (char c : s) byte(static_cast<std::uint8_t>(c));
    byte(0xFF);
  }
  void matrix(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) f32(m[c][r]);
  }
  std::uint64_t value() const { return hash_; }

private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace zem_rigg::detail
