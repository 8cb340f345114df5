// Post-processing passes: fog, ambient occlusion, depth of field, glow,
// final grading and the image filter, all full-screen triangles.
const LUMA = vec3<f32>(0.2126, 0.7152, 0.0722);

struct Params {
  color: vec4<f32>,
  exposure: vec4<f32>,
  glow: vec4<f32>,
  focus: vec4<f32>,
  ambient: vec4<f32>,
  image: vec4<f32>,
  fog: vec4<f32>,
  fog_extra: vec4<f32>,
};

struct Volume {
  to_local: mat4x4<f32>,
  shape: vec4<f32>,
  half: vec4<f32>,
  modes_a: vec4<f32>,
  modes_b: vec4<f32>,
  p: Params,
};

struct Post {
  view_proj: mat4x4<f32>,
  inv_view_proj: mat4x4<f32>,
  camera_pos: vec4<f32>,
  camera_fwd: vec4<f32>,
  screen: vec4<f32>,
  info: vec4<f32>,
  base: Params,
  objects: array<Volume, 8>,
  light_dir: vec4<f32>,
  light_color: vec4<f32>,
  shadow_view_proj: mat4x4<f32>,
  light_shadow: vec4<f32>,
};

struct Pass {
  dst: vec4<f32>,
  a: vec4<f32>,
};

@group(0) @binding(0) var<uniform> post: Post;
@group(0) @binding(1) var<uniform> pass_info: Pass;
@group(0) @binding(2) var samp: sampler;
@group(0) @binding(3) var tex_a: texture_2d<f32>;
@group(0) @binding(4) var tex_b: texture_2d<f32>;
@group(0) @binding(5) var depth_tex: texture_depth_multisampled_2d;
@group(0) @binding(6) var shadow_tex: texture_depth_2d;

@vertex
fn vs_post(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let uv = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
}

fn uv_of(pos: vec4<f32>) -> vec2<f32> {
  return pos.xy * pass_info.dst.zw;
}

fn sample_a(uv: vec2<f32>) -> vec4<f32> {
  return textureSampleLevel(tex_a, samp, uv, 0.0);
}

fn sample_b(uv: vec2<f32>) -> vec4<f32> {
  return textureSampleLevel(tex_b, samp, uv, 0.0);
}

fn depth_at(uv: vec2<f32>) -> f32 {
  let pixel = vec2<i32>(clamp(uv * post.screen.xy, vec2<f32>(0.0), post.screen.xy - 1.0));
  return textureLoad(depth_tex, pixel, 0);
}

fn is_sky(depth: f32) -> bool {
  return depth >= 0.999999;
}

fn ndc_of(uv: vec2<f32>) -> vec2<f32> {
  var ndc = uv * 2.0 - 1.0;
  if (post.info.z > 0.5) {
    ndc.y = -ndc.y;
  }
  return ndc;
}

fn uv_of_ndc(ndc: vec2<f32>) -> vec2<f32> {
  var n = ndc;
  if (post.info.z > 0.5) {
    n.y = -n.y;
  }
  return n * 0.5 + 0.5;
}

fn world_at(uv: vec2<f32>, depth: f32) -> vec3<f32> {
  let h = post.inv_view_proj * vec4<f32>(ndc_of(uv), depth, 1.0);
  return h.xyz / h.w;
}

fn view_depth(p: vec3<f32>) -> f32 {
  return dot(p - post.camera_pos.xyz, post.camera_fwd.xyz);
}

