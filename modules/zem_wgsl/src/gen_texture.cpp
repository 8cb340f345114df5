// Texture built-ins, ray queries and ray tracing calls.
#include <fmt/format.h>

#include "gen.hpp"

namespace zem_wgsl {

namespace {

// Number of coordinate components without the array layer, which is added separately. The default
// covers 3D and cube textures, as a cube is addressed by a direction vector.
uint32_t coord_count(const Type* t) {
  switch (t->dim) {
    case TexDim::D1:
      return 1;
    case TexDim::D2:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

// Type-checks and emits one texture built-in. The cursor i walks the arguments in source order,
// and the helper lambdas below read at i and then advance it, so the order in which they are
// called is the order of the built-in's parameters. Each path calls done(i) once it has read what
// it knows, which turns leftover arguments into an error.
Val Gen::texture_call(const std::string& name, const Expr& e, std::vector<Val>& args) {
  size_t i = 0;
  uint32_t component = 0;
  bool gather = name == "textureGather";
  auto arg = [&](size_t k) -> Val& {
    if (k >= args.size()) error_at(e.loc, fmt::format("'{}' is missing arguments", name));
    return args[k];
  };
  // textureGather may start with a component number. In `textureGather(2, t, s, uv)` the first
  // argument is not a texture, so component becomes 2 and the texture is read at index 1. Without
  // it the component stays 0.
  if (gather && !args.empty() && load(args[0]).ty->kind != TK::Texture) {
    component = const_u32(*e.args[0]);
    if (component > 3) error_at(e.args[0]->loc, "gather component must be 0 to 3");
    i = 1;
  }
  Val tv = load(arg(i));
  const Type* t = tv.ty;
  if (t->kind != TK::Texture)
    error_at(e.args[i]->loc, fmt::format("'{}' expects a texture, not {}", name, describe(t)));
  bool depth = t->tex == TexKind::Depth || t->tex == TexKind::DepthMultisampled;
  bool ms = t->tex == TexKind::Multisampled || t->tex == TexKind::DepthMultisampled;
  bool storage = t->tex == TexKind::Storage;
  uint32_t img = idof(tv);
  ++i;
  const Type* vec4 = tt_.vec(t->elem, 4);
  uint32_t nc = coord_count(t);

  auto done = [&](size_t used) {
    if (used != args.size()) error_at(e.loc, fmt::format("'{}' was given too many arguments", name));
  };
  // Coordinates with the array layer appended, in the coordinates' scalar type.
  auto coords = [&](const Type* scalar, bool integer) -> uint32_t {
    Val c = load(arg(i));
    const Type* want = nc == 1 ? scalar : tt_.vec(scalar, nc);
    if (integer) {
      if (is_abstract(c.ty)) c = convert_scalar_kind(c, tt_.i32, e.args[i]->loc);
      const Type* cs = scalar_of(c.ty);
      // Integer coordinates are checked and not converted: one component must be a scalar,
      // otherwise a vector of exactly nc.
      if ((cs != tt_.i32 && cs != tt_.u32) ||
          (nc == 1 ? c.ty->kind == TK::Vec : (c.ty->kind != TK::Vec || c.ty->n != nc))) {
        error_at(e.args[i]->loc,
                 fmt::format("'{}' expects integer coordinates of {} components, not {}", name, nc, describe(c.ty)));
      }
      scalar = cs;
    } else {
      c = convert(c, want, e.args[i]->loc);
    }
    ++i;
    uint32_t id = idof(c);
    if (!t->arrayed) return id;
    Val layer = load(arg(i));
    if (integer) {
      layer = is_abstract(layer.ty) ? convert_scalar_kind(layer, scalar, e.args[i]->loc) : layer;
      if (!is_int(layer.ty) || !is_scalar(layer.ty)) error_at(e.args[i]->loc, "array index must be an integer");
      // A vector has one component type, so an i32 layer beside vec2<u32> coordinates is
      // reinterpreted as u32.
      if (layer.ty != scalar) layer = from_id(scalar, emit(spv::OpBitcast, scalar, {idof(layer)}));
    } else {
      layer = concretize(layer);
      if (!is_int(layer.ty) || !is_scalar(layer.ty)) error_at(e.args[i]->loc, "array index must be an integer");
      // Sampling instructions take the layer as a float in the last coordinate: (0.5, 0.25) with
      // layer 3 becomes (0.5, 0.25, 3.0).
      layer = construct(tt_.f32, {layer}, e.args[i]->loc);
    }
    ++i;
    const Type* full = tt_.vec(scalar, nc + 1);
    return emit(spv::OpCompositeConstruct, full, {id, idof(layer)});
  };
  // Joins the texture with the sampler at the cursor. The sampled image type is declared once per
  // image type and cached, because SPIR-V forbids declaring the same such type twice.
  auto sampled = [&](bool comparison) -> uint32_t {
    Val s = load(arg(i));
    TK want = comparison ? TK::SamplerCmp : TK::Sampler;
    if (s.ty->kind != want)
      error_at(e.args[i]->loc, fmt::format("'{}' expects a {}, not {}", name,
                                           comparison ? "sampler_comparison" : "sampler", describe(s.ty)));
    ++i;
    uint32_t itype = type_id(t);
    auto it = sampled_image_types_.find(itype);
    uint32_t st;
    if (it == sampled_image_types_.end()) {
      st = m_.id();
      inst(m_.globals, spv::OpTypeSampledImage, {st, itype});
      sampled_image_types_[itype] = st;
    } else {
      st = it->second;
    }
    uint32_t id = m_.id();
    // Made anew for each call and not cached, since SPIR-V wants an OpSampledImage result used in
    // the block that created it.
    inst(code(), spv::OpSampledImage, {st, id, img, idof(s)});
    return id;
  };
  auto f32_arg = [&]() {
    Val v = convert(load(arg(i)), tt_.f32, e.args[i]->loc);
    ++i;
    return idof(v);
  };
  // Reads an optional trailing offset and does nothing when the arguments have run out. It must be
  // called after the required arguments are read, or it would take one of them for the offset. The
  // id goes to its own list so that the caller can place it after the other image operands.
  auto offset = [&](Words& ops, uint32_t& mask) {
    if (i >= args.size()) return;
    Val o = load(args[i]);
    const Type* want = tt_.vec(tt_.i32, t->dim == TexDim::D3 ? 3 : 2);
    o = convert(o, want, e.args[i]->loc);
    // The ConstOffset image operand accepts constants only, so a run-time offset is refused.
    if (!o.cv) error_at(e.args[i]->loc, "texture offset must be a constant expression");
    mask |= spv::ImageOperandsConstOffsetMask;
    ops.push_back(idof(o));
    ++i;
  };
  // Depth textures yield a single f32 in WGSL, while the SPIR-V instruction returns four
  // components, so the first one is taken.
  auto result = [&](uint32_t op_result_vec4) -> Val {
    if (depth) return from_id(tt_.f32, emit(spv::OpCompositeExtract, tt_.f32, {op_result_vec4, 0}));
    return from_id(vec4, op_result_vec4);
  };
  // Implicit level selection relies on derivatives between neighbouring pixels, which fragment
  // shaders have. Stage::None passes as well.
  auto fragment_only = [&]() {
    if (stage_ != Stage::Fragment && stage_ != Stage::None)
      error_at(e.loc, fmt::format("'{}' is only available in fragment shaders", name));
  };

  if (name == "textureSample" || name == "textureSampleBias" || name == "textureSampleLevel" ||
      name == "textureSampleGrad" || name == "textureSampleBaseClampToEdge") {
    if (ms || storage) error_at(e.args[0]->loc, fmt::format("'{}' cannot sample {}", name, describe(t)));
    uint32_t si = sampled(false);
    uint32_t c = coords(tt_.f32, false);
    uint32_t mask = 0;
    Words extra;
    bool implicit = name == "textureSample" || name == "textureSampleBias";
    if (implicit) fragment_only();
    if (name == "textureSampleBias") {
      mask |= spv::ImageOperandsBiasMask;
      extra.push_back(f32_arg());
    }
    if (name == "textureSampleLevel") {
      mask |= spv::ImageOperandsLodMask;
      Val l = load(arg(i));
      // For depth textures WGSL gives the level as an integer, which has to be turned into a
      // float: level 2 becomes 2.0. For other textures it must convert to f32.
      l = depth ? construct(tt_.f32, {concretize(l)}, e.args[i]->loc) : convert(l, tt_.f32, e.args[i]->loc);
      ++i;
      extra.push_back(idof(l));
    }
    if (name == "textureSampleBaseClampToEdge") {
      mask |= spv::ImageOperandsLodMask;
      extra.push_back(const_f(0));
    }
    if (name == "textureSampleGrad") {
      mask |= spv::ImageOperandsGradMask;
      const Type* gt = nc == 1 ? tt_.f32 : tt_.vec(tt_.f32, nc);
      // Reads the x and then the y derivative, each with as many components as the coordinates
      // without the layer.
      for (int k = 0; k < 2; ++k) {
        extra.push_back(idof(convert(load(arg(i)), gt, e.args[i]->loc)));
        ++i;
      }
    }
    Words off;
    offset(off, mask);
    done(i);
    // Image operands follow the mask in the order of its bits, lowest first. A level with an
    // offset gives mask 2 | 8 = 10, then the level, then the offset. As the offset has the highest
    // bit used here, its list goes last. With an empty mask the word is left out altogether.
    Words ops{si, c};
    if (mask) {
      ops.push_back(mask);
      ops.insert(ops.end(), extra.begin(), extra.end());
      ops.insert(ops.end(), off.begin(), off.end());
    }
    return result(emit(implicit ? spv::OpImageSampleImplicitLod : spv::OpImageSampleExplicitLod, vec4, ops));
  }
  if (name == "textureSampleCompare" || name == "textureSampleCompareLevel") {
    if (!depth || ms) error_at(e.args[0]->loc, fmt::format("'{}' needs a depth texture, not {}", name, describe(t)));
    bool implicit = name == "textureSampleCompare";
    if (implicit) fragment_only();
    uint32_t si = sampled(true);
    uint32_t c = coords(tt_.f32, false);
    uint32_t dref = f32_arg();
    // The explicit form cannot do without a level, so textureSampleCompareLevel always carries the
    // Lod bit and samples level 0.
    uint32_t mask = implicit ? 0 : spv::ImageOperandsLodMask;
    Words off;
    offset(off, mask);
    done(i);
    Words ops{si, c, dref};
    if (mask) {
      ops.push_back(mask);
      if (!implicit) ops.push_back(const_f(0));
      ops.insert(ops.end(), off.begin(), off.end());
    }
    // Comparison sampling already returns one f32, so the helper that extracts a component is not
    // needed.
    return from_id(
        tt_.f32, emit(implicit ? spv::OpImageSampleDrefImplicitLod : spv::OpImageSampleDrefExplicitLod, tt_.f32, ops));
  }
  if (name == "textureGatherCompare") {
    // Comparing with Depth alone also rules out multisampled depth textures, which have their own
    // kind.
    if (t->tex != TexKind::Depth || t->dim == TexDim::D1 || t->dim == TexDim::D3) {
      error_at(e.args[0]->loc,
               fmt::format("'textureGatherCompare' needs a 2D or cube depth texture, not {}", describe(t)));
    }
    uint32_t si = sampled(true);
    uint32_t c = coords(tt_.f32, false);
    uint32_t dref = f32_arg();
    uint32_t mask = 0;
    Words off;
    offset(off, mask);
    done(i);
    Words ops{si, c, dref};
    if (mask) {
      ops.push_back(mask);
      ops.insert(ops.end(), off.begin(), off.end());
    }
    const Type* v4 = tt_.vec(tt_.f32, 4);
    return from_id(v4, emit(spv::OpImageDrefGather, v4, ops));
  }
  if (gather) {
    if (ms || storage || t->dim == TexDim::D1 || t->dim == TexDim::D3)
      error_at(e.args[0]->loc, fmt::format("cannot gather from {}", describe(t)));
    uint32_t si = sampled(false);
    uint32_t c = coords(tt_.f32, false);
    uint32_t mask = 0;
    Words off;
    offset(off, mask);
    done(i);
    Words ops{si, c, const_u(component)};
    if (mask) {
      ops.push_back(mask);
      ops.insert(ops.end(), off.begin(), off.end());
    }
    // The four values come from four texels, so the whole vector is returned even for a depth
    // texture, unlike in result().
    return from_id(vec4, emit(spv::OpImageGather, vec4, ops));
  }
  if (name == "textureLoad") {
    // Loads use the image without a sampler and address texels by integer coordinates.
    uint32_t c = coords(tt_.i32, true);
    if (storage) {
      if (t->access == Access::Write) error_at(e.args[0]->loc, "cannot load from a write-only storage texture");
      done(i);
      // Storage textures have no mip level argument, so the call must end after the coordinates.
      return from_id(vec4, emit(spv::OpImageRead, vec4, {img, c}));
    }
    Val lv = concretize(load(arg(i)));
    if (!is_int(lv.ty) || !is_scalar(lv.ty))
      error_at(e.args[i]->loc, ms ? "sample index must be an integer" : "mip level must be an integer");
    ++i;
    done(i);
    // The same argument position holds a sample index for multisampled textures and a mip level
    // for the rest; the mask tells OpImageFetch which one it is.
    uint32_t mask = ms ? spv::ImageOperandsSampleMask : spv::ImageOperandsLodMask;
    return result(emit(spv::OpImageFetch, vec4, {img, c, mask, idof(lv)}));
  }
  if (name == "textureStore") {
    if (!storage || t->access == Access::Read)
      error_at(e.args[0]->loc, fmt::format("'textureStore' needs a writable storage texture, not {}", describe(t)));
    uint32_t c = coords(tt_.i32, true);
    // The value must convert to four components of the texture's element type.
    uint32_t v = idof(convert(load(arg(i)), vec4, e.args[i]->loc));
    ++i;
    done(i);
    inst(code(), spv::OpImageWrite, {img, c, v});
    // The void result is what lets textureStore stand as a statement, as a call statement rejects
    // unused values of built-ins.
    return void_val();
  }
  if (name == "textureDimensions" || name == "textureNumLayers" || name == "textureNumLevels" ||
      name == "textureNumSamples") {
    cap(spv::CapabilityImageQuery);
    // The size of a cube is the width and height of a face, so it has two components although its
    // coordinates have three. An arrayed texture adds the layer count as the last component: a 256
    // by 128 array with 6 layers gives full = 3 and the size (256, 128, 6).
    uint32_t dims = t->dim == TexDim::Cube ? 2 : nc;
    uint32_t full = dims + (t->arrayed ? 1 : 0);
    const Type* qt = full == 1 ? tt_.u32 : tt_.vec(tt_.u32, full);
    if (name == "textureNumLevels") {
      if (ms || storage) error_at(e.args[0]->loc, "texture has no mip levels");
      done(i);
      return from_id(tt_.u32, emit(spv::OpImageQueryLevels, tt_.u32, {img}));
    }
    if (name == "textureNumSamples") {
      if (!ms) error_at(e.args[0]->loc, "texture is not multisampled");
      done(i);
      return from_id(tt_.u32, emit(spv::OpImageQuerySamples, tt_.u32, {img}));
    }
    uint32_t size;
    // Multisampled and storage images are queried without a level. For the others SPIR-V wants
    // one, and level 0 is used when the call gives none.
    if (ms || storage) {
      done(i);
      size = emit(spv::OpImageQuerySize, qt, {img});
    } else {
      uint32_t level = const_u(0);
      if (i < args.size()) {
        Val l = concretize(load(args[i]));
        if (!is_int(l.ty) || !is_scalar(l.ty)) error_at(e.args[i]->loc, "mip level must be an integer");
        level = idof(l);
        ++i;
      }
      done(i);
      size = emit(spv::OpImageQuerySizeLod, qt, {img, level});
    }
    if (name == "textureNumLayers") {
      if (!t->arrayed) error_at(e.args[0]->loc, "texture is not an array");
      // The layer count is the last component, index 2 in the example of (256, 128, 6).
      return from_id(tt_.u32, emit(spv::OpCompositeExtract, tt_.u32, {size, full - 1}));
    }
    if (full == dims) return from_id(qt, size);
    const Type* rt = dims == 1 ? tt_.u32 : tt_.vec(tt_.u32, dims);
    // SPIR-V vectors have at least two components, so the width of a 1D array is extracted as a
    // scalar instead of shuffled.
    if (dims == 1) return from_id(rt, emit(spv::OpCompositeExtract, rt, {size, 0}));
    Words ops{size, size};
    // Keeps the leading components and drops the layer count: indices 0 and 1 turn (256, 128, 6)
    // into (256, 128).
    for (uint32_t k = 0; k < dims; ++k) ops.push_back(k);
    return from_id(rt, emit(spv::OpVectorShuffle, rt, ops));
  }
  error_at(e.loc, fmt::format("unknown function '{}'", name));
}

// Emits traceRay and the ray query built-ins. traceRay is handled first because it depends on a
// different enabled feature; everything after it works on a ray_query pointer in the first
// argument.
Val Gen::ray_call(const std::string& name, const Expr& e, std::vector<Val>& args) {
  auto need = [&](size_t n) {
    if (args.size() != n) error_at(e.loc, fmt::format("'{}' takes {} arguments, not {}", name, n, args.size()));
  };
  auto desc_fields = [&](size_t k) {
    Val d = load(args[k]);
    if (d.ty != ray_desc_)
      error_at(e.args[k]->loc, fmt::format("'{}' expects a RayDesc, not {}", name, describe(d.ty)));
    uint32_t id = idof(d);
    // These types must match the members of RayDesc in order. By the places they take in the trace
    // instructions, they are the flags, cull mask, minimum and maximum distance, origin and
    // direction.
    const Type* fields[] = {tt_.u32, tt_.u32, tt_.f32, tt_.f32, tt_.vec(tt_.f32, 3), tt_.vec(tt_.f32, 3)};
    std::vector<uint32_t> out;
    for (uint32_t f = 0; f < 6; ++f) out.push_back(emit(spv::OpCompositeExtract, fields[f], {id, f}));
    return out;
  };
  auto accel = [&](size_t k) {
    Val a = load(args[k]);
    if (a.ty->kind != TK::AccelStruct)
      error_at(e.args[k]->loc, fmt::format("'{}' expects an acceleration structure, not {}", name, describe(a.ty)));
    return idof(a);
  };
  if (name == "traceRay") {
    if (!caps_.ray_tracing_pipeline) error_at(e.loc, "'traceRay' needs 'enable wgpu_ray_tracing_pipeline;'");
    if (stage_ != Stage::RayGen && stage_ != Stage::ClosestHit && stage_ != Stage::Miss && stage_ != Stage::None) {
      error_at(e.loc, "'traceRay' is only available in ray-tracing stages");
    }
    need(3);
    uint32_t acc = accel(0);
    auto f = desc_fields(1);
    // The payload argument is not loaded: the instruction takes the variable's pointer, through
    // which the called shaders exchange data with the caller.
    const Type* p = args[2].ty;
    if (p->kind != TK::Ptr || p->space != Space::RayPayload) {
      error_at(e.args[2]->loc,
               fmt::format("'traceRay' expects a pointer to a ray_payload variable, not {}", describe(p)));
    }
    // SPIR-V interleaves the ray's vectors and distances, hence origin f[4], minimum f[2],
    // direction f[5], maximum f[3]. The constants before them are shader binding table offset 0,
    // stride 1 and miss index 0.
    inst(code(), spv::OpTraceRayKHR,
         {acc, f[0], f[1], const_u(0), const_u(1), const_u(0), f[4], f[2], f[5], f[3], args[2].id});
    return void_val();
  }
  if (!caps_.ray_queries) error_at(e.loc, fmt::format("'{}' needs 'enable wgpu_ray_query;'", name));
  cap(spv::CapabilityRayQueryKHR);
  m_.extensions.insert("SPV_KHR_ray_query");
  if (args.empty()) error_at(e.loc, fmt::format("'{}' needs a pointer to a ray_query", name));
  const Type* p = args[0].ty;
  // The element type is looked at only once the argument is known to be a pointer.
  if (p->kind != TK::Ptr || p->elem->kind != TK::RayQuery) {
    error_at(e.args[0]->loc, fmt::format("'{}' expects a pointer to a ray_query, not {}", name, describe(p)));
  }
  uint32_t rq = args[0].id;
  if (name == "rayQueryInitialize") {
    need(3);
    uint32_t acc = accel(1);
    auto f = desc_fields(2);
    // Takes the ray in the same interleaved order as traceRay, but without the shader table values
    // and the payload.
    inst(code(), spv::OpRayQueryInitializeKHR, {rq, acc, f[0], f[1], f[4], f[2], f[5], f[3]});
    return void_val();
  }
  if (name == "rayQueryProceed") {
    need(1);
    return from_id(tt_.bool_t, emit(spv::OpRayQueryProceedKHR, tt_.bool_t, {rq}));
  }
  if (name == "rayQueryTerminate") {
    need(1);
    inst(code(), spv::OpRayQueryTerminateKHR, {rq});
    return void_val();
  }
  if (name == "rayQueryConfirmIntersection") {
    need(1);
    inst(code(), spv::OpRayQueryConfirmIntersectionKHR, {rq});
    return void_val();
  }
  if (name == "rayQueryGetCommittedIntersection" || name == "rayQueryGetCandidateIntersection") {
    need(1);
    bool committed = name == "rayQueryGetCommittedIntersection";
    // SPIR-V selects the intersection by a constant operand, 1 for the committed one and 0 for the
    // current candidate. The queries below all share it.
    uint32_t which = const_u(committed ? 1 : 0);
    const Type* u = tt_.u32;
    const Type* m43 = tt_.mat(4, 3, tt_.f32);
    Words parts;
    uint32_t kind = emit(spv::OpRayQueryGetIntersectionTypeKHR, u, {rq, which});
    if (!committed) {
      // Candidate types are 0 triangle, 1 AABB; the committed encoding is 1 and 3.
      uint32_t is_aabb = emit(spv::OpIEqual, tt_.bool_t, {kind, const_u(1)});
      // A candidate box, type 1, becomes 3, and a candidate triangle, type 0, becomes 1, so
      // callers compare both built-ins with the same numbers. A committed type passes through
      // unchanged.
      kind = emit(spv::OpSelect, u, {is_aabb, const_u(3), const_u(1)});
    }
    // OpCompositeConstruct fills the struct by position, so the order of these eleven parts must
    // match the members of ray_intersection_. Reordering either side alone would put values in the
    // wrong members.
    parts.push_back(kind);
    parts.push_back(emit(spv::OpRayQueryGetIntersectionTKHR, tt_.f32, {rq, which}));
    parts.push_back(emit(spv::OpRayQueryGetIntersectionInstanceCustomIndexKHR, u, {rq, which}));
    parts.push_back(emit(spv::OpRayQueryGetIntersectionInstanceIdKHR, u, {rq, which}));
    parts.push_back(emit(spv::OpRayQueryGetIntersectionInstanceShaderBindingTableRecordOffsetKHR, u, {rq, which}));
    parts.push_back(emit(spv::OpRayQueryGetIntersectionGeometryIndexKHR, u, {rq, which}));
    parts.push_back(emit(spv::OpRayQueryGetIntersectionPrimitiveIndexKHR, u, {rq, which}));
    parts.push_back(emit(spv::OpRayQueryGetIntersectionBarycentricsKHR, tt_.vec(tt_.f32, 2), {rq, which}));
    parts.push_back(emit(spv::OpRayQueryGetIntersectionFrontFaceKHR, tt_.bool_t, {rq, which}));
    // The transforms are matrices of four columns with three rows, the last column being the
    // translation.
    parts.push_back(emit(spv::OpRayQueryGetIntersectionObjectToWorldKHR, m43, {rq, which}));
    parts.push_back(emit(spv::OpRayQueryGetIntersectionWorldToObjectKHR, m43, {rq, which}));
    return from_id(ray_intersection_, emit(spv::OpCompositeConstruct, ray_intersection_, parts));
  }
  error_at(e.loc, fmt::format("unknown function '{}'", name));
}

}  // namespace zem_wgsl
