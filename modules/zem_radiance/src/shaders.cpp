// The ray shaders' WGSL text.
#include "zem_radiance/pipeline.hpp"

namespace zem_radiance {

namespace {

// Every pixel's ray starts where that pixel's view ray meets the water
// plane, so the reflection moves across the surface as it should.
constexpr std::string_view kRaygen = R"wgsl(enable wgpu_ray_tracing_pipeline;
// Ray generation: reflect each pixel's view ray on the water plane.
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
)wgsl";

constexpr std::string_view kMiss = R"wgsl(enable wgpu_ray_tracing_pipeline;
// Miss: the environment radiance.
struct Payload {
  radiance: vec4<f32>,
};
struct Environment {
  radiance: vec4<f32>,
};
@group(0) @binding(4) var<uniform> environment: Environment;
var<incoming_ray_payload> payload: Payload;

@miss @incoming_payload(payload)
fn main() {
  payload.radiance = environment.radiance;
}
)wgsl";

// The material entry is the hit instance's custom index: each instance's
// position in the frame's instance list, which is also its material's.
constexpr std::string_view kClosestHit = R"wgsl(enable wgpu_ray_tracing_pipeline;
enable primitive_index;
// Closest hit: the instance's material radiance, tinted by the first light.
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
)wgsl";

}  // namespace

std::string_view ray_shader_source(RayStage stage) {
  switch (stage) {
    case RayStage::Raygen: return kRaygen;
    case RayStage::Miss: return kMiss;
    case RayStage::ClosestHit: return kClosestHit;
  }
  return {};
}

}  // namespace zem_radiance
