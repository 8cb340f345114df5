struct Material { color: vec4f, rough: f32, ids: array<u32, 2> }
const kDefault = Material(vec4f(1.0, 0.5, 0.25, 1.0), 0.5, array<u32, 2>(1u, 2u));
const kRough = kDefault.rough * 2.0;
var<private> current: Material = kDefault;
var<private> other = Material(vec4f(0.0), 1.0, array(3u, 4u));
const_assert kDefault.ids[1] == 2u;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main() {
  out[0] = current.color.y + kRough + other.rough + f32(kDefault.ids[0]);
}
