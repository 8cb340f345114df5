// Control flow that stays uniform where derivatives and implicit-level
// sampling need it, next to branches that vary.
struct Params {
  mode: u32,
  scale: f32,
};
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var tex: texture_2d<f32>;
@group(0) @binding(2) var samp: sampler;
@group(0) @binding(3) var<storage, read> table: array<f32>;

fn shade(uv: vec2<f32>) -> vec4<f32> {
  return textureSample(tex, samp, uv) * (1.0 + length(fwidth(uv)));
}

// Samples only when asked; callers must ask uniformly.
fn maybe_sample(enabled: bool, uv: vec2<f32>) -> vec4<f32> {
  if (enabled) {
    return textureSample(tex, samp, uv);
  }
  return vec4<f32>(0.0);
}

@fragment
fn fs_main(@location(0) uv: vec2<f32>, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
  // Discard leaves the remaining flow uniform.
  if (!front && uv.x > 0.5) {
    discard;
  }
  var c = vec4<f32>(0.0);
  // Branches on uniform data may sample.
  if (params.mode == 1u) {
    c = shade(uv);
  }
  switch params.mode {
    case 2u: {
      if (uv.y > 0.5) { break; }
      c += vec4<f32>(1.0);
    }
    default: {}
  }
  // A switch break on varying data does not make what follows vary.
  c += textureSample(tex, samp, uv * params.scale);
  var k = 0u;
  loop {
    if (k >= params.mode) { break; }
    c += dpdx(vec4<f32>(uv, 0.0, 1.0)) * table[k];
    k++;
  }
  c += maybe_sample(params.mode > 3u, uv);
  // Varying values may feed a uniform call; only the flow must be uniform.
  let v = select(0.0, 1.0, uv.x > 0.25);
  c += textureSample(tex, samp, uv + vec2<f32>(v));
  if (v > 0.5) {
    c *= 2.0;  // no sampling here
  }
  return c;
}
