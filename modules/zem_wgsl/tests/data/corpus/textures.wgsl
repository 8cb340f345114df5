// Texture functions: sampling, loads (also multisampled depth), sizes,
// storage writes, comparison sampling and derivatives.
@group(0) @binding(0) var color_tex: texture_2d<f32>;
@group(0) @binding(1) var samp: sampler;
@group(0) @binding(2) var depth_ms: texture_depth_multisampled_2d;
@group(0) @binding(3) var shadow_map: texture_depth_2d;
@group(0) @binding(4) var shadow_samp: sampler_comparison;
@group(0) @binding(5) var layers: texture_2d_array<f32>;
@group(0) @binding(6) var sky: texture_cube<f32>;
@group(0) @binding(7) var volume: texture_3d<f32>;
@group(0) @binding(8) var ids: texture_2d<u32>;
@group(0) @binding(9) var out_image: texture_storage_2d<rgba16float, write>;
@group(0) @binding(10) var color_ms: texture_multisampled_2d<f32>;

struct FOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> FOut {
  let uv = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  return FOut(vec4(uv * 2.0 - 1.0, 0.5, 1.0), uv);
}

@fragment
fn fs_main(in: FOut) -> @location(0) vec4<f32> {
  let size = textureDimensions(depth_ms);
  let pixel = vec2<i32>(clamp(in.pos.xy, vec2(0.0), vec2<f32>(size - 1u)));
  let d = textureLoad(depth_ms, pixel, 0);
  let s = textureNumSamples(depth_ms);
  var c = textureSample(color_tex, samp, in.uv);
  c += textureSampleLevel(color_tex, samp, in.uv, 2.0);
  c += textureSampleBias(color_tex, samp, in.uv, 0.5, vec2<i32>(1, -1));
  c += textureSampleGrad(color_tex, samp, in.uv, dpdx(in.uv), dpdy(in.uv));
  c += textureSample(layers, samp, in.uv, 2);
  c += textureSample(sky, samp, vec3(in.uv, 1.0));
  c += textureSampleLevel(volume, samp, vec3(in.uv, 0.5), 0.0);
  c += textureGather(1, color_tex, samp, in.uv);
  c += textureLoad(color_ms, pixel, 1);
  let lit = textureSampleCompare(shadow_map, shadow_samp, in.uv, d);
  let lit_level = textureSampleCompareLevel(shadow_map, shadow_samp, in.uv, 0.5);
  let raw = textureLoad(shadow_map, vec2<u32>(pixel), 0);
  let id = textureLoad(ids, pixel, 0).r;
  let levels = textureNumLevels(color_tex);
  let layer_count = textureNumLayers(layers);
  let w = fwidth(in.uv);
  let mip_size = textureDimensions(color_tex, 1);
  return c * lit * lit_level + vec4(raw, f32(id), f32(levels + layer_count + s + mip_size.x), w.x);
}

@compute @workgroup_size(8, 8, 1)
fn cs_write(@builtin(global_invocation_id) gid: vec3<u32>) {
  let size = textureDimensions(out_image);
  if (any(gid.xy >= size)) {
    return;
  }
  let c = textureLoad(color_tex, vec2<i32>(gid.xy), 0);
  textureStore(out_image, gid.xy, c * 0.5);
}
