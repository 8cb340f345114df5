// WGSL semantics on a real Vulkan driver: compute shaders evaluate
// expressions over tables of inputs and must match the same expressions
// computed here with WGSL's rules.
#include <bit>
#include <climits>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gpu_harness.hpp"
#include "validate.hpp"
#include "zem_graphics/testing/gpu_fixture.hpp"

namespace zem_wgsl {
namespace {

class GpuSemantics : public zem_graphics::testing::HeadlessGpu {
protected:
  void SetUp() override {
    HeadlessGpu::SetUp();
    if (gfx) harness_.emplace(*gfx);
  }
  void TearDown() override {
    harness_.reset();
    HeadlessGpu::TearDown();
  }

  std::vector<std::vector<uint8_t>> run(const std::string& src, std::vector<std::vector<uint8_t>> buffers,
                                        uint32_t groups, size_t uniforms = 0) {
    auto words = compile_wgsl(src, "semantics");
    if (!words) {
      ADD_FAILURE() << words.error().to_string();
      return buffers;
    }
    std::string problems = test::validate(*words);
    if (!problems.empty()) {
      ADD_FAILURE() << problems << test::disassemble(*words);
      return buffers;
    }
    return harness_->run(*words, "main", std::move(buffers), groups, uniforms);
  }

  std::optional<test::ComputeHarness> harness_;
};

// WGSL's integer rules, computed on the CPU.
int32_t wgsl_div(int32_t a, int32_t b) { return (b == 0 || (a == INT_MIN && b == -1)) ? a : a / b; }
int32_t wgsl_rem(int32_t a, int32_t b) { return (b == 0 || (a == INT_MIN && b == -1)) ? 0 : a % b; }
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int32_t first_leading_bit_signed(int32_t a) {
  uint32_t x = a < 0 ? ~static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  return x == 0 ? -1 : 31 - std::countl_zero(x);
}

TEST_F(GpuSemantics, SignedIntegerArithmeticFollowsWgsl) {
  std::vector<std::pair<int32_t, int32_t>> cases = {
      {7, 2},        {-7, 2},           {7, -2},           {7, 0},  {-7, 0},
      {INT_MIN, -1}, {INT_MIN, 1},      {INT_MAX, 1},      {0, 0},  {-1, 31},
      {1, 32},       {123456789, 1000}, {-2147483647, -2}, {5, 33}, {INT_MAX, INT_MAX},
      {-3, 7}};
  std::vector<int32_t> a, b;
  for (auto [x, y] : cases) {
    a.push_back(x);
    b.push_back(y);
  }
  constexpr int K = 10;
  std::vector<int32_t> out(cases.size() * K, 0x55555555);
  auto res = run(R"(
@group(0) @binding(0) var<storage, read> a: array<i32>;
@group(0) @binding(1) var<storage, read> b: array<i32>;
@group(0) @binding(2) var<storage, read_write> out: array<i32>;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let i = id.x;
  let x = a[i];
  let y = b[i];
  let o = i * 10u;
  out[o + 0u] = x / y;
  out[o + 1u] = x % y;
  out[o + 2u] = x << u32(y);
  out[o + 3u] = x >> bitcast<u32>(y);
  out[o + 4u] = x * y;
  out[o + 5u] = x + y;
  out[o + 6u] = x - y;
  out[o + 7u] = abs(x);
  out[o + 8u] = firstLeadingBit(x);
  out[o + 9u] = i32(countOneBits(x));
}
)",
                 {test::bytes_of(a), test::bytes_of(b), test::bytes_of(out)}, static_cast<uint32_t>(cases.size()));
  auto got = test::values_of<int32_t>(res[2]);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto [x, y] = cases[i];
    uint32_t sh = static_cast<uint32_t>(y) & 31;
    int32_t want[K] = {wgsl_div(x, y),
                       wgsl_rem(x, y),
                       wrap(static_cast<int64_t>(static_cast<uint32_t>(x) << sh)),
                       x >> sh,
                       wrap(static_cast<int64_t>(x) * y),
                       wrap(static_cast<int64_t>(x) + y),
                       wrap(static_cast<int64_t>(x) - y),
                       x == INT_MIN ? INT_MIN : std::abs(x),
                       first_leading_bit_signed(x),
                       std::popcount(static_cast<uint32_t>(x))};
    for (int k = 0; k < K; ++k) {
      EXPECT_EQ(got[i * K + k], want[k]) << "case (" << x << ", " << y << ") output " << k;
    }
  }
}

TEST_F(GpuSemantics, UnsignedIntegerArithmeticAndBitsFollowWgsl) {
  std::vector<std::pair<uint32_t, uint32_t>> cases = {
      {7, 2},           {7, 0}, {0xFFFFFFFFu, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 31}, {1, 32}, {1, 35},
      {0x80000000u, 3}, {0, 0}, {12345, 0},       {0x00F0F000u, 0xABCDu}};
  std::vector<uint32_t> a, b;
  for (auto [x, y] : cases) {
    a.push_back(x);
    b.push_back(y);
  }
  constexpr int K = 11;
  std::vector<uint32_t> out(cases.size() * K);
  auto res = run(R"(
@group(0) @binding(0) var<storage, read> a: array<u32>;
@group(0) @binding(1) var<storage, read> b: array<u32>;
@group(0) @binding(2) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let i = id.x;
  let x = a[i];
  let y = b[i];
  let o = i * 11u;
  out[o] = x / y;
  out[o + 1u] = x % y;
  out[o + 2u] = x << y;
  out[o + 3u] = x >> y;
  out[o + 4u] = countLeadingZeros(x);
  out[o + 5u] = countTrailingZeros(x);
  out[o + 6u] = firstLeadingBit(x);
  out[o + 7u] = firstTrailingBit(x);
  out[o + 8u] = extractBits(x, 4u, 8u);
  out[o + 9u] = insertBits(x, y, 8u, 8u);
  out[o + 10u] = reverseBits(x) ^ ~y;
}
)",
                 {test::bytes_of(a), test::bytes_of(b), test::bytes_of(out)}, static_cast<uint32_t>(cases.size()));
  auto got = test::values_of<uint32_t>(res[2]);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto [x, y] = cases[i];
    uint32_t rev = 0;
    for (int k = 0; k < 32; ++k)
      if (x & (1u << k)) rev |= 1u << (31 - k);
    uint32_t want[K] = {y == 0 ? x : x / y,
                        y == 0 ? 0 : x % y,
                        x << (y & 31),
                        x >> (y & 31),
                        static_cast<uint32_t>(std::countl_zero(x)),
                        static_cast<uint32_t>(std::countr_zero(x)),
                        x == 0 ? 0xFFFFFFFFu : 31u - std::countl_zero(x),
                        x == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::countr_zero(x)),
                        (x >> 4) & 0xFF,
                        (x & ~0xFF00u) | ((y & 0xFF) << 8),
                        rev ^ ~y};
    for (int k = 0; k < K; ++k) {
      EXPECT_EQ(got[i * K + k], want[k]) << "case (" << x << ", " << y << ") output " << k;
    }
  }
}

