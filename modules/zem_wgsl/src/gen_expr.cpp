// Expressions: typing, abstract-literal conversion, constant folding and
// SPIR-V for operators, accesses, constructors and calls.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "gen.hpp"

namespace zem_wgsl {

namespace {

// Constants are folded as flat lists of scalars; bigger ones (zero values of
// large arrays) stay a single OpConstantNull instead.
constexpr uint64_t kMaxFoldedScalars = 16384;

// A shape folds when it comes down to scalars and its size is fixed: one runtime-sized array (n ==
// 0) at any depth rules it out, as does a leaf that is_scalar rejects.
bool foldable_shape(const Type* t) {
  switch (t->kind) {
    case TK::Array:
      return t->n != 0 && foldable_shape(t->elem);
    case TK::Struct:
      return std::all_of(t->members.begin(), t->members.end(), [](auto& m) { return foldable_shape(m.type); });
    case TK::Vec:
    case TK::Mat:
      return true;
    default:
      return is_scalar(t);
  }
}

// The shape test has to come first: leaf_count is then asked only about types whose number of
// scalars is fixed.
bool can_fold(const Type* t) { return foldable_shape(t) && leaf_count(t) <= kMaxFoldedScalars; }

// WGSL's float-to-integer conversion: truncate, saturate, NaN to 0.
int64_t float_to_int(double f, TK to) {
  // NaN has to be caught before the clamp: comparisons with it are false, so it would pass through
  // std::clamp and make the cast below undefined.
  if (std::isnan(f)) return 0;
  double lo = to == TK::U32 ? 0.0 : -2147483648.0;
  // The upper bounds are the largest f32 values below 2^32 and 2^31 (2^32 - 256 and 2^31 - 128),
  // the same limits construct clamps to at run time. So 3e9 becomes 2147483520 as an i32, and -5.0
  // becomes 0 as a u32.
  double hi = to == TK::U32 ? 4294967040.0 : 2147483520.0;
  if (to == TK::AbsInt) {
    // 2^63 itself does not fit: the largest double below it.
    lo = -9223372036854775808.0;
    hi = 9223372036854774784.0;
  }
  return static_cast<int64_t>(std::trunc(std::clamp(f, lo, hi)));
}

// Brings a 64-bit intermediate back to the range of its kind by keeping the low 32 bits:
// 4294967295 becomes -1 as an i32, and -1 becomes 4294967295 as a u32. Other kinds, AbsInt among
// them, keep all 64 bits. Folding also uses it as a range test: a value overflows when wrap
// changes it.
int64_t wrap(int64_t v, TK k) {
  if (k == TK::I32) return static_cast<int32_t>(static_cast<uint32_t>(v));
  if (k == TK::U32) return static_cast<uint32_t>(v);
  return v;
}

}  // namespace

// Adds a name to the innermost scope, which must exist. Only that scope is searched for a
// duplicate, so an inner block may shadow an outer name; ident finds the innermost one first.
void Gen::bind(const std::string& name, Loc loc, Val v) {
  auto& scope = scopes_.back();
  if (scope.contains(name)) error_at(loc, fmt::format("'{}' is already declared in this scope", name));
  scope[name] = Local{std::move(v), loc};
}

// Reports an error that exists only if the expression is evaluated. Under a decided && or ||
// (unevaluated_ above zero) it returns normally, so each caller has to carry on with some harmless
// value instead of relying on it to stop.
void Gen::eval_error(Loc loc, std::string message) {
  if (!unevaluated_) error_at(loc, std::move(message));
}

// Written straight into the function body: a temporary operand list for
// every instruction was a good part of the generator's allocations.
uint32_t Gen::emit(spv::Op op, const Type* ty, std::span<const uint32_t> ops) {
  // Whatever could not be folded ends up here. Without a current function there is no body to
  // write to, and this is how a module-scope initializer that is not constant gets reported.
  if (!fn_) error_at(cur_loc_, "expression is not a constant expression");
  const uint32_t id = m_.id();
  const uint32_t type = type_id(ty);
  Words& out = code();
  // The first word holds the instruction's length in words above its opcode. The 3 counts that
  // word, the type and the result id, so two operands give a length of 5.
  out.push_back(static_cast<uint32_t>((ops.size() + 3) << 16) | static_cast<uint32_t>(op));
  out.push_back(type);
  out.push_back(id);
  out.insert(out.end(), ops.begin(), ops.end());
  return id;
}

uint32_t Gen::emit(spv::Op op, const Type* ty, const Words& ops) {
  return emit(op, ty, std::span<const uint32_t>(ops.data(), ops.size()));
}

uint32_t Gen::emit(spv::Op op, const Type* ty, std::initializer_list<uint32_t> ops) {
  return emit(op, ty, std::span<const uint32_t>(ops.begin(), ops.size()));
}

// Makes a value known at shader creation. It gets no id here: idof turns the scalars into a SPIR-V
// constant only when an instruction needs one, so operands that are folded away cost nothing. The
// list is flat, in member, element and column order, and must hold leaf_count(t) entries.
Val Gen::make_const(const Type* t, ConstVal cv) {
  Val v;
  v.ty = t;
  v.cv = std::make_shared<ConstVal>(std::move(cv));
  return v;
}

// Rebuilds a type around another scalar, going through nested arrays: array<vec2<AbstractInt>, 3>
// with f32 gives array<vec2<f32>, 3>. convert compares the result with its target by pointer, so
// it relies on tt_ handing out one object per type. A struct has no case of its own and yields the
// bare scalar.
const Type* Gen::with_scalar(const Type* shape, const Type* s) {
  switch (shape->kind) {
    case TK::Vec:
      return tt_.vec(s, shape->n);
    case TK::Mat:
      return tt_.mat(shape->n, shape->rows, s);
    case TK::Array:
      return tt_.array(with_scalar(shape->elem, s), shape->n);
    default:
      return s;
  }
}

// Turns a reference into the value it holds and returns a value unchanged, so calling it twice
// does no harm. The two special forms go first because one OpLoad cannot read them: a column
// picked at run time, and data whose layout in memory differs from its type.
Val Gen::load(Val v) {
  if (!v.ref) return v;
  if (v.matrix) return load_picked_column(v);
  if (v.layout) return load_columns(v);
  if (v.ty->kind == TK::Atomic) error_at(cur_loc_, "atomic values must be read with atomicLoad");
  if (v.access == Access::Write) error_at(cur_loc_, "cannot read from a write-only reference");
  // A runtime-sized array can hide at the end of nested structs, so the last members are followed
  // down to the innermost one before the check.
  const Type* last = v.ty;
  while (last->kind == TK::Struct && !last->members.empty()) last = last->members.back().type;
  if (last->kind == TK::Array && last->n == 0) {
    error_at(cur_loc_, fmt::format("cannot load {} as a whole: it holds a runtime-sized array", describe(v.ty)));
  }
  return from_id(v.ty, emit(spv::OpLoad, v.ty, {v.id}));
}

// Gives the SPIR-V id an instruction can use as its operand: references are loaded, abstract
// values become i32 or f32, and constants are declared on demand. An existing id wins over the
// folded scalars. Each call on a reference emits a new load, so load first when the same value is
// needed twice.
uint32_t Gen::idof(Val v) {
  v = concretize(load(std::move(v)));
  if (v.id) return v.id;
  if (v.cv) return constant(v.ty, *v.cv);
  if (v.ty == tt_.void_t) error_at(cur_loc_, "function call does not return a value");
  error_at(cur_loc_, "expression has no value");
}

static const Type* leaf_scalar(const Type* t) {
  while (t->kind == TK::Array) t = t->elem;
  return scalar_of(t);
}

// Picks the default concrete type of an abstract value: i32 for integers, f32 for floats. SPIR-V
// has no abstract types, so this has to happen before an id is made. The range checks of the
// conversion apply, so a lone 3000000000 is refused as an i32.
Val Gen::concretize(Val v) {
  if (!is_abstract(v.ty)) return v;
  const Type* s = leaf_scalar(v.ty)->kind == TK::AbsInt ? tt_.i32 : tt_.f32;
  return convert_scalar_kind(v, s, cur_loc_);
}

// Converts the scalar kind of an abstract value (keeping its shape).
Val Gen::convert_scalar_kind(Val v, const Type* s, Loc loc) {
  const Type* from = leaf_scalar(v.ty);
  if (from == s) return v;
  // Only abstract constants convert implicitly. Concrete kinds never change here; that takes an
  // explicit constructor, handled in construct.
  if (!is_abstract(v.ty) || !v.cv) {
    error_at(loc, fmt::format("cannot convert {} to {}", describe(v.ty), describe(with_scalar(v.ty, s))));
  }
  // An abstract float does not turn into an integer implicitly, not even 2.0. i32(2.0) works
  // because construct truncates by itself.
  if (from->kind == TK::AbsFloat && s->kind != TK::F32 && s->kind != TK::AbsFloat) {
    error_at(loc, fmt::format("cannot convert {} to {}", describe(v.ty), describe(with_scalar(v.ty, s))));
  }
  // The scalars are copied because the list is shared between values through cv.
  ConstVal out = *v.cv;
  for (auto& x : out) {
    if (from->kind == TK::AbsInt) {
      // Integers are range-checked, not wrapped: 3000000000 is an error as an i32 but fine as a
      // u32, and -1 is the reverse.
      if (s->kind == TK::I32 && (x.i < INT32_MIN || x.i > INT32_MAX)) {
        eval_error(loc, fmt::format("value {} does not fit in i32", x.i));
      }
      if (s->kind == TK::U32 && (x.i < 0 || x.i > UINT32_MAX))
        eval_error(loc, fmt::format("value {} does not fit in u32", x.i));
      // An integer scalar keeps its number in x.i and a float in x.f, so changing the kind has to
      // fill the other field.
      if (s->kind == TK::F32 || s->kind == TK::AbsFloat) x.f = static_cast<double>(x.i);
    } else if (s->kind == TK::F32 && std::isfinite(x.f) && std::fabs(x.f) > 3.4028234663852886e38) {
      eval_error(loc, "value does not fit in f32");
    }
    if (s->kind == TK::F32) x.f = static_cast<float>(x.f);  // the nearest f32
  }
  return make_const(with_scalar(v.ty, s), std::move(out));
}

// Applies the implicit conversions allowed at a typed place such as an argument, an element or a
// member. The value is loaded, and then either has the type already or is an abstract value of the
// same shape whose scalar may become the target's. Shapes never change here, so a scalar does not
// become a vector.
Val Gen::convert(Val v, const Type* to, Loc loc) {
  v = load(v);
  if (v.ty == to) return v;
  if (is_abstract(v.ty) && with_scalar(v.ty, leaf_scalar(to)) == to) {
    const Type* from = leaf_scalar(v.ty);
    const Type* ts = leaf_scalar(to);
    // An abstract integer may become any numeric kind but not bool; an abstract float may only
    // become f32 or stay abstract.
    bool ok = from->kind == TK::AbsInt ? ts->kind != TK::Bool : (ts->kind == TK::F32 || ts->kind == TK::AbsFloat);
    if (ok) return convert_scalar_kind(v, ts, loc);
  }
  error_at(loc, fmt::format("expected {}, found {}", describe(to), describe(v.ty)));
}

// Dispatches on the kind of node. The result may still be a reference, so that assignments, & and
// further accesses can use its address; callers that want the value must call load or idof.
Val Gen::expr(const Expr& e) {
  Loc saved = cur_loc_;
  // load, idof and emit take no location and report at cur_loc_, so it follows the node being
  // generated and is put back afterwards for the parent's own errors.
  cur_loc_ = e.loc;
  Val v;
  switch (e.kind) {
    case ExprKind::IntLit: {
      // Without a suffix the literal stays abstract, and its final type comes from where it is
      // used.
      const Type* t = e.suffix == 'i' ? tt_.i32 : e.suffix == 'u' ? tt_.u32 : tt_.abs_int;
      if (e.suffix == 'i' && e.ival > INT32_MAX) error_at(e.loc, "value does not fit in i32");
      if (e.suffix == 'u' && e.ival > UINT32_MAX) error_at(e.loc, "value does not fit in u32");
      v = make_const(t, {Scalar{e.ival, 0}});
      break;
    }
    case ExprKind::FloatLit:
      if (e.suffix == 'h') error_at(e.loc, "f16 is not supported");
      v = make_const(e.suffix == 'f' ? tt_.f32 : tt_.abs_float, {Scalar{0, e.fval}});
      break;
    case ExprKind::BoolLit:
      v = make_const(tt_.bool_t, {Scalar{e.ival, 0}});
      break;
    case ExprKind::Ident:
      v = ident(e);
      break;
    case ExprKind::Call:
      v = call(e);
      break;
    case ExprKind::Unary:
      v = unary(e);
      break;
    case ExprKind::Binary:
      // && and || need their own path: binary generates both operands unconditionally, while the
      // right side here may have to be skipped.
      v = (e.op == Op::LogAnd || e.op == Op::LogOr) ? short_circuit(e) : binary(e);
      break;
    case ExprKind::Member:
      v = member(e);
      break;
    case ExprKind::Index:
      v = index(e);
      break;
  }
  cur_loc_ = saved;
  return v;
}

Val Gen::ident(const Expr& e) {
  // Scopes are searched from the innermost outwards and before any module-scope name, so locals
  // shadow outer locals and globals.
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    auto f = it->find(e.name);
    if (f != it->end()) return f->second.val;
  }
  // The ray flags are known only while one of the two ray capabilities is on; otherwise these
  // names are looked up like any other identifier.
  if (caps_.ray_queries || caps_.ray_tracing_pipeline) {
    static const std::pair<std::string_view, uint32_t> consts[] = {{"RAY_FLAG_NONE", 0},
                                                                   {"RAY_FLAG_FORCE_OPAQUE", 1},
                                                                   {"RAY_FLAG_FORCE_NO_OPAQUE", 2},
                                                                   {"RAY_FLAG_TERMINATE_ON_FIRST_HIT", 4},
                                                                   {"RAY_FLAG_SKIP_CLOSEST_HIT_SHADER", 8},
                                                                   {"RAY_FLAG_CULL_BACK_FACING", 16},
                                                                   {"RAY_FLAG_CULL_FRONT_FACING", 32},
                                                                   {"RAY_FLAG_CULL_OPAQUE", 64},
                                                                   {"RAY_FLAG_CULL_NO_OPAQUE", 128},
                                                                   {"RAY_QUERY_INTERSECTION_NONE", 0},
                                                                   {"RAY_QUERY_INTERSECTION_TRIANGLE", 1},
                                                                   {"RAY_QUERY_INTERSECTION_GENERATED", 2},
                                                                   {"RAY_QUERY_INTERSECTION_AABB", 3}};
    for (auto& [n, val] : consts)
      if (n == e.name) return make_const(tt_.u32, {Scalar{val, 0}});
  }
  GlobalSym* g = global(e.name);
  if (!g) error_at(e.loc, fmt::format("unknown identifier '{}'", e.name));
  switch (g->decl->kind) {
    case DeclKind::Const:
      return g->val;
    case DeclKind::Override: {
      // An override may change when the pipeline is made: outside
      // override-expressions its value is not a constant expression, so
      // nothing is folded (or refused) at shader creation through it.
      if (fold_overrides_) override_read_ = true;
      // With fold_overrides_ set the default takes part in folding, and override_read_ tells that
      // the result depended on an override.
      if (fold_overrides_ || !g->val.cv) return g->val;
      Val v = g->val;
      // Dropping cv while keeping an id is what stops folding: binary_op and index see an ordinary
      // run-time operand and emit an instruction for it.
      v.id = constant(v.ty, *v.cv);
      v.cv.reset();
      return v;
    }
    case DeclKind::Var: {
      if (!fn_) error_at(e.loc, fmt::format("variable '{}' cannot be used in a constant expression", e.name));
      // Records that the current function uses this variable. The check on fn_ above must stay
      // first, as this line dereferences it.
      fn_->globals.insert(g->val.id);
      if (g->val.space == Space::Workgroup && stage_ != Stage::Compute && stage_ != Stage::None) {
        error_at(e.loc, "workgroup variables are only available in compute shaders");
      }
      // A wrapped variable was declared inside a block struct. The source names the inner value,
      // so what is returned is a reference to member 0 of that block.
      if (g->wrapped) {
        Val block = g->val;
        block.ty = g->block;
        return block_member(block, g->val.ty, 0);
      }
      return g->val;
    }
    case DeclKind::Fn:
      error_at(e.loc, fmt::format("function '{}' cannot be used as a value", e.name));
    default:
      error_at(e.loc, fmt::format("'{}' is a type, not a value", e.name));
  }
}

