const f = frexp(8.0);
const m = modf(2.5);
const fv = frexp(vec2(1.0, 0.25));
const_assert f.exp == 4;
const_assert f.fract == 0.5;
const_assert m.whole == 2.0 && m.fract == 0.5;
const_assert fv.exp.y == -1;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main() {
  let g = frexp(out[1]);
  out[0] = f.fract + m.whole + f32(fv.exp.x) + g.fract;
}
