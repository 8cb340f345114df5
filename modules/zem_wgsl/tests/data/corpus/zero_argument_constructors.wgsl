struct S { a: f32, b: vec3i }
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main() {
  let v = vec4f();
  let w = vec3<u32>();
  let m = mat4x4f();
  let x = f32() + f32(i32()) + f32(u32()) + select(0.0, 1.0, bool());
  let s = S();
  const c = vec2i();
  var a = array<f32, 4>();
  out[0] = v.x + f32(w.y) + m[1][2] + x + s.a + f32(c.x) + a[2];
}
