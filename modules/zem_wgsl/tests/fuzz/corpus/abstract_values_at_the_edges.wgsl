// The smallest abstract integer is its own absolute value; explicit
// conversions keep every value the target type can hold.
const kMin = -9223372036854775807 - 1;
const_assert abs(kMin) == kMin;
const_assert abs(-9223372036854775807) == 9223372036854775807;
const_assert all(abs(vec2(kMin, -5)) == vec2(kMin, 5));
const_assert abs(-2147483647i - 1i) == -2147483647i - 1i;
const_assert i32(2147483647) == 2147483647i;
const_assert i32(-2147483648) == -2147483647i - 1i;
const_assert u32(4294967295) == 4294967295u;
const_assert i32(2147483600.0) == 2147483600i;
const_assert i32(-3.7) == -3i;
const_assert u32(-0.5) == 0u;
const_assert f32(16777217) == 16777216f;
@group(0) @binding(0) var<storage, read_write> out: array<i32>;
@compute @workgroup_size(1) fn main() {
  out[0] = abs(-2147483647i - 1i);
  out[1] = i32(u32(4294967295));
}
