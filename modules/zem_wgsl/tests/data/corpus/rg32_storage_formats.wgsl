@group(0) @binding(0) var a: texture_storage_2d<rg32float, write>;
@group(0) @binding(1) var b: texture_storage_2d<rg32uint, write>;
@group(0) @binding(2) var c: texture_storage_2d<rg32sint, write>;
@compute @workgroup_size(1) fn main() {
  textureStore(a, vec2i(0), vec4f(1.0));
  textureStore(b, vec2i(0), vec4u(1u));
  textureStore(c, vec2i(0), vec4i(1));
}
