var<workgroup> shared_count: u32;
var<workgroup> flag: atomic<u32>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) li: u32) {
  if li == 0u { shared_count = 7u; atomicStore(&flag, 3u); }
  let n = workgroupUniformLoad(&shared_count);
  let m = workgroupUniformLoad(&flag);
  if n > 3u { workgroupBarrier(); }
  out[li] = n + m;
}
