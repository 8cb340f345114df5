/*
 * Carries out the members of a script's Math. A name is looked up in one table, its argument count
 * is compared with the table's, and only then does the member's function run, so most functions
 * can index their arguments directly and check just their kinds. Results come back as script
 * values and failures as errors with the script's line. The calls share a MathState: Seed resets
 * the random state that Random and RandomRange advance, and NoiseSeed sets the seed that Noise
 * reads. The random and noise routines themselves take their state as a parameter and can be used
 * without a script call.
 */
#include "zem_x/math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "interp/engine.hpp"
#include "members.hpp"

namespace zem_x::interp {
namespace {

using value::ValueKind;
using value::Vec3;
using Args = std::span<const XValue>;

// Wide enough for a 53-bit draw times a 64-bit span, at most 117 bits. The __extension__ mark
// keeps pedantic builds from complaining about a type outside the standard.
__extension__ using Uint128 = unsigned __int128;

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;
// Scales a 53-bit integer into the range from 0 up to but not including 1. Each such integer fits
// a double exactly, so the largest, 2^53 - 1, is not rounded up to 1.
constexpr double kTwoPowMinus53 = 1.0 / 9007199254740992.0;

// Keeps the bit pattern of a negative number and moves to unsigned arithmetic, where the
// multiplications that follow may wrap.
std::uint64_t mix_bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// Argument checks of one call, in the order the messages require.
class Checker {
public:
  Checker(std::string_view name, Args args, std::uint32_t line) : name_(name), args_(args), line_(line) {}

  // An empty result means the check passed.
  std::optional<XError> count(std::size_t n) const {
    if (args_.size() == n) return std::nullopt;
    return make_error(fmt::format("Math.{} expects {} argument(s)", name_, n), line_, 0);
  }
  // Position counted from 1.
  std::optional<XError> number(std::size_t pos) const {
    // Indexes without a bounds test, so the argument count must have been checked before.
    if (args_[pos - 1].is_number()) return std::nullopt;
    return make_error(fmt::format("Math.{} expects a number for argument {}", name_, pos), line_, 0);
  }
  double f(std::size_t pos) const { return args_[pos - 1].to_float(); }

private:
  std::string_view name_;
  Args args_;
  std::uint32_t line_;
};

// The weight is not limited: t = 2 lands as far beyond b as b is from a.
Vec3 lerp3(Vec3 a, Vec3 b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t}; }

double clamp_value(double v, double lo, double hi) {
  // fmax picks the other bound when one is NaN; a NaN lower bound is then
  // simply not applied.
  double top = std::fmax(lo, hi);
  // With the bounds swapped, as in 3 clamped to 10 and 5, top is 10 and the result is 10, so the
  // lower bound wins. A NaN value fails both comparisons and is returned as it is.
  if (v < lo) v = lo;
  if (v > top) v = top;
  return v;
}

// Hashes a lattice point and seed into a fixed number from 0 to below 1. Each input has its own
// multiplier, so swapping two coordinates changes the key in general. With all four at 0, the key
// and the result are 0.
double corner(std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t seed) {
  std::uint64_t key = mix_bits(i) * 0x9E3779B97F4A7C15ULL ^ mix_bits(j) * 0xC2B2AE3D27D4EB4FULL ^
                      mix_bits(k) * 0x165667B19E3779F9ULL ^ mix_bits(seed) * 0x27D4EB2F165667C5ULL;
  std::uint64_t h = key ^ (key >> 31);
  h *= 0x7FB5D329728EA185ULL;
  // The shifts leave 26 and 53 bits, so their xor still fits the 53 bits that a double holds
  // exactly.
  return static_cast<double>((h >> 38) ^ (h >> 11)) * kTwoPowMinus53;
}

double blend(double a, double b, double w) { return a + (b - a) * w; }

}  // namespace

