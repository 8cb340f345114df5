// The GUI's draw lists: textured, coloured triangles, positions in points
// mapped to clip space by the push block's scale and translation.
struct GuiPush {
  scale: vec2<f32>,
  translate: vec2<f32>,
  flags: u32,
  pad0: u32,
  pad1: u32,
  pad2: u32,
};

var<push_constant> pc: GuiPush;
@group(0) @binding(0) var gui_texture: texture_2d<f32>;
@group(0) @binding(1) var gui_sampler: sampler;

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

fn srgb_to_linear(c: vec3<f32>) -> vec3<f32> {
  return select(pow((c + vec3<f32>(0.055)) / 1.055, vec3<f32>(2.4)), c / 12.92, c <= vec3<f32>(0.04045));
}

fn linear_to_srgb(c: vec3<f32>) -> vec3<f32> {
  return select(1.055 * pow(c, vec3<f32>(1.0 / 2.4)) - vec3<f32>(0.055), c * 12.92, c <= vec3<f32>(0.0031308));
}

@vertex
fn vs_gui(v: VIn) -> VOut {
  var out: VOut;
  out.clip = vec4<f32>(v.position * pc.scale + pc.translate, 0.0, 1.0);
  out.uv = v.uv;
  out.color = vec4<f32>(srgb_to_linear(v.color.rgb), v.color.a);
  return out;
}

@fragment
fn fs_gui(in: VOut) -> @location(0) vec4<f32> {
  var c = in.color * textureSample(gui_texture, gui_sampler, in.uv);
  if ((pc.flags & 1u) != 0u) {
    c = vec4<f32>(linear_to_srgb(c.rgb), c.a);
  }
  return c;
}