// Emits one step of addressing and returns a reference to the element. mem is the type the element
// has in memory when that differs from elem, else null; the pointer type has to be built from it
// because it must match what is stored there. Space and access are inherited from base.
Val Gen::access_chain(Val base, const Type* elem, uint32_t index_id, const Type* mem) {
  Val r = base;
  r.ty = elem;
  // A part of a variable is no longer the whole of it, and call_user refuses such a pointer as an
  // argument.
  r.root = false;
  r.layout = mem;
  // A matrix element of a uniform array is a struct of its columns.
  r.columns = mem && elem->kind == TK::Mat;
  r.column0 = 0;
  // The pointer type uses ReadWrite whatever the reference allows: SPIR-V pointer types carry no
  // access mode, and the real one stays in r.access.
  r.id = emit(spv::OpAccessChain, tt_.ptr(base.space, mem ? mem : elem, Access::ReadWrite), {base.id, index_id});
  return r;
}

// A struct member reference; arrayLength later needs the block and member
// behind a runtime-sized array.
Val Gen::block_member(Val base, const Type* elem, uint32_t member) {
  const Type* mem = nullptr;
  if (base.layout) {
    // The struct in memory can have more members than the declared one, because a matrix may take
    // one member per column. The declared index is therefore mapped to the one in memory before it
    // is used.
    member = uniform_layouts_.at(base.ty).members[member];
    mem = base.layout->members[member].type;
    // The member is stored exactly as its own type, so from here on it is read as ordinary memory.
    if (mem == elem) {
      mem = nullptr;
    } else if (elem->kind == TK::Mat) {
      // The columns are members of the struct itself.
      Val r = base;
      // No instruction is emitted: the reference keeps the id of the enclosing struct and
      // remembers where its columns start. Column i is later reached as member column0 + i. Taking
      // an access chain here would address the first column only.
      r.ty = elem;
      r.root = false;
      r.columns = true;
      r.column0 = member;
      return r;
    }
  }
  Val r = access_chain(base, elem, const_u(member), mem);
  // Keyed by the id of the reference just made, so the entry can be found again from the array
  // reference alone.
  if (elem->kind == TK::Array && elem->n == 0) runtime_arrays_[r.id] = {base.id, member};
  return r;
}

