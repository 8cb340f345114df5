// Shadow-volume extrusion: finds the silhouette edges of one caster against
// one light and writes the extruded sides (and caps) into the vertex pool,
// counting each set's vertices into its indirect draw; cs_allocate then
// gives every counted set its exact range of the per-view arena.

struct Job {
  model: mat4x4<f32>,
  light: vec4<f32>,
  params: vec4<f32>,
  counts: vec4<u32>,
  output: vec4<u32>,
}

struct Push {
  job: u32,
  debug_lines_command: u32,
  debug_triangles_command: u32,
  debug_capacity: u32,
  mode: u32,
  count: u32,
  pad0: u32,
  pad1: u32,
}

const NO_FACE: u32 = 0xFFFFFFFFu;
const FLAG_TWO_SIDED: u32 = 1u;
const FLAG_CAPS: u32 = 2u;
const FLAG_DEBUG_SILHOUETTE: u32 = 4u;
const FLAG_DEBUG_FRONT: u32 = 8u;
const FLAG_DEBUG_BACK: u32 = 16u;
const FLAG_DEBUG_EXTRUSION: u32 = 32u;
const MODE_COUNT: u32 = 0u;
const MODE_WRITE: u32 = 1u;

@group(0) @binding(0) var<storage, read> jobs: array<Job>;
@group(0) @binding(1) var<storage, read_write> out_vertices: array<vec4<f32>>;
@group(0) @binding(2) var<storage, read_write> args: array<atomic<u32>>;
@group(0) @binding(3) var<storage, read_write> debug_vertices: array<vec4<f32>>;
@group(0) @binding(4) var<storage, read_write> alloc: array<atomic<u32>>;

@group(1) @binding(0) var<storage, read> vertex_data: array<f32>;
@group(1) @binding(1) var<storage, read> triangles: array<u32>;
@group(1) @binding(2) var<storage, read> edges: array<vec4<u32>>;

var<push_constant> pc: Push;

fn world_position(job: Job, v: u32) -> vec3<f32> {
  let base = v * job.counts.x;
  let p = vec4<f32>(vertex_data[base], vertex_data[base + 1u], vertex_data[base + 2u], 1.0);
  return (job.model * p).xyz;
}

fn to_light(job: Job, p: vec3<f32>) -> vec3<f32> {
  if (job.light.w > 0.5) {
    return job.light.xyz - p;
  }
  return -job.light.xyz;
}

fn away(job: Job, p: vec3<f32>) -> vec3<f32> {
  let d = -to_light(job, p);
  let len = length(d);
  if (len <= 0.0) {
    return vec3<f32>(0.0, 0.0, 0.0);
  }
  return d / len;
}

fn near_point(job: Job, p: vec3<f32>) -> vec4<f32> {
  return vec4<f32>(p + away(job, p) * job.params.y, 1.0);
}

fn far_point(job: Job, p: vec3<f32>) -> vec4<f32> {
  let a = away(job, p);
  if (job.params.x <= 0.0) {
    return vec4<f32>(a, 0.0);
  }
  return vec4<f32>(p + a * (job.params.x + job.params.y), 1.0);
}

fn directional_infinite(job: Job) -> bool {
  return job.light.w < 0.5 && job.params.x <= 0.0;
}

fn face_lit(job: Job, p0: vec3<f32>, p1: vec3<f32>, p2: vec3<f32>) -> bool {
  let centroid = (p0 + p1 + p2) * (1.0 / 3.0);
  return dot(cross(p1 - p0, p2 - p0), to_light(job, centroid)) > 0.0;
}

fn face_positions(job: Job, f: u32) -> array<vec3<f32>, 3> {
  return array<vec3<f32>, 3>(world_position(job, triangles[3u * f]), world_position(job, triangles[3u * f + 1u]),
                             world_position(job, triangles[3u * f + 2u]));
}

// Room for `count` vertices of the job's set; NO_FACE in count mode or
// when the set's range is full.
fn reserve(job: Job, count: u32) -> u32 {
  let c = job.output.z;
  let at = atomicAdd(&args[4u * c], count);
  if (pc.mode == MODE_COUNT) {
    return NO_FACE;
  }
  let capacity = atomicLoad(&alloc[4u + 4u * c]);
  if (at + count > capacity) {
    atomicSub(&args[4u * c], count);
    return NO_FACE;
  }
  return atomicLoad(&alloc[4u + 4u * c + 1u]) + at;
}

fn reserve_debug(command: u32, count: u32) -> u32 {
  if (pc.mode == MODE_COUNT) {
    return NO_FACE;
  }
  let at = atomicAdd(&args[4u * command], count);
  if (at + count > pc.debug_capacity) {
    atomicSub(&args[4u * command], count);
    return NO_FACE;
  }
  return atomicLoad(&args[4u * command + 2u]) + at;
}

fn debug_vertex(a: u32, p: vec3<f32>, color: vec4<f32>) {
  debug_vertices[2u * a] = vec4<f32>(p, 1.0);
  debug_vertices[2u * a + 1u] = color;
}

fn debug_line(a: vec3<f32>, b: vec3<f32>, color: vec4<f32>) {
  let at = reserve_debug(pc.debug_lines_command, 2u);
  if (at != NO_FACE) {
    debug_vertex(at, a, color);
    debug_vertex(at + 1u, b, color);
  }
}