TEST_F(GpuSemantics, FloatToIntegerConversionsSaturate) {
  std::vector<float> in = {0.0f,   1.5f,     -1.5f,     2.5f,        -2.5f,         3e9f,          -3e9f, 5e9f, 1e20f,
                           -1e20f, INFINITY, -INFINITY, 0.49999997f, 2147483520.0f, 4294967040.0f, -0.0f, 3.5f};
  constexpr int K = 5;
  std::vector<uint32_t> out(in.size() * K);
  auto res = run(R"(
@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let i = id.x;
  let f = a[i];
  out[i * 5u] = bitcast<u32>(i32(f));
  out[i * 5u + 1u] = u32(f);
  out[i * 5u + 2u] = bitcast<u32>(round(f));
  out[i * 5u + 3u] = bitcast<u32>(trunc(f));
  out[i * 5u + 4u] = bitcast<u32>(select(f32(u32(i)), f, f > 1.0));
}
)",
                 {test::bytes_of(in), test::bytes_of(out)}, static_cast<uint32_t>(in.size()));
  auto got = test::values_of<uint32_t>(res[1]);
  for (size_t i = 0; i < in.size(); ++i) {
    float f = in[i];
    int32_t si = static_cast<int32_t>(std::trunc(std::clamp(f, -2147483648.0f, 2147483520.0f)));
    uint32_t ui = static_cast<uint32_t>(std::trunc(std::clamp(f, 0.0f, 4294967040.0f)));
    EXPECT_EQ(static_cast<int32_t>(got[i * K]), si) << "i32(" << f << ")";
    EXPECT_EQ(got[i * K + 1], ui) << "u32(" << f << ")";
    EXPECT_EQ(std::bit_cast<float>(got[i * K + 2]), std::nearbyint(f)) << "round(" << f << ") rounds half to even";
    EXPECT_EQ(std::bit_cast<float>(got[i * K + 3]), std::trunc(f)) << "trunc(" << f << ")";
    // select(false_value, true_value, condition)
    EXPECT_EQ(std::bit_cast<float>(got[i * K + 4]), f > 1.0f ? f : static_cast<float>(i)) << "select with " << f;
  }
}

TEST_F(GpuSemantics, MathBuiltinsMatchTheCpu) {
  std::vector<float> in = {0.25f, 1.0f, 2.0f, -0.75f, 3.5f, 10.0f, -4.0f, 0.5f};
  constexpr int K = 12;
  std::vector<float> out(in.size() * K);
  auto res = run(R"(
@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let i = id.x;
  let x = a[i];
  let o = i * 12u;
  let v = vec3(x, 1.0, -2.0);
  out[o] = sqrt(abs(x));
  out[o + 1u] = pow(abs(x), 1.5);
  out[o + 2u] = exp2(x);
  out[o + 3u] = clamp(x, -1.0, 1.0);
  out[o + 4u] = mix(2.0, 4.0, x);
  out[o + 5u] = smoothstep(0.0, 2.0, x);
  out[o + 6u] = step(0.5, x);
  out[o + 7u] = atan2(x, 2.0);
  out[o + 8u] = length(v);
  out[o + 9u] = dot(normalize(v), vec3(0.0, 1.0, 0.0));
  out[o + 10u] = cross(v, vec3(0.0, 0.0, 1.0)).x + fract(x) * 10.0;
  out[o + 11u] = (mat2x2<f32>(1.0, 2.0, 3.0, 4.0) * vec2(x, 1.0)).y + sign(x) * 100.0;
}
)",
                 {test::bytes_of(in), test::bytes_of(out)}, static_cast<uint32_t>(in.size()));
  auto got = test::values_of<float>(res[1]);
  for (size_t i = 0; i < in.size(); ++i) {
    float x = in[i];
    float len = std::sqrt(x * x + 1 + 4);
    float t = std::clamp(x / 2.0f, 0.0f, 1.0f);
    float want[K] = {std::sqrt(std::fabs(x)),
                     std::pow(std::fabs(x), 1.5f),
                     std::exp2(x),
                     std::clamp(x, -1.0f, 1.0f),
                     2.0f + (4.0f - 2.0f) * x,
                     t * t * (3 - 2 * t),
                     x < 0.5f ? 0.0f : 1.0f,
                     std::atan2(x, 2.0f),
                     len,
                     1.0f / len,
                     1.0f + (x - std::floor(x)) * 10.0f,
                     2 * x + 4 +
                         (x > 0   ? 100.0f
                          : x < 0 ? -100.0f
                                  : 0.0f)};
    for (int k = 0; k < K; ++k) {
      EXPECT_NEAR(got[i * K + k], want[k], 1e-4f * std::max(1.0f, std::fabs(want[k])))
          << "x = " << x << " output " << k;
    }
  }
}

TEST_F(GpuSemantics, StructLayoutOffsetsMatchWgsl) {
  // Expected offsets: a 0, b 16, c 32, d 48 (mat3x3, 48 bytes), e 96 (2 x 16),
  // f 128 (@align(16)), g 132 (@size(20)), h 152; struct size 160.
  std::vector<uint32_t> buf(80, 0xDEADBEEF);
  auto res = run(R"(
struct Layout {
  a: f32,
  b: vec3<f32>,
  c: vec2<f32>,
  d: mat3x3<f32>,
  e: array<vec3<f32>, 2>,
  @align(16) f: u32,
  @size(20) g: f32,
  h: u32,
};
@group(0) @binding(0) var<storage, read_write> items: array<Layout>;
@compute @workgroup_size(1)
fn main() {
  var l: Layout;
  l.a = 1.0;
  l.b = vec3(2.0, 3.0, 4.0);
  l.c = vec2(5.0, 6.0);
  l.d = mat3x3<f32>(vec3(7.0, 8.0, 9.0), vec3(10.0, 11.0, 12.0), vec3(13.0, 14.0, 15.0));
  l.e = array(vec3(16.0, 17.0, 18.0), vec3(19.0, 20.0, 21.0));
  l.f = 22u;
  l.g = 23.0;
  l.h = 24u;
  items[1] = l;
  items[0].h = arrayLength(&items);
}
)",
                 {test::bytes_of(buf)}, 1);
  auto got = test::values_of<uint32_t>(res[0]);
  auto f = [&](size_t byte) { return std::bit_cast<float>(got[40 + byte / 4]); };  // element 1 at 160
  EXPECT_EQ(f(0), 1.0f);
  EXPECT_EQ(f(16), 2.0f);
  EXPECT_EQ(f(24), 4.0f);
  EXPECT_EQ(f(32), 5.0f);
  EXPECT_EQ(f(36), 6.0f);
  EXPECT_EQ(f(48), 7.0f);
  EXPECT_EQ(f(64), 10.0f);
  EXPECT_EQ(f(88), 15.0f);
  EXPECT_EQ(f(96), 16.0f);
  EXPECT_EQ(f(112), 19.0f);
  EXPECT_EQ(f(120), 21.0f);
  EXPECT_EQ(got[40 + 128 / 4], 22u);
  EXPECT_EQ(f(132), 23.0f);
  EXPECT_EQ(got[40 + 152 / 4], 24u);
  EXPECT_EQ(got[152 / 4], 2u) << "arrayLength of a 320-byte buffer of 160-byte structs";
}

