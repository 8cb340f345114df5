@group(0) @binding(0) var<storage, read_write> out: array<i32>;
@compute @workgroup_size(1) fn main() {
  var i = 0;
  loop {
    continuing {
      loop {
        if i > 2 { break; } else { break; }
      }
      i++;
      break if i > 3;
    }
  }
  out[0] = i;
}
