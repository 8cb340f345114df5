const a = 0x1p4;
const b = 0x1.8p1f;
const c = 0xA.8p0;
const d = 0x.8p1;
const e = 0X1P-2;
const_assert a == 16.0;
const_assert b == 3.0;
const_assert c == 10.5;
const_assert d == 1.0;
const_assert e == 0.25;
const_assert 0x1f == 31;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main() { out[0] = a + b + c + d + e; }