// Loads a value whose layout in uniform memory differs from its own type,
// part by part, and assembles it in the type's own layout.
Val Gen::load_columns(const Val& v) {
  Words parts;
  if (v.columns) {
    const Type* col = tt_.vec(v.ty->elem, v.ty->rows);
    // Each column is a separate vector, loaded from member column0 + i. With columns starting at
    // member 1, a mat2x2 reads members 1 and 2.
    for (uint32_t i = 0; i < v.ty->n; ++i) {
      Val c = v;
      c.columns = false;
      c.layout = nullptr;
      c = access_chain(c, col, const_u(v.column0 + i));
      parts.push_back(idof(c));
    }
  } else if (v.ty->kind == TK::Struct) {
    // idof loads each member by its own rules, coming back here for a nested struct or matrix that
    // is also laid out differently.
    for (uint32_t i = 0; i < v.ty->members.size(); ++i)
      parts.push_back(idof(block_member(v, v.ty->members[i].type, i)));
  } else {
    // Array elements are read one at a time for the same reason, so the number of loads grows with
    // the length of the array.
    for (uint32_t i = 0; i < v.ty->n; ++i) {
      parts.push_back(idof(access_chain(v, v.ty->elem, const_u(i), v.layout->elem)));
    }
  }
  return from_id(v.ty, emit(spv::OpCompositeConstruct, v.ty, parts));
}

// Reads a column of a matrix kept as separate vectors, chosen at run time:
// every column is loaded and the one asked for selected, so an index out of
// range reads column 0.
Val Gen::load_picked_column(const Val& v) {
  const Type* col = tt_.vec(v.matrix->elem, v.matrix->rows);
  const Type* pick = tt_.vec(tt_.bool_t, v.matrix->rows);
  Val base = v;
  // Turns the copy back into a plain reference to where the columns live. Were matrix left set,
  // loading a column would end up in this method again without end.
  base.ty = v.matrix;
  base.matrix = nullptr;
  base.column = 0;
  base.component = 0;
  base.columns = false;
  base.layout = nullptr;
  // For three columns and a run-time index of 2, column 0 is the start, k = 1 does not match and
  // keeps it, and k = 2 matches and replaces it. With an index of 7 nothing matches and column 0
  // remains.
  uint32_t picked = 0;
  for (uint32_t k = 0; k < v.matrix->n; ++k) {
    const uint32_t column = idof(access_chain(base, col, const_u(v.column0 + k)));
    if (k == 0) {
      picked = column;
      continue;
    }
    const uint32_t same = emit(spv::OpIEqual, tt_.bool_t, {v.column, const_u(k)});
    // The comparison gives a single bool, repeated once per row because the select works component
    // by component on a vector.
    const uint32_t mask = emit(spv::OpCompositeConstruct, pick, Words(v.matrix->rows, same));
    picked = emit(spv::OpSelect, col, {mask, column, picked});
  }
  // A component id of zero means that the whole column was asked for; SPIR-V ids are never zero.
  if (!v.component) return from_id(col, picked);
  return from_id(v.ty, emit(spv::OpVectorExtractDynamic, v.ty, {picked, v.component}));
}

// The reference a pointer value points at.
Val Gen::deref(const Val& p) {
  Val r;
  r.ty = p.ty->elem;
  r.id = p.id;
  r.ref = true;
  r.space = p.ty->space;
  r.access = p.ty->access;
  r.root = p.root;
  r.layout = p.layout;
  r.columns = p.columns;
  r.column0 = p.column0;
  r.matrix = p.matrix;
  r.column = p.column;
  r.component = p.component;
  return r;
}

Val Gen::member(const Expr& e) {
  Val b = expr(*e.lhs);
  if (b.ty->kind == TK::Ptr && !b.ref) b = deref(b);  // pointer shorthand `p.x`
  const Type* t = b.ty;
  if (t->kind == TK::Struct) {
    for (uint32_t i = 0; i < t->members.size(); ++i) {
      if (t->members[i].name != e.name) continue;
      const Type* mt = t->members[i].type;
      // A member of a reference stays a reference, so it can be assigned to and only the part in
      // use is loaded.
      if (b.ref) return block_member(b, mt, i);
      if (b.cv) {
        // The member's scalars start after those of all members before it: in a struct of a vec3f
        // and an f32, the second member begins at 3.
        size_t at = 0;
        for (uint32_t k = 0; k < i; ++k) at += leaf_count(t->members[k].type);
        return make_const(mt, ConstVal(b.cv->begin() + at, b.cv->begin() + at + leaf_count(mt)));
      }
      return from_id(mt, emit(spv::OpCompositeExtract, mt, {idof(b), i}));
    }
    error_at(e.loc, fmt::format("struct '{}' has no member '{}'", t->name, e.name));
  }
  if (t->kind == TK::Vec) {
    std::vector<uint32_t> idx;
    bool xyzw = false, rgba = false;
    for (char c : e.name) {
      // The position in the letter set is the component index, so z and b both mean 2. An index
      // the vector does not have is refused as well, such as z on a vec2.
      size_t p = std::string_view("xyzw").find(c);
      if (p != std::string_view::npos)
        xyzw = true;
      else if ((p = std::string_view("rgba").find(c)) != std::string_view::npos)
        rgba = true;
      if (p == std::string_view::npos || p >= t->n) {
        error_at(e.loc, fmt::format("invalid swizzle '{}' for {}", e.name, describe(t)));
      }
      idx.push_back(static_cast<uint32_t>(p));
    }
    // The two letter sets cannot be mixed, and a result longer than four components has no vector
    // type.
    if ((xyzw && rgba) || idx.size() > 4) error_at(e.loc, fmt::format("invalid swizzle '{}'", e.name));
    if (idx.size() == 1) {
      // The column is not known yet, so there is no address to step into. The component is noted
      // in the reference, and load_picked_column extracts it after choosing the column.
      if (b.ref && b.matrix) {
        b.ty = t->elem;
        b.component = const_u(idx[0]);
        return b;
      }
      if (b.ref) return access_chain(b, t->elem, const_u(idx[0]));
      if (b.cv) return make_const(t->elem, {(*b.cv)[idx[0]]});
      return from_id(t->elem, emit(spv::OpCompositeExtract, t->elem, {idof(b), idx[0]}));
    }
    // Two or more letters give a new vector, not a reference, since the chosen components need not
    // lie next to each other in memory or even be distinct.
    const Type* rt = tt_.vec(t->elem, static_cast<uint32_t>(idx.size()));
    b = load(b);
    if (b.cv) {
      ConstVal out;
      for (auto i : idx) out.push_back((*b.cv)[i]);
      return make_const(rt, std::move(out));
    }
    uint32_t v = idof(b);
    // OpVectorShuffle picks from two vectors laid end to end. Both operands are the same one and
    // the indexes stay below its length, so only the first is used: v.zx becomes the indexes 2 and
    // 0.
    Words ops{v, v};
    ops.insert(ops.end(), idx.begin(), idx.end());
    return from_id(rt, emit(spv::OpVectorShuffle, rt, ops));
  }
  error_at(e.loc, fmt::format("type {} has no member '{}'", describe(t), e.name));
}

// Handles a[i] for references, constants and run-time values. The base is left unloaded, so
// indexing a large array in memory only computes an address; the index itself is loaded right
// away.
Val Gen::index(const Expr& e) {
  Val b = expr(*e.lhs);
  Val i = load(expr(*e.rhs));
  if (!is_int(i.ty) || !is_scalar(i.ty))
    error_at(e.rhs->loc, fmt::format("index must be an integer, not {}", describe(i.ty)));
  if (b.ty->kind == TK::Ptr && !b.ref) b = deref(b);  // pointer shorthand `p[i]`
  const Type* t = b.ty;
  const Type* elem;
  uint32_t count;
  if (t->kind == TK::Array) {
    elem = t->elem;
    count = t->n;
  } else if (t->kind == TK::Vec) {
    elem = t->elem;
    count = t->n;
  } else if (t->kind == TK::Mat) {
    elem = tt_.vec(t->elem, t->rows);
    count = t->n;
  } else
    error_at(e.loc, fmt::format("type {} cannot be indexed", describe(t)));
  if (i.cv) {
    int64_t k = (*i.cv)[0].i;
    // A count of 0 means a runtime-sized array, where only a negative index can be refused at this
    // point. The check covers references as well as values.
    if (k < 0 || (count && k >= count)) {
      eval_error(e.rhs->loc, fmt::format("index {} is out of bounds for {}", k, describe(t)));
      i = make_const(i.ty, {Scalar{0, 0}});  // never evaluated: any element will do
    }
  }
  i = concretize(i);
  if (b.ref && b.columns) {
    // A column of a matrix kept as separate vectors: a member when the
    // index is known, else a reference that picks the column when read.
    Val c = b;
    c.columns = false;
    c.layout = nullptr;
    // With a known index the column has a fixed place: column 1 of a matrix whose columns start at
    // member 2 is member 3. A struct member can only be selected by a constant, which is why the
    // run-time case below differs.
    if (i.cv) return access_chain(c, elem, const_u(b.column0 + static_cast<uint32_t>((*i.cv)[0].i)));
    c.ty = elem;
    c.root = false;
    // The reference keeps the address of the whole group of columns along with the matrix type and
    // the chosen index. Nothing is read until load sees matrix set.
    c.matrix = t;
    // The index is brought to u32 here, as load_picked_column compares it with u32 constants.
    c.column = i.ty == tt_.u32 ? idof(i) : emit(spv::OpBitcast, tt_.u32, {idof(i)});
    return c;
  }
  // The second index of m[i][j], after a run-time i. The component id is only stored, since the
  // column itself is not selected before the load.
  if (b.ref && b.matrix) {
    b.ty = elem;
    b.component = idof(i);
    return b;
  }
  // The element's layout in memory travels along with it, so a later load or access still knows
  // how the data is stored.
  if (b.ref) return access_chain(b, elem, idof(i), b.layout ? b.layout->elem : nullptr);
  if (b.cv && i.cv && can_fold(t)) {
    // Each element takes leaf_count(elem) scalars in the flat list: element 1 of an array of vec2
    // covers the entries from 2 up to but not including 4.
    size_t per = leaf_count(elem);
    auto k = static_cast<size_t>((*i.cv)[0].i);
    return make_const(elem, ConstVal(b.cv->begin() + k * per, b.cv->begin() + (k + 1) * per));
  }
  // A value indexed at run time is a concrete one (a constant vector too).
  b = concretize(b);
  // concretize may have changed the type, so the element type has to be worked out again from it.
  t = b.ty;
  elem = t->kind == TK::Mat ? tt_.vec(t->elem, t->rows) : t->elem;
  if (i.cv) {
    // OpCompositeExtract takes literal indexes, so it serves only when the index is known.
    return from_id(elem, emit(spv::OpCompositeExtract, elem, {idof(b), static_cast<uint32_t>((*i.cv)[0].i)}));
  }
  if (t->kind == TK::Vec) return from_id(elem, emit(spv::OpVectorExtractDynamic, elem, {idof(b), idof(i)}));
  // A value array or matrix indexed at run time goes through a temporary.
  uint32_t var = m_.id();
  // The variable is declared among the function's variables and not at the point of use, because
  // SPIR-V wants them at the start of the first block. The store below stays in the current code,
  // where the value exists.
  inst(vars_, spv::OpVariable, {ptr_type_id(spv::StorageClassFunction, b.ty), var, spv::StorageClassFunction});
  inst(code(), spv::OpStore, {var, idof(b)});
  Val ref;
  ref.ty = b.ty;
  ref.id = var;
  ref.ref = true;
  elem = b.ty->kind == TK::Mat ? tt_.vec(b.ty->elem, b.ty->rows) : b.ty->elem;
  return load(access_chain(ref, elem, idof(i)));
}

