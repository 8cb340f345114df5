// Zem built-in shaders. Colors arrive in linear space; targets are sRGB.
/* RAY_QUERY_ENABLE */

struct ExtraLight {
  position_range: vec4<f32>,
  direction_outer: vec4<f32>,
  color_kind: vec4<f32>,
  shadow_params: vec4<f32>,
};

struct Frame {
  view_proj: mat4x4<f32>,
  camera_pos: vec4<f32>,
  light_dir: vec4<f32>,
  light_color: vec4<f32>,
  params: vec4<f32>,
  inv_view_proj: mat4x4<f32>,
  lights: array<ExtraLight, 8>,
  shadow_view_proj: mat4x4<f32>,
  sky_top: vec4<f32>,
  sky_horizon: vec4<f32>,
  sky_bottom: vec4<f32>,
  sky_sun: vec4<f32>,
  ray_flags: vec4<f32>,
  volumetric_flags: vec4<f32>,
  volume: vec4<f32>,
};

struct Push {
  model: mat4x4<f32>,
  color: vec4<f32>,
  extra: vec4<f32>,
  surface: vec4<f32>,
  emission: vec4<f32>,
};

@group(0) @binding(0) var<uniform> frame: Frame;
@group(0) @binding(1) var shadow_depth: texture_depth_2d;
/* RAY_QUERY_TLAS */
@group(1) @binding(0) var tex: texture_2d<f32>;
@group(1) @binding(1) var samp: sampler;
@group(2) @binding(0) var shore_depth: texture_depth_multisampled_2d;
@group(2) @binding(1) var water_radiance: texture_2d<f32>;
@group(3) @binding(0) var<storage, read> grass_heights: array<f32>;

var<push_constant> pc: Push;

const ACCENT = vec3<f32>(0.533, 0.396, 1.0);

var<private> shadow_pixel: vec2<i32> = vec2<i32>(-1, -1);

struct VIn {
  @location(0) pos: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
};

struct Instance {
  @location(3) m0: vec4<f32>,
  @location(4) m1: vec4<f32>,
  @location(5) m2: vec4<f32>,
  @location(6) m3: vec4<f32>,
  @location(7) color: vec4<f32>,
  @location(8) extra: vec4<f32>,
  @location(9) surface: vec4<f32>,
  @location(10) emission: vec4<f32>,
};

struct TIn {
  @location(0) pos: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) color: vec3<f32>,
};

struct VOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) @interpolate(flat) color: vec4<f32>,
  @location(4) @interpolate(flat) extra: vec4<f32>,
  @location(5) @interpolate(flat) surface: vec4<f32>,
  @location(6) @interpolate(flat) emission: vec4<f32>,
  @location(7) @interpolate(flat) scale: f32,
};

struct TOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) color: vec3<f32>,
};

struct FOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

// Three summed waves: (height, slope x, slope z).
fn water_wave(p: vec2<f32>, t: f32) -> vec3<f32> {
  let dirs = array<vec2<f32>, 3>(vec2<f32>(0.94, 0.34), vec2<f32>(0.53, 0.85), vec2<f32>(0.99, -0.14));
  let freqs = array<f32, 3>(0.49, 0.82, 1.13);
  let speeds = array<f32, 3>(-0.85, -0.57, -1.06);
  let weights = array<f32, 3>(0.62, 0.27, 0.11);
  var height = 0.0;
  var slope = vec2<f32>(0.0);
  for (var n = 0; n < 3; n++) {
    let phase = dot(p, dirs[n]) * freqs[n] + t * speeds[n];
    height += weights[n] * sin(phase);
    slope += weights[n] * freqs[n] * cos(phase) * dirs[n];
  }
  return vec3<f32>(height, slope);
}

