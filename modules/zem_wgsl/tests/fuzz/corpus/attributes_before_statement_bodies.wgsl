// A compound statement may carry attributes before its '{': function, if,
// else, loop, for, while, switch and case bodies and continuing blocks.
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
fn helper(c: bool, uv: vec2f) -> vec4f @diagnostic(off, derivative_uniformity) {
  if c { return textureSample(t, s, uv); }
  return vec4f(0.0);
}
@fragment fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {
  var r = helper(uv.x > 0.5, uv);
  if uv.y > 0.5 @diagnostic(off, derivative_uniformity) {
    r += dpdx(uv).xyxy;
  } else @diagnostic(off, derivative_uniformity) {
    r -= dpdy(uv).xyxy;
  }
  for (var i = 0; f32(i) < uv.x * 4.0; i++) @diagnostic(off, derivative_uniformity) {
    r.x += fwidth(uv.x);
  }
  var k = 0;
  while f32(k) < uv.y @diagnostic(off, derivative_uniformity) {
    r.y += dpdxFine(uv.y);
    k += 1;
  }
  switch i32(uv.x * 3.0) {
    case 0 @diagnostic(off, derivative_uniformity) { r.z += dpdyCoarse(uv.x); }
    default @diagnostic(info, derivative_uniformity) { r.w += textureSample(t, s, uv).x; }
  }
  loop @diagnostic(off, derivative_uniformity) {
    if r.x > 1.0 { break; }
    r.x += 0.5;
    continuing @diagnostic(off, derivative_uniformity) {
      r.z += dpdx(r.x);
    }
  }
  return r;
}