Val Gen::unary(const Expr& e) {
  Val a = expr(*e.lhs);
  switch (e.op) {
    case Op::AddrOf: {
      if (!a.ref) error_at(e.loc, "cannot take the address of a value");
      if (a.space == Space::Handle) error_at(e.loc, "cannot take the address of a handle");
      // A pointer reuses the id of the reference, and the fields after it carry over what the
      // pointer type does not show. deref restores them.
      Val p = from_id(tt_.ptr(a.space, a.ty, a.access), a.id);
      p.root = a.root;
      p.layout = a.layout;
      p.columns = a.columns;
      p.column0 = a.column0;
      p.matrix = a.matrix;
      p.column = a.column;
      p.component = a.component;
      return p;
    }
    case Op::Deref: {
      // The pointer may itself be held in a reference, so its value is taken first.
      a = load(a);
      if (a.ty->kind != TK::Ptr) error_at(e.loc, fmt::format("cannot dereference {}", describe(a.ty)));
      return deref(a);
    }
    default:
      break;
  }
  a = load(a);
  const Type* t = a.ty;
  if (e.op == Op::Neg) {
    // Matrices, bools and u32 have no negation.
    if (!is_numeric_scalar_or_vec(t) || scalar_of(t)->kind == TK::U32) {
      error_at(e.loc, fmt::format("cannot negate {}", describe(t)));
    }
    if (a.cv) {
      ConstVal out = *a.cv;
      for (auto& x : out) {
        // Both fields are negated whatever the kind, since only the one that belongs to the type
        // is read later.
        x.f = -x.f;
        if (scalar_of(t)->kind == TK::I32 && x.i == INT32_MIN) eval_error(e.loc, "constant expression overflows 'i32'");
        if (x.i == INT64_MIN) eval_error(e.loc, "constant expression overflows 'AbstractInt'");
        // Negating as unsigned avoids undefined behaviour for INT64_MIN, which can get this far
        // when the error above is suppressed.
        x.i = static_cast<int64_t>(0 - static_cast<uint64_t>(x.i));
      }
      return make_const(t, std::move(out));
    }
    return from_id(t, emit(is_float(t) ? spv::OpFNegate : spv::OpSNegate, t, {idof(a)}));
  }
  if (e.op == Op::Not) {
    if (!is_bool(t) || t->kind == TK::Mat)
      error_at(e.loc, fmt::format("'!' needs a bool operand, not {}", describe(t)));
    if (a.cv) {
      ConstVal out = *a.cv;
      // Folded bools live in x.i as 0 or 1.
      for (auto& x : out) x.i = !x.i;
      return make_const(t, std::move(out));
    }
    return from_id(t, emit(spv::OpLogicalNot, t, {idof(a)}));
  }
  // BitNot
  if (!is_int(t) || t->kind == TK::Mat)
    error_at(e.loc, fmt::format("'~' needs an integer operand, not {}", describe(t)));
  if (a.cv) {
    ConstVal out = *a.cv;
    // The complement is taken in 64 bits, so ~0 is -1 and has to be wrapped: a u32 gets 4294967295
    // while an i32 keeps -1.
    for (auto& x : out) x.i = wrap(~x.i, scalar_of(t)->kind);
    return make_const(t, std::move(out));
  }
  return from_id(t, emit(spv::OpNot, t, {idof(a)}));
}

Val Gen::binary(const Expr& e) {
  Val a = expr(*e.lhs);
  Val b = expr(*e.rhs);
  return binary_op(e.op, a, b, e.loc);
}

// Repeats a scalar over n components. The operand's id is taken once, so a reference is loaded a
// single time however wide the vector is.
Val Gen::splat(Val s, uint32_t n) {
  const Type* vt = tt_.vec(s.ty, n);
  if (s.cv) return make_const(vt, ConstVal(n, (*s.cv)[0]));
  uint32_t id = idof(s);
  Words parts(n, id);
  return from_id(vt, emit(spv::OpCompositeConstruct, vt, parts));
}