TEST_F(GpuSemantics, ShortCircuitLoopsAndSwitchMatchTheCpu) {
  std::vector<int32_t> in = {-3, 0, 1, 2, 5, 9, 12};
  constexpr int K = 4;
  std::vector<int32_t> out(in.size() * K);
  auto res = run(R"(
@group(0) @binding(0) var<storage, read> a: array<i32>;
@group(0) @binding(1) var<storage, read_write> out: array<i32>;
var<private> calls: i32 = 0;

fn touch(r: bool) -> bool {
  calls += 1;
  return r;
}

@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let i = id.x;
  let x = a[i];
  // Right-hand sides run only when needed.
  let p = (x > 1 && touch(true)) || touch(x < 0);
  out[i * 4u] = calls * 10 + select(0, 1, p);
  var sum = 0;
  for (var k = 0; k < 20; k++) {
    if (k == x) { continue; }
    if (k * k > x * 4) { break; }
    sum += k;
  }
  out[i * 4u + 1u] = sum;
  var r = 0;
  switch x {
    case 0, 1: { r = 10; }
    case 2: { r = 20; }
    case 5, 9: { r = x * 3; }
    default: { r = -1; }
  }
  out[i * 4u + 2u] = r;
  var n = 0;
  var v = x;
  loop {
    if (v <= 1) { break; }
    n++;
    continuing {
      v = select(3 * v + 1, v / 2, v % 2 == 0);
      break if n > 100;
    }
  }
  out[i * 4u + 3u] = n;
}
)",
                 {test::bytes_of(in), test::bytes_of(out)}, static_cast<uint32_t>(in.size()));
  auto got = test::values_of<int32_t>(res[1]);
  for (size_t i = 0; i < in.size(); ++i) {
    int32_t x = in[i];
    int calls = 0;
    bool lhs = x > 1 && (++calls, true);
    bool p = lhs || (++calls, x < 0);
    int sum = 0;
    for (int k = 0; k < 20; ++k) {
      if (k == x) continue;
      if (k * k > x * 4) break;
      sum += k;
    }
    int r = (x == 0 || x == 1) ? 10 : x == 2 ? 20 : (x == 5 || x == 9) ? x * 3 : -1;
    int n = 0;
    for (int v = x; v > 1;) {
      ++n;
      v = v % 2 == 0 ? v / 2 : 3 * v + 1;
      if (n > 100) break;
    }
    EXPECT_EQ(got[i * K], calls * 10 + (p ? 1 : 0)) << "x = " << x;
    EXPECT_EQ(got[i * K + 1], sum) << "x = " << x;
    EXPECT_EQ(got[i * K + 2], r) << "x = " << x;
    EXPECT_EQ(got[i * K + 3], n) << "x = " << x;
  }
}

TEST_F(GpuSemantics, ConstantFoldingMatchesRunTimeEvaluation) {
  // Each expression is written twice: once over constants (folded by the
  // compiler) and once over the same values read from a buffer.
  std::vector<int32_t> in = {7, -7, 3, -2147483647, 5, 31, -1};
  std::vector<float> fin = {3.9f, -1.5f, 2.5f, 5e9f, 0.25f};
  constexpr int K = 14;
  std::vector<uint32_t> out(2 * K);
  auto res = run(R"(
@group(0) @binding(0) var<storage, read> a: array<i32>;
@group(0) @binding(1) var<storage, read> f: array<f32>;
@group(0) @binding(2) var<storage, read_write> out: array<u32>;

const A = array<i32, 7>(7, -7, 3, -2147483647, 5, 31, -1);
const F = array<f32, 5>(3.9, -1.5, 2.5, 5e9, 0.25);

@compute @workgroup_size(1)
fn main() {
  // folded
  out[0] = bitcast<u32>(A[0] / A[2]);
  out[1] = bitcast<u32>(A[1] % A[2]);
  out[2] = bitcast<u32>(A[3] - 1);
  out[3] = bitcast<u32>(A[1] >> 1u);
  out[4] = bitcast<u32>(A[1] << u32(A[5] - 3));
  out[5] = bitcast<u32>(i32(F[0]));
  out[6] = u32(F[1]);
  out[7] = u32(F[3]);
  out[8] = bitcast<u32>(round(F[2]));
  out[9] = bitcast<u32>(clamp(F[4] * 8.0, 0.0, 1.5));
  out[10] = bitcast<u32>(abs(A[1]) + max(A[0], A[2]));
  out[11] = bitcast<u32>(~A[6] | (A[0] ^ A[2]));
  out[12] = select(1u, 2u, A[0] > A[2] && F[0] < 4.0);
  out[13] = bitcast<u32>(smoothstep(0.0, 1.0, F[4]) + floor(F[1]));
  // at run time
  out[14] = bitcast<u32>(a[0] / a[2]);
  out[15] = bitcast<u32>(a[1] % a[2]);
  out[16] = bitcast<u32>(a[3] - 1);
  out[17] = bitcast<u32>(a[1] >> 1u);
  out[18] = bitcast<u32>(a[1] << u32(a[5] - 3));
  out[19] = bitcast<u32>(i32(f[0]));
  out[20] = u32(f[1]);
  out[21] = u32(f[3]);
  out[22] = bitcast<u32>(round(f[2]));
  out[23] = bitcast<u32>(clamp(f[4] * 8.0, 0.0, 1.5));
  out[24] = bitcast<u32>(abs(a[1]) + max(a[0], a[2]));
  out[25] = bitcast<u32>(~a[6] | (a[0] ^ a[2]));
  out[26] = select(1u, 2u, a[0] > a[2] && f[0] < 4.0);
  out[27] = bitcast<u32>(smoothstep(0.0, 1.0, f[4]) + floor(f[1]));
}
)",
                 {test::bytes_of(in), test::bytes_of(fin), test::bytes_of(out)}, 1);
  auto got = test::values_of<uint32_t>(res[2]);
  for (int k = 0; k < K; ++k) EXPECT_EQ(got[k], got[K + k]) << "expression " << k;
  EXPECT_EQ(static_cast<int32_t>(got[0]), 2);
  EXPECT_EQ(static_cast<int32_t>(got[1]), -1);
  EXPECT_EQ(static_cast<int32_t>(got[2]), INT_MIN);
  EXPECT_EQ(got[7], 4294967040u);
  EXPECT_EQ(std::bit_cast<float>(got[8]), 2.0f);
}

