// Module scope: declarations, types, constants, variables, functions and
// entry-point interfaces.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "gen.hpp"

namespace zem_wgsl {

namespace {

// Returns the first attribute with this name, or null when there is none. The pointer refers into
// attrs itself, so it is valid only as long as that list is neither moved nor changed.
const Attribute* find_attr(const Attributes& attrs, std::string_view name) {
  for (auto& a : attrs)
    if (a.name == name) return &a;
  return nullptr;
}

// Gives argument i of an attribute that must have one. The code relies on error_at not returning:
// after the size check the index is used without another test.
const Expr& attr_arg(const Attribute& a, size_t i = 0) {
  if (a.args.size() <= i) error_at(a.loc, fmt::format("attribute '@{}' needs an argument", a.name));
  return *a.args[i];
}

// Reads an argument that is a bare word, such as `position` in `@builtin(position)`. The word is
// parsed as an identifier expression but never evaluated, so a declaration with the same name has
// no effect on it.
std::string attr_ident(const Attribute& a, size_t i = 0) {
  if (a.args.size() <= i || a.args[i]->kind != ExprKind::Ident) {
    error_at(a.loc, fmt::format("attribute '{}' expects a name", a.name));
  }
  return a.args[i]->name;
}

// Where a built-in may appear, by stage and direction.
constexpr uint32_t VI = 1, VO = 2, FI = 4, FO = 8, CI = 16, RI = 32;

// One row of the built-in table. `type` is an index into the `want` array inside Gen::entry_point,
// so the codes there and here have to stay in the same order. `where` is a set of the stage and
// direction bits above; a use is accepted when it shares a bit with the stage at hand.
struct BuiltinInfo {
  std::string_view name;
  spv::BuiltIn builtin;
  int type;  // 0 u32, 1 vec3<u32>, 2 vec4<f32>, 3 bool, 4 f32, 5 vec3<f32>
  uint32_t where;
};

// Looked up by name in entry_point. The three ray stages share the RI bit, so a ray row is
// accepted in each of them. `position` is listed once with the vertex built-in; entry_point swaps
// in FragCoord when a fragment shader reads it. A row such as `sample_mask`, with FI | FO = 12,
// works as an input and as an output of the same stage.
constexpr BuiltinInfo kBuiltins[] = {
    {"vertex_index", spv::BuiltInVertexIndex, 0, VI},
    {"instance_index", spv::BuiltInInstanceIndex, 0, VI},
    {"position", spv::BuiltInPosition, 2, VO | FI},
    {"front_facing", spv::BuiltInFrontFacing, 3, FI},
    {"frag_depth", spv::BuiltInFragDepth, 4, FO},
    {"sample_index", spv::BuiltInSampleId, 0, FI},
    {"sample_mask", spv::BuiltInSampleMask, 0, FI | FO},
    {"local_invocation_id", spv::BuiltInLocalInvocationId, 1, CI},
    {"local_invocation_index", spv::BuiltInLocalInvocationIndex, 0, CI},
    {"global_invocation_id", spv::BuiltInGlobalInvocationId, 1, CI},
    {"workgroup_id", spv::BuiltInWorkgroupId, 1, CI},
    {"num_workgroups", spv::BuiltInNumWorkgroups, 1, CI},
    {"primitive_index", spv::BuiltInPrimitiveId, 0, FI | RI},
    {"ray_invocation_id", spv::BuiltInLaunchIdKHR, 1, RI},
    {"num_ray_invocations", spv::BuiltInLaunchSizeKHR, 1, RI},
    {"instance_custom_data", spv::BuiltInInstanceCustomIndexKHR, 0, RI},
    {"geometry_index", spv::BuiltInRayGeometryIndexKHR, 0, RI},
    {"world_ray_origin", spv::BuiltInWorldRayOriginKHR, 5, RI},
    {"world_ray_direction", spv::BuiltInWorldRayDirectionKHR, 5, RI},
    {"hit_t", spv::BuiltInRayTmaxKHR, 4, RI},
};

// One storage texel format. `sample` picks the component type that loads and stores work with,
// which resolve_type_named turns into f32, i32 or u32.
struct TexelFormat {
  std::string_view name;
  spv::ImageFormat format;
  int sample;             // 0 f32, 1 i32, 2 u32
  bool extended = false;  // needs StorageImageExtendedFormats
};

// A row with ImageFormatUnknown makes resolve_type_named ask for the read or write "without
// format" capabilities, according to the access mode. The `true` entries need a capability of
// their own as well.
constexpr TexelFormat kFormats[] = {
    {"rgba8unorm", spv::ImageFormatRgba8, 0},      {"rgba8snorm", spv::ImageFormatRgba8Snorm, 0},
    {"rgba8uint", spv::ImageFormatRgba8ui, 2},     {"rgba8sint", spv::ImageFormatRgba8i, 1},
    {"rgba16uint", spv::ImageFormatRgba16ui, 2},   {"rgba16sint", spv::ImageFormatRgba16i, 1},
    {"rgba16float", spv::ImageFormatRgba16f, 0},   {"r32uint", spv::ImageFormatR32ui, 2},
    {"r32sint", spv::ImageFormatR32i, 1},          {"r32float", spv::ImageFormatR32f, 0},
    {"rg32uint", spv::ImageFormatRg32ui, 2, true}, {"rg32sint", spv::ImageFormatRg32i, 1, true},
    {"rg32float", spv::ImageFormatRg32f, 0, true}, {"rgba32uint", spv::ImageFormatRgba32ui, 2},
    {"rgba32sint", spv::ImageFormatRgba32i, 1},    {"rgba32float", spv::ImageFormatRgba32f, 0},
    {"bgra8unorm", spv::ImageFormatUnknown, 0},
};

void collect_names(const TypeExpr& t, std::set<std::string>& out);

// Names an expression, a type or a statement refers to (a superset of the
// declarations it uses: local names are among them).
void collect_names(const Expr& e, std::set<std::string>& out) {
  // Only identifier expressions contribute their own name. Other kinds are walked for their parts,
  // so the member name in `a.b` is not taken for a reference to a declaration `b`.
  if (e.kind == ExprKind::Ident) out.insert(e.name);
  if (e.callee) collect_names(*e.callee, out);
  for (auto& a : e.args) collect_names(*a, out);
  if (e.lhs) collect_names(*e.lhs, out);
  if (e.rhs) collect_names(*e.rhs, out);
}

// Predeclared names such as `vec4` land in the set too. That does no harm, because the callers
// look each name up among the module's declarations and drop those they do not find. A template
// argument may be held as a type or as an expression, so both are walked: the `N` of `array<f32,
// N>` arrives as a type name.
void collect_names(const TypeExpr& t, std::set<std::string>& out) {
  out.insert(t.name);
  for (auto& a : t.args) {
    if (a.type) collect_names(*a.type, out);
    if (a.expr) collect_names(*a.expr, out);
  }
}

void collect_names(const Attributes& attrs, std::set<std::string>& out) {
  for (auto& a : attrs)
    for (auto& x : a.args) collect_names(*x, out);
}

void collect_names(const std::vector<StmtPtr>& body, std::set<std::string>& out);

// Walks nested blocks, loop parts and switch cases without tracking scopes. A local that has the
// name of a module variable therefore counts as a use of that variable, which at worst makes
// zero_workgroup_memory clear one variable more.
void collect_names(const Stmt& s, std::set<std::string>& out) {
  for (const Expr* e : {s.value.get(), s.target.get(), s.break_if.get()})
    if (e) collect_names(*e, out);
  collect_names(s.body, out);
  collect_names(s.else_body, out);
  collect_names(s.continuing, out);
  if (s.init) collect_names(*s.init, out);
  if (s.update) collect_names(*s.update, out);
  for (auto& c : s.cases) {
    collect_names(c.body, out);
    for (auto& x : c.selectors) collect_names(*x, out);
  }
}

void collect_names(const std::vector<StmtPtr>& body, std::set<std::string>& out) {
  for (auto& s : body) collect_names(*s, out);
}

// Every pass walks types recursively; the language asks for 15 levels.
constexpr uint32_t kMaxTypeNesting = 255;
// The limit is written out in this text, so it has to be changed together with kMaxTypeNesting.
constexpr const char* kTypeTooDeep = "type nesting is too deep (more than 255 levels)";

}  // namespace

// Maps a WGSL address space to the SPIR-V storage class that pointer types and variables are built
// with. Handles (textures, samplers, acceleration structures) live in UniformConstant. The switch
// has no default, so a compiler can warn when a new Space is left out; the last return covers only
// values outside the enumeration.
spv::StorageClass Gen::storage_class(Space s) {
  switch (s) {
    case Space::Function:
      return spv::StorageClassFunction;
    case Space::Private:
      return spv::StorageClassPrivate;
    case Space::Workgroup:
      return spv::StorageClassWorkgroup;
    case Space::Uniform:
      return spv::StorageClassUniform;
    case Space::Storage:
      return spv::StorageClassStorageBuffer;
    case Space::PushConstant:
      return spv::StorageClassPushConstant;
    case Space::Handle:
      return spv::StorageClassUniformConstant;
    case Space::RayPayload:
      return spv::StorageClassRayPayloadKHR;
    case Space::IncomingRayPayload:
      return spv::StorageClassIncomingRayPayloadKHR;
  }
  return spv::StorageClassFunction;
}

// Translates a parsed module to SPIR-V words. The order of the steps matters: declare registers
// all names, resolve_globals gives types and variables their meaning, signatures follow, and only
// then are bodies generated. Recursion and uniformity checks come after the bodies because they
// work on what body generation recorded. Entry points come last, since their interface lists
// depend on the variables and callees of finished functions.
Words Gen::run(Module& mod) {
  glsl_ = m_.id();
  cap(spv::CapabilityShader);
  declare(mod);
  resolve_globals(mod);
  // All signatures are resolved before the first body is generated, so a function can call one
  // declared further down. The function ids were already handed out in declare, and SPIR-V allows
  // a call to name a function that is defined later.
  for (auto& f : fns_) {
    auto& d = *f->decl;
    f->ret = d.ret ? resolve_type(*d.ret) : tt_.void_t;
    for (auto& p : d.params) f->params.push_back(resolve_type(*p.type));
  }
  // Assertions have no name and are not part of the dependency walk, so they wait until the
  // declarations they may mention are resolved. A constant bool keeps its value in the integer
  // field of its one scalar: 0 is false.
  for (auto& d : mod.decls) {
    if (d->kind == DeclKind::ConstAssert) {
      Val v = expr(*d->value);
      if (!v.cv || v.ty->kind != TK::Bool) error_at(d->value->loc, "const_assert needs a constant bool expression");
      if (!(*v.cv)[0].i) error_at(d->value->loc, "const_assert failed");
    }
  }
  for (auto& f : fns_) make_function(*f);
  check_recursion();
  check_uniformity(mod);

  // Entry points, with their interfaces. From SPIR-V 1.4 on the interface
  // lists every module variable the entry point's call tree uses.
  for (auto& f : fns_) {
    if (f->stage == Stage::None) continue;
    // Collects the variables reachable from this entry point with a work list instead of
    // recursion, so long call chains cost no native stack. The `seen` set keeps a function that is
    // called from several places from being expanded again.
    std::set<uint32_t> used;  // module variables of the entry point's call tree
    std::set<FnInfo*> seen;
    std::vector<FnInfo*> todo{f.get()};
    while (!todo.empty()) {
      FnInfo* g = todo.back();
      todo.pop_back();
      if (!seen.insert(g).second) continue;
      used.insert(g->globals.begin(), g->globals.end());
      for (auto* c : g->callees) todo.push_back(c);
    }
    std::vector<std::string> push_blocks;
    // Vulkan allows one push-constant block per entry point, not per module, so the test looks at
    // the variables this call tree uses. A module may declare two blocks as long as no single
    // entry point reaches both.
    for (auto& [name, g] : globals_) {
      if (g.decl->kind == DeclKind::Var && g.val.space == Space::PushConstant && used.contains(g.val.id)) {
        push_blocks.push_back(name);
      }
    }
    if (push_blocks.size() > 1) {
      // Sorting makes the two names in the message independent of the order in which globals_ is
      // walked.
      std::sort(push_blocks.begin(), push_blocks.end());
      error_at(f->decl->name_loc, fmt::format("entry point '{}' uses more than one push-constant block ('{}' and '{}')",
                                              f->decl->name, push_blocks[0], push_blocks[1]));
    }
    // Before SPIR-V 1.4 the interface holds just the Input and Output variables, and those are
    // what io_vars has. With ray tracing the module is written as 1.4, so the other module
    // variables join them. A set is used because an id must not be listed twice.
    std::set<uint32_t> iface(f->io_vars.begin(), f->io_vars.end());
    if (uses_ray_tracing_) iface.insert(used.begin(), used.end());
    spv::ExecutionModel model = spv::ExecutionModelVertex;
    switch (f->stage) {
      case Stage::Vertex:
        model = spv::ExecutionModelVertex;
        break;
      case Stage::Fragment:
        model = spv::ExecutionModelFragment;
        break;
      case Stage::Compute:
        model = spv::ExecutionModelGLCompute;
        break;
      case Stage::RayGen:
        model = spv::ExecutionModelRayGenerationKHR;
        break;
      case Stage::Miss:
        model = spv::ExecutionModelMissKHR;
        break;
      case Stage::ClosestHit:
        model = spv::ExecutionModelClosestHitKHR;
        break;
      case Stage::None:
        break;
    }
    // Operand order is fixed by SPIR-V: execution model, function id, the name as a literal string
    // filled up to whole words, then the interface ids.
    Words ops{static_cast<uint32_t>(model), f->id};
    append_string(ops, f->decl->name);
    ops.insert(ops.end(), iface.begin(), iface.end());
    inst(m_.entries, spv::OpEntryPoint, ops);
    // Vulkan requires this origin for fragment shaders; it matches WGSL, where the fragment
    // position counts from the top left corner.
    if (f->stage == Stage::Fragment) {
      inst(m_.modes, spv::OpExecutionMode, {f->id, spv::ExecutionModeOriginUpperLeft});
    }
    if (f->stage == Stage::Compute) {
      const Attribute* ws = find_attr(f->decl->attrs, "workgroup_size");
      if (!ws || ws->args.empty() || ws->args.size() > 3) {
        error_at(f->decl->name_loc, "a compute entry point needs @workgroup_size(x, y, z)");
      }
      // Dimensions that are left out stay 1, so `@workgroup_size(8)` gives 8, 1, 1. The arguments
      // go through const_u32, which lets them use overrides at their default values.
      uint32_t size[3] = {1, 1, 1};
      for (size_t i = 0; i < ws->args.size(); ++i) {
        size[i] = const_u32(*ws->args[i]);
        if (size[i] == 0) error_at(ws->args[i]->loc, "workgroup size must be at least 1");
      }
      inst(m_.modes, spv::OpExecutionMode, {f->id, spv::ExecutionModeLocalSize, size[0], size[1], size[2]});
    }
  }
  // Vulkan takes only modules with at least one entry point.
  if (m_.entries.empty()) throw CompileError{Loc{}, "the module has no entry point", true};
  // The first argument is the SPIR-V version word, with the major version in the third byte and
  // the minor in the second: 1.4 for modules with ray-tracing stages, whose extension needs at
  // least that version, and 1.3 otherwise. It has to agree with the choice of interface variables
  // made above.
  return m_.finish(uses_ray_tracing_ ? 0x00010400 : 0x00010300, glsl_);
}

// Rejects recursive call graphs and fills call_order_ with callees before their callers. If `a`
// calls `b` and `c`, and `b` calls `c`, the result is c, b, a, whichever callee is visited first.
// It needs the callee sets to be complete, so it runs after all bodies are generated.
void Gen::check_recursion() {
  // Depth-first search over the call graph with a stack of its own (a chain
  // of calls may be thousands of functions long); a back edge is recursion.
  // Functions finish callees first, which is the order the uniformity
  // analysis needs.
  std::map<FnInfo*, int> state;  // 1 on the stack, 2 done
  // A function and the place reached in its callee set. The iterator stays valid because callee
  // sets do not change during the search.
  struct Frame {
    FnInfo* f;
    std::set<FnInfo*>::const_iterator next;
  };
  std::vector<Frame> stack;
  call_order_.clear();
  for (auto& root : fns_) {
    if (state[root.get()]) continue;
    state[root.get()] = 1;
    stack.push_back({root.get(), root->callees.begin()});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.f->callees.end()) {
        state[top.f] = 2;
        call_order_.push_back(top.f);
        stack.pop_back();
        continue;
      }
      // The iterator is advanced before anything is pushed: push_back may move the frames, after
      // which `top` no longer refers to a live one.
      FnInfo* c = *top.next++;
      // State 1 means the callee is on the current path, so the call closes a cycle. A function
      // that calls itself is caught here at its first such call, as it was marked before its
      // callees were looked at.
      if (state[c] == 1) {
        error_at(c->decl->name_loc, fmt::format("function '{}' is recursive; recursion is not allowed", c->decl->name));
      }
      // Finished functions (state 2) are skipped, so each function is pushed once and appears once
      // in call_order_.
      if (state[c] == 0) {
        state[c] = 1;
        stack.push_back({c, c->callees.begin()});
      }
    }
  }
}

