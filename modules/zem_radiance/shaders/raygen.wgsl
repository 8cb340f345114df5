enable wgpu_ray_tracing_pipeline;
// Ray generation: reflect each pixel's view ray on the water plane. The ray
// starts where the view ray meets the plane, so the reflection moves across
// the surface as it should.
struct Camera {
  camera_pos: vec4<f32>,
  water_origin: vec4<f32>,
  water_normal: vec4<f32>,
  viewport: vec4<f32>,
  inv_view_proj: mat4x4<f32>,
};
struct Payload {
  radiance: vec4<f32>,
};

@group(0) @binding(0) var scene: acceleration_structure;
@group(0) @binding(1) var<uniform> camera: Camera;
@group(0) @binding(2) var output: texture_storage_2d<rgba16float, write>;

var<ray_payload> payload: Payload;

@ray_generation
fn main(@builtin(ray_invocation_id) id: vec3<u32>) {
  let uv = (vec2<f32>(id.xy) + 0.5) / camera.viewport.xy;
  let ndc = vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
  let near_h = camera.inv_view_proj * ndc;
  let far_h = camera.inv_view_proj * vec4<f32>(ndc.xy, 1.0, 1.0);
  let near = near_h.xyz / near_h.w;
  let incident = normalize(far_h.xyz / far_h.w - near);
  let n = normalize(camera.water_normal.xyz);
  let facing = dot(incident, n);
  var along = 0.0;
  if (abs(facing) > 0.000001) {
    along = max(dot(camera.water_origin.xyz - near, n) / facing, 0.0);
  }
  let origin = near + incident * along + n * 0.01;
  let dir = reflect(incident, n);
  payload.radiance = vec4<f32>(0.0);
  traceRay(scene, RayDesc(0u, 0xFFu, 0.001, 1000.0, origin, dir), &payload);
  textureStore(output, id.xy, payload.radiance);
}