TEST_F(GpuSemantics, CompositesPointersAndValueSemantics) {
  std::vector<float> in = {1.0f, 2.0f, 3.0f, 0.5f};
  constexpr int K = 16;
  std::vector<float> out(K);
  auto res = run(R"(
@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<f32>;

struct Pair { v: vec3<f32>, w: array<f32, 2> };

fn bump(p: ptr<function, Pair>, by: f32) {
  (*p).v.y += by;
  p.w[1] = by * 2.0;
}

fn second(p: ptr<function, array<f32, 2>>) -> f32 {
  return p[1];
}

@compute @workgroup_size(1)
fn main() {
  let x = a[0];
  let y = a[1];
  let z = a[2];
  let m = mat3x3<f32>(vec3(x, 0.0, 0.0), vec3(0.0, y, 0.0), vec3(1.0, 0.0, z));
  out[0] = determinant(m);
  out[1] = transpose(m)[0].z;
  let mm = m * m;
  out[2] = mm[2].x;
  out[3] = (vec3(1.0, 2.0, 3.0) * m).z;
  out[4] = (m + m)[2][2];
  let table = array<f32, 4>(10.0, 20.0, 30.0, 40.0);
  let k = u32(a[2]);
  out[5] = table[k];
  out[6] = m[k - 1u][k - 1u];
  var p = Pair(vec3(x, y, z), array<f32, 2>(5.0, 6.0));
  var q = p;
  bump(&q, 4.0);
  out[7] = p.v.y;
  out[8] = q.v.y;
  var copy = q.w;
  out[9] = second(&copy) + p.w[1];
  var v = vec4(1.0, 2.0, 3.0, 4.0);
  v.y = 7.0;
  v.w *= 2.0;
  out[10] = v.y + v.w * 10.0;
  let b = select(vec3(1.0), vec3(2.0), vec3(x > 0.5, y > 5.0, z > 2.5));
  out[11] = b.x * 100.0 + b.y * 10.0 + b.z;
  out[12] = select(0.0, 1.0, all(vec2(x, y) > vec2(0.0)) && !any(vec2(x, y) > vec2(5.0)));
  out[13] = unpack4x8unorm(pack4x8unorm(vec4(0.0, 1.0, a[3], 0.25))).z;
  out[14] = f32(dot(vec3<i32>(1, 2, 3), vec3<i32>(4, -5, 6)));
  out[15] = bitcast<vec2<f32>>(bitcast<vec2<u32>>(vec2(x, -y))).y;
}
)",
                 {test::bytes_of(in), test::bytes_of(out)}, 1);
  auto got = test::values_of<float>(res[1]);
  float x = 1, y = 2, z = 3;
  // m columns: (x,0,0), (0,y,0), (1,0,z); mm = m*m; mm column 2 = m * (1,0,z) = (x + z, 0, z*z)
  float want[K] = {x * y * z,
                   1.0f,
                   x + z,
                   1 + 3 * z,
                   2 * z,
                   40.0f,
                   z,
                   y,
                   y + 4.0f,
                   8.0f + 6.0f,
                   7.0f + 80.0f,
                   200.0f + 10.0f + 2.0f,
                   1.0f,
                   std::round(0.5f * 255.0f) / 255.0f,
                   4 - 10 + 18,
                   -y};
  for (int k = 0; k < K; ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << "output " << k;
}

// Each argument of a call to a user function runs once: side effects are
// counted, pointer arguments are incremented once, and arguments run left
// to right.
TEST_F(GpuSemantics, UserFunctionArgumentsRunOnce) {
  struct Case {
    const char* call;
    int32_t result, marks, x;
  };
  const Case cases[] = {
      {"one(mark(1))", 1, 1, 5},
      {"two(mark(1), mark(2))", 12, 2, 5},
      {"mark(mark(4))", 4, 2, 5},
      {"one(touch(&x))", 6, 0, 6},
      {"two(touch(&x), touch(&x))", 67, 0, 7},
      {"one(one(one(mark(3))))", 3, 1, 5},
      {"two(one(mark(2)), touch(&x)) + one(bump(&n))", 26 + 2, 2, 6},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> out(4, -1);
    auto res = run(std::string(R"(
@group(0) @binding(0) var<storage, read_write> o: array<i32>;
var<private> n: i32 = 0;
fn mark(v: i32) -> i32 { o[3] = v; n += 1; return v; }
fn one(v: i32) -> i32 { return v; }
fn two(a: i32, b: i32) -> i32 { return a * 10 + b; }
fn touch(p: ptr<function, i32>) -> i32 { *p += 1; return *p; }
fn bump(p: ptr<private, i32>) -> i32 { *p += 1; return *p; }
@compute @workgroup_size(1) fn main() {
  var x = 5;
  o[0] = )") + c.call + R"(;
  o[1] = n;
  o[2] = x;
}
)",
                   {test::bytes_of(out)}, 1);
    auto got = test::values_of<int32_t>(res[0]);
    EXPECT_EQ(got[0], c.result) << c.call;
    EXPECT_EQ(got[1], c.marks) << c.call << ": calls of mark";
    EXPECT_EQ(got[2], c.x) << c.call << ": x after the call";
  }
}