// Checks the enabled extensions against the caller's capabilities, builds the ray structs, and
// enters each named declaration in globals_ without resolving any. Resolution can therefore find
// names regardless of the order they are written in.
void Gen::declare(Module& mod) {
  for (auto& [name, loc] : mod.enables) {
    if (name == "wgpu_ray_query") {
      if (!caps_.ray_queries) error_at(loc, "ray queries are not enabled for this module");
    } else if (name == "wgpu_ray_tracing_pipeline") {
      if (!caps_.ray_tracing_pipeline) error_at(loc, "ray-tracing pipelines are not enabled for this module");
    } else if (name == "primitive_index") {
    } else if (name == "f16") {
      error_at(loc, "the f16 extension is not supported");
    } else {
      error_at(loc, fmt::format("unknown extension '{}'", name));
    }
    // Remembered because some features are checked at their point of use: entry_point looks here
    // before it accepts the `primitive_index` built-in.
    enables_.insert(name);
  }
  if (caps_.ray_queries || caps_.ray_tracing_pipeline) {
    const Type* v3 = tt_.vec(tt_.f32, 3);
    // The offsets are written by hand and follow WGSL layout: four 4-byte scalars fill bytes 0 to
    // 15, `origin` takes 16 to 27, and `dir` needs 16-byte alignment, so it starts at 32. It ends
    // at 44, which rounds up to a size of 48.
    Type* rd = tt_.new_struct("RayDesc");
    rd->members = {Member{"flags", tt_.u32, 0, {}}, Member{"cull_mask", tt_.u32, 4, {}},
                   Member{"t_min", tt_.f32, 8, {}}, Member{"t_max", tt_.f32, 12, {}},
                   Member{"origin", v3, 16, {}},    Member{"dir", v3, 32, {}}};
    rd->struct_align = 16;
    rd->struct_size = 48;
    rd->builtin_struct = true;
    ray_desc_ = rd;
    Type* ri = tt_.new_struct("RayIntersection");
    const Type* u = tt_.u32;
    const Type* m43 = tt_.mat(4, 3, tt_.f32);
    // Also laid out by hand. `primitive_index` ends at 28, and the two-component vector is 8-byte
    // aligned, so it sits at 32. `front_face` ends at 44, and the first matrix starts at 48. Each
    // 4x3 matrix has four columns 16 bytes apart, 64 bytes in all, giving 112 for the second one
    // and 176 for the whole struct.
    ri->members = {Member{"kind", u, 0, {}},
                   Member{"t", tt_.f32, 4, {}},
                   Member{"instance_custom_data", u, 8, {}},
                   Member{"instance_index", u, 12, {}},
                   Member{"sbt_record_offset", u, 16, {}},
                   Member{"geometry_index", u, 20, {}},
                   Member{"primitive_index", u, 24, {}},
                   Member{"barycentrics", tt_.vec(tt_.f32, 2), 32, {}},
                   Member{"front_face", tt_.bool_t, 40, {}},
                   Member{"object_to_world", m43, 48, {}},
                   Member{"world_to_object", m43, 112, {}}};
    ri->struct_align = 16;
    ri->struct_size = 176;
    // Makes type_id leave out the member offset decorations for this struct, which also holds a
    // bool.
    ri->builtin_struct = true;
    ray_intersection_ = ri;
  }
  for (auto& d : mod.decls) {
    if (d->kind == DeclKind::ConstAssert) continue;
    if (globals_.contains(d->name)) {
      error_at(d->name_loc, fmt::format("'{}' is already declared", d->name));
    }
    // Names the type resolver would otherwise take for predeclared types.
    static const std::set<std::string_view> plain = {"bool",
                                                     "i32",
                                                     "u32",
                                                     "f32",
                                                     "f16",
                                                     "array",
                                                     "atomic",
                                                     "ptr",
                                                     "sampler",
                                                     "sampler_comparison",
                                                     "acceleration_structure",
                                                     "ray_query",
                                                     "RayDesc",
                                                     "RayIntersection"};
    // The prefix tests are deliberately wide: a function called `vector_sum` is noted too. That is
    // harmless, since the set is only consulted for names used as types, and every name in it also
    // has an entry in globals_.
    const std::string& n = d->name;
    if (plain.contains(n) || n.starts_with("vec") || n.starts_with("mat") || n.starts_with("texture_")) {
      shadowed_types_.insert(n);
    }
    GlobalSym g;
    g.decl = d.get();
    // Functions are complete symbols from the start, so resolve_global never works on them; run
    // fills in their types. FnInfo is held by unique_ptr, so the pointer stored in the symbol
    // survives the growth of fns_.
    if (d->kind == DeclKind::Fn) {
      fns_.push_back(std::make_unique<FnInfo>());
      g.fn = fns_.back().get();
      g.fn->decl = d.get();
      g.fn->id = m_.id();
      for (auto& a : d->attrs) {
        Stage s = a.name == "vertex"           ? Stage::Vertex
                  : a.name == "fragment"       ? Stage::Fragment
                  : a.name == "compute"        ? Stage::Compute
                  : a.name == "ray_generation" ? Stage::RayGen
                  : a.name == "miss"           ? Stage::Miss
                  : a.name == "closest_hit"    ? Stage::ClosestHit
                                               : Stage::None;
        if (s == Stage::None) continue;
        // The comparison relies on the enumeration listing the ray stages last, after compute. The
        // text table in entry_point depends on the same order.
        if (s >= Stage::RayGen) {
          if (!caps_.ray_tracing_pipeline) {
            error_at(a.loc, fmt::format("the '{}' stage needs 'enable wgpu_ray_tracing_pipeline;'", a.name));
          }
          // Must be known before types are emitted: type_id reads it to decide whether an
          // acceleration structure type has to bring in the ray query capability.
          uses_ray_tracing_ = true;
        }
        g.fn->stage = s;
      }
      if (uses_ray_tracing_) {
        cap(spv::CapabilityRayTracingKHR);
        m_.extensions.insert("SPV_KHR_ray_tracing");
      }
      g.state = GlobalSym::Done;
    }
    globals_.emplace(d->name, std::move(g));
  }
}