fn water_vertex(index: u32, model: mat4x4<f32>, color: vec4<f32>, surface: vec4<f32>, emission: vec4<f32>) -> VOut {
  let cell = index / 6u;
  let corner = index % 6u;
  let xs = array<f32, 6>(0.0, 1.0, 1.0, 0.0, 1.0, 0.0);
  let zs = array<f32, 6>(1.0, 1.0, 0.0, 1.0, 0.0, 0.0);
  let uv = (vec2<f32>(f32(cell % 48u), f32(cell / 48u)) + vec2<f32>(xs[corner], zs[corner])) / 48.0;
  let base = model * vec4<f32>(uv.x - 0.5, 0.0, uv.y - 0.5, 1.0);
  let up = normalize(model[1].xyz);
  let t = frame.params.y * surface.y;
  let height = water_wave(base.xz, t).x * surface.x;
  let world = base.xyz + up * height;
  var out: VOut;
  out.clip = frame.view_proj * vec4<f32>(world, 1.0);
  out.world = world;
  out.normal = up;
  out.uv = uv;
  out.color = color;
  out.extra = vec4<f32>(up, height);
  out.surface = surface;
  out.emission = emission;
  out.scale = length(model[0].xyz);
  return out;
}

/* VOLUME_MASK_DECL */
fn volume_mask(channel: f32) -> f32 {
  /* VOLUME_MASK_BODY */ return 1.0;
}

fn volume_visibility(channel: f32, light_layers: f32, receiver_layers: f32, n_dot_l: f32) -> f32 {
  if ((u32(max(receiver_layers, 0.0)) & u32(max(light_layers, 0.0))) == 0u) {
    return 1.0;
  }
  return 1.0 - (1.0 - volume_mask(channel)) * smoothstep(0.0, 0.3, n_dot_l);
}

fn uses_volume(channel: f32) -> bool {
  return frame.volume.x > 0.5 && channel >= 0.0;
}

fn ray_visibility(world: vec3<f32>, n: vec3<f32>, direction: vec3<f32>, max_distance: f32, bias: f32) -> f32 {
  /* RAY_QUERY_BODY */ return 1.0;
}

fn shadow_visibility(world: vec3<f32>, n: vec3<f32>, l: vec3<f32>, light: f32, cast_ray: bool, max_distance: f32,
                     bias: f32, strength: f32) -> f32 {
  if (cast_ray && frame.ray_flags.y > 0.5) {
    let v = ray_visibility(world, n, l, max_distance, bias);
    return max(1.0 - (1.0 - v) * strength, 0.0);
  }
  if (frame.light_dir.w != light) {
    return 1.0;
  }
  let clip = frame.shadow_view_proj * vec4<f32>(world + n * 0.035, 1.0);
  if (clip.w <= 0.0) {
    return 1.0;
  }
  let p = clip.xyz / clip.w;
  let uv = p.xy * 0.5 + 0.5;
  if (any(uv <= vec2<f32>(0.0)) || any(uv >= vec2<f32>(1.0)) || p.z <= 0.0 || p.z >= 1.0) {
    return 1.0;
  }
  let size = vec2<i32>(textureDimensions(shadow_depth));
  let pixel = vec2<i32>(uv * vec2<f32>(size));
  let map_bias = 0.00035 + 0.0005 * (1.0 - max(dot(n, l), 0.0));
  var count = 0.0;
  for (var dy = -1; dy <= 1; dy++) {
    for (var dx = -1; dx <= 1; dx++) {
      let texel = clamp(pixel + vec2<i32>(dx, dy), vec2<i32>(0), size - 1);
      let stored = textureLoad(shadow_depth, texel, 0);
      if (p.z <= stored + map_bias) {
        count += 1.0;
      }
    }
  }
  return count / 9.0;
}

fn direct_light(base: vec3<f32>, n: vec3<f32>, v: vec3<f32>, l: vec3<f32>, surface: vec4<f32>) -> vec3<f32> {
  let diff = max(dot(n, l), 0.0);
  let h = (l + v) / max(length(l + v), 0.0001);
  if (surface.z > 0.5) {
    let roughness = clamp(surface.x, 0.0, 1.0);
    let metallic = clamp(surface.y, 0.0, 1.0);
    let highlight = pow(max(dot(n, h), 0.0), mix(128.0, 2.0, roughness));
    let reflectance = mix(vec3<f32>(0.04), base, metallic);
    return base * (1.0 - metallic) * diff + highlight * reflectance;
  }
  let spec = pow(max(dot(n, h), 0.0), 64.0) * 0.4;
  return base * diff + vec3<f32>(spec);
}

