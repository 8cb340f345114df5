// A diagnostic filter after 'loop' or on a switch body covers what the
// body holds.
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
@fragment fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {
  var r = vec4f(0.0);
  var i = 0;
  loop @diagnostic(off, derivative_uniformity) {
    if f32(i) > uv.x * 8.0 { break; }
    r += textureSample(t, s, uv * f32(i));
    i += 1;
  }
  switch i32(uv.y * 2.0) @diagnostic(off, derivative_uniformity) {
    case 1 { r.x += dpdx(uv.x); }
    default { r.y += dpdy(uv.y); }
  }
  return r;
}