// One step of an xorshift generator with a final multiplication. It updates the caller's state in
// place, which must not be zero, and returns the upper 53 bits of the product, as the low bits of
// such a product are the weakest.
std::uint64_t next_random_bits(std::uint64_t& s) {
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  return (s * 0x2545F4914F6CDD1DULL) >> 11;
}

double next_random(std::uint64_t& state) { return static_cast<double>(next_random_bits(state)) * kTwoPowMinus53; }

// Takes the eight lattice corners around the point and blends them along x to four values, along y
// to two and along z to one. At whole coordinates all weights are 0 and the result is that
// corner's own value.
double value_noise(double x, double y, double z, std::int64_t seed) {
  double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  // Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with no slope at either end, so neighbouring cells meet
  // without a visible crease.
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

namespace {

using MathResult = XResult<XValue>;

// One Math call: its checks, arguments and the interpreter's random state.
struct MathCall {
  // The checker and state are references and the arguments a view, so a MathCall must not outlive
  // the call it was built for.
  const Checker& c;
  Args args;
  MathState& state;
  std::uint32_t line;

  // Static because call_math_member also reports errors before there is a MathCall.
  static MathResult fail(XError e) { return MathResult(std::unexpect, std::move(e)); }
  // The first argument among 1..n that is no number, as an error.
  std::optional<XError> numbers(std::size_t n) const {
    for (std::size_t i = 1; i <= n; ++i)
      if (auto e = c.number(i)) return e;
    return std::nullopt;
  }
};

using MathFn = MathResult (*)(MathCall&);
constexpr int kAnyCount = kAnyArity;

// Only the kind of the argument is an error. One outside the function's domain goes through, so
// Sqrt of -1 gives NaN.
template <double (*F)(double)>
MathResult unary(MathCall& m) {
  if (auto e = m.numbers(1)) return m.fail(*e);
  return XValue::number(F(m.c.f(1)));
}

// The std functions are overloaded, so these wrappers give each template argument one definite
// function.
double sin_of(double x) { return std::sin(x); }
double cos_of(double x) { return std::cos(x); }
double tan_of(double x) { return std::tan(x); }
double asin_of(double x) { return std::asin(x); }
double acos_of(double x) { return std::acos(x); }
double atan_of(double x) { return std::atan(x); }
double sqrt_of(double x) { return std::sqrt(x); }
double radians_of(double x) { return x * kRadPerDeg; }
double degrees_of(double x) { return x * kDegPerRad; }
// Zero counts as positive and gives 1, negative zero gives -1, and NaN is passed through.
double sign_of(double x) { return std::isnan(x) ? x : (std::signbit(x) ? -1.0 : 1.0); }

template <double (*F)(double, double)>
MathResult binary(MathCall& m) {
  if (auto e = m.numbers(2)) return m.fail(*e);
  return XValue::number(F(m.c.f(1), m.c.f(2)));
}

double atan2_of(double y, double x) { return std::atan2(y, x); }
double pow_of(double x, double y) { return std::pow(x, y); }

template <double (*F)(double)>
MathResult rounded(MathCall& m) {
  if (auto e = m.numbers(1)) return m.fail(*e);
  return XValue::integer(value::saturate_to_integer(F(m.c.f(1))));
}

double floor_of(double x) { return std::floor(x); }
double ceil_of(double x) { return std::ceil(x); }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double round_of(double x) { return std::round(x); }

// Returns the chosen argument itself, so its kind survives: the lesser of 2 and 2.5 is the INTEGER
// 2. On a tie the first is returned.
template <bool Min>
MathResult least_or_most(MathCall& m) {
  if (auto e = m.numbers(2)) return m.fail(*e);
  const Args& a = m.args;
  bool first;
  // Two INTEGERs are compared as such, because as doubles 2^53 and 2^53 + 1 would look equal.
  if (a[0].is(ValueKind::Integer) && a[1].is(ValueKind::Integer))
    first = Min ? a[0].as_integer() <= a[1].as_integer() : a[0].as_integer() >= a[1].as_integer();
  else
    first = Min ? m.c.f(1) <= m.c.f(2) : m.c.f(1) >= m.c.f(2);
  return first ? a[0] : a[1];
}

MathResult abs_of(MathCall& m) {
  if (auto e = m.numbers(1)) return m.fail(*e);
  if (m.args[0].is(ValueKind::Integer)) {
    std::int64_t v = m.args[0].as_integer();
    // Unsigned negation keeps the smallest INTEGER from overflowing: it has no positive
    // counterpart and comes back unchanged, while -5 gives 5.
    return XValue::integer(v < 0 ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v)) : v);
  }
  return XValue::number(std::fabs(m.args[0].as_float()));
}