fn shade(base: vec3<f32>, n_in: vec3<f32>, world: vec3<f32>, extra: vec4<f32>, surface: vec4<f32>,
         emission: vec4<f32>) -> vec3<f32> {
  if (frame.params.x < 0.5 || extra.w > 0.5) {
    return base;
  }
  let n = normalize(n_in);
  let l = normalize(-frame.light_dir.xyz);
  let v = normalize(frame.camera_pos.xyz - world);
  let ambient = mix(vec3<f32>(0.035, 0.03, 0.05), vec3<f32>(0.20, 0.17, 0.30), n.y * 0.5 + 0.5);
  let rim = pow(1.0 - max(dot(n, v), 0.0), 3.0) * 0.35 * ACCENT;
  var color = base * ambient + select(rim, emission.rgb, surface.z > 0.5);
  var visibility: f32;
  if (uses_volume(frame.volume.y)) {
    visibility = volume_visibility(frame.volume.y, frame.volume.z, surface.w, dot(n, l));
  } else {
    visibility = shadow_visibility(world, n, l, 1.0, frame.ray_flags.x > 0.5, 10000.0, frame.ray_flags.z,
                                   frame.ray_flags.w);
  }
  color += direct_light(base, n, v, l, surface) * frame.light_color.rgb * visibility;
  for (var i = 0; i < 8; i++) {
    let light = frame.lights[i];
    let kind = floor(light.color_kind.w);
    if (kind < 0.5) {
      break;
    }
    let cast_ray = fract(light.color_kind.w) > 0.25;
    var ray = -light.direction_outer.xyz;
    var power = 1.0;
    var max_distance = 10000.0;
    if (kind > 1.5) {
      let delta = light.position_range.xyz - world;
      let d = length(delta);
      ray = delta / max(d, 0.0001);
      max_distance = max(d - 0.05, 0.01);
      let ratio = d / light.position_range.w;
      let fade = max(1.0 - ratio * ratio, 0.0);
      power = fade * fade;
      if (kind > 2.5) {
        let outer = light.direction_outer.w;
        power *= smoothstep(outer, mix(outer, 1.0, 0.35), dot(-ray, light.direction_outer.xyz));
      }
    }
    var vis: f32;
    if (uses_volume(light.shadow_params.z)) {
      vis = volume_visibility(light.shadow_params.z, light.shadow_params.w, surface.w, dot(n, ray));
    } else {
      vis = shadow_visibility(world, n, ray, f32(i + 2), cast_ray, max_distance, light.shadow_params.x,
                              light.shadow_params.y);
    }
    color += direct_light(base, n, v, ray, surface) * light.color_kind.rgb * power * vis;
  }
  return color;
}

fn grid_line(p: vec2<f32>, size: f32) -> f32 {
  let c = p / size;
  let d = max(fwidth(c), vec2<f32>(1e-5, 1e-5));
  let g = abs(fract(c - 0.5) - 0.5) / d;
  return 1.0 - min(min(g.x, g.y), 1.0);
}

fn srgb_to_linear(c: vec3<f32>) -> vec3<f32> {
  return pow(c, vec3<f32>(2.2));
}

fn hash21(p: vec2<f32>) -> f32 {
  return fract(sin(dot(p, vec2<f32>(127.1, 311.7))) * 43758.5453);
}

fn flip_uv(uv: vec2<f32>, extra: vec4<f32>) -> vec2<f32> {
  var out = uv;
  if (extra.x > 0.5) {
    out.x = 1.0 - out.x;
  }
  if (extra.y > 0.5) {
    out.y = 1.0 - out.y;
  }
  return out;
}

@vertex
fn vs_mesh(v: VIn) -> VOut {
  let world = pc.model * vec4<f32>(v.pos, 1.0);
  var out: VOut;
  out.clip = frame.view_proj * world;
  out.world = world.xyz;
  out.normal = (pc.model * vec4<f32>(v.normal, 0.0)).xyz;
  out.uv = flip_uv(v.uv, pc.extra);
  out.color = pc.color;
  out.extra = pc.extra;
  out.surface = pc.surface;
  out.emission = pc.emission;
  out.scale = length(pc.model[0].xyz);
  return out;
}