// Built-ins folded over constants agree with the same built-ins run on the
// device over the same values read from a buffer. `$` stands for the array
// the inputs come from: a module constant, or the storage buffer.
TEST_F(GpuSemantics, FoldedBuiltinsMatchRunTimeEvaluation) {
  const std::vector<uint32_t> in = {0xF0F0u,
                                    0x80u,
                                    12u,
                                    0x80017FFFu,
                                    0u,
                                    0xFFFFFFFEu,
                                    std::bit_cast<uint32_t>(0.5f),
                                    0xC0003C00u,
                                    std::bit_cast<uint32_t>(1.0001f),
                                    std::bit_cast<uint32_t>(2.0f)};
  struct Case {
    const char* expr;  // of type u32
    bool exact;        // else compared as f32 values, within 1e-6
  };
  const Case cases[] = {
      {"countOneBits($[0])", true},
      {"countLeadingZeros($[1])", true},
      {"countTrailingZeros($[2])", true},
      {"firstLeadingBit($[1])", true},
      {"bitcast<u32>(firstLeadingBit(bitcast<i32>($[5])))", true},
      {"firstTrailingBit($[4])", true},
      {"reverseBits($[1])", true},
      {"extractBits($[0], 4u, 8u)", true},
      {"bitcast<u32>(extractBits(bitcast<i32>($[0]), 4u, 4u))", true},
      {"insertBits($[0], $[2], 8u, 4u)", true},
      {"pack4x8unorm(vec4(bitcast<f32>($[6]), 1.0, 0.25, 2.0))", true},
      {"pack4x8snorm(vec4(bitcast<f32>($[6]), -1.0, 0.0, -0.25))", true},
      {"pack2x16snorm(vec2(bitcast<f32>($[6]), -0.75))", true},
      {"pack2x16unorm(vec2(bitcast<f32>($[6]), 0.125))", true},
      {"pack2x16float(vec2(bitcast<f32>($[6]), -2.0))", true},
      {"bitcast<u32>(unpack2x16snorm($[3]).y)", false},
      {"bitcast<u32>(unpack4x8unorm($[1]).x)", false},
      {"bitcast<u32>(unpack2x16float($[7]).y)", true},
      {"bitcast<u32>(quantizeToF16(bitcast<f32>($[8])))", true},
      {"bitcast<u32>(ldexp(bitcast<f32>($[6]), 3))", true},
      {"bitcast<u32>(saturate(bitcast<f32>($[9])))", true},
      {"dot(vec2($[1], $[2]), vec2(3u, 4u))", true},
      {"bitcast<u32>(determinant(mat2x2(bitcast<f32>($[6]), 2.0, 3.0, 4.0)))", false},
      {"bitcast<u32>(transpose(mat2x3(bitcast<f32>($[6]), 2.0, 3.0, 4.0, 5.0, 6.0))[2][1])", true},
      {"bitcast<u32>(sinh(bitcast<f32>($[6])) + cosh(bitcast<f32>($[6])) + tanh(bitcast<f32>($[6])))", false},
      {"bitcast<u32>(reflect(vec2(bitcast<f32>($[6]), -1.0), vec2(0.0, 1.0)).y)", true},
      {"bitcast<u32>(faceForward(vec2(bitcast<f32>($[6]), 1.0), vec2(0.0, 1.0), vec2(0.0, 1.0)).x)", true},
      {"bitcast<u32>(refract(vec2(0.0, -1.0), vec2(0.0, 1.0), bitcast<f32>($[6])).y)", false},
  };
  const size_t k = std::size(cases);
  std::string consts = "const C = array<u32, " + std::to_string(in.size()) + ">(";
  for (size_t i = 0; i < in.size(); ++i) consts += (i ? ", " : "") + std::to_string(in[i]) + "u";
  std::string body;
  auto with = [](std::string_view expr, std::string_view source) {
    std::string out;
    for (char ch : expr) {
      if (ch == '$')
        out += source;
      else
        out += ch;
    }
    return out;
  };
  for (size_t i = 0; i < k; ++i) {
    body +=
        fmt::format("  out[{}] = {};\n  out[{}] = {};\n", i, with(cases[i].expr, "C"), k + i, with(cases[i].expr, "u"));
  }
  std::vector<uint32_t> out(2 * k, 0xDEADBEEFu);
  auto res = run(consts +
                     ");\n@group(0) @binding(0) var<storage, read> u: array<u32>;\n"
                     "@group(0) @binding(1) var<storage, read_write> out: array<u32>;\n"
                     "@compute @workgroup_size(1) fn main() {\n" +
                     body + "}\n",
                 {test::bytes_of(in), test::bytes_of(out)}, 1);
  auto got = test::values_of<uint32_t>(res[1]);
  for (size_t i = 0; i < k; ++i) {
    if (cases[i].exact) {
      EXPECT_EQ(got[i], got[k + i]) << cases[i].expr;
    } else {
      EXPECT_NEAR(std::bit_cast<float>(got[i]), std::bit_cast<float>(got[k + i]), 1e-6f) << cases[i].expr;
    }
  }
}

// extractBits and insertBits clamp an offset or count past the width:
// o = min(offset, 32), c = min(count, 32 - o).
TEST_F(GpuSemantics, BitFieldsClampOffsetAndCount) {
  const std::vector<uint32_t> in = {0xABCD1234u, 28u, 8u, 40u, 30u};
  std::vector<uint32_t> out(4, 0xDEADBEEFu);
  auto res = run(R"(
@group(0) @binding(0) var<storage, read> u: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1) fn main() {
  out[0] = extractBits(u[0], u[1], u[2]);
  out[1] = bitcast<u32>(extractBits(bitcast<i32>(u[0]), u[1], u[2]));
  out[2] = extractBits(u[0], u[3], u[2]);
  out[3] = insertBits(0u, 0xFFFFFFFFu, u[4], u[2]);
}
)",
                 {test::bytes_of(in), test::bytes_of(out)}, 1);
  auto got = test::values_of<uint32_t>(res[1]);
  EXPECT_EQ(got[0], 0xAu) << "bits 28..31";
  EXPECT_EQ(got[1], static_cast<uint32_t>(-6)) << "bits 28..31, sign extended";
  EXPECT_EQ(got[2], 0u) << "an offset past the width reads nothing";
  EXPECT_EQ(got[3], 0xC0000000u) << "bits 30..31";
}

// Vertex and fragment stages on the rasterizer: no Y flip, clamped fragment
// depth, interpolated and flat interface values between the stages.
TEST_F(GpuSemantics, VertexAndFragmentStagesDrawAsWritten) {
  auto words = compile_wgsl(R"(
struct VOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) shade: vec4<f32>,
  @location(1) id: u32,
  @location(2) @interpolate(linear) fade: f32,
};

// Two triangles that cover only the top half of the target in Vulkan clip
// space (y = -1 is the top row).
@vertex
fn vs_top(@builtin(vertex_index) i: u32) -> VOut {
  let corners = array<vec2<f32>, 6>(vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 0.0),
                                    vec2(1.0, -1.0), vec2(1.0, 0.0), vec2(-1.0, 0.0));
  var out: VOut;
  out.clip = vec4<f32>(corners[i], 0.25, 1.0);
  out.shade = vec4<f32>(0.25, 0.5, 0.75, 1.0);
  out.id = 40u + i * 0u + 2u;
  out.fade = 0.5;
  return out;
}

struct FOut {
  @location(0) color: vec4<f32>,
  @builtin(frag_depth) depth: f32,
};

@fragment
fn fs_far(in: VOut) -> FOut {
  return FOut(vec4<f32>(in.shade.rgb, f32(in.id) + in.fade), 1.5);
}

