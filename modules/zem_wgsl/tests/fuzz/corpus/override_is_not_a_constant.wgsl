// An override can change when the pipeline is made, so expressions over it
// are not folded at shader creation: a default that would fail there is
// no error.
override kDivisor: i32 = 0;
override kIndex: u32 = 7;
override kSize = 64;
override kScale = f32(kSize) * 0.5;
@group(0) @binding(0) var<storage, read_write> out: array<i32>;
var<workgroup> shared_values: array<i32, kSize>;
@compute @workgroup_size(kSize) fn main(@builtin(local_invocation_index) li: u32) {
  let table = array(1, 2, 3, 4);
  shared_values[li] = i32(li);
  workgroupBarrier();
  if kDivisor != 0 {
    out[0] = 100 / kDivisor + table[kIndex];
  }
  out[1] = shared_values[0] + i32(kScale);
}