@vertex
fn vs_instanced(v: VIn, inst: Instance) -> VOut {
  let model = mat4x4<f32>(inst.m0, inst.m1, inst.m2, inst.m3);
  let world = model * vec4<f32>(v.pos, 1.0);
  var out: VOut;
  out.clip = frame.view_proj * world;
  out.world = world.xyz;
  out.normal = (model * vec4<f32>(v.normal, 0.0)).xyz;
  out.uv = flip_uv(v.uv, inst.extra);
  out.color = inst.color;
  out.extra = inst.extra;
  out.surface = inst.surface;
  out.emission = inst.emission;
  out.scale = length(inst.m0.xyz);
  return out;
}

@vertex
fn vs_water(@builtin(vertex_index) index: u32) -> VOut {
  return water_vertex(index, pc.model, pc.color, pc.surface, pc.emission);
}

@vertex
fn vs_water_instanced(@builtin(vertex_index) index: u32, inst: Instance) -> VOut {
  let model = mat4x4<f32>(inst.m0, inst.m1, inst.m2, inst.m3);
  return water_vertex(index, model, inst.color, inst.surface, inst.emission);
}

@vertex
fn vs_terrain(v: TIn) -> TOut {
  let world = pc.model * vec4<f32>(v.pos, 1.0);
  var out: TOut;
  out.clip = frame.view_proj * world;
  out.world = world.xyz;
  out.normal = (pc.model * vec4<f32>(v.normal, 0.0)).xyz;
  out.color = v.color;
  return out;
}

@vertex
fn vs_full(@builtin(vertex_index) i: u32) -> FOut {
  let uv = vec2<f32>(f32((i * 2u) & 2u), f32(i & 2u));
  var out: FOut;
  out.clip = vec4<f32>(uv * 2.0 - 1.0, 1.0, 1.0);
  out.uv = uv;
  return out;
}