// Lerp and Blend (weight third), Smooth (rate and time third and fourth).
template <bool Smooth>
MathResult blend_of(MathCall& m) {
  const Checker& c = m.c;
  double t;
  if (Smooth) {
    if (auto e = c.number(3)) return m.fail(*e);
    if (auto e = c.number(4)) return m.fail(*e);
    // The share of the distance covered grows with rate times time: rate 2 and time 0.5 give 1 -
    // e^-1, about 0.632. Two short steps end where one long step would, so the result does not
    // hang on the step length. A negative rate or time counts as 0 and leaves the first value.
    t = 1 - std::exp(-std::fmax(c.f(3), 0) * std::fmax(c.f(4), 0));
  } else {
    if (auto e = c.number(3)) return m.fail(*e);
    t = c.f(3);
  }
  // The weight was checked before the values, so its error is reported first. A VECTOR paired with
  // a number fails the number checks below.
  if (m.args[0].is(ValueKind::Vector) && m.args[1].is(ValueKind::Vector))
    return XValue::vector(lerp3(m.args[0].as_vector(), m.args[1].as_vector(), t));
  if (auto e = c.number(1)) return m.fail(*e);
  if (auto e = c.number(2)) return m.fail(*e);
  return XValue::number(c.f(1) + (c.f(2) - c.f(1)) * t);
}

MathResult remap_of(MathCall& m) {
  if (auto e = m.numbers(5)) return m.fail(*e);
  const Checker& c = m.c;
  double v = c.f(1), in_min = c.f(2), in_max = c.f(3), out_min = c.f(4), out_max = c.f(5);
  // An input range of almost no width would divide by zero, and gives out_min instead. Otherwise 5
  // from 0..10 to 100..200 has k = 0.5 and gives 150. Values outside the input range are carried
  // on past the output range.
  double k = std::fabs(in_max - in_min) < 1e-12 ? 0.0 : (v - in_min) / (in_max - in_min);
  return XValue::number((out_max - out_min) * k + out_min);
}

MathResult clamp_of(MathCall& m) {
  if (auto e = m.numbers(3)) return m.fail(*e);
  return XValue::number(clamp_value(m.c.f(1), m.c.f(2), m.c.f(3)));
}

MathResult move_toward(MathCall& m) {
  const Checker& c = m.c;
  if (auto e = c.number(3)) return m.fail(*e);
  // A negative step counts as 0, so the value never moves away from its target.
  double max_delta = std::fmax(c.f(3), 0);
  if (m.args[0].is(ValueKind::Vector) && m.args[1].is(ValueKind::Vector)) {
    Vec3 cur = m.args[0].as_vector(), target = m.args[1].as_vector();
    Vec3 d{target.x - cur.x, target.y - cur.y, target.z - cur.z};
    double sq = d.x * d.x + d.y * d.y + d.z * d.z;
    double len = std::sqrt(sq);
    // Returning the target itself avoids both overshoot and rounding, and keeps a zero length out
    // of the division. From the origin towards (3, 4, 0) by 1, the length is 5, k is 0.2 and the
    // result is (0.6, 0.8, 0).
    if (sq == 0 || max_delta >= len) return XValue::vector(target);
    double k = max_delta / len;
    return XValue::vector(cur.x + d.x * k, cur.y + d.y * k, cur.z + d.z * k);
  }
  if (auto e = c.number(1)) return m.fail(*e);
  if (auto e = c.number(2)) return m.fail(*e);
  double cur = c.f(1), target = c.f(2);
  if (max_delta >= std::fabs(target - cur)) return XValue::number(target);
  double sign = target - cur > 0 ? 1.0 : target - cur < 0 ? -1.0 : 0.0;
  return XValue::number(cur + max_delta * sign);
}