// Types and generates a binary operator in a fixed order: load both sides, bring them to one
// scalar kind, check kinds and shapes, fold if both are constants, and emit otherwise. The folded
// and emitted forms must agree on results, so a change to one usually needs the same change in the
// other.
Val Gen::binary_op(Op op, Val a, Val b, Loc loc) {
  static const char* names[] = {"+",  "-",  "*",  "/",  "%",  "&", "|",  "^", "<<",
                                ">>", "&&", "||", "==", "!=", "<", "<=", ">", ">="};
  // The table is indexed by the enum value, so its order has to follow Op. The range tests further
  // down, such as op <= Op::Rem, depend on the same order.
  const char* opname = names[static_cast<int>(op)];
  a = load(a);
  b = load(b);
  // Captures by reference, so the message names the operand types as they stand at the failure,
  // after any conversion made by then.
  auto fail = [&]() -> Val {
    error_at(loc, fmt::format("operator '{}' cannot be applied to {} and {}", opname, describe(a.ty), describe(b.ty)));
  };
  // Only scalars, vectors and matrices go on, because the code below asks for their scalar kind.
  if (a.ty->kind == TK::Array || b.ty->kind == TK::Array || a.ty->kind == TK::Struct || b.ty->kind == TK::Struct ||
      !(is_scalar(a.ty) || a.ty->kind == TK::Vec || a.ty->kind == TK::Mat) ||
      !(is_scalar(b.ty) || b.ty->kind == TK::Vec || b.ty->kind == TK::Mat)) {
    fail();
  }
  // Unify scalar kinds: abstract operands take the other side's kind.
  const Type* sa = scalar_of(a.ty);
  const Type* sb = scalar_of(b.ty);
  bool shift = op == Op::Shl || op == Op::Shr;
  if (shift) {
    // Shifts are kept out of the unification below since the two sides may differ in kind. A
    // literal amount becomes a u32, but an i32 variable as the amount is an error.
    if (!is_int(a.ty) || !is_int(b.ty)) fail();
    // The shift amount is a u32, whatever the shifted value.
    if (sb->kind == TK::AbsInt)
      b = convert_scalar_kind(b, tt_.u32, loc);
    else if (sb->kind == TK::I32)
      fail();
    // An abstract value can stay abstract only if the whole shift is folded. With a run-time
    // amount it needs a width, so it becomes an i32.
    if (sa->kind == TK::AbsInt && !b.cv) a = concretize(a);
    sb = scalar_of(b.ty);
    sa = scalar_of(a.ty);
  } else if (sa != sb) {
    if (sa->kind == TK::Bool || sb->kind == TK::Bool) fail();  // nothing converts to or from bool
    // The abstract side gives way: in 1 + x with x a u32, the 1 becomes a u32.
    if (is_abstract(sa) && !is_abstract(sb))
      a = convert_scalar_kind(a, sb, loc);
    else if (is_abstract(sb) && !is_abstract(sa))
      b = convert_scalar_kind(b, sa, loc);
    else if (is_abstract(sa) && is_abstract(sb)) {
      // Here one side is an abstract integer and the other an abstract float, and the float wins:
      // 1 + 2.5 is computed as 3.5.
      a = convert_scalar_kind(a, tt_.abs_float, loc);
      b = convert_scalar_kind(b, tt_.abs_float, loc);
    } else {
      // Two different concrete kinds, such as i32 and u32, never mix.
      fail();
    }
  }
  const Type* s = scalar_of(a.ty);
  bool arith = op <= Op::Rem;
  bool cmp = op >= Op::Eq && op <= Op::Ge;
  bool bits = op == Op::And || op == Op::Or || op == Op::Xor;
  if (arith && s->kind == TK::Bool) fail();
  if (bits && is_float(s)) fail();
  if ((op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge) && s->kind == TK::Bool) fail();

  // Shapes.
  const Type* ta = a.ty;
  const Type* tb = b.ty;
  bool mat = ta->kind == TK::Mat || tb->kind == TK::Mat;
  if (mat) {
    if (!is_float(s) || !(op == Op::Add || op == Op::Sub || op == Op::Mul)) fail();
    // The matrix instructions need f32 operands, so abstract ones are converted first and the
    // types read again.
    a = concretize(a);
    b = concretize(b);
    ta = a.ty;
    tb = b.ty;
    if (op != Op::Mul) {
      if (ta != tb) fail();
      Words cols;
      // SPIR-V adds and subtracts scalars and vectors, not matrices, so the work is done column by
      // column and the results are put together again.
      const Type* col = tt_.vec(ta->elem, ta->rows);
      uint32_t ia = idof(a), ib = idof(b);
      for (uint32_t i = 0; i < ta->n; ++i) {
        uint32_t ca = emit(spv::OpCompositeExtract, col, {ia, i});
        uint32_t cb = emit(spv::OpCompositeExtract, col, {ib, i});
        cols.push_back(emit(op == Op::Add ? spv::OpFAdd : spv::OpFSub, col, {ca, cb}));
      }
      return from_id(ta, emit(spv::OpCompositeConstruct, ta, cols));
    }
    if (ta->kind == TK::Mat && tb->kind == TK::Mat) {
      // matCxR has C columns of R rows, held in n and rows. The left side needs as many columns as
      // the right has rows: a mat3x2 times a mat4x3 gives a mat4x2.
      if (ta->n != tb->rows) fail();
      const Type* rt = tt_.mat(tb->n, ta->rows, ta->elem);
      return from_id(rt, emit(spv::OpMatrixTimesMatrix, rt, {idof(a), idof(b)}));
    }
    if (ta->kind == TK::Mat && tb->kind == TK::Vec) {
      // One component per column: a mat3x2 times a vec3 gives a vec2.
      if (ta->n != tb->n) fail();
      const Type* rt = tt_.vec(ta->elem, ta->rows);
      return from_id(rt, emit(spv::OpMatrixTimesVector, rt, {idof(a), idof(b)}));
    }
    if (ta->kind == TK::Vec && tb->kind == TK::Mat) {
      // A row vector needs one component per row and yields one per column: a vec3 times a mat2x3
      // gives a vec2.
      if (ta->n != tb->rows) fail();
      const Type* rt = tt_.vec(tb->elem, tb->n);
      return from_id(rt, emit(spv::OpVectorTimesMatrix, rt, {idof(a), idof(b)}));
    }
    if (ta->kind == TK::Mat && is_scalar(tb))
      return from_id(ta, emit(spv::OpMatrixTimesScalar, ta, {idof(a), idof(b)}));
    // The instruction wants the matrix first, so the operands are swapped; the product is the
    // same.
    if (tb->kind == TK::Mat && is_scalar(ta))
      return from_id(tb, emit(spv::OpMatrixTimesScalar, tb, {idof(b), idof(a)}));
    fail();
  }
  uint32_t n = 1;
  if (ta->kind == TK::Vec && tb->kind == TK::Vec) {
    if (ta->n != tb->n) fail();
    n = ta->n;
  } else if (ta->kind == TK::Vec || tb->kind == TK::Vec) {
    n = ta->kind == TK::Vec ? ta->n : tb->n;
    // Only arithmetic (and shifts of vectors by vectors) mix vectors and scalars.
    if (!arith) fail();
  }
  const Type* operand_t = n > 1 ? tt_.vec(s, n) : s;
  const Type* result_t = cmp ? (n > 1 ? tt_.vec(tt_.bool_t, n) : tt_.bool_t) : operand_t;
  if (shift) result_t = a.ty;

  // Constant folding.
  if (a.cv && b.cv) {
    ConstVal out(n);
    for (uint32_t k = 0; k < n; ++k) {
      // Next to a vector, a scalar operand uses its only entry for every component.
      Scalar x = (*a.cv)[a.ty->kind == TK::Vec ? k : 0];
      Scalar y = (*b.cv)[b.ty->kind == TK::Vec ? k : 0];
      Scalar& r = out[k];
      bool f = is_float(s);
      TK kind = s->kind;
      auto icmp = [&](auto c) { return static_cast<int64_t>(c); };
      switch (op) {
        case Op::Add:
        case Op::Sub:
        case Op::Mul:
          if (f) {
            // Floats are computed in double precision; for f32 the result is rounded once the
            // switch is done.
            r.f = op == Op::Add ? x.f + y.f : op == Op::Sub ? x.f - y.f : x.f * y.f;
          } else {
            // Constant expressions must not overflow.
            int64_t v;
            // The builtins catch overflow of 64 bits, which is what matters for abstract integers.
            // The wrap test catches the 32-bit kinds: 2147483647 + 1 as an i32 wraps to
            // -2147483648 and differs, and 3 - 5 as a u32 wraps to 4294967294.
            bool over = op == Op::Add   ? __builtin_add_overflow(x.i, y.i, &v)
                        : op == Op::Sub ? __builtin_sub_overflow(x.i, y.i, &v)
                                        : __builtin_mul_overflow(x.i, y.i, &v);
            if (over || wrap(v, kind) != v)
              eval_error(loc, fmt::format("constant expression overflows {}", describe(s)));
            r.i = v;
          }
          break;
        case Op::Div:
          if (f)
            r.f = x.f / y.f;
          else {
            if (y.i == 0) eval_error(loc, "integer division by zero");
            // The one quotient that does not fit: the smallest value divided by -1. It has to be
            // told apart for 64 and 32 bits, as an i32 is held in a wider integer.
            if (y.i == -1 && (x.i == INT64_MIN || (kind == TK::I32 && x.i == INT32_MIN))) {
              eval_error(loc, fmt::format("constant expression overflows {}", describe(s)));
            }
            // Zero and -1 are handled without a real division because the host's own x.i / y.i is
            // undefined for a zero divisor and for INT64_MIN / -1. Both can be reached when errors
            // are suppressed.
            if (y.i == 0)
              r.i = x.i;  // never evaluated
            else if (y.i == -1)
              r.i = wrap(static_cast<int64_t>(0 - static_cast<uint64_t>(x.i)), kind);
            else
              r.i = wrap(x.i / y.i, kind);
          }
          break;
        case Op::Rem:
          if (f)
            r.f = std::fmod(x.f, y.f);
          else {
            if (y.i == 0) eval_error(loc, "integer remainder by zero");
            if (y.i == -1 && (x.i == INT64_MIN || (kind == TK::I32 && x.i == INT32_MIN))) {
              eval_error(loc, fmt::format("constant expression overflows {}", describe(s)));
            }
            // The remainder by -1 is 0 for every value, so it is given directly; INT64_MIN % -1 is
            // undefined on the host.
            r.i = y.i == 0 || y.i == -1 ? 0 : wrap(x.i % y.i, kind);
          }
          break;
        case Op::And:
          r.i = x.i & y.i;
          break;
        case Op::Or:
          r.i = x.i | y.i;
          break;
        case Op::Xor:
          r.i = x.i ^ y.i;
          break;
        case Op::Shl:
        case Op::Shr: {
          // A concrete value shifts by less than its width. An abstract one
          // shifts by any u32: right shifts run out to 0 or -1, and a left
          // shift is right when no bit that differs from the sign falls off.
          if (kind != TK::AbsInt && y.i >= 32) {
            eval_error(loc, "shift amount must be less than 32");
            y.i = 0;  // never evaluated
          }
          // Shifting a 64-bit integer by 64 or more is undefined in C++, so the amount is capped
          // at 63, where a right shift has already run out to 0 or -1.
          const int64_t by = std::min<int64_t>(y.i, 63);
          if (op == Op::Shr) {
            r.i = kind == TK::U32 ? static_cast<int64_t>(static_cast<uint64_t>(x.i) >> by) : (x.i >> by);
            break;
          }
          r.i = wrap(static_cast<int64_t>(static_cast<uint64_t>(x.i) << by), kind);
          // Shifting back must give the original value, or bits were lost. As an i32, 1 << 31
          // becomes -2147483648, which shifts back to -1, an error; as a u32 it shifts back to 1
          // and is accepted.
          const int64_t back = kind == TK::U32 ? static_cast<int64_t>(static_cast<uint64_t>(r.i) >> by) : (r.i >> by);
          // The second test is for capped amounts: -1 << 64 is computed as a shift by 63, which
          // does shift back to -1, although no 64-bit result is right.
          if (back != x.i || (y.i > 63 && x.i != 0))
            eval_error(loc, fmt::format("constant expression overflows {}", describe(s)));
          break;
        }
        case Op::Eq:
          r.i = f ? icmp(x.f == y.f) : icmp(x.i == y.i);
          break;
        case Op::Ne:
          r.i = f ? icmp(x.f != y.f) : icmp(x.i != y.i);
          break;
        case Op::Lt:
          r.i = f ? icmp(x.f < y.f) : icmp(x.i < y.i);
          break;
        case Op::Le:
          r.i = f ? icmp(x.f <= y.f) : icmp(x.i <= y.i);
          break;
        case Op::Gt:
          r.i = f ? icmp(x.f > y.f) : icmp(x.i > y.i);
          break;
        case Op::Ge:
          r.i = f ? icmp(x.f >= y.f) : icmp(x.i >= y.i);
          break;
        default:
          break;
      }
      // Rounding after each operation keeps a folded f32 at f32 precision instead of carrying
      // extra digits into the next step.
      if (kind == TK::F32 && !cmp) r.f = static_cast<float>(r.f);
      // Finite operands with an infinite or NaN result mean overflow or a division by zero. The
      // test comes after rounding, so a product that fits a double but not an f32 is caught too.
      if (f && !cmp && !std::isfinite(r.f) && std::isfinite(x.f) && std::isfinite(y.f)) {
        eval_error(loc, fmt::format("constant expression overflows {}", describe(s)));
      }
    }
    return make_const(result_t, std::move(out));
  }

  a = concretize(a);
  b = concretize(b);
  // The kind and the types built from it are read again, because concretize may have replaced an
  // abstract type.
  s = scalar_of(a.ty);
  operand_t = n > 1 ? tt_.vec(s, n) : s;
  if (cmp)
    result_t = n > 1 ? tt_.vec(tt_.bool_t, n) : tt_.bool_t;
  else if (shift)
    result_t = a.ty;
  else
    result_t = operand_t;
  bool f = s->kind == TK::F32;
  bool sgn = s->kind == TK::I32;
  // A float vector times a scalar has its own instruction.
  if (op == Op::Mul && f && n > 1 && (a.ty->kind != b.ty->kind)) {
    if (a.ty->kind == TK::Vec) return from_id(result_t, emit(spv::OpVectorTimesScalar, result_t, {idof(a), idof(b)}));
    return from_id(result_t, emit(spv::OpVectorTimesScalar, result_t, {idof(b), idof(a)}));
  }
  // The remaining arithmetic instructions want both operands of the same type, so a lone scalar is
  // widened to the vector.
  if (!shift) {
    if (n > 1 && a.ty->kind != TK::Vec) a = splat(a, n);
    if (n > 1 && b.ty->kind != TK::Vec) b = splat(b, n);
  }
  uint32_t x = idof(a), y = idof(b);
  spv::Op o = spv::OpNop;
  switch (op) {
    case Op::Add:
      o = f ? spv::OpFAdd : spv::OpIAdd;
      break;
    case Op::Sub:
      o = f ? spv::OpFSub : spv::OpISub;
      break;
    case Op::Mul:
      o = f ? spv::OpFMul : spv::OpIMul;
      break;
    case Op::Div:
    case Op::Rem: {
      if (f) {
        // OpFRem takes the sign of the dividend, as std::fmod does in the folded case.
        o = op == Op::Div ? spv::OpFDiv : spv::OpFRem;
        break;
      }
      // Division by zero gives e1 (remainder 0), and INT_MIN / -1 gives
      // INT_MIN (remainder 0): divide by 1 instead in those cases.
      const Type* bt = n > 1 ? tt_.vec(tt_.bool_t, n) : tt_.bool_t;
      // Builds a constant in the operands' shape, repeated for vectors, so that the comparisons
      // and the select work per component.
      auto c = [&](Scalar v) { return idof(n > 1 ? splat(make_const(s, {v}), n) : make_const(s, {v})); };
      uint32_t zero = c(Scalar{0, 0});
      uint32_t one = c(Scalar{1, 0});
      // With x = 7 and y = 0, bad is true and the divisor becomes 1, so the quotient is 7 and the
      // remainder 0. In a vector only the components concerned are replaced.
      uint32_t bad = emit(spv::OpIEqual, bt, {y, zero});
      // Only signed operands can meet the INT_MIN and -1 case, so unsigned ones skip these
      // comparisons.
      if (sgn) {
        uint32_t min = emit(spv::OpIEqual, bt, {x, c(Scalar{INT32_MIN, 0})});
        uint32_t neg1 = emit(spv::OpIEqual, bt, {y, c(Scalar{-1, 0})});
        uint32_t both = emit(spv::OpLogicalAnd, bt, {min, neg1});
        bad = emit(spv::OpLogicalOr, bt, {bad, both});
      }
      uint32_t safe = emit(spv::OpSelect, operand_t, {bad, one, y});
      if (op == Op::Div) return from_id(result_t, emit(sgn ? spv::OpSDiv : spv::OpUDiv, result_t, {x, safe}));
      // OpSRem takes the sign of the dividend like the % used in folding: -7 % 3 is -1 either way.
      return from_id(result_t, emit(sgn ? spv::OpSRem : spv::OpUMod, result_t, {x, safe}));
    }
    case Op::And:
      // SPIR-V keeps bools apart from integers, so they need the logical instructions. Unlike &&,
      // both operands have been evaluated by now.
      o = s->kind == TK::Bool ? spv::OpLogicalAnd : spv::OpBitwiseAnd;
      break;
    case Op::Or:
      o = s->kind == TK::Bool ? spv::OpLogicalOr : spv::OpBitwiseOr;
      break;
    case Op::Xor:
      o = s->kind == TK::Bool ? spv::OpLogicalNotEqual : spv::OpBitwiseXor;
      break;
    case Op::Shl:
    case Op::Shr: {
      // A constant amount is checked even though the shifted value is known only at run time.
      if (b.cv) {
        for (auto& amount : *b.cv)
          if (amount.i >= 32) eval_error(loc, "shift amount must be less than 32");
      }
      // The shift amount is taken modulo the bit width.
      uint32_t nb = b.ty->kind == TK::Vec ? b.ty->n : 1;
      // Masking with 31 turns an amount of 33 into 1. SPIR-V leaves a shift by the full width or
      // more undefined, so the mask must stay.
      Val mask = make_const(tt_.u32, {Scalar{31, 0}});
      uint32_t m = idof(nb > 1 ? splat(mask, nb) : mask);
      y = emit(spv::OpBitwiseAnd, b.ty, {y, m});
      if (a.ty->kind == TK::Vec && b.ty->kind != TK::Vec) y = idof(splat(from_id(b.ty, y), a.ty->n));
      if ((a.ty->kind == TK::Vec) != (b.ty->kind == TK::Vec) || (a.ty->kind == TK::Vec && a.ty->n != b.ty->n)) {
        if (a.ty->kind != TK::Vec) fail();
      }
      // A signed right shift copies the sign bit, and an unsigned one fills with zeros.
      o = op == Op::Shl ? spv::OpShiftLeftLogical : sgn ? spv::OpShiftRightArithmetic : spv::OpShiftRightLogical;
      break;
    }
    case Op::Eq:
      // The ordered comparison is false when either side is NaN, which matches == in the folded
      // case.
      o = f ? spv::OpFOrdEqual : s->kind == TK::Bool ? spv::OpLogicalEqual : spv::OpIEqual;
      break;
    case Op::Ne:
      // The unordered form makes NaN != NaN true, so != remains the exact opposite of ==.
      o = f ? spv::OpFUnordNotEqual : s->kind == TK::Bool ? spv::OpLogicalNotEqual : spv::OpINotEqual;
      break;
    case Op::Lt:
      o = f ? spv::OpFOrdLessThan : sgn ? spv::OpSLessThan : spv::OpULessThan;
      break;
    case Op::Le:
      o = f ? spv::OpFOrdLessThanEqual : sgn ? spv::OpSLessThanEqual : spv::OpULessThanEqual;
      break;
    case Op::Gt:
      o = f ? spv::OpFOrdGreaterThan : sgn ? spv::OpSGreaterThan : spv::OpUGreaterThan;
      break;
    case Op::Ge:
      o = f ? spv::OpFOrdGreaterThanEqual : sgn ? spv::OpSGreaterThanEqual : spv::OpUGreaterThanEqual;
      break;
    default:
      fail();
  }
  return from_id(result_t, emit(o, result_t, {x, y}));
}