// Module-scope declarations may use each other in any order, and resolving
// one resolves what it uses on the way. Visiting each after the declarations
// it names keeps that from nesting once per link of a long chain.
void Gen::resolve_globals(Module& mod) {
  // Lists the module-scope symbols a declaration refers to, functions excluded because they need
  // no resolving. The declaration itself is left out too, so a direct self reference such as
  // `const a = a;` is not found by this walk but by the Resolving state in resolve_global.
  auto uses = [&](const Decl& d) {
    std::set<std::string> names;
    collect_names(d.attrs, names);
    if (d.type) collect_names(*d.type, names);
    if (d.value) collect_names(*d.value, names);
    for (auto& m : d.members) {
      collect_names(m.attrs, names);
      collect_names(*m.type, names);
    }
    std::vector<GlobalSym*> out;
    for (auto& n : names) {
      auto it = globals_.find(n);
      if (it != globals_.end() && it->second.decl != &d && it->second.decl->kind != DeclKind::Fn) {
        out.push_back(&it->second);
      }
    }
    return out;
  };
  // A symbol, the declarations it uses, and the index of the next one to visit. A symbol is
  // resolved when its list is used up.
  struct Frame {
    GlobalSym* g;
    std::vector<GlobalSym*> uses;
    size_t next = 0;
  };
  std::map<GlobalSym*, int> state;  // 1 on the stack, 2 resolved
  std::vector<Frame> stack;
  for (auto& d : mod.decls) {
    if (d->kind == DeclKind::Fn || d->kind == DeclKind::ConstAssert) continue;
    GlobalSym* root = &globals_.at(d->name);
    // Already resolved on behalf of an earlier declaration.
    if (state[root]) continue;
    state[root] = 1;
    stack.push_back({root, uses(*root->decl)});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.uses.size()) {
        // Everything this symbol names has been resolved by now, so the lookups inside
        // resolve_global return at once. For `const a = b; const b = c; const c = 1;` the order is
        // c, b, a, with no nesting.
        resolve_global(*top.g);
        state[top.g] = 2;
        stack.pop_back();
        continue;
      }
      // `next` is advanced before the push below, which may move the frames and leave `top`
      // dangling.
      GlobalSym* u = top.uses[top.next++];
      if (state[u] == 1) error_at(u->decl->name_loc, fmt::format("'{}' depends on itself", u->decl->name));
      if (state[u] == 0) {
        state[u] = 1;
        stack.push_back({u, uses(*u->decl)});
      }
    }
  }
}

// Looks a name up at module scope and resolves it on demand, so a caller gets a symbol whose type
// or value is ready. Null means that no such declaration exists. Asking for a symbol that is still
// being resolved is reported as a dependency on itself.
GlobalSym* Gen::global(const std::string& name) {
  auto it = globals_.find(name);
  if (it == globals_.end()) return nullptr;
  resolve_global(it->second);
  return &it->second;
}

// Gives one declaration its type, constant value or variable, once. The Resolving state is set
// before any work is done, so a lookup that comes back to the same symbol is caught instead of
// recursing forever.
void Gen::resolve_global(GlobalSym& g) {
  if (g.state == GlobalSym::Done) return;
  if (g.state == GlobalSym::Resolving) {
    error_at(g.decl->name_loc, fmt::format("'{}' depends on itself", g.decl->name));
  }
  g.state = GlobalSym::Resolving;
  Decl& d = *g.decl;
  // Module-scope declarations are checked outside any function body.
  auto saved_fn = fn_;
  // The initializer must not see the locals of whatever code asked for this symbol, so the scopes
  // are set aside and put back at the end. A moved-from container has no promised content, hence
  // the explicit clear below.
  auto saved_scopes = std::move(scopes_);
  const bool saved_fold = fold_overrides_;
  fn_ = nullptr;
  scopes_.clear();
  // Overrides take their default values in override-expressions: other
  // overrides' initializers and private variables' initializers.
  fold_overrides_ = d.kind == DeclKind::Override || d.kind == DeclKind::Var;
  switch (d.kind) {
    case DeclKind::Struct:
      g.type = make_struct(d);
      break;
    case DeclKind::Alias:
      g.type = resolve_type(*d.type, true);  // judged where the alias is used
      break;
    case DeclKind::Const:
    case DeclKind::Override: {
      if (!d.value) error_at(d.name_loc, "an override without a default value is not supported");
      Val v = expr(*d.value);
      if (!v.cv && !v.constant_id) error_at(d.value->loc, "module-scope constants need a constant expression");
      // A written type converts the value. Without one, an override must become a concrete type,
      // while a `const` keeps its abstract type: after `const n = 1;` the value can still turn
      // into f32 or u32 at each use.
      if (d.type)
        v = convert(v, resolve_type(*d.type), d.value->loc);
      else if (d.kind == DeclKind::Override)
        v = concretize(v);
      g.val = v;
      break;
    }
    case DeclKind::Var:
      make_global_var(g);
      break;
    default:
      break;
  }
  fn_ = saved_fn;
  scopes_ = std::move(saved_scopes);
  fold_overrides_ = saved_fold;
  g.state = GlobalSym::Done;
}

// Evaluates an expression that must be a whole number known at compile time, for array lengths,
// locations, bindings, alignments and workgroup sizes. It puts the evaluation flags back
// afterwards, so it can be called in the middle of another expression.
uint32_t Gen::const_u32(const Expr& e) {
  // Array sizes (and attribute values) are evaluated even inside a decided
  // `&&` or `||`: the type of what holds them depends on them.
  // They may use overrides (a workgroup size, a workgroup array's length),
  // which take their default values.
  const int saved = unevaluated_;
  const bool saved_fold = fold_overrides_;
  unevaluated_ = 0;
  fold_overrides_ = true;
  Val v = expr(e);
  unevaluated_ = saved;
  fold_overrides_ = saved_fold;
  if (!v.cv || !is_int(v.ty) || !is_scalar(v.ty)) error_at(e.loc, "expected a constant integer");
  // The value is held in 64 bits, so both ends can be tested before narrowing: -1 is rejected
  // instead of becoming 4294967295, and 4294967296 instead of becoming 0.
  int64_t x = (*v.cv)[0].i;
  if (x < 0 || x > 0xFFFFFFFF) error_at(e.loc, "value out of range");
  return static_cast<uint32_t>(x);
}

// Wraps resolve_type_named with the rule on override-sized arrays. The exception covers just the
// outermost type: template arguments come back through here with the default, so `array<array<f32,
// N>, 4>` with an override N fails at the inner array even for a workgroup variable.
const Type* Gen::resolve_type(const TypeExpr& t, bool override_count_ok) {
  const Type* r = resolve_type_named(t);
  if (r->override_count && !override_count_ok) {
    error_at(t.loc,
             "an array sized by an override is only allowed as the store type of a workgroup variable or pointer");
  }
  return r;
}