@vertex
fn vs_terrain_grass(@builtin(vertex_index) vertex: u32, @builtin(instance_index) instance: u32) -> VOut {
  let columns = u32(pc.extra.x);
  let rows = u32(pc.extra.y);
  let size = pc.extra.z;
  let res = u32(pc.extra.w);
  let col = instance % columns;
  let row = instance / columns;
  let seed = f32(instance);
  let jitter = vec2<f32>(fract(sin(seed * 12.9898 + 1.0) * 43758.5453), fract(sin(seed * 78.233 + 2.0) * 12345.6789));
  let grid = (vec2<f32>(f32(col), f32(row)) + 0.25 + jitter * 0.5) / vec2<f32>(f32(columns), f32(rows));
  let cell = grid * f32(res - 1u);
  let ix = min(u32(cell.x), res - 2u);
  let iz = min(u32(cell.y), res - 2u);
  let f = cell - vec2<f32>(f32(ix), f32(iz));
  let h00 = grass_heights[iz * res + ix];
  let h10 = grass_heights[iz * res + ix + 1u];
  let h01 = grass_heights[(iz + 1u) * res + ix];
  let h11 = grass_heights[(iz + 1u) * res + ix + 1u];
  let cell_size = size / f32(res - 1u);
  var height: f32;
  var dx: f32;
  var dz: f32;
  if (f.x + f.y <= 1.0) {
    height = h00 + (h10 - h00) * f.x + (h01 - h00) * f.y;
    dx = h10 - h00;
    dz = h01 - h00;
  } else {
    height = h11 + (h01 - h11) * (1.0 - f.x) + (h10 - h11) * (1.0 - f.y);
    dx = h11 - h01;
    dz = h11 - h10;
  }
  let model = pc.model;
  let root = (model * vec4<f32>((grid.x - 0.5) * size, height, (grid.y - 0.5) * size, 1.0)).xyz;
  let tangent_x = (model * vec4<f32>(cell_size, dx, 0.0, 0.0)).xyz;
  let tangent_z = (model * vec4<f32>(0.0, dz, cell_size, 0.0)).xyz;
  let s = sign(dot(cross(model[0].xyz, model[1].xyz), model[2].xyz));
  let up = normalize(cross(tangent_z, tangent_x) * s);
  let right0 = normalize(tangent_x);
  let forward0 = normalize(cross(right0, up));

  let card = vertex / 24u;
  let segment = (vertex % 24u) / 6u;
  let corner = vertex % 6u;
  let xs = array<f32, 6>(-0.5, 0.5, 0.5, -0.5, 0.5, -0.5);
  let ys = array<f32, 6>(0.0, 0.0, 1.0, 0.0, 1.0, 1.0);
  let angle = jitter.x * 6.2831853 + f32(card) * 1.04719755;
  let right = right0 * cos(angle) + forward0 * sin(angle);
  let y = (f32(segment) + ys[corner]) * 0.25;
  let blade = pc.surface.x * 1.1;
  let t = frame.params.y;

  let gust = sin(t * 1.4 + dot(root.xz, vec2<f32>(1.3, 0.9)));
  let crosswind = sin(t * 1.1 + dot(root.xz, vec2<f32>(-0.6, 1.1)) + 1.2);
  let heading = t * 0.35 + 0.7 * sin(t * 0.23);
  let wind = right0 * cos(heading) + forward0 * sin(heading);
  let across = forward0 * cos(heading) - right0 * sin(heading);
  let bend = (wind * (0.10 + 0.157 * gust) + across * 0.12 * crosswind) * clamp(pc.surface.x, 0.1, 3.0);

  let world = root + right * xs[corner] + (up * y + bend * y * y) * blade;
  var out: VOut;
  out.clip = frame.view_proj * vec4<f32>(world, 1.0);
  out.world = world;
  out.normal = normalize(cross(right, up + 2.0 * y * bend));
  out.uv = vec2<f32>(xs[corner] + 0.5, 1.0 - y);
  out.color = pc.color;
  out.extra = pc.extra;
  out.surface = pc.surface;
  out.emission = pc.emission;
  out.scale = length(model[0].xyz);
  return out;
}

@fragment
fn fs_mesh(in: VOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
  if (!front && in.extra.x >= 0.0) {
    discard;
  }
  let t = textureSample(tex, samp, in.uv) * in.color;
  if (t.a < -in.extra.y) {
    discard;
  }
  let normal = select(-in.normal, in.normal, front);
  shadow_pixel = vec2<i32>(in.clip.xy);
  var c = shade(t.rgb, normal, in.world, in.extra, in.surface, in.emission);
  if (in.extra.z > 0.5) {
    let facing = abs(dot(normalize(in.normal), normalize(frame.camera_pos.xyz - in.world)));
    let f = (1.0 - facing) * (1.0 - facing);
    c = mix(c, ACCENT, 0.2 + 0.6 * f);
  }
  return vec4<f32>(c, t.a);
}

@fragment
fn fs_sprite(in: VOut) -> @location(0) vec4<f32> {
  var t = textureSample(tex, samp, in.uv) * in.color;
  if (in.surface.x > 0.5) {
    let d = length(in.uv - vec2<f32>(0.5, 0.5)) * 2.0;
    t.a *= 1.0 - smoothstep(0.55, 1.0, d);
  }
  if (t.a < 0.004) {
    discard;
  }
  var c = t.rgb + in.emission.rgb;
  if (frame.volumetric_flags.x > 0.5) {
    let light_ray = normalize(-frame.light_dir.xyz);
    var shadow = 0.0;
    if (in.surface.y > 0.5) {
      let radius = in.scale * 0.5;
      let samples = u32(clamp(in.surface.z, 1.0, 16.0));
      let softness = clamp(in.surface.w, 0.0, 3.0);
      var sum = 0.0;
      for (var s = 0u; s < min(samples, 16u); s++) {
        var k = 0.5;
        if (samples > 1u) {
          k = f32(s) / f32(samples - 1u);
        }
        let offset = (k - 0.5) * radius * 2.0 * softness;
        sum += shadow_visibility(in.world + light_ray * offset, normalize(in.normal), light_ray, 1.0,
                                 frame.ray_flags.x > 0.5, 10000.0, frame.ray_flags.z, frame.volumetric_flags.y);
      }
      shadow = sum / f32(samples);
    } else {
      shadow = shadow_visibility(in.world, normalize(in.normal), light_ray, 1.0, frame.ray_flags.x > 0.5, 10000.0,
                                 frame.ray_flags.z, frame.volumetric_flags.y);
    }
    c *= shadow;
  }
  if (in.extra.z > 0.5) {
    c = mix(c, ACCENT, 0.35);
  }
  return vec4<f32>(c, t.a);
}

