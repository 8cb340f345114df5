enable wgpu_ray_tracing_pipeline;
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