fn smooth01(x: f32) -> f32 {
  let t = clamp(x, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

fn hash(v: vec2<f32>) -> f32 {
  return fract(sin(dot(v, vec2<f32>(12.9898, 78.233))) * 43758.5453);
}

fn influence(v: Volume, p: vec3<f32>) -> f32 {
  let q = (v.to_local * vec4<f32>(p, 1.0)).xyz;
  var d: f32;
  if (v.shape.x > 0.5) {
    d = max(length(q) - v.shape.w, 0.0);
  } else {
    d = length(max(abs(q) - v.half.xyz, vec3<f32>(0.0)));
  }
  let w = clamp(v.shape.z, 0.0, 1.0);
  if (d <= 0.0) {
    return w;
  }
  if (v.shape.y <= 0.0) {
    return 0.0;
  }
  let x = clamp(1.0 - d / v.shape.y, 0.0, 1.0);
  return w * x * x * (3.0 - 2.0 * x);
}

fn lerp4(a: vec4<f32>, b: vec4<f32>, t: f32) -> vec4<f32> {
  return a + (b - a) * t;
}

fn apply(s: Params, v: Volume, weight: f32) -> Params {
  let t = clamp(weight, 0.0, 1.0);
  var r = s;
  if (t <= 0.0) {
    return r;
  }
  let half_way = t >= 0.5;
  // color
  switch u32(v.modes_a.x) {
    case 1u: { r.color = vec4<f32>(lerp4(s.color, v.p.color, t).xyz, 0.0); }
    case 2u: { r.color = vec4<f32>(lerp4(s.color, vec4<f32>(1.0, 1.0, 0.0, 0.0), t).xyz, 0.0); }
    default: {}
  }
  // exposure
  let mode_exposure = u32(v.modes_a.y);
  if (mode_exposure == 1u) {
    r.exposure.x = mix(s.exposure.x, v.p.exposure.x, t);
    if (half_way) { r.exposure.y = v.p.exposure.y; }
  } else if (mode_exposure == 2u) {
    r.exposure.x = mix(s.exposure.x, 0.0, t);
    if (half_way) { r.exposure.y = 0.0; }
  }
  // glow
  if (v.modes_a.z == 1.0) {
    r.glow = vec4<f32>(lerp4(s.glow, v.p.glow, t).xyz, 0.0);
  } else if (v.modes_a.z == 2.0) {
    r.glow.y = mix(s.glow.y, 0.0, t);
  }
  // focus
  if (v.modes_a.w == 1.0) {
    r.focus = vec4<f32>(lerp4(s.focus, v.p.focus, t).xyz, 0.0);
  } else if (v.modes_a.w == 2.0) {
    r.focus.z = mix(s.focus.z, 0.0, t);
  }
  // ambient: the sample count stays the camera's
  if (v.modes_b.x == 1.0) {
    r.ambient.x = mix(s.ambient.x, v.p.ambient.x, t);
    r.ambient.y = mix(s.ambient.y, v.p.ambient.y, t);
  } else if (v.modes_b.x == 2.0) {
    r.ambient.y = mix(s.ambient.y, 0.0, t);
  }
  // image
  if (v.modes_b.y == 1.0) {
    r.image = vec4<f32>(mix(s.image.xy, v.p.image.xy, t), 0.0, 0.0);
  } else if (v.modes_b.y == 2.0) {
    r.image = vec4<f32>(mix(s.image.xy, vec2<f32>(0.0), t), s.image.zw);
  }
  // fog
  if (v.modes_b.z == 1.0) {
    r.fog = lerp4(s.fog, v.p.fog, t);
    r.fog_extra = lerp4(s.fog_extra, v.p.fog_extra, t);
  } else if (v.modes_b.z == 2.0) {
    r.fog.x = mix(s.fog.x, 0.0, t);
    r.fog_extra.x = mix(s.fog_extra.x, 0.0, t);
  }
  return r;
}

fn params_at(uv: vec2<f32>) -> Params {
  var s = post.base;
  let count = u32(post.info.x);
  if (count == 0u) {
    return s;
  }
  let depth = depth_at(uv);
  if (is_sky(depth)) {
    return s;
  }
  let p = world_at(uv, depth);
  for (var i = 0u; i < min(count, 8u); i++) {
    let t = influence(post.objects[i], p);
    if (t > 0.0) {
      s = apply(s, post.objects[i], t);
    }
  }
  return s;
}

fn shadow_at(p: vec3<f32>, strength: f32) -> f32 {
  if (post.light_shadow.x < 0.5) {
    return 1.0;
  }
  let clip = post.shadow_view_proj * vec4<f32>(p, 1.0);
  if (clip.w <= 0.0) {
    return 1.0;
  }
  let uv = clip.xy / clip.w * 0.5 + 0.5;
  if (any(uv < vec2<f32>(0.0)) || any(uv > vec2<f32>(1.0))) {
    return 1.0;
  }
  let size = vec2<i32>(textureDimensions(shadow_tex));
  let pixel = clamp(vec2<i32>(uv * vec2<f32>(size)), vec2<i32>(0), size - 1);
  let z = clip.z / clip.w;
  var count = 0.0;
  for (var y = -1; y <= 1; y++) {
    for (var x = -1; x <= 1; x++) {
      let tap = clamp(pixel + vec2<i32>(x, y), vec2<i32>(0), size - 1);
      count += select(0.0, 1.0, z <= textureLoad(shadow_tex, tap, 0) + 0.002);
    }
  }
  let visibility = pow(count / 9.0, max(post.light_shadow.w, 0.001));
  return max(1.0 - (1.0 - visibility) * strength, 0.0);
}

@fragment
fn fs_fog(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = uv_of(pos);
  let source = sample_a(uv);
  let s = params_at(uv);
  let density = max(s.fog.x, 0.0);
  if (density <= 0.00001) {
    return source;
  }
  let max_distance = max(s.fog_extra.y, 0.0);
  var end = post.camera_pos.xyz + post.camera_fwd.xyz * max_distance;
  let depth = depth_at(uv);
  if (!is_sky(depth)) {
    end = world_at(uv, depth);
  }
  let ray = end - post.camera_pos.xyz;
  let distance = min(length(ray), max_distance);
  if (distance <= 0.0) {
    return source;
  }
  let n = u32(clamp(s.fog_extra.z, 1.0, 32.0));
  let step_length = distance / f32(n);
  var transmittance = 1.0;
  var scatter = vec3<f32>(0.0);
  let facing = max(dot(-normalize(post.light_dir.xyz), normalize(ray)), 0.0);
  let phase = 0.2 + 1.2 * facing * max(s.fog_extra.x, 0.0);
  for (var i = 0u; i < n; i++) {
    let point = post.camera_pos.xyz + ray * (f32(i) + 0.5) / f32(n);
    let shadow = shadow_at(point, s.fog_extra.w);
    let amount = 1.0 - exp(-density * step_length);
    scatter += transmittance * amount * s.fog.yzw * post.light_color.rgb * phase * shadow;
    transmittance *= 1.0 - amount;
  }
  return vec4<f32>(source.rgb * transmittance + scatter, source.a);
}

@fragment
fn fs_ao(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = uv_of(pos);
  let depth = depth_at(uv);
  if (is_sky(depth)) {
    return vec4<f32>(1.0);
  }
  let s = params_at(uv);
  let radius = max(s.ambient.x, 0.01);
  if (s.ambient.y <= 0.001) {
    return vec4<f32>(1.0);
  }
  let t = post.screen.zw;
  let p = world_at(uv, depth);
  let right = world_at(uv + vec2<f32>(t.x, 0.0), depth_at(uv + vec2<f32>(t.x, 0.0)));
  let left = world_at(uv - vec2<f32>(t.x, 0.0), depth_at(uv - vec2<f32>(t.x, 0.0)));
  let down = world_at(uv + vec2<f32>(0.0, t.y), depth_at(uv + vec2<f32>(0.0, t.y)));
  let up_p = world_at(uv - vec2<f32>(0.0, t.y), depth_at(uv - vec2<f32>(0.0, t.y)));
  var dx = right - p;
  if (length(p - left) < length(dx)) { dx = p - left; }
  var dy = down - p;
  if (length(p - up_p) < length(dy)) { dy = p - up_p; }
  var n = normalize(cross(dy, dx));
  var towards = post.camera_pos.xyz - p;
  if (post.camera_pos.w > 0.5) {
    towards = -post.camera_fwd.xyz;
  }
  if (dot(n, towards) < 0.0) {
    n = -n;
  }
  let up = select(vec3<f32>(0.0, 1.0, 0.0), vec3<f32>(1.0, 0.0, 0.0), abs(n.y) > 0.9);
  let t1 = normalize(cross(up, n));
  let t2 = cross(n, t1);
  let count = max(u32(post.info.y), 1u);
  let spin = hash(pos.xy) * 6.2831853;
  let depth_here = view_depth(p);
  var occlusion = 0.0;
  for (var i = 0u; i < min(count, 32u); i++) {
    let f = (f32(i) + 0.5) / f32(count);
    let angle = f32(i) * 2.3999632 + spin;
    let dir = t1 * cos(angle) * sqrt(f) + t2 * sin(angle) * sqrt(f) + n * sqrt(1.0 - f);
    let sample_point = p + dir * radius * mix(0.15, 1.0, f * f);
    let clip = post.view_proj * vec4<f32>(sample_point, 1.0);
    let suv = uv_of_ndc(clip.xy / clip.w);
    if (any(suv < vec2<f32>(0.0)) || any(suv > vec2<f32>(1.0))) {
      continue;
    }
    let sd = depth_at(suv);
    if (is_sky(sd)) {
      continue;
    }
    let scene = view_depth(world_at(suv, sd));
    if (scene < view_depth(sample_point) - 0.02 * radius) {
      occlusion += smooth01(radius / max(abs(depth_here - scene), 0.0001));
    }
  }
  let ao = 1.0 - occlusion / f32(count);
  return vec4<f32>(ao, ao, ao, 1.0);
}

@fragment
fn fs_ao_blur(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = uv_of(pos);
  let offsets = array<f32, 4>(-1.5, -0.5, 0.5, 1.5);
  var sum = 0.0;
  for (var y = 0; y < 4; y++) {
    for (var x = 0; x < 4; x++) {
      sum += sample_a(uv + vec2<f32>(offsets[x], offsets[y]) * pass_info.a.xy).r;
    }
  }
  let mean = sum / 16.0;
  return vec4<f32>(mean, mean, mean, 1.0);
}

@fragment
fn fs_ao_apply(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = uv_of(pos);
  let colour = sample_a(uv);
  let ao = sample_b(uv).r;
  let s = params_at(uv);
  return vec4<f32>(colour.rgb * pow(clamp(ao, 0.0, 1.0), max(s.ambient.y, 0.0)), colour.a);
}

fn coc(distance: f32, s: Params) -> f32 {
  let range = max(s.focus.y, 0.01);
  let amount = clamp((abs(distance - s.focus.x) - range * 0.5) / range, 0.0, 1.0);
  return clamp(s.focus.z, 0.0, 1.0) * amount * post.info.w;
}

fn distance_at(uv: vec2<f32>) -> f32 {
  let depth = depth_at(uv);
  if (is_sky(depth)) {
    return 1000000.0;
  }
  return view_depth(world_at(uv, depth));
}

@fragment
fn fs_dof(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = uv_of(pos);
  let colour = sample_a(uv);
  let s = params_at(uv);
  let radius = coc(distance_at(uv), s);
  if (radius < 0.5) {
    return colour;
  }
  var sum = colour.rgb;
  var weight = 1.0;
  for (var i = 0; i < 24; i++) {
    let f = (f32(i) + 0.5) / 24.0;
    let angle = f32(i) * 2.3999632;
    let r = sqrt(f) * radius;
    let tap_uv = uv + vec2<f32>(cos(angle), sin(angle)) * r * post.screen.zw;
    let tap_radius = coc(distance_at(tap_uv), s);
    let w = clamp(tap_radius - r + 1.0, 0.0, 1.0);
    sum += sample_a(tap_uv).rgb * w;
    weight += w;
  }
  return vec4<f32>(sum / weight, colour.a);
}

@fragment
fn fs_bloom_prefilter(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = uv_of(pos);
  let d = pass_info.a.xy;
  var c = (sample_a(uv + vec2<f32>(-d.x, -d.y)) + sample_a(uv + vec2<f32>(d.x, -d.y)) +
           sample_a(uv + vec2<f32>(-d.x, d.y)) + sample_a(uv + d)).rgb * 0.25;
  c = min(c, vec3<f32>(64.0));
  let s = params_at(uv);
  let threshold = max(s.glow.x, 0.0);
  let knee = threshold * 0.5 + 0.0001;
  let lum = max(c.r, max(c.g, c.b));
  let soft = clamp(lum - threshold + knee, 0.0, 2.0 * knee);
  let contribution = max(soft * soft / (4.0 * knee), lum - threshold) / max(lum, 0.0001);
  return vec4<f32>(c * contribution * max(s.glow.y, 0.0), 1.0);
}

@fragment
fn fs_bloom_down(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = uv_of(pos);
  let d = pass_info.a.xy;
  let c = 4.0 * sample_a(uv).rgb + sample_a(uv - d).rgb + sample_a(uv + d).rgb +
          sample_a(uv + vec2<f32>(d.x, -d.y)).rgb + sample_a(uv + vec2<f32>(-d.x, d.y)).rgb;
  return vec4<f32>(c / 8.0, 1.0);
}

@fragment
fn fs_bloom_up(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = uv_of(pos);
  let d = pass_info.a.xy;
  var c = sample_a(uv).rgb * 4.0;
  c += (sample_a(uv + vec2<f32>(d.x, 0.0)).rgb + sample_a(uv - vec2<f32>(d.x, 0.0)).rgb +
        sample_a(uv + vec2<f32>(0.0, d.y)).rgb + sample_a(uv - vec2<f32>(0.0, d.y)).rgb) * 2.0;
  c += sample_a(uv + d).rgb + sample_a(uv - d).rgb + sample_a(uv + vec2<f32>(d.x, -d.y)).rgb +
       sample_a(uv + vec2<f32>(-d.x, d.y)).rgb;
  let spread = mix(0.35, 1.0, clamp(post.base.glow.z, 0.0, 1.0));
  return vec4<f32>(c / 16.0 * spread + sample_b(uv).rgb, 1.0);
}

@fragment
fn fs_final(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = uv_of(pos);
  var c = sample_a(uv).rgb;
  if (pass_info.a.z > 0.5) {
    c += sample_b(uv).rgb * pass_info.a.w;
  }
  let s = params_at(uv);
  c *= exp2(s.exposure.x);
  if (s.exposure.y > 0.5) {
    c = clamp((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14), vec3<f32>(0.0), vec3<f32>(1.0));
  } else {
    c = clamp(c, vec3<f32>(0.0), vec3<f32>(1.0));
  }
  let temperature = s.color.z;
  c *= vec3<f32>(1.0 + 0.25 * temperature, 1.0 + 0.02 * temperature, 1.0 - 0.25 * temperature);
  var g = sqrt(max(c, vec3<f32>(0.0)));
  g = (g - 0.5) * s.color.y + 0.5;
  c = max(g, vec3<f32>(0.0)) * max(g, vec3<f32>(0.0));
  let l = dot(c, LUMA);
  c = clamp(mix(vec3<f32>(l), c, s.color.x), vec3<f32>(0.0), vec3<f32>(1.0));
  return vec4<f32>(c, 1.0);
}

fn luma(c: vec3<f32>) -> f32 {
  return sqrt(dot(c, LUMA));
}

@fragment
fn fs_image(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = uv_of(pos);
  let t = post.screen.zw;
  let s = params_at(uv);
  let m = sample_a(uv).rgb;
  let nw = sample_a(uv + vec2<f32>(-t.x, -t.y)).rgb;
  let ne = sample_a(uv + vec2<f32>(t.x, -t.y)).rgb;
  let sw = sample_a(uv + vec2<f32>(-t.x, t.y)).rgb;
  let se = sample_a(uv + vec2<f32>(t.x, t.y)).rgb;
  let lm = luma(m);
  let lnw = luma(nw);
  let lne = luma(ne);
  let lsw = luma(sw);
  let lse = luma(se);
  let lo = min(lm, min(min(lnw, lne), min(lsw, lse)));
  let hi = max(lm, max(max(lnw, lne), max(lsw, lse)));
  var dir = vec2<f32>(-((lnw + lne) - (lsw + lse)), (lnw + lsw) - (lne + lse));
  let reduce = max((lnw + lne + lsw + lse) * 0.25 * 0.125, 1.0 / 128.0);
  dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + reduce), vec2<f32>(-8.0), vec2<f32>(8.0)) * t;
  let a = 0.5 * (sample_a(uv + dir * (1.0 / 3.0 - 0.5)).rgb + sample_a(uv + dir * (2.0 / 3.0 - 0.5)).rgb);
  let b = a * 0.5 + 0.25 * (sample_a(uv - dir * 0.5).rgb + sample_a(uv + dir * 0.5).rgb);
  let lb = luma(b);
  var aa = b;
  if (lb < lo || lb > hi) {
    aa = a;
  }
  var c = mix(m, aa, clamp(s.image.x, 0.0, 1.0));
  let around = (sample_a(uv + vec2<f32>(t.x, 0.0)).rgb + sample_a(uv - vec2<f32>(t.x, 0.0)).rgb +
                sample_a(uv + vec2<f32>(0.0, t.y)).rgb + sample_a(uv - vec2<f32>(0.0, t.y)).rgb) * 0.25;
  c += (m - around) * clamp(s.image.y, 0.0, 1.0) * 0.8;
  return vec4<f32>(clamp(c, vec3<f32>(0.0), vec3<f32>(1.0)), 1.0);
}

@fragment
fn fs_debug_depth(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = uv_of(pos);
  let depth = depth_at(uv);
  if (is_sky(depth)) {
    return vec4<f32>(1.0, 0.0, 1.0, 1.0);
  }
  let v = view_depth(world_at(uv, depth)) / pass_info.a.w;
  return vec4<f32>(v, v, v, 1.0);
}