// Turns a written type into a shared Type. Module declarations that hide a predeclared name are
// tried first, then the predeclared types by spelling, and last the other structs and aliases of
// the module. Type arguments are resolved recursively.
const Type* Gen::resolve_type_named(const TypeExpr& t) {
  const std::string& n = t.name;
  auto arg_type = [&](size_t i) -> const Type* {
    if (t.args.size() <= i || !t.args[i].type) error_at(t.loc, fmt::format("'{}' needs a type argument", n));
    return resolve_type(*t.args[i].type);
  };
  // Address spaces, texel formats and access modes are written as template arguments and arrive as
  // plain type expressions. They are read by name and never resolved; one that has template
  // arguments of its own is refused.
  auto arg_name = [&](size_t i) -> std::string {
    if (t.args.size() <= i || !t.args[i].type || !t.args[i].type->args.empty()) {
      error_at(t.loc, fmt::format("'{}' needs more template arguments", n));
    }
    return t.args[i].type->name;
  };
  auto no_args = [&]() {
    if (!t.args.empty()) error_at(t.loc, fmt::format("type '{}' takes no template arguments", n));
  };
  // A module-scope declaration hides a predeclared type of the same name
  // (`struct vec4f { ... }`, `alias vec2f = f32;`).
  if (!shadowed_types_.empty() && shadowed_types_.contains(n)) {
    // The pointer is not tested for null because declare enters each shadowed name in globals_ as
    // well. The declaration can still be a function, variable or constant, which is why its kind
    // is checked.
    GlobalSym* g = global(n);
    if (g->decl->kind != DeclKind::Struct && g->decl->kind != DeclKind::Alias) {
      error_at(t.loc, fmt::format("'{}' is not a type", n));
    }
    no_args();
    return g->type;
  }
  auto scalar_arg = [&](size_t i) {
    const Type* s = arg_type(i);
    if (!is_scalar(s) || is_abstract(s)) error_at(t.args[i].type->loc, "expected a scalar type");
    return s;
  };
  if (n == "bool") {
    no_args();
    return tt_.bool_t;
  }
  if (n == "i32") {
    no_args();
    return tt_.i32;
  }
  if (n == "u32") {
    no_args();
    return tt_.u32;
  }
  if (n == "f32") {
    no_args();
    return tt_.f32;
  }
  if (n == "f16") error_at(t.loc, "f16 is not supported");
  // Four characters mean the generic form with an argument, `vec3<f32>`; the five-character form
  // below is the shorthand, whose last letter gives the element type, as in `vec3u`.
  if (n.size() == 4 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4') {
    return tt_.vec(scalar_arg(0), n[3] - '0');
  }
  if (n.size() == 5 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4') {
    no_args();
    const Type* s = n[4] == 'f' ? tt_.f32 : n[4] == 'i' ? tt_.i32 : n[4] == 'u' ? tt_.u32 : nullptr;
    if (!s) error_at(t.loc, fmt::format("unknown type '{}'", n));
    return tt_.vec(s, n[3] - '0');
  }
  // The first digit is the number of columns and the second the number of rows, so `mat4x3f` has
  // four columns of three elements. Six characters take the element type as an argument; seven
  // have it as a suffix.
  if ((n.size() == 6 || n.size() == 7) && n.starts_with("mat") && n[4] == 'x' && n[3] >= '2' && n[3] <= '4' &&
      n[5] >= '2' && n[5] <= '4') {
    const Type* s;
    if (n.size() == 7) {
      no_args();
      if (n[6] != 'f') error_at(t.loc, fmt::format("unknown type '{}'", n));
      s = tt_.f32;
    } else {
      s = scalar_arg(0);
      if (s != tt_.f32) error_at(t.loc, "matrices must have f32 elements");
    }
    return tt_.mat(n[3] - '0', n[5] - '0', s);
  }
  if (n == "array") {
    const Type* e = arg_type(0);
    // A count of 0 inside Type marks a runtime-sized array. A written count of 0 has to be refused
    // below, or it would be mistaken for one.
    if (t.args.size() < 2) return tt_.array(e, 0);
    uint32_t count;
    // The flag is cleared around the count so that, afterwards, it tells whether this very count
    // read an override. The earlier value is put back because this array may itself sit inside
    // another size expression that is still being evaluated.
    const bool saved_read = override_read_;
    override_read_ = false;
    if (t.args[1].expr) {
      count = const_u32(*t.args[1].expr);
    } else {
      // A bare name in the count, as in `array<f32, N>`, is parsed as a type. It is repackaged as
      // an identifier expression so that const_u32 can evaluate it.
      Expr id;
      id.kind = ExprKind::Ident;
      id.loc = t.args[1].type->loc;
      id.name = t.args[1].type->name;
      count = const_u32(id);
    }
    const bool by_override = override_read_;
    override_read_ = saved_read;
    if (count == 0) error_at(t.loc, "array element count must be greater than 0");
    const Type* arr = tt_.array(e, count, by_override);
    if (arr->depth > kMaxTypeNesting) error_at(t.loc, kTypeTooDeep);
    // The product is taken in 64 bits, since sizes and offsets are kept in 32. With a stride of
    // 16, a count of 268435456 gives exactly 4294967296 and is refused, while one element fewer
    // still fits.
    if (uint64_t{count} * array_stride(arr) > 0xFFFFFFFFull) error_at(t.loc, "array is too large (over 4 GiB)");
    return arr;
  }
  if (n == "atomic") {
    const Type* e = arg_type(0);
    if (e != tt_.i32 && e != tt_.u32) error_at(t.loc, "atomic types hold i32 or u32");
    return tt_.atomic(e);
  }
  if (n == "ptr") {
    std::string s = arg_name(0);
    // An unknown name ends the chain in a comma expression: error_at does not return, and the
    // Space behind it merely gives the expression a type.
    Space sp = s == "function"      ? Space::Function
               : s == "private"     ? Space::Private
               : s == "workgroup"   ? Space::Workgroup
               : s == "uniform"     ? Space::Uniform
               : s == "storage"     ? Space::Storage
               : s == "ray_payload" ? Space::RayPayload
               : s == "incoming_ray_payload"
                   ? Space::IncomingRayPayload
                   : (error_at(t.args[0].type->loc, fmt::format("unknown address space '{}'", s)), Space::Function);
    // Default access when no third argument is given: uniform and storage pointers read, the
    // others read and write. This matches the defaults make_global_var uses for variables in those
    // spaces.
    Access acc = sp == Space::Uniform ? Access::Read : Access::ReadWrite;
    if (sp == Space::Storage) acc = Access::Read;
    if (t.args.size() > 2) acc = arg_name(2) == "read_write" ? Access::ReadWrite : Access::Read;
    if (t.args.size() < 2 || !t.args[1].type) error_at(t.loc, fmt::format("'{}' needs a type argument", n));
    // An array sized by an override may be the store type of any view into
    // workgroup memory, as it is of a workgroup variable.
    return tt_.ptr(sp, resolve_type(*t.args[1].type, sp == Space::Workgroup), acc);
  }
  if (n == "sampler") {
    no_args();
    return tt_.simple(TK::Sampler);
  }
  if (n == "sampler_comparison") {
    no_args();
    return tt_.simple(TK::SamplerCmp);
  }
  if (n == "acceleration_structure") {
    if (!caps_.ray_queries && !caps_.ray_tracing_pipeline) {
      error_at(t.loc, "acceleration structures need 'enable wgpu_ray_query;'");
    }
    return tt_.simple(TK::AccelStruct);
  }
  if (n == "ray_query") {
    if (!caps_.ray_queries) error_at(t.loc, "ray queries need 'enable wgpu_ray_query;'");
    return tt_.simple(TK::RayQuery);
  }
  // Takes the name apart from both ends: a prefix gives the kind, an `_array` suffix the layering,
  // and what remains must be a dimension. `texture_depth_2d_array` becomes depth, arrayed, 2d. The
  // prefix `depth_multisampled_` has to be tried before `depth_`, which would otherwise match and
  // leave `multisampled_2d` as an unknown dimension.
  if (n.starts_with("texture_")) {
    std::string_view rest = std::string_view(n).substr(8);
    TexKind kind = TexKind::Sampled;
    if (rest.starts_with("depth_multisampled_")) {
      kind = TexKind::DepthMultisampled;
      rest.remove_prefix(19);
    } else if (rest.starts_with("depth_")) {
      kind = TexKind::Depth;
      rest.remove_prefix(6);
    } else if (rest.starts_with("multisampled_")) {
      kind = TexKind::Multisampled;
      rest.remove_prefix(13);
    } else if (rest.starts_with("storage_")) {
      kind = TexKind::Storage;
      rest.remove_prefix(8);
    }
    bool arrayed = rest.ends_with("_array");
    if (arrayed) rest.remove_suffix(6);
    TexDim dim;
    if (rest == "1d")
      dim = TexDim::D1;
    else if (rest == "2d")
      dim = TexDim::D2;
    else if (rest == "3d")
      dim = TexDim::D3;
    else if (rest == "cube")
      dim = TexDim::Cube;
    else
      error_at(t.loc, fmt::format("unknown type '{}'", n));
    if (kind == TexKind::Depth || kind == TexKind::DepthMultisampled) {
      no_args();
      return tt_.texture(kind, dim, arrayed, tt_.f32, 0, "", Access::Read);
    }
    if (kind == TexKind::Storage) {
      std::string f = arg_name(0);
      auto it = std::find_if(std::begin(kFormats), std::end(kFormats), [&](auto& x) { return x.name == f; });
      if (it == std::end(kFormats)) error_at(t.args[0].type->loc, fmt::format("unknown texel format '{}'", f));
      std::string a = t.args.size() > 1 ? arg_name(1) : "write";
      if (a != "read" && a != "write" && a != "read_write") {
        error_at(t.args[1].type->loc, fmt::format("unknown access mode '{}'", a));
      }
      Access acc = a == "read" ? Access::Read : a == "write" ? Access::Write : Access::ReadWrite;
      const Type* s = it->sample == 0 ? tt_.f32 : it->sample == 1 ? tt_.i32 : tt_.u32;
      if (it->extended) cap(spv::CapabilityStorageImageExtendedFormats);
      // SPIR-V has no BGRA format: such images are accessed without one.
      if (it->format == spv::ImageFormatUnknown) {
        // A read_write image passes both tests and gets both capabilities.
        if (acc != Access::Read) cap(spv::CapabilityStorageImageWriteWithoutFormat);
        if (acc != Access::Write) cap(spv::CapabilityStorageImageReadWithoutFormat);
      }
      return tt_.texture(kind, dim, arrayed, s, it->format, f, acc);
    }
    const Type* s = scalar_arg(0);
    if (s == tt_.bool_t) error_at(t.loc, "texture sample type must be f32, i32 or u32");
    return tt_.texture(kind, dim, arrayed, s, 0, "", Access::Read);
  }
  // These two exist only when ray features are available; otherwise the names fall through to the
  // module's own declarations. A user's struct of the same name never gets this far, as it was
  // found among the shadowed names above.
  if (n == "RayDesc" && ray_desc_) return ray_desc_;
  if (n == "RayIntersection" && ray_intersection_) return ray_intersection_;
  GlobalSym* g = global(n);
  if (!g) error_at(t.loc, fmt::format("unknown type '{}'", n));
  if (g->decl->kind != DeclKind::Struct && g->decl->kind != DeclKind::Alias) {
    error_at(t.loc, fmt::format("'{}' is not a type", n));
  }
  no_args();
  return g->type;
}

// Lays out a struct by the WGSL rules: each member goes to the next multiple of its alignment, and
// the size is rounded up to the largest alignment. For `{ a: f32, b: vec3f, c: f32 }`, a is at 0,
// b moves from 4 to 16 and ends at 28, and c fits right there at 28. The total is 32 with an
// alignment of 16.
const Type* Gen::make_struct(Decl& d) {
  Type* st = tt_.new_struct(d.name);
  uint32_t offset = 0, align = 1;
  std::set<std::string> names;
  for (size_t i = 0; i < d.members.size(); ++i) {
    auto& m = d.members[i];
    if (!names.insert(m.name).second) error_at(m.loc, fmt::format("member '{}' is already declared", m.name));
    const Type* t = resolve_type(*m.type);
    if (t->kind == TK::Array && t->n == 0 && i + 1 != d.members.size()) {
      error_at(m.loc, "a runtime-sized array must be the last member of a struct");
    }
    uint32_t a = align_of(t), sz = size_of(t);
    if (auto* at = find_attr(m.attrs, "align")) a = const_u32(attr_arg(*at));
    if (auto* at = find_attr(m.attrs, "size")) sz = const_u32(attr_arg(*at));
    // A power of two has a single bit set, so `a & (a - 1)` is 0: 16 & 15 is 0, but 12 & 11 is 8.
    // Zero would pass that test and needs its own.
    if (a == 0 || (a & (a - 1))) error_at(m.loc, "alignment must be a power of two");
    offset = round_up(a, offset);
    // The member keeps a pointer to the attributes inside the declaration, so the parsed module
    // must outlive the types. entry_point reads `@builtin` and `@location` of struct members
    // through it.
    st->members.push_back(Member{m.name, t, offset, m.loc, &m.attrs});
    // Added up in 64 bits so that a huge member or `@size` is reported rather than wrapping round
    // to a small offset.
    if (uint64_t{offset} + sz + a > 0xFFFFFFFFull) error_at(m.loc, "struct is too large (over 4 GiB)");
    offset += sz;
    align = std::max(align, a);
  }
  st->struct_align = align;
  st->struct_size = round_up(align, offset);
  // A struct counts as one level deeper than its deepest member. Member types are complete at this
  // point, so their depths are final.
  for (auto& m : st->members) st->depth = std::max(st->depth, m.type->depth + 1);
  if (st->depth > kMaxTypeNesting) error_at(d.name_loc, kTypeTooDeep);
  return st;
}

