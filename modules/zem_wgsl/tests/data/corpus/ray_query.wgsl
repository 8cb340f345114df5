enable wgpu_ray_query;
// Shadow rays through ray queries from a fragment shader.
struct Frame {
  view_proj: mat4x4<f32>,
  light_dir: vec4<f32>,
};
@group(0) @binding(0) var<uniform> frame: Frame;
@group(0) @binding(2) var scene_tlas: acceleration_structure;

struct VOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
};

@vertex
fn vs_main(@location(0) pos: vec3<f32>, @location(1) normal: vec3<f32>) -> VOut {
  return VOut(frame.view_proj * vec4(pos, 1.0), pos, normal);
}

fn ray_visibility(world: vec3<f32>, n: vec3<f32>, dir: vec3<f32>, max_distance: f32, bias: f32) -> f32 {
  var rq: ray_query;
  rayQueryInitialize(&rq, scene_tlas, RayDesc(0u, 0xFFu, bias, max_distance, world + n * bias, dir));
  while (rayQueryProceed(&rq)) {}
  let hit = rayQueryGetCommittedIntersection(&rq);
  if (hit.kind != RAY_QUERY_INTERSECTION_NONE) {
    return 0.0;
  }
  return 1.0;
}

@fragment
fn fs_main(in: VOut) -> @location(0) vec4<f32> {
  let l = normalize(-frame.light_dir.xyz);
  let v = ray_visibility(in.world, normalize(in.normal), l, 10000.0, 0.01);
  return vec4(vec3(v), 1.0);
}
