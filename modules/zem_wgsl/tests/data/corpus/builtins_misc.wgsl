// Less common built-ins: sample mask and index, modf and frexp, gathers with
// comparison, packing, bit counts, aliases, overrides and const_assert.
alias Color = vec4<f32>;
override gain: f32 = 1.5;
const_assert 4 * 4 == 16;

@group(0) @binding(0) var shadow_map: texture_depth_2d;
@group(0) @binding(1) var shadow_samp: sampler_comparison;
@group(0) @binding(2) var layers: texture_depth_2d_array;
@group(0) @binding(3) var<storage, read_write> results: array<u32>;

struct FIn {
  @builtin(position) pos: vec4<f32>,
  @builtin(sample_index) sample: u32,
  @builtin(sample_mask) mask: u32,
  @location(0) @interpolate(perspective, sample) uv: vec2<f32>,
  @location(1) @interpolate(linear, centroid) depth_ref: f32,
};

struct FOut {
  @location(0) color: Color,
  @builtin(sample_mask) mask: u32,
};

@vertex
fn vs_main(@builtin(vertex_index) i: u32, @builtin(instance_index) inst: u32)
    -> @invariant @builtin(position) vec4<f32> {
  let uv = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4<f32>(uv * 2.0 - 1.0, f32(inst) * 0.0, 1.0);
}

@fragment
fn fs_main(in: FIn) -> FOut {
  let m = modf(in.uv.x * 3.7);
  let fe = frexp(vec2<f32>(in.pos.xy));
  let g = textureGatherCompare(shadow_map, shadow_samp, in.uv, in.depth_ref);
  let gl = textureSampleCompare(layers, shadow_samp, in.uv, 1, in.depth_ref);
  let packed = pack2x16float(in.uv);
  let back = unpack2x16float(packed);
  let bits = countLeadingZeros(packed) + countTrailingZeros(in.mask) + countOneBits(in.sample);
  let q = quantizeToF16(m.fract) + ldexp(fe.fract.x, fe.exp.y) + saturate(gain * gl);
  var c = Color(g.xyz * q, f32(bits) + back.x);
  return FOut(c, in.mask & ~(1u << in.sample));
}

@compute @workgroup_size(4, 4)
fn cs_main(@builtin(local_invocation_id) lid: vec3<u32>, @builtin(global_invocation_id) gid: vec3<u32>) {
  let v = bitcast<u32>(-i32(gid.x)) ^ reverseBits(lid.y);
  results[gid.x + gid.y * 16u] = extractBits(v, 3u, 5u) + insertBits(v, lid.x, 4u, 2u) + firstLeadingBit(v + 1u);
}