// Checks a module-scope variable, emits it and fills in the symbol that expressions will use. The
// stored type goes through up to two changes on the way, a wrapper struct for the block and a
// column-wise form for uniform memory, while the symbol keeps the type the program wrote.
void Gen::make_global_var(GlobalSym& g) {
  Decl& d = *g.decl;
  std::string sp = d.address_space;
  // Only workgroup variables may have a length that comes from an override.
  const Type* t = d.type ? resolve_type(*d.type, sp == "workgroup") : nullptr;
  Space space;
  // Without an address space the variable must be a handle, that is a texture, a sampler or an
  // acceleration structure.
  if (sp.empty()) {
    if (!t || !(t->kind == TK::Texture || t->kind == TK::Sampler || t->kind == TK::SamplerCmp ||
                t->kind == TK::AccelStruct)) {
      error_at(d.name_loc, "module-scope 'var' needs an address space");
    }
    space = Space::Handle;
  } else if (sp == "private")
    space = Space::Private;
  else if (sp == "workgroup")
    space = Space::Workgroup;
  else if (sp == "uniform")
    space = Space::Uniform;
  else if (sp == "storage")
    space = Space::Storage;
  else if (sp == "push_constant") {
    if (!caps_.push_constants) error_at(d.space_loc, "push constants are not enabled for this module");
    space = Space::PushConstant;
  } else if (sp == "ray_payload" || sp == "incoming_ray_payload") {
    if (!caps_.ray_tracing_pipeline) error_at(d.space_loc, "ray payloads need 'enable wgpu_ray_tracing_pipeline;'");
    space = sp == "ray_payload" ? Space::RayPayload : Space::IncomingRayPayload;
  } else if (sp == "function")
    error_at(d.space_loc, "'function' variables must be declared inside a function");
  else
    error_at(d.space_loc, fmt::format("unknown address space '{}'", sp));

  Val init;
  if (d.value) {
    if (space != Space::Private) error_at(d.value->loc, "only private variables may have an initializer");
    init = expr(*d.value);
    if (!init.cv && !init.constant_id)
      error_at(d.value->loc, "a module-scope initializer must be a constant expression");
    // With no written type the variable takes the type of its initializer, made concrete first
    // because memory cannot hold an abstract number. `var<private> x = 1;` thus becomes an i32.
    init = t ? convert(init, t, d.value->loc) : concretize(init);
    t = init.ty;
  }
  if (!t) error_at(d.name_loc, "variable needs a type");
  if (t->kind == TK::Texture) {
    // This is the storage case; the capability for sampled 1D images is requested in type_id.
    if (t->tex == TexKind::Storage && t->dim == TexDim::D1) cap(spv::CapabilityImage1D);
  }
  Access access = Access::ReadWrite;
  if (space == Space::Uniform || space == Space::PushConstant) access = Access::Read;
  if (space == Space::Storage) {
    access = d.access == "read_write" ? Access::ReadWrite : Access::Read;
    if (!d.access.empty() && d.access != "read" && d.access != "read_write") {
      error_at(d.space_loc, fmt::format("unknown access mode '{}'", d.access));
    }
  }
  if (t->kind == TK::Array && t->n == 0 && space != Space::Storage) {
    error_at(d.name_loc, "runtime-sized arrays are only allowed in storage buffers");
  }

  bool buffer = space == Space::Uniform || space == Space::Storage || space == Space::PushConstant;
  const Type* store = t;
  if (buffer) {
    // Bool has no defined size in shared memory, so it is refused at any depth, inside vectors,
    // arrays and nested structs too. A std::function is used because a plain lambda cannot call
    // itself by name.
    std::function<void(const Type*)> check = [&](const Type* x) {
      if (x->kind == TK::Bool) error_at(d.name_loc, fmt::format("type '{}' cannot be used in a buffer", describe(t)));
      if (x->kind == TK::Struct)
        for (auto& m : x->members) check(m.type);
      if (x->kind == TK::Array || x->kind == TK::Vec) check(x->elem);
      if (x->kind == TK::Atomic && space == Space::Uniform)
        error_at(d.name_loc, "atomics are not allowed in uniform buffers");
    };
    check(t);
    if (space == Space::Uniform) {
      // The language's rules for uniform memory: arrays and structs start
      // 16-byte aligned, array elements are 16 bytes apart, and a struct is
      // followed by a multiple of 16 bytes. (Matrices of two-row columns are
      // stored column by column: see uniform_layout.)
      std::function<void(const Type*)> check_uniform = [&](const Type* x) {
        if (x->kind == TK::Array && array_stride(x) % 16 != 0) {
          error_at(d.name_loc, fmt::format("uniform buffer array {} needs an element stride that is a multiple of 16",
                                           describe(x)));
        }
        if (x->kind == TK::Struct) {
          for (size_t i = 0; i < x->members.size(); ++i) {
            const Member& m = x->members[i];
            const bool aggregate = m.type->kind == TK::Struct || m.type->kind == TK::Array;
            if (aggregate && m.offset % 16 != 0) {
              error_at(m.loc, fmt::format("uniform buffer member '{}' of {} type must be at an offset that is a "
                                          "multiple of 16, not {}",
                                          m.name, m.type->kind == TK::Struct ? "struct" : "array", m.offset));
            }
            // A struct holding one f32 has size 4, so an f32 member right after it would start 4
            // bytes on; the rule asks for round_up(16, 4) = 16. The last member has no successor
            // and needs no test.
            if (m.type->kind == TK::Struct && i + 1 < x->members.size() &&
                x->members[i + 1].offset - m.offset < round_up(16, size_of(m.type))) {
              const Member& next = x->members[i + 1];
              error_at(next.loc, fmt::format("uniform buffer member '{}' must be at least {} bytes after the start of "
                                             "struct member '{}', not {}",
                                             next.name, round_up(16, size_of(m.type)), m.name, next.offset - m.offset));
            }
            check_uniform(m.type);
          }
        }
        if (x->kind == TK::Array) check_uniform(x->elem);
      };
      check_uniform(t);
    }
    // A block struct cannot sit inside another block, so a struct that some
    // buffer also holds inside its own type is wrapped like a plain type.
    if (t->kind != TK::Struct || nested_buffer_structs().contains(t)) {
      // The wrapper has a single member at offset 0, so the memory layout does not change, but an
      // access has to step through member 0 first. `wrapped` and the cleared `root` flag in the
      // symbol record that.
      Type* w = tt_.new_struct(fmt::format("{}_block", d.name));
      w->members.push_back(Member{"value", t, 0, d.name_loc});
      w->struct_align = align_of(t);
      w->struct_size = size_of(t);
      store = w;
      g.wrapped = true;
      g.block = w;
    }
  }
  // Computed from the wrapper, not from the written type, so a bare matrix ends up as columns
  // inside the block. `var<uniform> m: mat3x2f` is stored as `m_block` with value_0, value_1 and
  // value_2 at offsets 0, 8 and 16.
  const Type* layout = space == Space::Uniform ? uniform_layout(store) : nullptr;
  if (layout) store = layout;
  uint32_t ptr = ptr_type_id(storage_class(space), store);
  uint32_t var = m_.id();
  // Private variables without an initializer start as zero, as WGSL requires. The set type of
  // `init` tells whether there was one. Workgroup variables cannot be initialized this way and are
  // cleared by code at the start of a compute entry point.
  if (space == Space::Private) {
    inst(m_.globals, spv::OpVariable, {ptr, var, storage_class(space), init.ty ? idof(init) : null_const(t)});
  } else {
    inst(m_.globals, spv::OpVariable, {ptr, var, storage_class(space)});
  }
  m_.name(var, d.name);
  if (buffer) {
    // Several buffers can share one struct type, and the same decoration must not be put on an id
    // twice.
    uint32_t sid = type_id(store);
    if (!block_structs_.contains(sid)) {
      block_structs_.insert(sid);
      m_.decorate(sid, spv::DecorationBlock);
    }
    if (space == Space::Storage && access == Access::Read) m_.decorate(var, spv::DecorationNonWritable);
  }
  const Attribute* group = find_attr(d.attrs, "group");
  const Attribute* binding = find_attr(d.attrs, "binding");
  // Uniform and storage buffers and handles are bound through descriptor sets, so both numbers are
  // required. Push constants are buffers without a binding, and on them, as on private or
  // workgroup variables, the attributes are an error.
  bool resource = buffer && space != Space::PushConstant;
  resource = resource || space == Space::Handle;
  if (resource) {
    if (!group || !binding) error_at(d.name_loc, fmt::format("resource '{}' needs @group and @binding", d.name));
    m_.decorate(var, spv::DecorationDescriptorSet, {const_u32(attr_arg(*group))});
    m_.decorate(var, spv::DecorationBinding, {const_u32(attr_arg(*binding))});
  } else if (group || binding) {
    error_at((group ? group : binding)->loc, "only resources take @group and @binding");
  }
  // Expressions see the type as written. `layout` is null unless uniform memory stores the value
  // in another form, and `root` is false when the variable id points at the wrapper instead of the
  // value.
  g.val.ty = t;
  g.val.id = var;
  g.val.layout = layout;
  g.val.ref = true;
  g.val.root = !g.wrapped;
  g.val.space = space;
  g.val.access = access;
}

// Vulkan's uniform layout has no 8-byte matrix stride, so a matrix of two-row
// columns (which WGSL places 8 bytes apart) is stored as separate column
// vectors: members of the struct that holds it, or a struct of its columns
// where it is an array element. Returns the type a value of type t has in
// uniform memory, or null when that is t itself.
const Type* Gen::uniform_layout(const Type* t) {
  // Results are remembered per type, including the null for types that stay as they are, so a
  // struct shared by many buffers is examined once.
  if (auto it = uniform_layouts_.find(t); it != uniform_layouts_.end()) return it->second.type;
  UniformLayout out;
  auto two_row = [](const Type* x) { return x->kind == TK::Mat && x->rows == 2; };
  // Appends the columns as members 8 bytes apart. A mat3x2f named `m` at offset 32 becomes m_0 at
  // 32, m_1 at 40 and m_2 at 48, exactly the bytes the matrix takes up in the WGSL layout.
  auto add_columns = [&](const Type* m, const std::string& name, uint32_t offset, std::vector<Member>& into) {
    const Type* col = tt_.vec(m->elem, m->rows);
    for (uint32_t i = 0; i < m->n; ++i) into.push_back(Member{fmt::format("{}_{}", name, i), col, offset + 8 * i, {}});
  };
  if (two_row(t)) {
    Type* st = tt_.new_struct(fmt::format("mat{}x2_columns", t->n));
    add_columns(t, "column", 0, st->members);
    // Size and alignment are those of the matrix, so an array of these structs keeps the stride of
    // the original array.
    st->struct_align = align_of(t);
    st->struct_size = size_of(t);
    out.type = st;
  } else if (t->kind == TK::Array) {
    if (const Type* e = uniform_layout(t->elem)) out.type = tt_.array(e, t->n);
  } else if (t->kind == TK::Struct) {
    bool lowered = false;
    for (auto& m : t->members) lowered = uniform_layout(m.type) != nullptr || lowered;
    if (lowered) {
      Type* st = tt_.new_struct(t->name);
      for (auto& m : t->members) {
        // Records where each original member begins in the new struct. For `{ a: f32, m: mat2x2f,
        // b: f32 }` the list is 0, 1, 3, because the matrix takes up two members. A member that is
        // lowered inside, such as a nested struct, still takes one.
        out.members.push_back(static_cast<uint32_t>(st->members.size()));
        if (two_row(m.type)) {
          add_columns(m.type, m.name, m.offset, st->members);
        } else {
          const Type* l = uniform_layout(m.type);
          st->members.push_back(Member{m.name, l ? l : m.type, m.offset, m.loc});
        }
      }
      // Copied rather than computed again: offsets are unchanged, so the host's view of the buffer
      // stays the same.
      st->struct_align = t->struct_align;
      st->struct_size = t->struct_size;
      out.type = st;
    }
  }
  uniform_layouts_[t] = out;
  return out.type;
}