fn emit_side(job: Job, a: vec3<f32>, b: vec3<f32>) {
  let na = near_point(job, a);
  let nb = near_point(job, b);
  let fa = far_point(job, a);
  let fb = far_point(job, b);
  if (directional_infinite(job)) {
    let at = reserve(job, 3u);
    if (at != NO_FACE) {
      out_vertices[at] = na;
      out_vertices[at + 1u] = fa;
      out_vertices[at + 2u] = nb;
    }
    return;
  }
  let at = reserve(job, 6u);
  if (at != NO_FACE) {
    out_vertices[at] = na;
    out_vertices[at + 1u] = fa;
    out_vertices[at + 2u] = fb;
    out_vertices[at + 3u] = na;
    out_vertices[at + 4u] = fb;
    out_vertices[at + 5u] = nb;
  }
}

fn silhouette(job: Job, a: vec3<f32>, b: vec3<f32>, times: u32) {
  emit_side(job, a, b);
  if (times > 1u) {
    emit_side(job, a, b);
  }
  let flags = job.counts.w;
  if ((flags & FLAG_DEBUG_SILHOUETTE) != 0u) {
    debug_line(a, b, vec4<f32>(1.0, 0.85, 0.2, 1.0));
  }
  if ((flags & FLAG_DEBUG_EXTRUSION) != 0u) {
    let ray = vec4<f32>(0.45, 0.75, 1.0, 0.8);
    debug_line(a, a + away(job, a) * job.params.z, ray);
    debug_line(b, b + away(job, b) * job.params.z, ray);
  }
}

@compute @workgroup_size(64)
fn cs_extrude(@builtin(global_invocation_id) gid: vec3<u32>) {
  let job = jobs[pc.job];
  let i = gid.x;
  let triangle_count = job.counts.y;
  let flags = job.counts.w;
  let two_sided = (flags & FLAG_TWO_SIDED) != 0u;
  if (i < triangle_count) {
    let p = face_positions(job, i);
    let lit = face_lit(job, p[0], p[1], p[2]);
    let front = (flags & FLAG_DEBUG_FRONT) != 0u;
    let back = (flags & FLAG_DEBUG_BACK) != 0u;
    if ((lit && front) || (!lit && back)) {
      let at = reserve_debug(pc.debug_triangles_command, 3u);
      if (at != NO_FACE) {
        var color = vec4<f32>(0.35, 0.45, 1.0, 0.45);
        if (lit) {
          color = vec4<f32>(1.0, 0.7, 0.25, 0.45);
        }
        debug_vertex(at, p[0], color);
        debug_vertex(at + 1u, p[1], color);
        debug_vertex(at + 2u, p[2], color);
      }
    }
    var a = p[0];
    var b = p[1];
    var c = p[2];
    if (!lit) {
      if (!two_sided) {
        return;
      }
      b = p[2];
      c = p[1];
    }
    if ((flags & FLAG_CAPS) != 0u) {
      if (directional_infinite(job)) {
        let at = reserve(job, 3u);
        if (at != NO_FACE) {
          out_vertices[at] = near_point(job, a);
          out_vertices[at + 1u] = near_point(job, b);
          out_vertices[at + 2u] = near_point(job, c);
        }
      } else {
        let at = reserve(job, 6u);
        if (at != NO_FACE) {
          out_vertices[at] = near_point(job, a);
          out_vertices[at + 1u] = near_point(job, b);
          out_vertices[at + 2u] = near_point(job, c);
          out_vertices[at + 3u] = far_point(job, a);
          out_vertices[at + 4u] = far_point(job, c);
          out_vertices[at + 5u] = far_point(job, b);
        }
      }
    }
    return;
  }
  let k = i - triangle_count;
  if (k >= job.counts.z) {
    return;
  }
  let e = edges[k];
  let P = world_position(job, e.x);
  let Q = world_position(job, e.y);
  let f0 = face_positions(job, e.z);
  let l0 = face_lit(job, f0[0], f0[1], f0[2]);
  let open = e.w == NO_FACE;
  var l1 = false;
  if (!open) {
    let f1 = face_positions(job, e.w);
    l1 = face_lit(job, f1[0], f1[1], f1[2]);
  }
  if (two_sided) {
    var a = Q;
    var b = P;
    if (l0) {
      a = P;
      b = Q;
    }
    if (open) {
      silhouette(job, a, b, 1u);
    } else if (l0 != l1) {
      silhouette(job, a, b, 2u);
    }
    return;
  }
  if (open) {
    if (l0) {
      silhouette(job, P, Q, 1u);
    }
  } else if (l0 && !l1) {
    silhouette(job, P, Q, 1u);
  } else if (l1 && !l0) {
    silhouette(job, Q, P, 1u);
  }
}

@compute @workgroup_size(64)
fn cs_allocate(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.x;
  if (i >= pc.count) {
    return;
  }
  let c = jobs[pc.job + i].output.z;
  let n = atomicLoad(&args[4u * c]);
  var capacity = 0u;
  var first = 0u;
  if (n > 0u) {
    let at = atomicAdd(&alloc[0], n);
    if (at + n <= atomicLoad(&alloc[1])) {
      capacity = n;
      first = at;
    } else {
      atomicAdd(&alloc[2], 1u);
    }
  }
  atomicStore(&alloc[4u + 4u * c], capacity);
  atomicStore(&alloc[5u + 4u * c], first);
  atomicStore(&alloc[6u + 4u * c], n);
  atomicStore(&args[4u * c], 0u);
  atomicStore(&args[4u * c + 2u], first);
}
