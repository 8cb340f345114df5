// vecN() and matCxR() without an element type are zero values of abstract
// types, converted where they are used.
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
const kZero = vec3();
@compute @workgroup_size(1) fn main() {
  let a: vec4f = vec4();
  var b: vec3<u32> = vec3();
  let c: mat2x3f = mat2x3();
  let d = vec2() + vec2(1, 2);
  let e = mat4x4() * 2.0;
  out[0] = a.x + f32(b.y) + c[1][2] + f32(d.y) + e[3][3] + f32(kZero.z);
}