// Struct types found strictly inside the type of some buffer variable of the
// module (uniform, storage or push constant).
const std::set<const Type*>& Gen::nested_buffer_structs() {
  // Built at the first request and kept. It goes through the declarations, not the emitted
  // variables, so the answer does not depend on which buffers have been resolved so far. With
  // `var<uniform> l: Light` and a storage struct that holds `array<Light, 4>`, Light is in the set
  // and `l` gets a wrapper.
  if (nested_structs_) return *nested_structs_;
  std::set<const Type*> out;
  std::function<void(const Type*)> walk = [&](const Type* x) {
    for (; x->kind == TK::Array; x = x->elem) {
    }
    if (x->kind != TK::Struct) return;
    for (auto& m : x->members) {
      const Type* mt = m.type;
      for (; mt->kind == TK::Array; mt = mt->elem) {
      }
      // The insert also stops the walk from entering a struct again when several buffers hold it.
      if (mt->kind == TK::Struct && out.insert(mt).second) walk(mt);
    }
  };
  for (auto& [name, g] : globals_) {
    const Decl& d = *g.decl;
    if (d.kind != DeclKind::Var || !d.type) continue;
    if (d.address_space != "uniform" && d.address_space != "storage" && d.address_space != "push_constant") continue;
    const Type* t = resolve_type(*d.type);
    if (t->kind == TK::Array) {  // wrapped in a block: its element structs are nested
      for (; t->kind == TK::Array; t = t->elem) {
      }
      if (t->kind == TK::Struct) out.insert(t);
    }
    walk(t);
  }
  nested_structs_ = std::move(out);
  return *nested_structs_;
}

// Emits the SPIR-V type at its first use and keeps the id in the Type. Component types are
// requested before the instruction is written, because SPIR-V wants a type declared ahead of its
// uses. Abstract numbers, atomics, pointers and comparison samplers return the id of another type
// or a lookup, without storing one here.
uint32_t Gen::type_id(const Type* t) {
  if (t->spirv_id) return t->spirv_id;
  uint32_t id;
  auto& G = m_.globals;
  switch (t->kind) {
    case TK::Void:
      id = m_.id();
      inst(G, spv::OpTypeVoid, {id});
      break;
    case TK::Bool:
      id = m_.id();
      inst(G, spv::OpTypeBool, {id});
      break;
    case TK::I32:
      id = m_.id();
      inst(G, spv::OpTypeInt, {id, 32, 1});
      break;
    case TK::U32:
      id = m_.id();
      inst(G, spv::OpTypeInt, {id, 32, 0});
      break;
    case TK::F32:
      id = m_.id();
      inst(G, spv::OpTypeFloat, {id, 32});
      break;
    case TK::AbsInt:
    case TK::AbsFloat:
      // Abstract numbers that were never converted take their WGSL default, i32 or f32.
      return type_id(t->kind == TK::AbsInt ? tt_.i32 : tt_.f32);
    case TK::Vec: {
      uint32_t e = type_id(t->elem);
      id = m_.id();
      inst(G, spv::OpTypeVector, {id, e, t->n});
      break;
    }
    case TK::Mat: {
      uint32_t c = type_id(tt_.vec(t->elem, t->rows));
      id = m_.id();
      inst(G, spv::OpTypeMatrix, {id, c, t->n});
      break;
    }
    case TK::Atomic:
      // SPIR-V has no atomic type; an atomic is a plain integer in memory, and the instructions
      // that access it make it atomic.
      return type_id(t->elem);
    case TK::Array: {
      uint32_t e = type_id(t->elem);
      if (t->n) {
        // The length is the id of a constant, not a literal, and that constant must be emitted
        // before the array type that names it.
        uint32_t len = const_u(t->n);
        id = m_.id();
        inst(G, spv::OpTypeArray, {id, e, len});
      } else {
        id = m_.id();
        inst(G, spv::OpTypeRuntimeArray, {id, e});
      }
      const Type* leaf = t->elem;
      while (leaf->kind == TK::Array) leaf = leaf->elem;
      // A stride describes memory layout, so it is left off arrays that end in bool, textures,
      // samplers or ray queries. For arrays of structs the members are searched for bool in the
      // same way.
      bool shareable = leaf->kind != TK::Bool && leaf->kind != TK::Texture && leaf->kind != TK::Sampler &&
                       leaf->kind != TK::SamplerCmp && leaf->kind != TK::RayQuery;
      if (leaf->kind == TK::Struct) {
        std::function<bool(const Type*)> ok = [&](const Type* x) {
          if (x->kind == TK::Bool) return false;
          if (x->kind == TK::Struct)
            return std::all_of(x->members.begin(), x->members.end(), [&](auto& m) { return ok(m.type); });
          if (x->kind == TK::Array || x->kind == TK::Vec) return ok(x->elem);
          return true;
        };
        shareable = ok(leaf);
      }
      if (shareable) m_.decorate(id, spv::DecorationArrayStride, {array_stride(t)});
      break;
    }
    case TK::Struct: {
      Words ops;
      for (auto& m : t->members) ops.push_back(type_id(m.type));
      id = m_.id();
      ops.insert(ops.begin(), id);
      inst(G, spv::OpTypeStruct, ops);
      m_.name(id, t->name);
      // Offsets are likewise given only to structs that can be shared with the host, not to the
      // built-in ray structs or those with bool or bool vector members.
      bool shareable = !t->builtin_struct;
      for (uint32_t i = 0; i < t->members.size(); ++i) {
        const Type* mt = t->members[i].type;
        m_.member_name(id, i, t->members[i].name);
        if (mt->kind == TK::Bool || (mt->kind == TK::Vec && mt->elem->kind == TK::Bool)) shareable = false;
      }
      if (shareable) {
        for (uint32_t i = 0; i < t->members.size(); ++i) {
          const Type* mt = t->members[i].type;
          m_.member_decorate(id, i, spv::DecorationOffset, {t->members[i].offset});
          while (mt->kind == TK::Array) mt = mt->elem;
          // Matrix layout is a decoration on the struct member, even when the matrix is inside an
          // array, which is why the arrays were stripped first. Columns of two f32 are 8 bytes
          // apart; those of three or four are 16 apart, as a three-element column is padded.
          if (mt->kind == TK::Mat) {
            m_.member_decorate(id, i, spv::DecorationColMajor);
            m_.member_decorate(id, i, spv::DecorationMatrixStride, {mt->rows == 2 ? 8u : 16u});
          }
        }
      }
      break;
    }
    case TK::Ptr:
      return ptr_type_id(storage_class(t->space), t->elem);
    case TK::Sampler:
    case TK::SamplerCmp:
      // Both sampler kinds are one SPIR-V type; share it.
      if (t->kind == TK::SamplerCmp) return type_id(tt_.simple(TK::Sampler));
      id = m_.id();
      inst(G, spv::OpTypeSampler, {id});
      break;
    case TK::Texture: {
      uint32_t st = type_id(t->elem);
      uint32_t dim = t->dim == TexDim::D1   ? spv::Dim1D
                     : t->dim == TexDim::D2 ? spv::Dim2D
                     : t->dim == TexDim::D3 ? spv::Dim3D
                                            : spv::DimCube;
      bool depth = t->tex == TexKind::Depth || t->tex == TexKind::DepthMultisampled;
      bool ms = t->tex == TexKind::Multisampled || t->tex == TexKind::DepthMultisampled;
      // In OpTypeImage 1 means the image is read with a sampler or by fetch, and 2 means a storage
      // image.
      uint32_t sampled = t->tex == TexKind::Storage ? 2 : 1;
      if (t->dim == TexDim::D1 && sampled == 1) cap(spv::CapabilitySampled1D);
      if (t->dim == TexDim::Cube && t->arrayed) cap(spv::CapabilitySampledCubeArray);
      // Access modes are WGSL's alone: textures differing only in access
      // share one SPIR-V image type.
      Words key{st, dim, depth ? 1u : 0u, t->arrayed ? 1u : 0u, ms ? 1u : 0u, sampled, t->format};
      // The key holds the operands of OpTypeImage in their order, so it can be copied behind the
      // result id. SPIR-V forbids declaring the same non-aggregate type twice, so the lookup is
      // needed for correctness and not just for size.
      auto [it, fresh] = image_types_.try_emplace(key, 0);
      if (fresh) {
        it->second = m_.id();
        Words ops{it->second};
        ops.insert(ops.end(), key.begin(), key.end());
        inst(G, spv::OpTypeImage, ops);
      }
      id = it->second;
      break;
    }
    case TK::AccelStruct:
      // Either ray extension makes this type available. With ray-tracing stages its capability was
      // requested in declare, so ray queries are not pulled in as well.
      if (!uses_ray_tracing_) {
        cap(spv::CapabilityRayQueryKHR);
        m_.extensions.insert("SPV_KHR_ray_query");
      }
      id = m_.id();
      inst(G, spv::OpTypeAccelerationStructureKHR, {id});
      break;
    case TK::RayQuery:
      cap(spv::CapabilityRayQueryKHR);
      m_.extensions.insert("SPV_KHR_ray_query");
      id = m_.id();
      inst(G, spv::OpTypeRayQueryKHR, {id});
      break;
    default:
      zem::panic("type without SPIR-V form");
  }
  t->spirv_id = id;
  return id;
}

// Keyed by the type's id instead of the Type itself, because different types can share an id:
// `atomic<u32>` and `u32` give the same pointer type, which may be declared only once.
uint32_t Gen::ptr_type_id(spv::StorageClass sc, const Type* t) {
  uint32_t tid = type_id(t);
  auto key = std::make_pair(static_cast<uint32_t>(sc), tid);
  auto it = ptr_types_.find(key);
  if (it != ptr_types_.end()) return it->second;
  uint32_t id = m_.id();
  inst(m_.globals, spv::OpTypePointer, {id, static_cast<uint32_t>(sc), tid});
  ptr_types_[key] = id;
  return id;
}

