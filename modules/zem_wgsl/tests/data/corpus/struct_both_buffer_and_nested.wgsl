struct Light { color: vec4f, dir: vec4f }
struct Scene { sun: Light, count: u32 }
@group(0) @binding(0) var<uniform> light: Light;
@group(0) @binding(1) var<storage, read_write> scene: Scene;
@compute @workgroup_size(1) fn main() {
  scene.sun = light;
  scene.count = 1u;
}
