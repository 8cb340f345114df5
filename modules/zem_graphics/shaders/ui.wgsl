// The interface shader: textured, coloured triangles in points, top-left
// origin, for the renderer's overlay and the editor's GUI renderer. Push block
// (16 bytes): the screen size in points; flags bit 0 gamma-encodes the output
// (target not sRGB), bit 1 premultiplies a straight-alpha texture.
struct UiPush {
  screen: vec2<f32>,
  flags: u32,
  pad: u32,
};

var<push_constant> pc: UiPush;
@group(0) @binding(0) var tex: texture_2d<f32>;
@group(0) @binding(1) var smp: sampler;

struct VIn {
  @location(0) position: vec2<f32>,
  @location(1) uv: vec2<f32>,
  @location(2) color: vec4<f32>,
};

struct VOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) uv: vec2<f32>,
  @location(1) color: vec4<f32>,
};

fn to_linear(c: vec3<f32>) -> vec3<f32> {
  return select(pow((c + vec3<f32>(0.055)) / 1.055, vec3<f32>(2.4)), c / 12.92, c < vec3<f32>(0.04045));
}

fn to_gamma(c: vec3<f32>) -> vec3<f32> {
  return select(1.055 * pow(c, vec3<f32>(1.0 / 2.4)) - vec3<f32>(0.055), c * 12.92, c < vec3<f32>(0.0031308));
}

@vertex
fn vs_ui(v: VIn) -> VOut {
  var out: VOut;
  out.clip = vec4<f32>(v.position.x / pc.screen.x * 2.0 - 1.0, v.position.y / pc.screen.y * 2.0 - 1.0, 0.0, 1.0);
  out.uv = v.uv;
  out.color = vec4<f32>(to_linear(v.color.rgb), v.color.a);
  return out;
}

@fragment
fn fs_ui(in: VOut) -> @location(0) vec4<f32> {
  var t = textureSample(tex, smp, in.uv);
  if ((pc.flags & 2u) != 0u) {
    t = vec4<f32>(t.rgb * t.a, t.a);
  }
  var c = in.color * t;
  if ((pc.flags & 1u) != 0u) {
    c = vec4<f32>(to_gamma(c.rgb), c.a);
  }
  return c;
}