// Generates && and || so that the right side runs only when the left does not settle the result. A
// constant left side is settled here without branches; otherwise the right side gets its own block
// and a phi joins the two paths.
Val Gen::short_circuit(const Expr& e) {
  bool is_and = e.op == Op::LogAnd;
  Val a = load(expr(*e.lhs));
  if (a.ty != tt_.bool_t)
    error_at(e.lhs->loc, fmt::format("'{}' needs bool operands, not {}", is_and ? "&&" : "||", describe(a.ty)));
  if (a.cv) {
    bool av = (*a.cv)[0].i != 0;
    // false && x and true || x are decided by the left side, and its value is the result.
    if (av != is_and) {
      // Decided: the right side is checked but neither runs nor is
      // evaluated, so what would fail to evaluate there is no error.
      const uint32_t label = cur_label_;
      const bool terminated = terminated_;
      ++dead_depth_;
      ++unevaluated_;
      Val b = load(expr(*e.rhs));
      --unevaluated_;
      --dead_depth_;
      cur_label_ = label;
      terminated_ = terminated;
      if (b.ty != tt_.bool_t) error_at(e.rhs->loc, fmt::format("expected 'bool', found {}", describe(b.ty)));
      return a;
    }
    // true && x and false || x are just x, so no branch is needed, and a constant x stays
    // constant.
    Val b = load(expr(*e.rhs));
    if (b.ty != tt_.bool_t) error_at(e.rhs->loc, fmt::format("expected 'bool', found {}", describe(b.ty)));
    return b;
  }
  uint32_t x = idof(a);
  // The block is noted after the left side has been generated, since a nested && there may have
  // moved on to another one.
  uint32_t from = cur_label_;
  uint32_t rhs_label = m_.id(), merge = m_.id();
  reach(merge);
  // The merge instruction has to come directly before the branch, so nothing may be emitted
  // between the two.
  inst(code(), spv::OpSelectionMerge, {merge, spv::SelectionControlMaskNone});
  if (is_and)
    inst(code(), spv::OpBranchConditional, {x, rhs_label, merge});
  else
    inst(code(), spv::OpBranchConditional, {x, merge, rhs_label});
  new_block(rhs_label);
  Val b = load(expr(*e.rhs));
  if (b.ty != tt_.bool_t) error_at(e.rhs->loc, fmt::format("expected 'bool', found {}", describe(b.ty)));
  uint32_t y = idof(b);
  // Read only after idof(b): the phi must name the block that really branches to merge, and a
  // nested && or a load may have changed or extended it since rhs_label.
  uint32_t from_b = cur_label_;
  branch(merge);
  reach(merge);
  new_block(merge);
  // Coming straight from the left side the value is known without looking at x: false for &&, true
  // for ||.
  return from_id(tt_.bool_t, emit(spv::OpPhi, tt_.bool_t, {bool_const(!is_and), from, y, from_b}));
}

