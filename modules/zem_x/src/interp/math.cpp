#include "zem_x/math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace zem_x::interp {
namespace {

using value::ValueKind;
using value::Vec3;
using Args = std::span<const XValue>;

__extension__ using Uint128 = unsigned __int128;

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kTwoPowMinus53 = 1.0 / 9007199254740992.0;

std::uint64_t mix_bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// Argument checks of one call, in the order the messages require.
class Checker {
public:
  Checker(std::string_view name, Args args, std::uint32_t line) : name_(name), args_(args), line_(line) {}

  std::optional<XError> count(std::size_t n) const {
    if (args_.size() == n) return std::nullopt;
    return make_error(fmt::format("Math.{} expects {} argument(s)", name_, n), line_, 0);
  }
  // Position counted from 1.
  std::optional<XError> number(std::size_t pos) const {
    if (args_[pos - 1].is_number()) return std::nullopt;
    return make_error(fmt::format("Math.{} expects a number for argument {}", name_, pos), line_, 0);
  }
  double f(std::size_t pos) const { return args_[pos - 1].to_float(); }

private:
  std::string_view name_;
  Args args_;
  std::uint32_t line_;
};

Vec3 lerp3(Vec3 a, Vec3 b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t}; }

double clamp_value(double v, double lo, double hi) {
  // fmax picks the other bound when one is NaN; a NaN lower bound is then
  // simply not applied.
  double top = std::fmax(lo, hi);
  if (v < lo) v = lo;
  if (v > top) v = top;
  return v;
}

double corner(std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t seed) {
  std::uint64_t key = mix_bits(i) * 0x9E3779B97F4A7C15ULL ^ mix_bits(j) * 0xC2B2AE3D27D4EB4FULL ^
                      mix_bits(k) * 0x165667B19E3779F9ULL ^ mix_bits(seed) * 0x27D4EB2F165667C5ULL;
  std::uint64_t h = key ^ (key >> 31);
  h *= 0x7FB5D329728EA185ULL;
  return static_cast<double>((h >> 38) ^ (h >> 11)) * kTwoPowMinus53;
}

double blend(double a, double b, double w) { return a + (b - a) * w; }

}  // namespace

std::uint64_t next_random_bits(std::uint64_t& s) {
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  return (s * 0x2545F4914F6CDD1DULL) >> 11;
}

double next_random(std::uint64_t& state) { return static_cast<double>(next_random_bits(state)) * kTwoPowMinus53; }

double value_noise(double x, double y, double z, std::int64_t seed) {
  double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  auto weight = [](double f) { return f * f * (3 - 2 * f); };
  double wx = weight(x - fx), wy = weight(y - fy), wz = weight(z - fz);
  std::int64_t ix = value::saturate_to_integer(fx), iy = value::saturate_to_integer(fy),
               iz = value::saturate_to_integer(fz);
  // Neighbours wrap like the lattice key's arithmetic.
  auto next = [](std::int64_t v) { return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) + 1); };
  double zs[2];
  for (int dz = 0; dz < 2; ++dz) {
    std::int64_t kz = dz ? next(iz) : iz;
    double ys[2];
    for (int dy = 0; dy < 2; ++dy) {
      std::int64_t ky = dy ? next(iy) : iy;
      ys[dy] = blend(corner(ix, ky, kz, seed), corner(next(ix), ky, kz, seed), wx);
    }
    zs[dz] = blend(ys[0], ys[1], wy);
  }
  return blend(zs[0], zs[1], wz);
}

