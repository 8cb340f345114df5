const kMin = -9223372036854775807 - 1;
const kNeg = -kMin;
@compute @workgroup_size(1) fn main() {}
