// The x language's built-in Math and Rotation modules.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "zem_x/error.hpp"
#include "zem_x/value.hpp"

namespace zem_x::interp {

using value::XValue;

// The random state and noise seed an interpreter keeps for Math.
struct MathState {
  // The generator's state is never 0; a zero seed is replaced.
  explicit MathState(std::uint64_t random_state = 0x853C49E6748FEA9BULL)
      : random(random_state == 0 ? 0x853C49E6748FEA9BULL : random_state) {}
  std::uint64_t random;
  std::int64_t noise_seed = 0;
};

// One xorshift64* draw: advances the state and gives a float in [0, 1).
double next_random(std::uint64_t& state);
// The draw's 53 random bits (the float above times 2^53).
std::uint64_t next_random_bits(std::uint64_t& state);

// Three-dimensional value noise in [0, 1).
double value_noise(double x, double y, double z, std::int64_t seed);

// Math.Name(args) or a read of Math.Name; errors carry `line` and column 0.
XResult<XValue> call_math(std::string_view name, std::span<const XValue> args, MathState& state, std::uint32_t line);

// Rotation.Name(args); rotations are VECTORs of Euler XYZ degrees.
value::TextResult<XValue> call_rotation(std::string_view name, std::span<const XValue> args);

}  // namespace zem_x::interp
