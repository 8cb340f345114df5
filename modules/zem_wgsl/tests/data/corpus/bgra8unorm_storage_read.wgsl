@group(0) @binding(0) var src: texture_storage_2d<bgra8unorm, read>;
@group(0) @binding(1) var dst: texture_storage_2d<rgba8unorm, write>;
@compute @workgroup_size(1) fn main() {
  textureStore(dst, vec2i(0), textureLoad(src, vec2i(0)));
}