MathResult angle_of(MathCall& m) {
  if (!m.args[0].is(ValueKind::Vector) || !m.args[1].is(ValueKind::Vector))
    return m.fail(make_error("Math.Angle expects two VECTORs", m.line, 0));
  Vec3 a = m.args[0].as_vector(), b = m.args[1].as_vector();
  double den = (a.x * a.x + a.y * a.y + a.z * a.z) * (b.x * b.x + b.y * b.y + b.z * b.z);
  // A vector without length has no direction, and the angle is then given as 0.
  if (den == 0) return XValue::number(0.0);
  double q = (a.x * b.x + a.y * b.y + a.z * b.z) / std::sqrt(den);
  // Rounding can push the cosine of parallel vectors slightly past 1, where acos would give NaN.
  return XValue::number(std::acos(std::clamp(q, -1.0, 1.0)) * kDegPerRad);
}

MathResult random_of(MathCall& m) { return XValue::number(next_random(m.state.random)); }

MathResult random_range(MathCall& m) {
  if (auto e = m.numbers(2)) return m.fail(*e);
  const Args& a = m.args;
  // Only INTEGER bounds in rising order give an INTEGER, with both ends possible. Swapped or FLOAT
  // bounds take the path below and give a FLOAT. Either way one draw is used.
  if (a[0].is(ValueKind::Integer) && a[1].is(ValueKind::Integer) && a[1].as_integer() >= a[0].as_integer()) {
    // floor(r * (b - a + 1)) computed exactly on the draw's 53 bits, in
    // unsigned arithmetic: never overflows and never reaches b + 1. A span
    // of the whole INTEGER range wraps to 0 and means 2^64.
    std::uint64_t low = static_cast<std::uint64_t>(a[0].as_integer());
    std::uint64_t span = static_cast<std::uint64_t>(a[1].as_integer()) - low + 1;
    std::uint64_t bits = next_random_bits(m.state.random);
    // For 1 to 6, low is 1 and span is 6: a draw of 2^52, half the range, gives offset 3 and the
    // result 4. With a span of 0 the draw fills the upper 53 of the 64 bits.
    std::uint64_t offset = span == 0 ? bits << 11 : static_cast<std::uint64_t>((Uint128(bits) * span) >> 53);
    return XValue::integer(static_cast<std::int64_t>(low + offset));
  }
  double r = next_random(m.state.random);
  return XValue::number(m.c.f(1) + (m.c.f(2) - m.c.f(1)) * r);
}

MathResult seed_of(MathCall& m) {
  if (auto e = m.numbers(1)) return m.fail(*e);
  std::int64_t n = value::saturate_to_integer(m.c.f(1));
  // The same seed always restarts the same sequence. The multiplication sets neighbouring seeds
  // far apart, and the low bit keeps the state from being zero: seed 0 gives state 1.
  m.state.random = (mix_bits(n) * 0x9E3779B97F4A7C15ULL) | 1;
  return XValue::null();
}

MathResult noise_seed_of(MathCall& m) {
  if (auto e = m.numbers(1)) return m.fail(*e);
  m.state.noise_seed = value::saturate_to_integer(m.c.f(1));
  return XValue::null();
}

