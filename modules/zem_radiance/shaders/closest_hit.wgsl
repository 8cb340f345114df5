enable wgpu_ray_tracing_pipeline;
enable primitive_index;
// Closest hit: the instance's material radiance, tinted by the first light.
// The material entry is the instance's custom index: its position in the
// frame's instance list, which is also its material's.
struct Payload {
  radiance: vec4<f32>,
};
struct Material {
  radiance: vec4<f32>,
};
struct Light {
  position_range: vec4<f32>,
  direction_kind: vec4<f32>,
  color: vec4<f32>,
};
@group(0) @binding(3) var<storage, read> materials: array<Material>;
@group(0) @binding(5) var<storage, read> lights: array<Light>;
var<incoming_ray_payload> payload: Payload;

@closest_hit @incoming_payload(payload)
fn main(@builtin(primitive_index) primitive: u32, @builtin(instance_custom_data) instance: u32) {
  var radiance = materials[min(instance, arrayLength(&materials) - 1u)].radiance;
  if (arrayLength(&lights) > 0u) {
    radiance *= lights[0].color;
  }
  payload.radiance = radiance;
}
