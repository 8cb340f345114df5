// A module-scope declaration hides the predeclared alias of that name.
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
fn vec2f(x: f32) -> f32 { return x * 2.0; }
fn vec4i(a: i32, b: i32) -> i32 { return a - b; }
@compute @workgroup_size(1) fn main() {
  out[0] = vec2f(out[1]) + f32(vec4i(3, 1));
}