// The key is the return type followed by the parameter types. Functions with the same signature
// must share one type, since SPIR-V does not allow a second identical OpTypeFunction.
uint32_t Gen::fn_type_id(uint32_t ret, const std::vector<uint32_t>& params) {
  Words key{ret};
  key.insert(key.end(), params.begin(), params.end());
  auto it = fn_types_.find(key);
  if (it != fn_types_.end()) return it->second;
  uint32_t id = m_.id();
  Words ops{id};
  ops.insert(ops.end(), key.begin(), key.end());
  inst(m_.globals, spv::OpTypeFunction, ops);
  fn_types_[key] = id;
  return id;
}

// Emits a constant from a flat list of scalars, beginning at `at` and moving it past what was
// used. Composites call this for each part in turn, so a struct of a vec2f and an f32 reads
// scalars 0 and 1, then 2. Equal constants return the same id.
uint32_t Gen::constant(const Type* t, const ConstVal& cv, size_t& at) {
  if (is_abstract(t)) t = concretize(make_const(t, {})).ty;  // element type only
  uint32_t tid = type_id(t);
  Words key{tid};
  if (is_scalar(t)) {
    const Scalar& s = cv.at(at++);
    uint32_t bits;
    if (t->kind == TK::F32) {
      // Floats are computed in higher precision and rounded to f32 only here. The bit pattern is
      // the key, so 0.0 and -0.0 stay two separate constants.
      float f = static_cast<float>(s.f);
      std::memcpy(&bits, &f, 4);
    } else {
      bits = static_cast<uint32_t>(s.i);
    }
    key.push_back(bits);
    if (t->kind == TK::Bool) return bool_const(bits != 0);
    auto it = consts_.find(key);
    if (it != consts_.end()) return it->second;
    uint32_t id = m_.id();
    inst(m_.globals, spv::OpConstant, {tid, id, bits});
    consts_[key] = id;
    return id;
  }
  // An all-zero composite is one OpConstantNull (negative zeros excluded).
  if (t->kind == TK::Vec || t->kind == TK::Mat || t->kind == TK::Array || t->kind == TK::Struct) {
    size_t leaves = leaf_count(t);
    // Each leaf must be zero in both its integer and its float field. -0.0 compares equal to 0, so
    // the sign bit is tested separately. The bounds test comes first, so the list is never read
    // past its end.
    bool zero = at + leaves <= cv.size() && std::all_of(cv.begin() + at, cv.begin() + at + leaves, [](const Scalar& x) {
                  return x.i == 0 && x.f == 0 && !std::signbit(x.f);
                });
    if (zero) {
      // The cursor must move past these leaves here too, or the next part of an enclosing
      // composite would read the wrong scalars.
      at += leaves;
      return null_const(t);
    }
  }
  Words parts;
  if (t->kind == TK::Vec) {
    for (uint32_t i = 0; i < t->n; ++i) parts.push_back(constant(t->elem, cv, at));
  } else if (t->kind == TK::Mat) {
    for (uint32_t i = 0; i < t->n; ++i) parts.push_back(constant(tt_.vec(t->elem, t->rows), cv, at));
  } else if (t->kind == TK::Array) {
    for (uint32_t i = 0; i < t->n; ++i) parts.push_back(constant(t->elem, cv, at));
  } else if (t->kind == TK::Struct) {
    for (auto& m : t->members) parts.push_back(constant(m.type, cv, at));
  } else {
    zem::panic("constant of type {}", type_name(t));
  }
  key.push_back(0xFFFFFFFF);
  // The parts enter the key as ids. Equal parts already got equal ids from this same cache, so
  // comparing ids is enough to recognize an equal composite.
  key.insert(key.end(), parts.begin(), parts.end());
  auto it = consts_.find(key);
  if (it != consts_.end()) return it->second;
  uint32_t id = m_.id();
  Words ops{tid, id};
  ops.insert(ops.end(), parts.begin(), parts.end());
  inst(m_.globals, spv::OpConstantComposite, ops);
  consts_[key] = id;
  return id;
}

// Scalar takes the integer value first and the float value second, so the integer helpers fill the
// first field and const_f the second.
uint32_t Gen::const_u(uint32_t v) { return constant(tt_.u32, ConstVal{Scalar{v, 0}}); }
uint32_t Gen::const_i(int32_t v) { return constant(tt_.i32, ConstVal{Scalar{v, 0}}); }
uint32_t Gen::const_f(float v) { return constant(tt_.f32, ConstVal{Scalar{0, v}}); }

uint32_t Gen::bool_const(bool b) {
  Words key{type_id(tt_.bool_t), b ? 1u : 0u, 0xB001};
  auto it = consts_.find(key);
  if (it != consts_.end()) return it->second;
  uint32_t id = m_.id();
  inst(m_.globals, b ? spv::OpConstantTrue : spv::OpConstantFalse, {key[0], id});
  consts_[key] = id;
  return id;
}

// One null per type id. It serves constants that are all zero, private variables without an
// initializer and the clearing of workgroup memory.
uint32_t Gen::null_const(const Type* t) {
  uint32_t tid = type_id(t);
  auto it = nulls_.find(tid);
  if (it != nulls_.end()) return it->second;
  uint32_t id = m_.id();
  inst(m_.globals, spv::OpConstantNull, {tid, id});
  nulls_[tid] = id;
  return id;
}

// Functions and entry points.

void Gen::make_function(FnInfo& f) {
  // Generates one function. The members reset here are the working state of the current function,
  // shared with the statement and expression code, so bodies are generated strictly one after
  // another.
  Decl& d = *f.decl;
  fn_ = &f;
  stage_ = f.stage;
  entry_ = f.stage != Stage::None;
  vars_.clear();
  body_.clear();
  terminated_ = false;
  outputs_.clear();
  scopes_.clear();
  push_scope();

  Words fn_head;
  // In SPIR-V an entry point takes no parameters and returns nothing. Its WGSL parameters and
  // result become Input and Output variables, which entry_point sets up.
  uint32_t ret_id = entry_ ? type_id(tt_.void_t) : type_id(f.ret);
  std::vector<uint32_t> param_ids;
  if (!entry_) {
    for (auto* p : f.params) {
      if (p->kind == TK::Ptr) {
        if (p->space != Space::Function && p->space != Space::Private) {
          error_at(d.params[param_ids.size()].loc,
                   "pointer parameters must point into the function or private address space");
        }
      }
      param_ids.push_back(type_id(p));
    }
    if (f.ret->kind == TK::Ptr) error_at(d.ret->loc, "functions cannot return pointers");
  }
  inst(fn_head, spv::OpFunction, {ret_id, f.id, spv::FunctionControlMaskNone, fn_type_id(ret_id, param_ids)});
  m_.name(f.id, d.name);
  for (size_t i = 0; i < param_ids.size(); ++i) {
    uint32_t pid = m_.id();
    inst(fn_head, spv::OpFunctionParameter, {param_ids[i], pid});
    m_.name(pid, d.params[i].name);
    Val v = from_id(f.params[i], pid);
    v.root = true;
    bind(d.params[i].name, d.params[i].loc, v);
  }
  uint32_t label = m_.id();
  inst(fn_head, spv::OpLabel, {label});
  cur_label_ = label;
  // Runs before the statements so that the parameters are bound to loaded inputs and the output
  // slots are known when a `return` is reached.
  if (entry_) entry_point(f);
  stmts(d.body);
  // Control can reach the end of the body. That is an implicit return for a function without a
  // result; for an entry point, existing output slots show that a result was promised.
  if (!terminated_) {
    if (entry_ || f.ret == tt_.void_t) {
      if (!outputs_.empty()) error_at(d.name_loc, fmt::format("function '{}' must return a value", d.name));
      inst(code(), spv::OpReturn, {});
    } else {
      error_at(d.name_loc, fmt::format("function '{}' must return a value", d.name));
    }
  }
  // The pieces are joined only now because SPIR-V wants local variables at the start of the first
  // block, right after its label, while the source may declare them anywhere in the body. They are
  // collected in vars_ until the body is finished.
  m_.functions.insert(m_.functions.end(), fn_head.begin(), fn_head.end());
  m_.functions.insert(m_.functions.end(), vars_.begin(), vars_.end());
  m_.functions.insert(m_.functions.end(), body_.begin(), body_.end());
  inst(m_.functions, spv::OpFunctionEnd, {});
  pop_scope();
  fn_ = nullptr;
  f.body_done = true;
}

