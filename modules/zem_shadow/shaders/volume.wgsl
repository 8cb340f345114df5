// Shadow-volume rasterisation: the volumes into the stencil buffer, the
// stencil count into one channel of the shadow mask, and the debug views.

struct Push {
  view_proj: mat4x4<f32>,
  color: vec4<f32>,
}

struct FullOut {
  @builtin(position) clip: vec4<f32>,
}

struct DebugOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) color: vec4<f32>,
}

var<push_constant> pc: Push;

@group(0) @binding(0) var shadow_mask: texture_2d<f32>;

@vertex
fn vs_volume(@location(0) position: vec4<f32>) -> @builtin(position) vec4<f32> {
  return pc.view_proj * position;
}

@vertex
fn vs_full(@builtin(vertex_index) i: u32) -> FullOut {
  let u = f32((i << 1u) & 2u);
  let v = f32(i & 2u);
  var out: FullOut;
  out.clip = vec4<f32>(u * 2.0 - 1.0, v * 2.0 - 1.0, 0.5, 1.0);
  return out;
}

@fragment
fn fs_mask() -> @location(0) vec4<f32> {
  return pc.color;
}

@vertex
fn vs_debug(@location(0) position: vec4<f32>, @location(1) color: vec4<f32>) -> DebugOut {
  var out: DebugOut;
  out.clip = pc.view_proj * position;
  out.color = color;
  return out;
}

@fragment
fn fs_debug(in: DebugOut) -> @location(0) vec4<f32> {
  return in.color;
}

@vertex
fn vs_debug_volume(@location(0) position: vec4<f32>) -> DebugOut {
  var out: DebugOut;
  out.clip = pc.view_proj * position;
  out.color = pc.color;
  return out;
}

@fragment
fn fs_debug_volume(in: DebugOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
  var tint = vec3<f32>(0.3, 0.55, 1.0);
  if (front) {
    tint = vec3<f32>(1.0, 0.55, 0.3);
  }
  return vec4<f32>(mix(in.color.rgb, tint, 0.5), in.color.a);
}

@fragment
fn fs_debug_stencil(in: FullOut) -> @location(0) vec4<f32> {
  let size = vec2<i32>(textureDimensions(shadow_mask));
  let pixel = clamp(vec2<i32>(in.clip.xy), vec2<i32>(0, 0), size - vec2<i32>(1, 1));
  let texel = textureLoad(shadow_mask, pixel, 0);
  let shadow = 1.0 - dot(texel, pc.color);
  return vec4<f32>(1.0, 0.15, 0.25, shadow * 0.55);
}