@fragment
fn fs_near(in: VOut) -> FOut {
  return FOut(in.shade, -0.75);
}
)",
                            "raster");
  ASSERT_TRUE(words.has_value()) << words.error().to_string();
  ASSERT_EQ(test::validate(*words), "");
  auto far = harness_->render(*words, "vs_top", "fs_far", 4, 4, 6);
  auto near = harness_->render(*words, "vs_top", "fs_near", 4, 4, 6);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      size_t i = y * 4 + x;
      bool covered = y < 2;
      if (covered) {
        EXPECT_FLOAT_EQ(far.color[i * 4 + 0], 0.25f) << x << "," << y;
        EXPECT_FLOAT_EQ(far.color[i * 4 + 2], 0.75f) << x << "," << y;
        EXPECT_FLOAT_EQ(far.color[i * 4 + 3], 42.5f) << "flat id and linear fade at " << x << "," << y;
        EXPECT_FLOAT_EQ(far.depth[i], 1.0f) << "depth 1.5 is clamped at " << x << "," << y;
        EXPECT_FLOAT_EQ(near.depth[i], 0.0f) << "depth -0.75 is clamped at " << x << "," << y;
      } else {
        EXPECT_FLOAT_EQ(far.color[i * 4 + 3], 0.0f) << "bottom half untouched at " << x << "," << y;
        EXPECT_FLOAT_EQ(far.depth[i], 0.5f) << x << "," << y;
      }
    }
  }
}

TEST_F(GpuSemantics, AtomicsCombineEveryInvocation) {
  // 256 invocations in 4 workgroups update shared counters.
  std::vector<uint32_t> counters = {0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 0};
  std::vector<int32_t> signed_counters = {0, 0};
  std::vector<uint32_t> firsts(4, 0);
  auto res = run(R"(
struct Counters {
  sum: atomic<u32>,
  max_index: atomic<u32>,
  min_index: atomic<u32>,
  ors: atomic<u32>,
  xors: atomic<u32>,
  winner_plus_one: atomic<u32>,
  exchanged: atomic<u32>,
  ands: atomic<u32>,
};
@group(0) @binding(0) var<storage, read_write> c: Counters;
@group(0) @binding(1) var<storage, read_write> s: array<atomic<i32>, 2>;
@group(0) @binding(2) var<storage, read_write> firsts: array<u32, 4>;
var<workgroup> local_count: atomic<u32>;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wid: vec3<u32>,
        @builtin(local_invocation_index) lid: u32) {
  let i = gid.x;
  atomicAdd(&c.sum, i);
  atomicMax(&c.max_index, i);
  atomicMin(&c.min_index, i + 5u);
  atomicOr(&c.ors, 1u << (i % 32u));
  atomicXor(&c.xors, i);
  atomicAnd(&c.ands, 0u);
  atomicSub(&s[0], i32(i));
  atomicMin(&s[1], -i32(i));
  // Exactly one invocation wins the exchange from 0.
  let r = atomicCompareExchangeWeak(&c.winner_plus_one, 0u, i + 1u);
  if (r.exchanged) {
    atomicAdd(&c.exchanged, 1u);
  }
  let before = atomicAdd(&local_count, 1u);
  workgroupBarrier();
  if (lid == 0u) {
    firsts[wid.x] = atomicLoad(&local_count) + before * 0u;
  }
}
)",
                 {test::bytes_of(counters), test::bytes_of(signed_counters), test::bytes_of(firsts)}, 4);
  auto c = test::values_of<uint32_t>(res[0]);
  auto sc = test::values_of<int32_t>(res[1]);
  auto f = test::values_of<uint32_t>(res[2]);
  uint32_t xors = 0;
  for (uint32_t i = 0; i < 256; ++i) xors ^= i;
  EXPECT_EQ(c[0], 255u * 256u / 2u);
  EXPECT_EQ(c[1], 255u);
  EXPECT_EQ(c[2], 5u);
  EXPECT_EQ(c[3], 0xFFFFFFFFu);
  EXPECT_EQ(c[4], xors);
  EXPECT_GE(c[5], 1u);
  EXPECT_LE(c[5], 256u);
  EXPECT_EQ(c[6], 1u) << "one compare-exchange succeeds";
  EXPECT_EQ(c[7], 0u);
  EXPECT_EQ(sc[0], -(255 * 256 / 2));
  EXPECT_EQ(sc[1], -255);
  for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(f[w], 64u) << "workgroup " << w << " counted its own invocations";
}

TEST_F(GpuSemantics, ModuleConstantsFromGeometryBuiltins) {
  std::vector<float> in = {3.0f, 4.0f, 0.5f};
  std::vector<float> out(8);
  auto res = run(R"(
@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<f32>;
const DIR = normalize(vec3(3.0, 0.0, 4.0));
const LEN = length(vec2(3.0, 4.0));
const SIDE = cross(vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0));
const OK = all(vec2(LEN > 4.0, DIR.x > 0.5)) && !any(vec2(false, SIDE.z < 0.0));
const TAU = 2.0 * 3.14159265;
const WAVE = sin(TAU / 4.0) + clamp(LEN, 0.0, 2.0);
@compute @workgroup_size(1)
fn main() {
  out[0] = DIR.z;
  out[1] = normalize(vec3(a[0], 0.0, a[1])).z;
  out[2] = LEN;
  out[3] = length(vec2(a[0], a[1]));
  out[4] = dot(DIR, SIDE) + SIDE.z;
  out[5] = select(0.0, 1.0, OK);
  out[6] = WAVE;
  out[7] = distance(vec2(a[0], a[1]), vec2(0.0)) * a[2];
}
)",
                 {test::bytes_of(in), test::bytes_of(out)}, 1);
  auto got = test::values_of<float>(res[1]);
  EXPECT_NEAR(got[0], 0.8f, 1e-6f);
  EXPECT_NEAR(got[1], got[0], 1e-6f) << "folded and run-time normalize agree";
  EXPECT_FLOAT_EQ(got[2], 5.0f);
  EXPECT_FLOAT_EQ(got[3], 5.0f);
  EXPECT_NEAR(got[4], 0.8f + 1.0f, 1e-6f);
  EXPECT_EQ(got[5], 1.0f);
  EXPECT_NEAR(got[6], 3.0f, 1e-6f);
  EXPECT_FLOAT_EQ(got[7], 2.5f);
}