// Sorts a call by name: type constructors first, then user functions, then builtins. A name can be
// a type or a function, and only the lookups here tell which.
Val Gen::call(const Expr& e) {
  const TypeExpr& c = *e.callee;
  const std::string& n = c.name;
  // Type constructors.
  // A module-scope declaration hides a predeclared type of the same name.
  bool generator = !globals_.contains(n) && (n == "array" || n == "bool" || n == "i32" || n == "u32" || n == "f32" ||
                                             ((n.starts_with("vec") || n.starts_with("mat")) && n.size() <= 7 &&
                                              n.size() >= 4 && std::isdigit(static_cast<unsigned char>(n[3]))));
  GlobalSym* g = nullptr;
  if (!generator) {
    bool local = false;
    // A local variable hides a function or type of the same name, so calling it is an error even
    // if a global would match.
    for (auto& s : scopes_) local = local || s.contains(n);
    if (local) error_at(c.loc, fmt::format("'{}' is not a function", n));
    if (n == "RayDesc" && ray_desc_)
      return construct(
          ray_desc_,
          [&] {
            std::vector<Val> a;
            for (auto& x : e.args) a.push_back(expr(*x));
            return a;
          }(),
          e.loc);
    g = global(n);
  }
  if (n == "bitcast") {
    if (c.args.size() != 1 || !c.args[0].type || e.args.size() != 1)
      error_at(e.loc, "bitcast needs one type and one argument");
    const Type* to = resolve_type(*c.args[0].type);
    Val v = load(expr(*e.args[0]));
    // An abstract integer becomes a u32 when that is the target, else i32.
    if (is_abstract(v.ty) && scalar_of(v.ty)->kind == TK::AbsInt && scalar_of(to)->kind == TK::U32)
      v = convert_scalar_kind(v, tt_.u32, e.args[0]->loc);
    v = concretize(v);
    bool ok_to = (is_scalar(to) || to->kind == TK::Vec) && !is_bool(to);
    bool ok_from = (is_scalar(v.ty) || v.ty->kind == TK::Vec) && !is_bool(v.ty);
    // All types accepted here have 32-bit components, so equal component counts mean equal sizes.
    uint32_t nt = to->kind == TK::Vec ? to->n : 1, nf = v.ty->kind == TK::Vec ? v.ty->n : 1;
    if (!ok_to || !ok_from || nt != nf)
      error_at(e.loc, fmt::format("cannot bitcast {} to {}", describe(v.ty), describe(to)));
    if (v.ty == to) return v;
    if (v.cv) {
      ConstVal out = *v.cv;
      const TK from_kind = scalar_of(v.ty)->kind, to_kind = scalar_of(to)->kind;
      for (auto& x : out) {
        // The low 32 bits are the pattern of an i32 or u32; for an f32 they are taken from the
        // float itself, so 1.0 gives 1065353216.
        uint32_t bits = static_cast<uint32_t>(x.i);
        if (from_kind == TK::F32) bits = std::bit_cast<uint32_t>(static_cast<float>(x.f));
        if (to_kind == TK::F32) {
          x = Scalar{0, finite(std::bit_cast<float>(bits), e.loc)};
        } else {
          // An i32 is sign-extended and a u32 is not, the form in which folded scalars are kept:
          // the pattern of all ones is -1 or 4294967295.
          x = Scalar{to_kind == TK::I32 ? static_cast<int32_t>(bits) : static_cast<int64_t>(bits), 0};
        }
      }
      return make_const(to, std::move(out));
    }
    return from_id(to, emit(spv::OpBitcast, to, {idof(v)}));
  }
  if (generator || (g && (g->decl->kind == DeclKind::Struct || g->decl->kind == DeclKind::Alias))) {
    std::vector<Val> args;
    for (auto& x : e.args) args.push_back(load(expr(*x)));
    const Type* t = nullptr;
    // The bare names are array, vecN with 4 letters and matCxR with 6. Longer ones such as vec3f
    // already carry their element type and go to resolve_type. bool also has 4 letters and must be
    // left out.
    bool inferred = generator && c.args.empty() && (n == "array" || n.size() == 4 || n.size() == 6) && n != "bool";
    if (!inferred) {
      t = resolve_type(c);
    } else {
      auto dim = [&](size_t i) { return n[i] >= '2' && n[i] <= '4'; };
      // Only a digit got checked so far, so names like vec9 or mat2y2 are refused here before
      // their digits are used as sizes.
      if (n != "array" && !(n.size() == 4 && dim(3)) && !(n.size() == 6 && dim(3) && n[4] == 'x' && dim(5)))
        error_at(c.loc, fmt::format("unknown function '{}'", n));
      // vecN(...), matCxR(...), array(...): the element type comes from the
      // arguments; vecN() and matCxR() are zero values of abstract types.
      if (args.empty() && n.starts_with("vec"))
        return make_const(tt_.vec(tt_.abs_int, n[3] - '0'), ConstVal(n[3] - '0'));
      if (args.empty() && n.starts_with("mat")) {
        const Type* m = tt_.mat(n[3] - '0', n[5] - '0', tt_.abs_float);
        return make_const(m, ConstVal(leaf_count(m)));
      }
      if (args.empty()) error_at(e.loc, fmt::format("'{}' needs arguments to infer its element type", n));
      const Type* s = nullptr;
      if (n == "array") {
        // The first concrete type found becomes the element type, and a float beats an integer
        // while all are abstract: array(1, 2u) holds u32 and array(1, 2.5) abstract floats.
        // Arguments that do not fit are reported by the convert below.
        const Type* et = args[0].ty;
        for (auto& a : args) {
          if (a.ty != et) {
            if (is_abstract(et) && !is_abstract(a.ty))
              et = a.ty;
            else if (is_abstract(a.ty) && is_abstract(et) && is_float(a.ty))
              et = a.ty;
          }
        }
        for (auto& a : args) a = convert(a, et, e.loc);
        t = tt_.array(et, static_cast<uint32_t>(args.size()));
      } else {
        for (auto& a : args) {
          const Type* as = scalar_of(a.ty);
          // The same preference as for arrays, but on the scalars, because arguments may be
          // vectors: vec3(v, 1) takes the kind of v.
          if (!s || (is_abstract(s) && !is_abstract(as)) || (s->kind == TK::AbsInt && as->kind == TK::AbsFloat)) s = as;
        }
        if (n.starts_with("vec"))
          t = tt_.vec(s, n[3] - '0');
        else {
          // Matrices hold floats only, so mat2x2(1, 0, 0, 1) gets abstract floats.
          if (s->kind == TK::AbsInt) s = tt_.abs_float;
          t = tt_.mat(n[3] - '0', n[5] - '0', s);
        }
      }
    }
    return construct(t, std::move(args), e.loc);
  }
  // A user function's arguments are evaluated once, by call_user.
  if (g && g->fn) return call_user(*g->fn, e);
  // Arguments are passed on without loading, so a builtin still sees references and pointers as
  // they are.
  std::vector<Val> args;
  for (auto& x : e.args) args.push_back(expr(*x));
  if (g) error_at(c.loc, fmt::format("'{}' is not a function", n));
  if (auto r = builtin(n, e, args)) return *r;
  error_at(c.loc, fmt::format("unknown function '{}'", n));
}

// Checks and emits a call to a user function. Arguments are generated from left to right,
// converted to the parameter types and loaded, except for pointers, which pass their id as it is.
Val Gen::call_user(FnInfo& f, const Expr& e) {
  Decl& d = *f.decl;
  if (f.stage != Stage::None) error_at(e.loc, "entry points cannot be called");
  if (!fn_) error_at(e.loc, "function calls are not constant expressions");
  if (e.args.size() != d.params.size()) {
    error_at(e.loc, fmt::format("function '{}' takes {} argument{}, not {}", d.name, d.params.size(),
                                d.params.size() == 1 ? "" : "s", e.args.size()));
  }
  Words ops{f.id};
  for (size_t i = 0; i < e.args.size(); ++i) {
    Val a = expr(*e.args[i]);
    if (f.params[i]->kind == TK::Ptr) {
      // Pointer types must match exactly, including space and access; there is no conversion
      // between them.
      if (a.ty != f.params[i]) {
        error_at(e.args[i]->loc, fmt::format("expected {}, found {}", describe(f.params[i]), describe(a.ty)));
      }
      // Only a pointer to a whole variable is accepted. One to an element or a member comes from
      // an access chain, and root is false for it.
      if (!a.root) error_at(e.args[i]->loc, "a pointer argument must point to a whole variable");
      ops.push_back(a.id);
    } else {
      ops.push_back(idof(convert(a, f.params[i], e.args[i]->loc)));
    }
  }
  // Notes the call edge, so that what the callee uses can be traced from its callers.
  fn_->callees.insert(&f);
  uint32_t id = emit(spv::OpFunctionCall, f.ret, ops);
  // The instruction has a result id even for void. It must not be used as a value, so it is not
  // passed on.
  if (f.ret == tt_.void_t) return void_val();
  return from_id(f.ret, id);
}

