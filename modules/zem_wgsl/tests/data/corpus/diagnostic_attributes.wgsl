@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
@diagnostic(off, derivative_uniformity)
fn helper(c: bool, uv: vec2f) -> vec4f {
  if c { return textureSample(t, s, uv); }
  return vec4f(0.0);
}
@fragment fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {
  var r = helper(uv.x > 0.5, uv);
  @diagnostic(warning, derivative_uniformity) if uv.y > 0.5 { r += dpdx(uv).xyxy; }
  return r;
}
