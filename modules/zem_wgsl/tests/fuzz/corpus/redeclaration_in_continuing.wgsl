// A continuing block is a scope of its own inside the loop body: it sees
// the body's names and may declare them again.
@group(0) @binding(0) var<storage, read_write> out: array<i32>;
@compute @workgroup_size(1) fn main() {
  var i = 0;
  loop {
    let step = 2;
    var total = i;
    continuing {
      let step = step + 1;
      var total = total + step;
      i = total;
      break if i > 10;
    }
  }
  out[0] = i;
}