// Connects an entry point to its stage: makes and loads the inputs, clears workgroup memory for
// compute, and makes the output variables that returns will write to. Both struct members and
// single values go through io_var, so the same checks apply to each.
void Gen::entry_point(FnInfo& f) {
  Decl& d = *f.decl;
  Stage st = f.stage;
  bool fragment = st == Stage::Fragment;
  // Inputs and outputs number their locations separately, so an input and an output may both use
  // location 0.
  std::set<uint32_t> in_locations, out_locations;
  // Makes one Input or Output variable for a built-in or location binding.
  auto io_var = [&](const Attributes& attrs, const Type* t, bool output, std::string_view name, Loc loc) -> uint32_t {
    const Attribute* bi = find_attr(attrs, "builtin");
    const Attribute* lo = find_attr(attrs, "location");
    if (!bi && !lo)
      error_at(loc, fmt::format("entry point {} '{}' needs @builtin or @location", output ? "output" : "input", name));
    const Type* vt = t;
    spv::BuiltIn builtin = spv::BuiltInMax;
    if (bi) {
      std::string bn = attr_ident(*bi);
      auto it = std::find_if(std::begin(kBuiltins), std::end(kBuiltins), [&](auto& b) { return b.name == bn; });
      if (it == std::end(kBuiltins)) error_at(bi->loc, fmt::format("unknown built-in '{}'", bn));
      const Type* want[] = {tt_.u32, tt_.vec(tt_.u32, 3), tt_.vec(tt_.f32, 4), tt_.bool_t,
                            tt_.f32, tt_.vec(tt_.f32, 3)};
      // Types are compared by pointer, which works because tt_ hands out the same object for the
      // same type.
      if (t != want[it->type]) {
        error_at(loc, fmt::format("built-in '{}' has type {}, not {}", bn, describe(want[it->type]), describe(t)));
      }
      builtin = it->builtin;
      // WGSL uses one name for two SPIR-V built-ins: the vertex output position and the fragment's
      // window coordinate.
      if (bn == "position" && fragment) builtin = spv::BuiltInFragCoord;
      if (bn == "frag_depth") {
        // SPIR-V requires this mode for a fragment shader that writes its own depth.
        inst(m_.modes, spv::OpExecutionMode, {f.id, spv::ExecutionModeDepthReplacing});
      }
      if (bn == "sample_index") cap(spv::CapabilitySampleRateShading);
      if (bn == "primitive_index") {
        if (!enables_.contains("primitive_index")) error_at(bi->loc, "primitive_index needs 'enable primitive_index;'");
        // In fragment shaders SPIR-V ties this built-in to the Geometry capability; the ray stages
        // get it from the ray-tracing capability.
        if (fragment) cap(spv::CapabilityGeometry);
      }
      // The single bit for this stage and direction. Compute and ray stages have no outputs, so
      // the 0 there makes each output built-in fail the test below.
      uint32_t here = st == Stage::Vertex     ? (output ? VO : VI)
                      : st == Stage::Fragment ? (output ? FO : FI)
                      : st == Stage::Compute  ? (output ? 0 : CI)
                                              : (output ? 0 : RI);
      if (!(it->where & here)) {
        static const char* stages[] = {"", "vertex", "fragment", "compute", "ray-generation", "miss", "closest-hit"};
        error_at(bi->loc, fmt::format("built-in '{}' is not available as a {} shader {}", bn,
                                      stages[static_cast<int>(st)], output ? "output" : "input"));
      }
      if (it->builtin == spv::BuiltInSampleMask) {
        cap(spv::CapabilitySampleRateShading);
        vt = tt_.array(tt_.u32, 1);  // SPIR-V's sample mask is an array of one word
      }
    } else {
      if (st != Stage::Vertex && st != Stage::Fragment)
        error_at(lo->loc, "only vertex and fragment stages have locations");
      if (!(is_scalar(t) || t->kind == TK::Vec) || is_bool(t)) {
        error_at(loc, fmt::format("type {} cannot be a shader input or output", describe(t)));
      }
    }
    // Built-in inputs are shared by all entry points: one variable each.
    if (bi && !output) {
      // The variable may already be in this entry point's list, for example when a parameter reads
      // `local_invocation_index` and zero_workgroup_memory needs it too. It must be listed once.
      auto it = builtin_inputs_.find(static_cast<uint32_t>(builtin));
      if (it != builtin_inputs_.end()) {
        if (std::find(f.io_vars.begin(), f.io_vars.end(), it->second) == f.io_vars.end())
          f.io_vars.push_back(it->second);
        return it->second;
      }
    }
    uint32_t ptr = ptr_type_id(output ? spv::StorageClassOutput : spv::StorageClassInput, vt);
    uint32_t var = m_.id();
    if (bi && !output) builtin_inputs_[static_cast<uint32_t>(builtin)] = var;
    // Marks the variable so that load_io reads element 0 instead of the whole array.
    if (vt != t) word_array_vars_.insert(var);
    inst(m_.globals, spv::OpVariable, {ptr, var, output ? spv::StorageClassOutput : spv::StorageClassInput});
    m_.name(var, name);
    if (bi) {
      m_.decorate(var, spv::DecorationBuiltIn, {static_cast<uint32_t>(builtin)});
      // Vulkan wants every integer fragment input flat, built-ins included.
      if (fragment && !output && is_int(t)) m_.decorate(var, spv::DecorationFlat);
      if (find_attr(attrs, "invariant")) m_.decorate(var, spv::DecorationInvariant);
    } else {
      uint32_t location = const_u32(attr_arg(*lo));
      auto& used = output ? out_locations : in_locations;
      if (!used.insert(location).second) {
        error_at(lo->loc, fmt::format("location {} is used twice by the {} of '{}'", location,
                                      output ? "outputs" : "inputs", d.name));
      }
      m_.decorate(var, spv::DecorationLocation, {location});
      const Attribute* ip = find_attr(attrs, "interpolate");
      bool flat = is_int(t);
      // Interpolation happens between vertex outputs and fragment inputs. On vertex inputs and
      // fragment outputs the attribute has no effect, and integers there are not made flat.
      bool io_interp = (st == Stage::Vertex && output) || (fragment && !output);
      if (ip && io_interp) {
        std::string kind = attr_ident(*ip);
        if (kind == "flat")
          flat = true;
        else if (kind == "linear")
          m_.decorate(var, spv::DecorationNoPerspective);
        else if (kind != "perspective")
          error_at(ip->loc, fmt::format("unknown interpolation type '{}'", kind));
        // `center` is the default and needs no decoration. `first` and `either` are accepted
        // without one.
        if (ip->args.size() > 1) {
          std::string samp = attr_ident(*ip, 1);
          if (samp == "centroid")
            m_.decorate(var, spv::DecorationCentroid);
          else if (samp == "sample") {
            m_.decorate(var, spv::DecorationSample);
            cap(spv::CapabilitySampleRateShading);
          } else if (samp != "center" && samp != "first" && samp != "either") {
            error_at(ip->loc, fmt::format("unknown interpolation sampling '{}'", samp));
          }
        }
      }
      if (flat && io_interp) m_.decorate(var, spv::DecorationFlat);
    }
    f.io_vars.push_back(var);
    return var;
  };

  for (size_t i = 0; i < d.params.size(); ++i) {
    auto& p = d.params[i];
    const Type* t = f.params[i];
    Val v;
    // A struct without a binding of its own stands for its members: each is loaded from its own
    // variable, and the struct is put together in member order, as OpCompositeConstruct requires.
    if (t->kind == TK::Struct && !find_attr(p.attrs, "builtin") && !find_attr(p.attrs, "location")) {
      Words parts;
      for (auto& m : t->members) {
        uint32_t var = io_var(*m.attrs, m.type, false, m.name, m.loc);
        parts.push_back(load_io(var, m.type));
      }
      v = from_id(t, emit(spv::OpCompositeConstruct, t, parts));
    } else {
      uint32_t var = io_var(p.attrs, t, false, p.name, p.loc);
      v = from_id(t, load_io(var, t));
    }
    bind(p.name, p.loc, v);
  }
  // Comes before the body so that the first user statement already sees zeroed memory.
  if (st == Stage::Compute) zero_workgroup_memory(f, io_var);
  if (f.ret != tt_.void_t) {
    if (st == Stage::Compute || st >= Stage::RayGen) error_at(d.ret->loc, "this entry point cannot return a value");
    if (f.ret->kind == TK::Struct && !find_attr(d.ret_attrs, "builtin") && !find_attr(d.ret_attrs, "location")) {
      for (uint32_t i = 0; i < f.ret->members.size(); ++i) {
        auto& m = f.ret->members[i];
        uint32_t var = io_var(*m.attrs, m.type, true, m.name, m.loc);
        bool depth = find_attr(*m.attrs, "builtin") && attr_ident(*find_attr(*m.attrs, "builtin")) == "frag_depth";
        // The index list says which part of the returned value goes to this variable: `{i}` for
        // member i of a struct, an empty list for the whole value.
        outputs_.push_back(OutSlot{var, {i}, m.type, depth});
      }
    } else {
      uint32_t var = io_var(d.ret_attrs, f.ret, true, fmt::format("{}_out", d.name), d.ret->loc);
      const Attribute* bi = find_attr(d.ret_attrs, "builtin");
      outputs_.push_back(OutSlot{var, {}, f.ret, bi && attr_ident(*bi) == "frag_depth"});
    }
  }
  // WGSL requires a vertex shader to output a position. It may be the result itself or a member of
  // the returned struct.
  if (st == Stage::Vertex) {
    bool has_position = false;
    auto check = [&](const Attributes& attrs) {
      auto* bi = find_attr(attrs, "builtin");
      if (bi && attr_ident(*bi) == "position") has_position = true;
    };
    check(d.ret_attrs);
    if (f.ret->kind == TK::Struct)
      for (auto& m : f.ret->members) check(*m.attrs);
    if (!has_position) error_at(d.name_loc, "a vertex entry point must output @builtin(position)");
  }
}

// Reads an entry-point input; a sample mask is element 0 of its array.
uint32_t Gen::load_io(uint32_t var, const Type* t) {
  if (word_array_vars_.contains(var)) var = io_element(var, spv::StorageClassInput, t);
  return emit(spv::OpLoad, t, {var});
}

// Makes a pointer to the first element of an interface variable that is an array.
uint32_t Gen::io_element(uint32_t var, spv::StorageClass sc, const Type* t) {
  uint32_t ptr_type = ptr_type_id(sc, t);
  uint32_t zero = const_u(0);
  uint32_t ptr = m_.id();
  inst(code(), spv::OpAccessChain, {ptr_type, ptr, var, zero});
  return ptr;
}

// WGSL zero-initialises workgroup memory: the first invocation of each
// workgroup clears the variables the entry point can reach, then all wait.
void Gen::zero_workgroup_memory(
    FnInfo& f, const std::function<uint32_t(const Attributes&, const Type*, bool, std::string_view, Loc)>& io_var) {
  // Finds the variables by walking names in the source, starting at the entry point and following
  // each function that is mentioned. The recorded callees cannot be used here, because this runs
  // before the entry point's own body is generated. Names are a superset of real uses, so the
  // result may hold more variables than needed but does not miss one.
  std::set<std::string> names, seen_fns;
  std::vector<Decl*> todo{f.decl};
  std::vector<GlobalSym*> vars;
  while (!todo.empty()) {
    Decl* d = todo.back();
    todo.pop_back();
    if (!seen_fns.insert(d->name).second) continue;
    std::set<std::string> used;
    collect_names(d->body, used);
    for (auto& n : used) {
      auto it = globals_.find(n);
      if (it == globals_.end()) continue;
      Decl* g = it->second.decl;
      if (g->kind == DeclKind::Fn) todo.push_back(g);
      if (g->kind == DeclKind::Var && g->address_space == "workgroup" && names.insert(n).second) {
        vars.push_back(global(n));
      }
    }
  }
  if (vars.empty()) return;
  // Builds `@builtin(local_invocation_index)` by hand, so the index goes through io_var like a
  // parameter would and shares the variable if the shader reads it as well.
  Attribute index_attr{f.decl->name_loc, "builtin", {}, {}};
  auto arg = std::make_unique<Expr>();
  arg->kind = ExprKind::Ident;
  arg->name = "local_invocation_index";
  index_attr.args.push_back(std::move(arg));
  Attributes attrs;
  attrs.push_back(std::move(index_attr));
  uint32_t var = io_var(attrs, tt_.u32, false, "local_invocation_index", f.decl->name_loc);
  uint32_t index = emit(spv::OpLoad, tt_.u32, {var});
  // The local index runs from 0 within each workgroup, so exactly one invocation per workgroup
  // takes the clearing branch.
  uint32_t first = emit(spv::OpIEqual, tt_.bool_t, {index, const_u(0)});
  uint32_t clear = m_.id(), merge = m_.id();
  // SPIR-V wants the merge block declared immediately before the conditional branch, so nothing
  // may be emitted between these two.
  inst(code(), spv::OpSelectionMerge, {merge, spv::SelectionControlMaskNone});
  inst(code(), spv::OpBranchConditional, {first, clear, merge});
  new_block(clear);
  // One store of a null constant clears a whole variable, arrays and structs included.
  for (GlobalSym* g : vars) inst(code(), spv::OpStore, {g->val.id, null_const(g->val.ty)});
  branch(merge);
  new_block(merge);
  // Both scopes are 2, Workgroup, and the memory semantics 0x108 combine AcquireRelease (0x8) with
  // WorkgroupMemory (0x100). Without the barrier, other invocations could read or write a variable
  // before the first one has cleared it.
  inst(code(), spv::OpControlBarrier, {const_u(2), const_u(2), const_u(0x108)});
}

std::string describe(const Type* t) { return fmt::format("'{}'", type_name(t)); }

}  // namespace zem_wgsl