TEST_F(GpuSemantics, TextureLoadsSizesAndStores) {
  auto words = compile_wgsl(R"(
@group(0) @binding(0) var<storage, read_write> out: array<vec4<f32>>;
@group(0) @binding(1) var tex: texture_2d_array<f32>;
@group(0) @binding(2) var img: texture_storage_2d<rgba32float, write>;

@compute @workgroup_size(4, 4)
fn main(@builtin(local_invocation_id) id: vec3<u32>) {
  let a = textureLoad(tex, vec2<i32>(id.xy), 1, 0);
  let b = textureLoad(tex, id.xy / 2u, 0u, 1);
  out[id.y * 4u + id.x] = a + b * 10.0;
  textureStore(img, vec2<i32>(id.xy), vec4<f32>(f32(id.x), f32(id.y), 7.0, 1.0));
  if (all(id == vec3<u32>(0u))) {
    out[16] = vec4<f32>(vec2<f32>(textureDimensions(tex)), f32(textureNumLayers(tex)), f32(textureNumLevels(tex)));
    out[17] = vec4<f32>(vec2<f32>(textureDimensions(tex, 1)), vec2<f32>(textureDimensions(img)));
  }
}
)",
                            "textures");
  ASSERT_TRUE(words.has_value()) << words.error().to_string();
  ASSERT_EQ(test::validate(*words), "");
  std::vector<float> zero(18 * 4, -1.0f);
  auto r = harness_->run_with_images(*words, "main", test::bytes_of(zero), 1);
  auto got = test::values_of<float>(r.buffer);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const float* v = &got[(y * 4 + x) * 4];
      // layer 1 level 0 texel (x, y, 1, 0) plus 10 x layer 0 level 1 texel (x/2, y/2, 0, 1)
      EXPECT_EQ(v[0], float(x) + 10.0f * float(x / 2)) << x << "," << y;
      EXPECT_EQ(v[1], float(y) + 10.0f * float(y / 2)) << x << "," << y;
      EXPECT_EQ(v[2], 1.0f) << x << "," << y;
      EXPECT_EQ(v[3], 10.0f) << x << "," << y;
      const float* w = &r.image[(y * 4 + x) * 4];
      EXPECT_EQ(w[0], float(x));
      EXPECT_EQ(w[1], float(y));
      EXPECT_EQ(w[2], 7.0f);
    }
  }
  EXPECT_EQ(std::vector<float>(got.begin() + 64, got.begin() + 68), (std::vector<float>{4, 4, 2, 2}));
  EXPECT_EQ(std::vector<float>(got.begin() + 68, got.begin() + 72), (std::vector<float>{2, 2, 4, 4}));
}

TEST_F(GpuSemantics, WorkgroupMemoryStartsAtZero) {
  // Each workgroup reads its shared array before writing it; earlier
  // workgroups' values must never show through.
  std::vector<uint32_t> out(4 * 16, 0xFFFFFFFFu);
  auto res = run(R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
var<workgroup> shared_values: array<u32, 4>;
var<workgroup> total: atomic<u32>;

@compute @workgroup_size(4)
fn main(@builtin(local_invocation_index) lid: u32, @builtin(workgroup_id) wid: vec3<u32>) {
  let before = shared_values[lid] + atomicLoad(&total);
  workgroupBarrier();
  shared_values[lid] = 1000u + wid.x;
  atomicAdd(&total, 7u);
  out[wid.x * 4u + lid] = before;
}
)",
                 {test::bytes_of(out)}, 16);
  auto got = test::values_of<uint32_t>(res[0]);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], 0u) << "invocation " << i;
}

TEST_F(GpuSemantics, ForLoopUpdateUsesTheLoopVariableNotTheBodys) {
  // The body's own `i` must not capture the update or the condition; a
  // broken loop would run until the guard stops it at 100.
  std::vector<int32_t> out(2, -1);
  auto res = run(R"(
@group(0) @binding(0) var<storage, read_write> out: array<i32>;
@compute @workgroup_size(1)
fn main() {
  var n = 0;
  for (var i = 0; i < 3; i++) {
    var i = 5;
    i += 1;
    n += 1;
    if n >= 100 { break; }
  }
  out[0] = n;
  var total = 0;
  for (var k = 0; k < 4; k += 1) {
    let k = 10;
    total += k;
    if total >= 1000 { break; }
  }
  out[1] = total;
}
)",
                 {test::bytes_of(out)}, 1);
  auto got = test::values_of<int32_t>(res[0]);
  EXPECT_EQ(got[0], 3);
  EXPECT_EQ(got[1], 40);
}

TEST_F(GpuSemantics, NewerLanguageFormsComputeTheirValues) {
  std::vector<float> out(8, -1.0f);
  auto res = run(R"(
struct Material { color: vec4f, rough: f32 }
const kMat = Material(vec4f(0.25, 0.5, 0.75, 1.0), 0.5);
var<private> current: Material = kMat;
const kFrexp = frexp(12.0);
const kModf = modf(-2.75);
const kWeights = vec4(0.1, 0.2, 0.3, 0.4);
var<workgroup> shared_value: f32;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(4)
fn main(@builtin(local_invocation_index) li: u32) {
  if li == 0u { shared_value = 0x1.8p3; }
  let v = workgroupUniformLoad(&shared_value);
  if li != 0u { return; }
  let p = &out;
  out[0] = v;
  out[1] = current.color.z + kMat.rough;
  out[2] = kFrexp.fract * 10.0 + f32(kFrexp.exp);
  out[3] = kModf.fract + 10.0 * kModf.whole;
  out[4] = kWeights[u32(out[7]) + 2u];
  out[5] = f32(arrayLength(p));
  out[6] = vec4f().w + f32(i32());
}
)",
                 {test::bytes_of(out)}, 1);
  auto got = test::values_of<float>(res[0]);
  EXPECT_FLOAT_EQ(got[0], 12.0f);
  EXPECT_FLOAT_EQ(got[1], 1.25f);
  EXPECT_FLOAT_EQ(got[2], 7.5f + 4.0f);  // 12 = 0.75 * 2^4
  EXPECT_FLOAT_EQ(got[3], -0.75f - 20.0f);
  EXPECT_FLOAT_EQ(got[4], 0.3f);  // out[7] is -1 when read; u32(-1.0) saturates to 0
  EXPECT_FLOAT_EQ(got[5], 8.0f);
  EXPECT_FLOAT_EQ(got[6], 0.0f);
}

