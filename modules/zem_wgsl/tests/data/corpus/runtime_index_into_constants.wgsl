const kWeights = vec4(0.1, 0.2, 0.3, 0.4);
const kTaps = array(1.0, 2.0, 3.0);
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) i: u32) {
  let m = mat2x2f(1.0, 2.0, 3.0, 4.0);
  out[i] = kWeights[i] + kTaps[i % 3u] + m[i % 2u][0] + f32(vec3(1, 2, 3)[i % 3u]);
}
