// Matrices with two-row columns in uniform buffers, kept as column vectors
// in Vulkan's uniform layout: members, array elements, nested structs,
// whole loads and pointers (to a column picked at run time too), in both
// render stages.
struct Bone {
  rotation: mat2x2f,
  @align(16) weights: array<mat4x2f, 2>,
}

struct Skin {
  scale: f32,
  uv: mat3x2f,
  bones: array<Bone, 3>,
}

@group(0) @binding(0) var<uniform> skin: Skin;
@group(0) @binding(1) var<uniform> shear: mat2x2f;

struct VOut {
  @builtin(position) pos: vec4f,
  @location(0) uv: vec2f,
}

fn apply(m: mat3x2f, p: vec2f) -> vec2f {
  return m * vec3f(p, 1.0);
}

@vertex
fn vs(@builtin(vertex_index) i: u32) -> VOut {
  let corner = vec2f(f32(i & 1u), f32(i >> 1u));
  let bone = skin.bones[i % 3u];
  let p = bone.rotation * corner * skin.scale;
  var out: VOut;
  out.pos = vec4f(shear * p, 0.0, 1.0);
  out.uv = apply(skin.uv, corner) + bone.weights[i & 1u][3];
  return out;
}

@fragment
fn fs(in: VOut) -> @location(0) vec4f {
  let b = &skin.bones[2];
  let w = (*b).weights[1];
  let column = &shear[u32(in.uv.y > 0.5)];
  return vec4f(in.uv, w[0].x + shear[1][u32(in.uv.x > 0.5)], (*b).rotation[1].y + column.y);
}
