// Statements after a return or break never run: they do not make a result
// or later code non-uniform, and what they call need not be in uniform
// control flow.
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
fn pick(x: f32) -> f32 {
  return 1.0;
  if x > 0.5 { return 2.0; }
}
fn late_sample(c: bool, uv: vec2f) -> vec4f {
  if c {
    return vec4f(0.0);
    let late = textureSample(t, s, uv);
  }
  return vec4f(1.0);
}
fn after_break(c: bool, uv: vec2f) -> vec4f {
  loop {
    break;
    if c { return vec4f(0.0); }
  }
  return textureSample(t, s, uv);
}
@fragment fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {
  var r = late_sample(uv.x > 0.5, uv) + after_break(uv.y > 0.5, uv);
  if pick(uv.x) > 0.0 { r += textureSample(t, s, uv); }
  return r;
}