XResult<XValue> call_math(std::string_view name, Args args, MathState& state, std::uint32_t line) {
  using R = XResult<XValue>;
  Checker c(name, args, line);
  auto fail = [](XError e) { return R(std::unexpect, std::move(e)); };
  // Checks `n` arguments that must all be numbers.
  auto numbers = [&](std::size_t n) -> std::optional<XError> {
    if (auto e = c.count(n)) return e;
    for (std::size_t i = 1; i <= n; ++i)
      if (auto e = c.number(i)) return e;
    return std::nullopt;
  };
  auto unary = [&](double (*fn)(double)) -> R {
    if (auto e = numbers(1)) return fail(*e);
    return XValue::number(fn(c.f(1)));
  };

  if (name == "E") return XValue::number(2.718281828459045);
  if (name == "PI") return XValue::number(3.141592653589793);
  if (name == "TAU") return XValue::number(6.283185307179586);
  if (name == "Sin") return unary([](double x) { return std::sin(x); });
  if (name == "Cos") return unary([](double x) { return std::cos(x); });
  if (name == "Tan") return unary([](double x) { return std::tan(x); });
  if (name == "Asin") return unary([](double x) { return std::asin(x); });
  if (name == "Acos") return unary([](double x) { return std::acos(x); });
  if (name == "Atan") return unary([](double x) { return std::atan(x); });
  if (name == "Sqrt") return unary([](double x) { return std::sqrt(x); });
  if (name == "Radians") return unary([](double x) { return x * kRadPerDeg; });
  if (name == "Degrees") return unary([](double x) { return x * kDegPerRad; });
  if (name == "Sign") return unary([](double x) { return std::isnan(x) ? x : (std::signbit(x) ? -1.0 : 1.0); });
  if (name == "Atan2" || name == "Pow") {
    if (auto e = numbers(2)) return fail(*e);
    return XValue::number(name == "Atan2" ? std::atan2(c.f(1), c.f(2)) : std::pow(c.f(1), c.f(2)));
  }
  if (name == "Abs") {
    if (auto e = numbers(1)) return fail(*e);
    if (args[0].is(ValueKind::Integer)) {
      std::int64_t v = args[0].as_integer();
      return XValue::integer(v < 0 ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v)) : v);
    }
    return XValue::number(std::fabs(args[0].as_float()));
  }
  if (name == "Min" || name == "Max") {
    if (auto e = numbers(2)) return fail(*e);
    bool first;
    if (args[0].is(ValueKind::Integer) && args[1].is(ValueKind::Integer))
      first =
          name == "Min" ? args[0].as_integer() <= args[1].as_integer() : args[0].as_integer() >= args[1].as_integer();
    else
      first = name == "Min" ? c.f(1) <= c.f(2) : c.f(1) >= c.f(2);
    return first ? args[0] : args[1];
  }
  if (name == "Floor" || name == "Ceil" || name == "Round") {
    if (auto e = numbers(1)) return fail(*e);
    double x = c.f(1);
    double r = name == "Floor" ? std::floor(x) : name == "Ceil" ? std::ceil(x) : std::round(x);
    return XValue::integer(value::saturate_to_integer(r));
  }
  if (name == "Lerp" || name == "Blend" || name == "Smooth") {
    bool smooth = name == "Smooth";
    if (auto e = c.count(smooth ? 4 : 3)) return fail(*e);
    double t;
    if (smooth) {
      if (auto e = c.number(3)) return fail(*e);
      if (auto e = c.number(4)) return fail(*e);
      t = 1 - std::exp(-std::fmax(c.f(3), 0) * std::fmax(c.f(4), 0));
    } else {
      if (auto e = c.number(3)) return fail(*e);
      t = c.f(3);
    }
    if (args[0].is(ValueKind::Vector) && args[1].is(ValueKind::Vector))
      return XValue::vector(lerp3(args[0].as_vector(), args[1].as_vector(), t));
    if (auto e = c.number(1)) return fail(*e);
    if (auto e = c.number(2)) return fail(*e);
    return XValue::number(c.f(1) + (c.f(2) - c.f(1)) * t);
  }
  if (name == "Remap") {
    if (auto e = numbers(5)) return fail(*e);
    double v = c.f(1), in_min = c.f(2), in_max = c.f(3), out_min = c.f(4), out_max = c.f(5);
    double k = std::fabs(in_max - in_min) < 1e-12 ? 0.0 : (v - in_min) / (in_max - in_min);
    return XValue::number((out_max - out_min) * k + out_min);
  }
  if (name == "Clamp") {
    if (auto e = numbers(3)) return fail(*e);
    return XValue::number(clamp_value(c.f(1), c.f(2), c.f(3)));
  }
  if (name == "MoveToward") {
    if (auto e = c.count(3)) return fail(*e);
    if (auto e = c.number(3)) return fail(*e);
    double max_delta = std::fmax(c.f(3), 0);
    if (args[0].is(ValueKind::Vector) && args[1].is(ValueKind::Vector)) {
      Vec3 cur = args[0].as_vector(), target = args[1].as_vector();
      Vec3 d{target.x - cur.x, target.y - cur.y, target.z - cur.z};
      double sq = d.x * d.x + d.y * d.y + d.z * d.z;
      double len = std::sqrt(sq);
      if (sq == 0 || max_delta >= len) return XValue::vector(target);
      double k = max_delta / len;
      return XValue::vector(cur.x + d.x * k, cur.y + d.y * k, cur.z + d.z * k);
    }
    if (auto e = c.number(1)) return fail(*e);
    if (auto e = c.number(2)) return fail(*e);
    double cur = c.f(1), target = c.f(2);
    if (max_delta >= std::fabs(target - cur)) return XValue::number(target);
    double sign = target - cur > 0 ? 1.0 : target - cur < 0 ? -1.0 : 0.0;
    return XValue::number(cur + max_delta * sign);
  }
  if (name == "Angle") {
    if (auto e = c.count(2)) return fail(*e);
    if (!args[0].is(ValueKind::Vector) || !args[1].is(ValueKind::Vector))
      return fail(make_error("Math.Angle expects two VECTORs", line, 0));
    Vec3 a = args[0].as_vector(), b = args[1].as_vector();
    double den = (a.x * a.x + a.y * a.y + a.z * a.z) * (b.x * b.x + b.y * b.y + b.z * b.z);
    if (den == 0) return XValue::number(0.0);
    double q = (a.x * b.x + a.y * b.y + a.z * b.z) / std::sqrt(den);
    return XValue::number(std::acos(std::clamp(q, -1.0, 1.0)) * kDegPerRad);
  }
  if (name == "Random") {
    if (auto e = c.count(0)) return fail(*e);
    return XValue::number(next_random(state.random));
  }
  if (name == "RandomRange") {
    if (auto e = numbers(2)) return fail(*e);
    if (args[0].is(ValueKind::Integer) && args[1].is(ValueKind::Integer) &&
        args[1].as_integer() >= args[0].as_integer()) {
      // floor(r * (b - a + 1)) computed exactly on the draw's 53 bits, in
      // unsigned arithmetic: never overflows and never reaches b + 1. A span
      // of the whole INTEGER range wraps to 0 and means 2^64.
      std::uint64_t a = static_cast<std::uint64_t>(args[0].as_integer());
      std::uint64_t span = static_cast<std::uint64_t>(args[1].as_integer()) - a + 1;
      std::uint64_t bits = next_random_bits(state.random);
      std::uint64_t offset = span == 0 ? bits << 11 : static_cast<std::uint64_t>((Uint128(bits) * span) >> 53);
      return XValue::integer(static_cast<std::int64_t>(a + offset));
    }
    double r = next_random(state.random);
    return XValue::number(c.f(1) + (c.f(2) - c.f(1)) * r);
  }
  if (name == "Seed") {
    if (auto e = numbers(1)) return fail(*e);
    std::int64_t n = value::saturate_to_integer(c.f(1));
    state.random = (mix_bits(n) * 0x9E3779B97F4A7C15ULL) | 1;
    return XValue::null();
  }
  if (name == "NoiseSeed") {
    if (auto e = numbers(1)) return fail(*e);
    state.noise_seed = value::saturate_to_integer(c.f(1));
    return XValue::null();
  }
  if (name == "Noise") {
    double p[3] = {0, 0, 0};
    if (args.size() == 1) {
      if (args[0].is(ValueKind::Vector)) {
        Vec3 v = args[0].as_vector();
        p[0] = v.x, p[1] = v.y, p[2] = v.z;
      } else if (args[0].is_number()) {
        p[0] = args[0].to_float();
      }
    } else {
      for (std::size_t i = 0; i < 3 && i < args.size(); ++i)
        if (args[i].is_number()) p[i] = args[i].to_float();
    }
    return XValue::number(value_noise(p[0], p[1], p[2], state.noise_seed));
  }
  return fail(make_error(fmt::format("Math has no member `{}`", name), line, 0));
}

}  // namespace zem_x::interp