// Coordinates that are missing or no numbers stay 0 instead of raising an error, and arguments
// after the third are ignored. A lone VECTOR supplies all three.
MathResult noise_of(MathCall& m) {
  double p[3] = {0, 0, 0};
  const Args& a = m.args;
  if (a.size() == 1) {
    if (a[0].is(ValueKind::Vector)) {
      Vec3 v = a[0].as_vector();
      p[0] = v.x, p[1] = v.y, p[2] = v.z;
    } else if (a[0].is_number()) {
      p[0] = a[0].to_float();
    }
  } else {
    for (std::size_t i = 0; i < 3 && i < a.size(); ++i)
      if (a[i].is_number()) p[i] = a[i].to_float();
  }
  return XValue::number(value_noise(p[0], p[1], p[2], m.state.noise_seed));
}

// The counts here are what allows the functions to index their arguments, so a count set too low
// would let one read past the end. Noise looks at the size itself, and the constants read no
// arguments.
constexpr MemberEntry<MathFn> kMathMembers[] = {
    {"E", kAnyCount, [](MathCall&) -> MathResult { return XValue::number(2.718281828459045); }},
    {"PI", kAnyCount, [](MathCall&) -> MathResult { return XValue::number(3.141592653589793); }},
    {"TAU", kAnyCount, [](MathCall&) -> MathResult { return XValue::number(6.283185307179586); }},
    {"Sin", 1, unary<sin_of>},
    {"Cos", 1, unary<cos_of>},
    {"Tan", 1, unary<tan_of>},
    {"Asin", 1, unary<asin_of>},
    {"Acos", 1, unary<acos_of>},
    {"Atan", 1, unary<atan_of>},
    {"Sqrt", 1, unary<sqrt_of>},
    {"Radians", 1, unary<radians_of>},
    {"Degrees", 1, unary<degrees_of>},
    {"Sign", 1, unary<sign_of>},
    {"Atan2", 2, binary<atan2_of>},
    {"Pow", 2, binary<pow_of>},
    {"Abs", 1, abs_of},
    {"Min", 2, least_or_most<true>},
    {"Max", 2, least_or_most<false>},
    {"Floor", 1, rounded<floor_of>},
    {"Ceil", 1, rounded<ceil_of>},
    {"Round", 1, rounded<round_of>},
    {"Lerp", 3, blend_of<false>},
    {"Blend", 3, blend_of<false>},
    {"Smooth", 4, blend_of<true>},
    {"Remap", 5, remap_of},
    {"Clamp", 3, clamp_of},
    {"MoveToward", 3, move_toward},
    {"Angle", 2, angle_of},
    {"Random", 0, random_of},
    {"RandomRange", 2, random_range},
    {"Seed", 1, seed_of},
    {"NoiseSeed", 1, noise_seed_of},
    {"Noise", kAnyCount, noise_of},
};

}  // namespace

// A member of Math: its name, the argument count checked before it runs
// (kAnyCount: none checked) and what it does.
struct MathMember : MemberEntry<MathFn> {};

// The map is built on the first lookup and kept for the rest of the run, so a caller may hold on
// to the result and skip the search by name.
const MathMember* find_math_member(std::string_view name) {
  static const MemberMap<MathFn> members(kMathMembers);
  return static_cast<const MathMember*>(members.find(name));
}

XResult<XValue> call_math_member(const MathMember* member, std::string_view name, Args args, MathState& state,
                                 std::uint32_t line) {
  // A failed lookup may be passed straight in: the null member becomes the error here, and name
  // serves only for messages.
  if (!member) return MathCall::fail(make_error(fmt::format("Math has no member `{}`", name), line, 0));
  Checker c(name, args, line);
  if (member->arity != kAnyCount)
    if (auto e = c.count(static_cast<std::size_t>(member->arity))) return MathCall::fail(*e);
  MathCall call{c, args, state, line};
  return member->run(call);
}

XResult<XValue> call_math(std::string_view name, Args args, MathState& state, std::uint32_t line) {
  return call_math_member(find_math_member(name), name, args, state, line);
}

}  // namespace zem_x::interp
