// The right side of a decided '&&' or '||' is checked but never evaluated,
// so what would fail to evaluate there is no error.
const kArr = array(1, 2, 3);
const kA = false && (1 / 0 == 0);
const kB = true || (kArr[5] > 0);
const kC = false && (i32(5000000000) == 0);
const_assert !kA && kB && !kC;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1) fn main() {
  let x = false && ((-9223372036854775807 - 1) / -1 > 0);
  // A decided right side that branches leaves the block being written as it was.
  let y = false && (out[2] > 1u || out[3] > 1u);
  let z = out[4] > 1u || out[5] > 1u;
  out[0] = select(1u, 2u, x || y || z || (out[1] > 3u));
}