// A matrix from its columns or an array from its elements: a constant when
// every part is one, else a composite built at run time.
Val Gen::compose(const Type* t, const Type* part, std::vector<Val> args, Loc loc) {
  for (auto& a : args) a = convert(a, part, loc);
  return assemble(t, args);
}

// Builds a composite from parts already of the right types.
Val Gen::assemble(const Type* t, const std::vector<Val>& args) {
  bool all_const = std::all_of(args.begin(), args.end(), [](const Val& a) { return a.cv != nullptr; });
  // Constants are simply joined in order, which gives the flat layout that member and index cut
  // their slices from. A type too large to fold takes the path below even if all parts are
  // constant.
  if (all_const && can_fold(t)) {
    ConstVal cv;
    for (auto& a : args) cv.insert(cv.end(), a.cv->begin(), a.cv->end());
    return make_const(t, std::move(cv));
  }
  Words parts;
  for (auto& a : args) parts.push_back(idof(a));
  return from_id(t, emit(spv::OpCompositeConstruct, t, parts));
}

// Implements T(...) for a type already known: zero values, scalar conversions, then vectors,
// matrices, arrays and structs. Vectors and matrices call it again for their components and
// columns, so scalar conversion is written once.
Val Gen::construct(const Type* t, std::vector<Val> args, Loc loc) {
  for (auto& a : args) a = load(a);
  if (args.empty()) {
    if (can_fold(t)) return make_const(t, ConstVal(leaf_count(t)));
    // Too large to fold, so the value gets an id and no scalar list. constant_id marks it as a
    // constant all the same, which the missing cv would not show.
    if (t->kind == TK::Struct || t->kind == TK::Array) {
      Val v = from_id(t, null_const(t));
      v.constant_id = true;
      return v;
    }
    error_at(loc, fmt::format("type {} has no zero value", describe(t)));
  }
  auto count_error = [&]() -> Val {
    error_at(loc, fmt::format("wrong number of arguments to construct {}", describe(t)));
  };
  if (is_scalar(t)) {
    if (args.size() != 1) count_error();
    Val a = args[0];
    if (!is_scalar(a.ty)) error_at(loc, fmt::format("cannot convert {} to {}", describe(a.ty), describe(t)));
    if (a.ty == t) return a;
    TK from = a.ty->kind, to = t->kind;
    if (a.cv) {
      Scalar x = (*a.cv)[0], r;
      bool ff = from == TK::F32 || from == TK::AbsFloat;
      if (to == TK::Bool)
        r.i = ff ? x.f != 0 : x.i != 0;
      else if (to == TK::F32)
        r.f = static_cast<float>(ff ? x.f : static_cast<double>(x.i));
      else if (from == TK::AbsFloat) {
        // Truncated straight from the abstract value, not through f32.
        const double v = std::trunc(x.f);
        const double lo = to == TK::U32 ? 0.0 : -2147483648.0, hi = to == TK::U32 ? 4294967295.0 : 2147483647.0;
        // Truncation comes before the range test, so 2147483647.5 is accepted as an i32 and
        // becomes 2147483647. NaN fails both comparisons and gives 0.
        const bool fits = v >= lo && v <= hi;
        if (!fits) eval_error(loc, fmt::format("value {} does not fit in {}", x.f, type_name(t)));
        r.i = fits ? static_cast<int64_t>(v) : 0;
      } else {
        // Concrete values never fail here: a float saturates and an integer wraps, so
        // i32(4294967295u) is -1.
        r.i = ff ? float_to_int(x.f, to) : wrap(x.i, to);
      }
      // An abstract value converts only when the target type can hold it;
      // concrete ones wrap, saturate or round as the conversion says.
      if (from == TK::AbsInt && to != TK::Bool && to != TK::F32 && r.i != x.i)
        eval_error(loc, fmt::format("value {} does not fit in {}", x.i, type_name(t)));
      if (from == TK::AbsFloat && to == TK::F32 && std::isinf(r.f) && !std::isinf(x.f))
        eval_error(loc, "value does not fit in f32");
      return make_const(t, {r});
    }
    uint32_t id = idof(a);
    if (to == TK::Bool) {
      // The unordered comparison makes NaN convert to true, the same as x.f != 0 in the folded
      // case.
      if (from == TK::F32) return from_id(t, emit(spv::OpFUnordNotEqual, t, {id, const_f(0)}));
      return from_id(t, emit(spv::OpINotEqual, t, {id, from == TK::I32 ? const_i(0) : const_u(0)}));
    }
    if (from == TK::Bool) {
      // The 1 is set in both fields, so the same scalar serves an integer target and f32.
      Val one = make_const(t, {Scalar{1, 1}}), zero = make_const(t, {Scalar{0, 0}});
      return from_id(t, emit(spv::OpSelect, t, {id, idof(one), idof(zero)}));
    }
    if (to == TK::F32) return from_id(t, emit(from == TK::I32 ? spv::OpConvertSToF : spv::OpConvertUToF, t, {id}));
    if (from == TK::F32) {
      // Saturate like WGSL: clamp into the target's range before converting.
      float lo = to == TK::U32 ? 0.0f : -2147483648.0f;
      // The next f32 above these bounds is 2^32 or 2^31, already outside the target, and SPIR-V
      // leaves such a conversion undefined.
      float hi = to == TK::U32 ? 4294967040.0f : 2147483520.0f;
      uint32_t c = idof(glsl(GLSLstd450NClamp, tt_.f32, {id, const_f(lo), const_f(hi)}));
      return from_id(t, emit(to == TK::I32 ? spv::OpConvertFToS : spv::OpConvertFToU, t, {c}));
    }
    // What remains is i32 to u32 or back, which keeps the bits.
    return from_id(t, emit(spv::OpBitcast, t, {id}));
  }
  if (t->kind == TK::Vec) {
    if (args.size() == 1 && is_scalar(args[0].ty)) {
      // An abstract scalar goes through the range-checked implicit conversion; a concrete one is
      // converted explicitly, so vec3f(x) works for an i32 x.
      Val s = is_abstract(args[0].ty) ? convert_scalar_kind(args[0], t->elem, loc) : construct(t->elem, {args[0]}, loc);
      return splat(s, t->n);
    }
    if (args.size() == 1 && args[0].ty->kind == TK::Vec && args[0].ty->n == t->n) {
      Val a = args[0];
      if (a.ty == t) return a;
      if (is_abstract(a.ty)) return convert_scalar_kind(a, t->elem, loc);
      // Component-wise conversion.
      Words parts;
      ConstVal cv;
      bool all_const = a.cv != nullptr;
      for (uint32_t i = 0; i < t->n; ++i) {
        // Each component becomes a scalar value of its own and goes through the scalar rules
        // above, constant or not.
        Val c = all_const ? make_const(a.ty->elem, {(*a.cv)[i]})
                          : from_id(a.ty->elem, emit(spv::OpCompositeExtract, a.ty->elem, {idof(a), i}));
        Val r = construct(t->elem, {c}, loc);
        if (all_const)
          cv.push_back((*r.cv)[0]);
        else
          parts.push_back(idof(r));
      }
      if (all_const) return make_const(t, std::move(cv));
      return from_id(t, emit(spv::OpCompositeConstruct, t, parts));
    }
    uint32_t total = 0;
    for (auto& a : args) {
      if (!(is_scalar(a.ty) || a.ty->kind == TK::Vec))
        error_at(loc, fmt::format("cannot use {} to construct {}", describe(a.ty), describe(t)));
      // With several arguments only implicit conversion applies: the abstract ones adapt, while an
      // i32 variable in a vec2f is an error.
      a = convert(a, with_scalar(a.ty, t->elem), loc);
      total += a.ty->kind == TK::Vec ? a.ty->n : 1;
    }
    // Vectors count with all their components: vec4f(v.xy, 0, 1) adds up to 2 + 1 + 1.
    if (total != t->n) count_error();
    return assemble(t, args);
  }
  if (t->kind == TK::Mat) {
    const Type* col = tt_.vec(t->elem, t->rows);
    if (args.size() == 1 && args[0].ty->kind == TK::Mat) {
      if (args[0].ty->n != t->n || args[0].ty->rows != t->rows) count_error();
      return convert(args[0], t, loc);
    }
    // One scalar per cell, column after column: for a mat2x3 the arguments 0 to 2 form the first
    // column and 3 to 5 the second. They are grouped into columns first, so the rest only deals
    // with columns.
    if (args.size() == t->n * t->rows) {
      std::vector<Val> cols;
      for (uint32_t i = 0; i < t->n; ++i) {
        std::vector<Val> comps(args.begin() + i * t->rows, args.begin() + (i + 1) * t->rows);
        cols.push_back(construct(col, std::move(comps), loc));
      }
      args = std::move(cols);
    }
    if (args.size() != t->n) count_error();
    return compose(t, col, std::move(args), loc);
  }
  if (t->kind == TK::Array) {
    if (t->n == 0) error_at(loc, "cannot construct a runtime-sized array");
    if (args.size() != t->n) count_error();
    return compose(t, t->elem, std::move(args), loc);
  }
  if (t->kind == TK::Struct) {
    if (args.size() != t->members.size()) count_error();
    // Members differ in type, so each argument is converted to its own member's type, where
    // compose would use one type for all.
    for (size_t i = 0; i < args.size(); ++i) args[i] = convert(args[i], t->members[i].type, loc);
    return assemble(t, args);
  }
  error_at(loc, fmt::format("cannot construct {}", describe(t)));
}

}  // namespace zem_wgsl
