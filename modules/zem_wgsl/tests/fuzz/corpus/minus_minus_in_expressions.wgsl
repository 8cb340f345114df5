// '--' decrements only in statement position; in an expression it is a
// subtraction and a negation, or two negations.
@group(0) @binding(0) var<storage, read_write> out: array<i32>;
const kTwelve = 6--6;
const_assert kTwelve == 12;
const_assert --3 == 3;
@compute @workgroup_size(1) fn main() {
  var b = out[0];
  let c = b--b;
  var d = c--(--b);
  d--;
  for (var i = 4; i > 0; i--) { d += i; }
  out[1] = c - d--kTwelve;
}