// Forms that were once refused compute what WGSL says: `--` inside an
// expression, a continuing block's own declarations, a function named like
// a predeclared alias and zero values of inferred vectors.
TEST_F(GpuSemantics, OnceRefusedFormsComputeTheirValues) {
  std::vector<int32_t> out(8, 0);
  out[0] = 5;
  auto res = run(R"(
@group(0) @binding(0) var<storage, read_write> out: array<i32>;
fn vec2i(a: i32) -> i32 { return a * 100; }
@compute @workgroup_size(1) fn main() {
  let b = out[0];
  out[1] = b--b;
  out[2] = 6--6 - --b;
  var i = 0;
  loop {
    let step = 2;
    var total = i;
    continuing {
      let step = step + 1;
      var total = total + step;
      i = total;
      break if i > 10;
    }
  }
  out[3] = i;
  out[4] = vec2i(b);
  let z: vec3i = vec3();
  out[5] = z.x + z.y + z.z + i32(mat2x2()[1][1]);
}
)",
                 {test::bytes_of(out)}, 1);
  auto got = test::values_of<int32_t>(res[0]);
  EXPECT_EQ(got[1], 10);
  EXPECT_EQ(got[2], 7);
  EXPECT_EQ(got[3], 12);
  EXPECT_EQ(got[4], 500);
  EXPECT_EQ(got[5], 0);
}

// A struct or alias declared with the name of a predeclared type hides it,
// in constructors and in type annotations alike.
TEST_F(GpuSemantics, DeclarationsHidePredeclaredTypes) {
  std::vector<int32_t> out(4, -1);
  auto res = run(R"(
@group(0) @binding(0) var<storage, read_write> out: array<i32>;
struct vec4f { i: i32 }
alias vec2f = f32;
fn twice(v: vec2f) -> vec2f { return v * 2.0; }
@compute @workgroup_size(1) fn main() {
  let a = vec4f(1).i;
  let b: vec2f = 1.5;
  var c: vec4f;
  c.i = 3;
  out[0] = a;
  out[1] = i32(twice(b));
  out[2] = c.i;
  out[3] = i32(vec3f(4.0).y);
}
)",
                 {test::bytes_of(out)}, 1);
  auto got = test::values_of<int32_t>(res[0]);
  EXPECT_EQ(got, (std::vector<int32_t>{1, 3, 3, 4}));
}

// Matrices of two-row columns in uniform buffers keep WGSL's layout (columns
// 8 bytes apart), through every way of reaching them: members, array
// elements, whole loads, pointers, constant and run-time indices, arguments.
// Each float of the buffers holds its own index, so a read shows its offset.
TEST_F(GpuSemantics, TwoRowMatricesInUniformBuffersKeepTheirLayout) {
  auto counting = [](size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
    return v;
  };
  std::vector<float> out(20, -1.0f);
  out[0] = 1.0f;  // the run-time index
  auto res = run(
      R"(
struct Inner { m: mat3x2f, v: vec2f }
struct U {
  a: f32,
  m: mat2x2f,
  @align(16) arr: array<mat2x2f, 2>,
  inner: Inner,
  arr4: array<mat4x2f, 2>,
  tail: vec2f,
}
@group(0) @binding(0) var<uniform> u: U;
@group(0) @binding(1) var<uniform> lone: mat3x2f;
@group(0) @binding(2) var<uniform> lone_arr: array<mat2x2f, 3>;
@group(0) @binding(3) var<storage, read_write> out: array<f32>;
fn first(m: mat3x2f) -> f32 { return m[0].y; }
fn inner_v(s: Inner) -> f32 { return s.v.y; }
var<private> calls: f32;
fn pick() -> u32 {
  calls += 1.0;
  return u32(out[0]);
}
@compute @workgroup_size(1) fn main() {
  let i = u32(out[0]);
  out[1] = u.m[1].y;
  out[2] = u.m[i].x;
  let whole = u;
  out[3] = whole.inner.m[2].x;
  let p = &u.arr;
  out[4] = p[1][0].y + (*p)[i][1][i];
  out[5] = lone[2].y + lone[i].x;
  let m = lone;
  out[6] = m[1].x;
  out[7] = lone_arr[2][1].x + lone_arr[i][0][1];
  let pm = &u.inner.m;
  out[8] = pm[2].y + (*pm)[0].x;
  out[9] = u.arr4[1][3].y + u.tail.x;
  let all_arr = lone_arr;
  out[10] = all_arr[1][1].y;
  out[11] = (u.m * vec2f(1.0, 1.0)).x;
  out[12] = first(lone);
  out[13] = inner_v(u.inner);
  let pc = &lone[pick()];
  out[14] = (*pc).y + pc[0];
  let pe = &lone_arr[i][i];
  out[15] = (*pe)[i] + calls;
  let pu = &(*p)[i][i];
  out[16] = pu.x;
  let py = &pc.y;
  out[17] = *py + calls;
}
)",
      {test::bytes_of(counting(48)), test::bytes_of(counting(8)), test::bytes_of(counting(12)), test::bytes_of(out)}, 1,
      3);
  auto got = test::values_of<float>(res[3]);
  // Byte offsets / 4: u.m at 8, u.arr at 32, u.inner at 64 (its v at 88),
  // u.arr4 at 96, u.tail at 160; lone_arr elements 16 bytes apart.
  // Pointers to a column picked at run time read it when used; the index
  // was worked out once, where the pointer was made.
  const float want[] = {1,       5, 4,     20, 13 + 15, 5 + 2, 2,     10 + 5, 21 + 16,
                        39 + 40, 7, 2 + 4, 1,  23,      3 + 2, 7 + 1, 14,     3 + 1};
  for (size_t k = 1; k < std::size(want); ++k) EXPECT_EQ(got[k], want[k]) << "out[" << k << "]";
}

// Overrides are not folded into the code that uses them, yet take their
// default values there, in workgroup sizes and in workgroup array lengths
// (also as the store type of pointers into workgroup memory).
TEST_F(GpuSemantics, OverridesTakeTheirDefaults) {
  std::vector<int32_t> out(8, 0);
  auto res = run(R"(
override kDivisor: i32 = 4;
override kIndex: u32 = 2;
override kSize = 8;
override kHalf = kSize / 2;
@group(0) @binding(0) var<storage, read_write> out: array<i32>;
var<workgroup> shared_values: array<i32, kSize>;
@compute @workgroup_size(kSize) fn main(@builtin(local_invocation_index) li: u32) {
  shared_values[li] = i32(li) * 10;
  workgroupBarrier();
  if li != 0u { return; }
  let table = array(1, 2, 3, 4);
  out[0] = 100 / kDivisor;
  out[1] = table[kIndex];
  out[2] = shared_values[kSize - 1] + kHalf;
  let p : ptr<workgroup, array<i32, kSize>> = &shared_values;
  let q = p;
  out[3] = p[2] + (*q)[kSize - 1];
}
)",
                 {test::bytes_of(out)}, 1);
  auto got = test::values_of<int32_t>(res[0]);
  EXPECT_EQ(got[0], 25);
  EXPECT_EQ(got[1], 3);
  EXPECT_EQ(got[2], 74);
  EXPECT_EQ(got[3], 20 + 70);  // through pointers to the workgroup array
}

}  // namespace
}  // namespace zem_wgsl
