struct Buf { n: u32, data: array<f32> }
@group(0) @binding(0) var<storage, read_write> buf: Buf;
@group(0) @binding(1) var<storage, read> plain: array<vec4f>;
@compute @workgroup_size(1) fn main() {
  let p = &buf.data;
  let q = &plain;
  buf.n = arrayLength(p) + arrayLength(q) + arrayLength(&buf.data);
}
