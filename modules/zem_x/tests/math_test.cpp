/*
 * Calls the Math members by name through call_math and checks the answers in three ways: as
 * display text in a table, against GLM, and against fixed reference numbers for the random
 * generator and the noise. The fixture owns the MathState that these calls read and change, so
 * Seed and NoiseSeed affect the calls that follow them in the same test. The last parts check that
 * integer ranges hold at the limits of 64 bits and that noise stays from 0 up to, but not
 * including, 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include <glm/glm.hpp>
#include <glm/gtc/constants.hpp>

#include "value_support.hpp"
#include "zem_x/math.hpp"

namespace zem_x::interp {
namespace {

using namespace value::testing;
using value::ValueKind;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// GoogleTest builds a new fixture for each test, so seeds set in one test do not leak into
// another, while calls within a test share one state.
class MathTest : public ::testing::Test {
protected:
  // The noise test makes its first checks before calling NoiseSeed, so those reference values
  // depend on the noise seed that this initial state holds.
  MathState state{12345};

  // The 9 is the line passed for error reports, which is why the expected errors start with "9: ".
  XResult<XValue> math(std::string_view name, std::vector<XValue> args = {}) { return call_math(name, args, state, 9); }
  // The type name is part of the text, so INTEGER 5 and FLOAT 5.0 cannot pass for one another.
  std::string show(std::string_view name, std::vector<XValue> args = {}) {
    auto r = math(name, std::move(args));
    if (!r) return xerror_display(r.error());
    return xvalue_type_name(*r) + " " + value_display(*r);
  }
  // Widens an INTEGER result to double, which lets Floor and Ceil be compared with GLM. An error
  // is recorded without ending the test and gives NaN; NaN equals nothing, so the caller's own
  // equality check fails too.
  double f(std::string_view name, std::vector<XValue> args = {}) {
    auto r = math(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? r->to_float() : kNaN;
  }
};

// Argument rules: PI ignores surplus arguments, but Random rejects them. Lerp checks its third
// argument first, so three strings are reported as a fault in argument 3. A VECTOR paired with a
// number is treated as the numeric form, and the VECTOR in argument 1 is then the fault.
TEST_F(MathTest, Table) {
  struct Case {
    const char* name;
    std::vector<XValue> args;
    const char* result;
  };
  // Min of the two largest INTEGERs must compare them as integers, since both round to the same
  // double. A tie keeps the first argument and its kind. Abs of the smallest INTEGER stays
  // negative because its positive counterpart does not fit. Sign follows the sign bit, so 0 gives
  // 1.0 and -0.0 gives -1.0. Halves round away from zero; conversion to INTEGER saturates and
  // turns NaN into 0. Remap with an empty input range returns the lower output end instead of
  // dividing by zero. Clamp with reversed ends gives the lower-end argument, and a NaN end does
  // not limit.
  const Case cases[] = {
      {"PI", {}, "FLOAT 3.141592653589793"},
      {"PI", {str("ignored")}, "FLOAT 3.141592653589793"},
      {"E", {}, "FLOAT 2.718281828459045"},
      {"TAU", {}, "FLOAT 6.283185307179586"},
      {"Sin", {}, "9: Math.Sin expects 1 argument(s)"},
      {"Sin", {str("x")}, "9: Math.Sin expects a number for argument 1"},
      {"Atan2", {integer(1), vec(0, 0, 0)}, "9: Math.Atan2 expects a number for argument 2"},
      {"sin", {integer(1)}, "9: Math has no member `sin`"},
      {"Sqrt", {integer(-1)}, "FLOAT NaN"},
      {"Asin", {integer(2)}, "FLOAT NaN"},
      {"Abs", {integer(-5)}, "INTEGER 5"},
      {"Abs", {integer(kMin)}, "INTEGER -9223372036854775808"},
      {"Abs", {num(-2.5)}, "FLOAT 2.5"},
      {"Min", {integer(1), num(1.0)}, "INTEGER 1"},
      {"Min", {integer(kMax), integer(kMax - 1)}, "INTEGER 9223372036854775806"},
      {"Max", {integer(2), num(3.5)}, "FLOAT 3.5"},
      {"Max", {num(kNaN), integer(1)}, "INTEGER 1"},
      {"Sign", {integer(0)}, "FLOAT 1.0"},
      {"Sign", {num(-0.0)}, "FLOAT -1.0"},
      {"Sign", {integer(-7)}, "FLOAT -1.0"},
      {"Sign", {num(kNaN)}, "FLOAT NaN"},
      {"Round", {num(2.5)}, "INTEGER 3"},
      {"Round", {num(-2.5)}, "INTEGER -3"},
      {"Floor", {num(-0.5)}, "INTEGER -1"},
      {"Ceil", {num(kNaN)}, "INTEGER 0"},
      {"Ceil", {num(1e300)}, "INTEGER 9223372036854775807"},
      {"Floor", {num(-1e300)}, "INTEGER -9223372036854775808"},
      {"Floor", {integer(9007199254740993)}, "INTEGER 9007199254740992"},
      {"Radians", {integer(180)}, "FLOAT 3.141592653589793"},
      {"Degrees", {num(3.141592653589793)}, "FLOAT 180.0"},
      {"Lerp", {integer(0), integer(10), num(0.25)}, "FLOAT 2.5"},
      {"Blend", {integer(0), integer(10), integer(2)}, "FLOAT 20.0"},
      {"Lerp", {vec(0, 0, 0), vec(2, 4, 6), num(0.5)}, "VECTOR (1.0, 2.0, 3.0)"},
      {"Lerp", {str("a"), str("b"), str("t")}, "9: Math.Lerp expects a number for argument 3"},
      {"Lerp", {vec(0, 0, 0), integer(1), num(0.5)}, "9: Math.Lerp expects a number for argument 1"},
      {"Lerp", {integer(0), integer(1)}, "9: Math.Lerp expects 3 argument(s)"},
      {"Smooth", {integer(0), integer(10), integer(-1), integer(1)}, "FLOAT 0.0"},
      {"Smooth", {integer(0), integer(10), str("s"), integer(1)}, "9: Math.Smooth expects a number for argument 3"},
      {"Remap", {integer(5), integer(0), integer(0), integer(1), integer(2)}, "FLOAT 1.0"},
      {"Remap", {integer(5), integer(0), integer(10), integer(0), integer(100)}, "FLOAT 50.0"},
      {"Remap", {integer(20), integer(0), integer(10), integer(0), integer(1)}, "FLOAT 2.0"},
      {"Clamp", {integer(5), integer(0), integer(10)}, "FLOAT 5.0"},
      {"Clamp", {integer(5), integer(10), integer(0)}, "FLOAT 10.0"},
      {"Clamp", {integer(-5), integer(0), integer(10)}, "FLOAT 0.0"},
      {"Clamp", {integer(50), integer(0), integer(10)}, "FLOAT 10.0"},
      {"Clamp", {integer(50), integer(0), num(kNaN)}, "FLOAT 0.0"},
      {"Clamp", {integer(50), num(kNaN), integer(10)}, "FLOAT 10.0"},
      {"Clamp", {integer(5), num(kNaN), integer(10)}, "FLOAT 5.0"},
      {"MoveToward", {integer(0), integer(10), integer(3)}, "FLOAT 3.0"},
      {"MoveToward", {integer(0), integer(10), integer(-1)}, "FLOAT 0.0"},
      {"MoveToward", {integer(0), integer(2), integer(5)}, "FLOAT 2.0"},
      {"MoveToward", {integer(0), integer(-10), integer(4)}, "FLOAT -4.0"},
      {"MoveToward", {vec(0, 0, 0), vec(6, 8, 0), integer(5)}, "VECTOR (3.0, 4.0, 0.0)"},
      {"MoveToward", {vec(0, 0, 0), vec(3, 4, 0), integer(9)}, "VECTOR (3.0, 4.0, 0.0)"},
      {"MoveToward", {vec(1, 1, 1), vec(1, 1, 1), integer(0)}, "VECTOR (1.0, 1.0, 1.0)"},
      {"MoveToward", {vec(0, 0, 0), integer(4), integer(1)}, "9: Math.MoveToward expects a number for argument 1"},
      {"Angle", {vec(1, 0, 0), vec(0, 1, 0)}, "FLOAT 90.0"},
      {"Angle", {vec(1, 0, 0), vec(-2, 0, 0)}, "FLOAT 180.0"},
      {"Angle", {vec(0, 0, 0), vec(0, 1, 0)}, "FLOAT 0.0"},
      {"Angle", {vec(1, 0, 0), integer(1)}, "9: Math.Angle expects two VECTORs"},
      {"Angle", {vec(1, 0, 0)}, "9: Math.Angle expects 2 argument(s)"},
      {"Random", {integer(1)}, "9: Math.Random expects 0 argument(s)"},
      {"Seed", {str("x")}, "9: Math.Seed expects a number for argument 1"},
      {"Seed", {integer(1)}, "NULL NULL"},
      {"NoiseSeed", {integer(7)}, "NULL NULL"},
  };
  // The cases share one state, but no expected result here comes from the generator or the noise,
  // so their order does not matter.
  for (const auto& c : cases) EXPECT_EQ(show(c.name, c.args), c.result) << c.name;
}

// The trigonometric and interpolation functions agree with GLM.
TEST_F(MathTest, AgreesWithGlm) {
  // The values reach outside 0 to 1, so Lerp must extrapolate as glm::mix does, and outside -1 to
  // 2, so both ends of Clamp are used.
  for (double x : {-7.5, -1.0, -0.3, 0.0, 0.5, 1.0, 2.25, 10.0}) {
    SCOPED_TRACE(x);
    EXPECT_DOUBLE_EQ(f("Sin", {num(x)}), glm::sin(x));
    EXPECT_DOUBLE_EQ(f("Cos", {num(x)}), glm::cos(x));
    EXPECT_DOUBLE_EQ(f("Tan", {num(x)}), glm::tan(x));
    EXPECT_DOUBLE_EQ(f("Atan", {num(x)}), glm::atan(x));
    // Both sides take y first and x second.
    EXPECT_DOUBLE_EQ(f("Atan2", {num(x), num(0.7)}), glm::atan(x, 0.7));
    EXPECT_DOUBLE_EQ(f("Radians", {num(x)}), glm::radians(x));
    EXPECT_DOUBLE_EQ(f("Degrees", {num(x)}), glm::degrees(x));
    EXPECT_DOUBLE_EQ(f("Lerp", {num(2), num(-3), num(x)}), glm::mix(2.0, -3.0, x));
    EXPECT_DOUBLE_EQ(f("Clamp", {num(x), num(-1), num(2)}), glm::clamp(x, -1.0, 2.0));
    EXPECT_EQ(f("Floor", {num(x)}), glm::floor(x));
    EXPECT_EQ(f("Ceil", {num(x)}), glm::ceil(x));
    // The base is positive, so the negative and fractional exponents give real results.
    EXPECT_DOUBLE_EQ(f("Pow", {num(1.5), num(x)}), glm::pow(1.5, x));
  }
  // Stays within the domain of arcsine and arccosine; the table covers an input outside it.
  for (double x : {-1.0, -0.5, 0.0, 0.3, 1.0}) {
    EXPECT_DOUBLE_EQ(f("Asin", {num(x)}), glm::asin(x));
    EXPECT_DOUBLE_EQ(f("Acos", {num(x)}), glm::acos(x));
  }
  EXPECT_DOUBLE_EQ(f("PI"), glm::pi<double>());
  EXPECT_DOUBLE_EQ(f("TAU"), glm::two_pi<double>());
  EXPECT_DOUBLE_EQ(f("E"), glm::e<double>());
  glm::dvec3 a(1, 2, 3), b(-2, 0.5, 4);
  // The two sides may round differently on the way, hence a tolerance instead of equality.
  EXPECT_NEAR(f("Angle", {vec(1, 2, 3), vec(-2, 0.5, 4)}),
              glm::degrees(glm::acos(glm::dot(glm::normalize(a), glm::normalize(b)))), 1e-12);
  auto moved = math("MoveToward", {vec(1, 2, 3), vec(-2, 0.5, 4), num(0.5)});
  ASSERT_TRUE(moved.has_value());
  // b - a is (-3, -1.5, 1) with length 3.5, so a step of 0.5 covers a seventh of the way and does
  // not reach the target.
  glm::dvec3 want = a + glm::normalize(b - a) * 0.5;
  EXPECT_NEAR(moved->as_vector().x, want.x, 1e-12);
  EXPECT_NEAR(moved->as_vector().y, want.y, 1e-12);
  EXPECT_NEAR(moved->as_vector().z, want.z, 1e-12);
  // The share of the way covered is 1 - exp(-rate * time). With rate 2 and time 0.1 it is about
  // 0.181, so Smooth from 0 to 10 gives about 1.81.
  double t = 1 - std::exp(-2.0 * 0.1);
  EXPECT_DOUBLE_EQ(f("Smooth", {num(0), num(10), num(2), num(0.1)}), glm::mix(0.0, 10.0, t));
}

TEST_F(MathTest, GeneratorGivesTheReferenceSequence) {
  ASSERT_TRUE(math("Seed", {integer(1)}).has_value());
  EXPECT_EQ(state.random, 0x9E3779B97F4A7C15ULL);
  // xorshift64* (12, 25, 27; multiplier 0x2545F4914F6CDD1D), top 53 bits.
  const double expected[] = {0.052790873358508184, 0.33112028100185353, 0.6573173557412489, 0.48996040400604546,
                             0.565808707296177};
  // Exact equality is meant: a 53-bit draw divided by a power of two is represented exactly in a
  // double.
  for (double e : expected) EXPECT_EQ(f("Random"), e);
  // Seed(1) is repeatable.
  ASSERT_TRUE(math("Seed", {num(1.9)}).has_value());
  // The fraction of a FLOAT seed is dropped, so 1.9 restarts the sequence of seed 1.
  EXPECT_EQ(f("Random"), expected[0]);
  // Seed sets bit 0, so seed 0 still gives a working generator.
  ASSERT_TRUE(math("Seed", {integer(0)}).has_value());
  // A xorshift generator whose state is zero would stay at zero, so a nonzero state is required
  // here.
  EXPECT_EQ(state.random, 1u);
  EXPECT_GT(f("Random"), 0.0);
  // A failed check leaves the state alone.
  std::uint64_t before = state.random;
  EXPECT_FALSE(math("RandomRange", {integer(1)}).has_value());
  EXPECT_FALSE(math("Random", {integer(1)}).has_value());
  EXPECT_EQ(state.random, before);
}

TEST_F(MathTest, RandomRangeStaysInsideItsEnds) {
  ASSERT_TRUE(math("Seed", {integer(1)}).has_value());
  std::set<std::int64_t> seen;
  // The seed is fixed, so these 600 draws are the same on each run and the demand that all six
  // values appear cannot fail by chance.
  for (int i = 0; i < 600; ++i) {
    auto r = math("RandomRange", {integer(1), integer(6)});
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->is(ValueKind::Integer));
    ASSERT_GE(r->as_integer(), 1);
    ASSERT_LE(r->as_integer(), 6);
    seen.insert(r->as_integer());
  }
  EXPECT_EQ(seen.size(), 6u);
  for (int i = 0; i < 100; ++i) {
    // Ends in descending order switch to a FLOAT result between the two, even though both ends are
    // INTEGERs.
    auto r = math("RandomRange", {integer(6), integer(1)});
    ASSERT_TRUE(r->is(ValueKind::Float));
    ASSERT_GE(r->as_float(), 1.0);
    ASSERT_LE(r->as_float(), 6.0);
  }
  // Wide spans: b - a + 1 does not fit an INTEGER, yet results stay in range.
  struct Span {
    std::int64_t a, b;
  };
  // From kMin to kMax there are 2^64 values, a count that wraps to 0 even in an unsigned 64-bit
  // number. The spans next to kMax and kMin check that adding the offset to the lower end does not
  // overflow, and 5 to 5 leaves a single possible value.
  for (Span s : {Span{kMin, kMax}, Span{0, kMax}, Span{kMin, 0}, Span{-1, kMax}, Span{kMax - 2, kMax},
                 Span{kMin, kMin + 1}, Span{5, 5}}) {
    for (int i = 0; i < 200; ++i) {
      auto r = math("RandomRange", {integer(s.a), integer(s.b)});
      ASSERT_TRUE(r.has_value());
      ASSERT_GE(r->as_integer(), s.a);
      ASSERT_LE(r->as_integer(), s.b);
    }
  }
  // The largest draw maps to the upper end, never past it.
  for (std::uint64_t span : {6ULL, (1ULL << 53) + 1, (1ULL << 60) - 1, ~0ULL}) {
    // Recomputes the scaling step on its own, without calling RandomRange. For a span of 6 the
    // largest draw gives (2^53 - 1) * 6 >> 53 = 5, the last offset.
    std::uint64_t top = (1ULL << 53) - 1;
    // A 53-bit draw times a 64-bit span needs up to 117 bits. The __extension__ prefix keeps
    // pedantic builds from warning about the non-standard type.
    __extension__ using U128 = unsigned __int128;
    EXPECT_LT(static_cast<std::uint64_t>((U128(top) * span) >> 53), span);
  }
}

TEST_F(MathTest, NoiseIsRepeatableAndMatchesTheReference) {
  EXPECT_EQ(f("Noise", {num(1.5)}), 0.2458694878688102);
  // A VECTOR supplies all three coordinates; with separate numbers, those left out count as 0.
  // Below, a fourth argument is ignored and a string in place of a coordinate also counts as 0.
  EXPECT_EQ(f("Noise", {vec(1.5, 0, 0)}), f("Noise", {num(1.5)}));
  EXPECT_EQ(f("Noise", {num(1.5), integer(0)}), f("Noise", {num(1.5)}));
  EXPECT_EQ(f("Noise", {num(0.25), num(-3.75), num(2.5), str("ignored")}), 0.6599263917178844);
  EXPECT_EQ(f("Noise", {str("x")}), f("Noise", {vec(0, 0, 0)}));
  EXPECT_EQ(f("Noise", {}), f("Noise", {vec(0, 0, 0)}));
  ASSERT_TRUE(math("NoiseSeed", {integer(7)}).has_value());
  EXPECT_EQ(f("Noise", {num(0.25), num(-3.75), num(2.5)}), 0.6174771518330271);
  // Calls the noise function directly with a negative seed and negative whole coordinates, where
  // truncating instead of rounding down tends to go wrong.
  EXPECT_EQ(value_noise(-1, -1, -1, -5), 0.9831736297740038);
  for (double x = -3; x < 3; x += 0.37) {
    double n = value_noise(x, x * 0.5, -x, 3);
    EXPECT_GE(n, 0.0);
    EXPECT_LT(n, 1.0);
  }
}

}  // namespace
}  // namespace zem_x::interp
