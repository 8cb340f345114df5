// Vertex and fragment stages with uniforms, push constants, textures.
struct Frame {
  view_proj: mat4x4<f32>,
  camera_pos: vec4<f32>,
  light_dir: vec4<f32>,
  params: vec4<f32>,
};

struct Push {
  model: mat4x4<f32>,
  color: vec4<f32>,
  extra: vec4<f32>,
};

@group(0) @binding(0) var<uniform> frame: Frame;
@group(1) @binding(0) var tex: texture_2d<f32>;
@group(1) @binding(1) var samp: sampler;
var<push_constant> pc: Push;

struct VIn {
  @location(0) pos: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
};

struct VOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) @interpolate(flat) color: vec4<f32>,
};

const ACCENT = vec3(0.533, 0.396, 1.0);

@vertex
fn vs_mesh(v: VIn) -> VOut {
  var out: VOut;
  let world = pc.model * vec4<f32>(v.pos, 1.0);
  out.clip = frame.view_proj * world;
  out.world = world.xyz;
  out.normal = (pc.model * vec4(v.normal, 0.0)).xyz;
  var uv = v.uv;
  if (pc.extra.x > 0.5) {
    uv.x = 1.0 - uv.x;
  }
  out.uv = uv;
  out.color = pc.color;
  return out;
}

fn shade(base: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
  let l = normalize(-frame.light_dir.xyz);
  let diff = max(dot(n, l), 0.0);
  return base * (0.2 + diff);
}

@fragment
fn fs_mesh(in: VOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
  if (!front && pc.extra.x >= 0.0) {
    discard;
  }
  let t = textureSample(tex, samp, in.uv) * in.color;
  var c = shade(t.rgb, normalize(in.normal));
  if (pc.extra.z > 0.5) {
    c = mix(c, ACCENT, 0.35);
  }
  return vec4<f32>(c, t.a);
}

@vertex
fn vs_full(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let uv = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4<f32>(uv * 2.0 - 1.0, 1.0, 1.0);
}