@fragment
fn fs_grid(in: VOut) -> @location(0) vec4<f32> {
  let xy_plane = frame.params.z > 0.5;
  let p = select(in.world.xz, in.world.xy, xy_plane);
  let minor = grid_line(p, 1.0);
  let major = grid_line(p, 10.0);
  var fade = 1.0;
  if (!xy_plane) {
    fade = 1.0 - smoothstep(frame.params.w * 0.25, frame.params.w, length(in.world - frame.camera_pos.xyz));
  }
  let w = fwidth(p) * 1.5;
  let axis = max(1.0 - smoothstep(0.0, w.x, abs(p.x)), 1.0 - smoothstep(0.0, w.y, abs(p.y)));
  let alpha = max(max(minor * 0.16, major * 0.32), axis * 0.5) * fade;
  return vec4<f32>(mix(vec3<f32>(0.30, 0.22, 0.55), ACCENT, axis), alpha);
}

@fragment
fn fs_backdrop(in: FOut) -> @location(0) vec4<f32> {
  if (frame.sky_top.w > 0.5) {
    let h = frame.inv_view_proj * vec4<f32>(in.uv * 2.0 - 1.0, 1.0, 1.0);
    let ray = normalize(h.xyz / max(h.w, 0.0001) - frame.camera_pos.xyz);
    let up = clamp(ray.y * 0.5 + 0.5, 0.0, 1.0);
    var c = mix(frame.sky_bottom.rgb, frame.sky_horizon.rgb, smoothstep(0.0, 0.48, up));
    c = mix(c, frame.sky_top.rgb, smoothstep(0.48, 1.0, up));
    let sun = pow(max(dot(ray, normalize(frame.sky_sun.xyz)), 0.0), 900.0);
    if (frame.sky_sun.w < 1.5) {
      c += sun * vec3<f32>(1.0, 0.82, 0.55) * 2.0;
    }
    if (frame.sky_horizon.w > 0.0 && frame.sky_sun.w > 0.5) {
      let star = hash21(floor((in.uv + vec2<f32>(frame.params.y * 0.00001, 0.0)) * 900.0));
      c += step(0.9975, star) * frame.sky_horizon.w * vec3<f32>(0.8, 0.9, 1.0);
    }
    return vec4<f32>(c * frame.sky_bottom.w, 1.0);
  }
  let t = length((in.uv - vec2<f32>(0.5, 0.43)) / (vec2<f32>(0.5, 0.57) * 1.41421));
  let c0 = vec3<f32>(64.0, 52.0, 91.0) / 255.0;
  let c1 = vec3<f32>(32.0, 27.0, 48.0) / 255.0;
  let c2 = vec3<f32>(21.0, 20.0, 32.0) / 255.0;
  var c = mix(c0, c1, smoothstep(0.0, 0.5, t));
  c = mix(c, c2, smoothstep(0.5, 0.89, t));
  return vec4<f32>(srgb_to_linear(c), 1.0);
}

@fragment
fn fs_water(in: VOut) -> @location(0) vec4<f32> {
  let up = normalize(in.extra.xyz);
  let base = in.world - up * in.extra.w;
  let t = frame.params.y * in.surface.y;
  let slope = water_wave(base.xz, t).yz * in.surface.x;
  let g = vec3<f32>(slope.x, 0.0, slope.y);
  let normal = normalize(up - 0.65 * (g - up * dot(up, g)));
  let view = normalize(frame.camera_pos.xyz - in.world);
  let light = normalize(-frame.light_dir.xyz);
  let fresnel = pow(1.0 - clamp(abs(dot(normal, view)), 0.0, 1.0), 4.0);
  var color = mix(vec3<f32>(0.018, 0.16, 0.23), vec3<f32>(0.24, 0.45, 0.58), fresnel * 0.6);
  let h = (light + view) / max(length(light + view), 0.0001);
  color += frame.light_color.rgb * pow(max(dot(normal, h), 0.0), 72.0) * 0.18;
  let q = base.xz * 1.7 + vec2<f32>(t * 0.23, -t * 0.17);
  let cc0 = sin(dot(q, vec2<f32>(1.0, 1.37)) + sin(t * 0.8));
  let cc1 = sin(dot(q.yx, vec2<f32>(1.71, 0.83)) - t * 0.6);
  let caustic = pow(clamp(0.5 + 0.5 * cc0 * cc1, 0.0, 1.0), 3.0);
  color += frame.light_color.rgb * caustic * 0.06 * max(dot(normal, light), 0.0);
  let size = vec2<f32>(textureDimensions(shore_depth));
  let pixel = vec2<i32>(clamp(in.clip.xy, vec2<f32>(0.0), size - 1.0));
  if (in.emission.a > 0.5) {
    let radiance_size = vec2<f32>(textureDimensions(water_radiance));
    let at = vec2<i32>(clamp(in.clip.xy / size * radiance_size, vec2<f32>(0.0), radiance_size - 1.0));
    let reflection = textureLoad(water_radiance, at, 0);
    color = mix(color, reflection.rgb, fresnel);
  }
  let scene_depth = textureLoad(shore_depth, pixel, 0);
  if (scene_depth < 0.999999 && scene_depth >= in.clip.z && in.surface.z > 0.0 && in.surface.w > 0.0) {
    let ndc = (in.clip.xy / size) * 2.0 - 1.0;
    let s = frame.inv_view_proj * vec4<f32>(ndc, scene_depth, 1.0);
    let depth = max(dot(in.world - s.xyz / s.w, up), 0.0);
    let shallow = 1.0 - smoothstep(0.0, in.surface.z, depth);
    let foam = 1.0 - smoothstep(0.0, in.surface.z * 0.20, depth);
    color = mix(color, vec3<f32>(0.09, 0.48, 0.43), shallow * 0.22 * in.surface.w);
    color = mix(color, in.emission.rgb, foam * 0.78 * in.surface.w);
  }
  let a = in.color.a;
  return vec4<f32>(color, clamp(a + fresnel * (1.0 - a) * 0.35, 0.0, 1.0));
}

@fragment
fn fs_terrain(in: TOut) -> @location(0) vec4<f32> {
  shadow_pixel = vec2<i32>(in.clip.xy);
  var c = shade(in.color * pc.color.rgb, in.normal, in.world, pc.extra, pc.surface, pc.emission);
  if (pc.extra.z > 0.5) {
    c = mix(c, ACCENT, 0.12);
  }
  return vec4<f32>(c, 1.0);
}

@fragment
fn fs_shadow_mesh(in: VOut) -> @location(0) vec4<f32> {
  if (textureSample(tex, samp, in.uv).a * in.color.a < -in.extra.y) {
    discard;
  }
  return vec4<f32>(0.0);
}

@fragment
fn fs_shadow_terrain(in: TOut) -> @location(0) vec4<f32> {
  return vec4<f32>(0.0, 0.0, 0.0, 0.0);
}

@fragment
fn fs_volume_prepass(in: VOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
  if (!front && in.extra.x >= 0.0) {
    discard;
  }
  if (textureSample(tex, samp, in.uv).a * in.color.a < -in.extra.y) {
    discard;
  }
  return vec4<f32>(1.0, 1.0, 1.0, 1.0);
}

@fragment
fn fs_volume_prepass_terrain(in: TOut) -> @location(0) vec4<f32> {
  return vec4<f32>(1.0);
}
