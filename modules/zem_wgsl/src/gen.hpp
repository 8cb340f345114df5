// The checker and SPIR-V writer: resolves names, checks types and writes
// each checked construct straight into the module's sections.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include <spirv/unified1/GLSL.std.450.h>

#include "ast.hpp"
#include "builder.hpp"
#include "types.hpp"
#include "zem_wgsl/wgsl.hpp"

namespace zem_wgsl {

// A compile-time value, flattened to its scalar leaves.
struct Scalar {
  int64_t i = 0;
  double f = 0;
};
using ConstVal = std::vector<Scalar>;

// A checked expression: a value (SSA id or constant) or a reference (id of
// a pointer into `space`).
struct Val {
  const Type* ty = nullptr;
  // References into uniform memory, where a matrix of two-row columns is
  // stored as separate column vectors (see uniform_layout): `layout` is the
  // type `id` points to when it differs from `ty`. For such a matrix
  // (`columns`), `id` points to the struct whose members from `column0` on
  // are its columns.
  const Type* layout = nullptr;
  std::shared_ptr<ConstVal> cv;
  uint32_t id = 0;
  uint32_t column0 = 0;
  Space space = Space::Function;
  Access access = Access::ReadWrite;
  bool ref = false;
  bool root = false;         // a reference to a whole variable (or a pointer to one)
  bool constant_id = false;  // `id` is a module-scope constant (a zero value too big to fold)
  bool columns = false;
  // A column of such a matrix chosen at run time, with `id` and `column0` as
  // for `columns`: `matrix` is the matrix type and `column` the id of the
  // column index (u32). Nothing can point into the middle of the struct, so
  // the column is picked when it is read; `component`, when not 0, is the id
  // of an index into that column.
  const Type* matrix = nullptr;
  uint32_t column = 0;
  uint32_t component = 0;
};

// How a type is laid out in uniform memory when it holds two-row matrices.
struct UniformLayout {
  const Type* type = nullptr;     // the type in memory; null: the type itself
  std::vector<uint32_t> members;  // structs: the member in memory where each member starts
};

enum class Stage { None, Vertex, Fragment, Compute, RayGen, Miss, ClosestHit };

struct FnInfo {
  Decl* decl = nullptr;
  uint32_t id = 0;
  const Type* ret = nullptr;
  std::vector<const Type*> params;
  Stage stage = Stage::None;
  std::set<uint32_t> globals;  // module variables used directly
  std::set<FnInfo*> callees;
  std::vector<uint32_t> io_vars;  // entry points: their Input/Output variables
  bool body_done = false;
};

struct GlobalSym {
  Decl* decl = nullptr;
  enum State { Unresolved, Resolving, Done } state = Unresolved;
  const Type* type = nullptr;  // structs and aliases
  Val val;                     // consts and variables
  FnInfo* fn = nullptr;
  bool wrapped = false;         // buffer variable wrapped in a block struct
  const Type* block = nullptr;  // the wrapping struct
};

struct BuiltinCall;

struct LoopCtx {
  uint32_t merge, cont;
  bool is_switch;
};

class Gen {
public:
  Gen(const Capabilities& caps) : caps_(caps) {}
  Words run(Module& mod);

  // --- module (gen_module.cpp)
  void declare(Module& mod);
  void check_recursion();  // and sets call_order_
  void check_uniformity(const Module& mod);
  uint32_t load_io(uint32_t var, const Type* t);
  uint32_t io_element(uint32_t var, spv::StorageClass sc, const Type* t);
  void resolve_globals(Module& mod);
  GlobalSym* global(const std::string& name);
  void resolve_global(GlobalSym& g);
  // Arrays sized by an override are refused unless `override_count_ok`.
  const Type* resolve_type(const TypeExpr& t, bool override_count_ok = false);
  const Type* resolve_type_named(const TypeExpr& t);
  const Type* make_struct(Decl& d);
  void make_global_var(GlobalSym& g);
  const std::set<const Type*>& nested_buffer_structs();
  void make_function(FnInfo& f);
  void entry_point(FnInfo& f);
  void zero_workgroup_memory(
      FnInfo& f, const std::function<uint32_t(const Attributes&, const Type*, bool, std::string_view, Loc)>& io_var);
  uint32_t const_u32(const Expr& e);

  // --- SPIR-V ids (gen_module.cpp)
  uint32_t type_id(const Type* t);
  uint32_t ptr_type_id(spv::StorageClass sc, const Type* t);
  uint32_t fn_type_id(uint32_t ret, const std::vector<uint32_t>& params);
  uint32_t constant(const Type* t, const ConstVal& cv, size_t& at);
  uint32_t constant(const Type* t, const ConstVal& cv) {
    size_t at = 0;
    return constant(t, cv, at);
  }
  uint32_t const_u(uint32_t v);
  uint32_t const_i(int32_t v);
  uint32_t const_f(float v);
  uint32_t null_const(const Type* t);
  uint32_t bool_const(bool b);
  static spv::StorageClass storage_class(Space s);

  // --- expressions (gen_expr.cpp)
  Val expr(const Expr& e);
  Val load(Val v);
  uint32_t idof(Val v);  // loads, concretizes, materializes constants
  Val concretize(Val v);
  Val convert(Val v, const Type* to, Loc loc);
  Val convert_scalar_kind(Val v, const Type* scalar, Loc loc);
  Val ident(const Expr& e);
  Val member(const Expr& e);
  Val deref(const Val& p);
  Val index(const Expr& e);
  Val unary(const Expr& e);
  Val binary(const Expr& e);
  Val binary_op(Op op, Val a, Val b, Loc loc);
  Val short_circuit(const Expr& e);
  Val call(const Expr& e);
  Val construct(const Type* t, std::vector<Val> args, Loc loc);
  Val compose(const Type* t, const Type* part, std::vector<Val> args, Loc loc);
  Val assemble(const Type* t, const std::vector<Val>& args);
  Val call_user(FnInfo& f, const Expr& e);
  Val splat(Val scalar, uint32_t n);
  // `mem`: the element's type in memory, when it differs from `elem`.
  Val access_chain(Val base, const Type* elem, uint32_t index_id, const Type* mem = nullptr);
  const Type* uniform_layout(const Type* t);
  Val load_columns(const Val& v);
  Val load_picked_column(const Val& v);
  Val block_member(Val base, const Type* elem, uint32_t member);
  Val make_const(const Type* t, ConstVal cv);
  Val void_val() {
    Val v;
    v.ty = tt_.void_t;
    return v;
  }
  Val from_id(const Type* t, uint32_t id) {
    Val v;
    v.ty = t;
    v.id = id;
    return v;
  }
  const Type* with_scalar(const Type* shape, const Type* scalar);

  // --- built-in functions (gen_builtin.cpp)
  std::optional<Val> builtin(const std::string& name, const Expr& e, std::vector<Val>& args);
  // One handler per family of built-ins, chosen by name from a table.
  Val math_builtin(BuiltinCall& c);
  Val saturate_builtin(BuiltinCall& c);
  Val geometry_builtin(BuiltinCall& c);
  Val matrix_builtin(BuiltinCall& c);
  Val select_builtin(BuiltinCall& c);
  Val all_any_builtin(BuiltinCall& c);
  Val derivative_builtin(BuiltinCall& c);
  Val bit_count_builtin(BuiltinCall& c);
  Val bit_field_builtin(BuiltinCall& c);
  Val pack_builtin(BuiltinCall& c);
  Val modf_frexp_builtin(BuiltinCall& c);
  Val quantize_builtin(BuiltinCall& c);
  Val ldexp_builtin(BuiltinCall& c);
  Val array_length_builtin(BuiltinCall& c);
  Val workgroup_uniform_load_builtin(BuiltinCall& c);
  Val barrier_builtin(BuiltinCall& c);
  Val texture_builtin(BuiltinCall& c);
  Val atomic_builtin(BuiltinCall& c);
  Val ray_builtin(BuiltinCall& c);
  std::optional<Val> fold_geometry(const std::string& name, const std::vector<Val>& args, Loc loc);
  // A folded float, refused when it is a NaN or an infinity.
  double finite(double v, Loc loc);
  Val glsl(uint32_t inst_no, const Type* ret, std::initializer_list<uint32_t> ids);
  Val texture_call(const std::string& name, const Expr& e, std::vector<Val>& args);
  Val atomic_call(const std::string& name, const Expr& e, std::vector<Val>& args);
  Val ray_call(const std::string& name, const Expr& e, std::vector<Val>& args);

  // --- statements (gen_stmt.cpp)
  void stmts(const std::vector<StmtPtr>& body);
  void stmt(const Stmt& s);
  void scoped_block(const std::vector<StmtPtr>& body);
  void assign(const Stmt& s);
  void emit_return(const Stmt& s);
  uint32_t new_block(uint32_t label);
  void branch(uint32_t target);
  // Records that live code branches to `label` (a merge block is reachable).
  void reach(uint32_t label) {
    if (!terminated_ && !dead_depth_) reached_.insert(label);
  }
  // Starts a merge block; an unreachable one ends at once.
  void merge_block(uint32_t label);
  std::set<uint32_t> reached_;
  uint32_t cond_id(const Expr& e);
  void loop(const Expr* cond, const std::vector<StmtPtr>& body, const std::vector<StmtPtr>& continuing,
            const Expr* break_if, const Stmt* update);

  // A failure of constant evaluation: an error, except inside the decided
  // right side of `&&` or `||`, which is never evaluated.
  void eval_error(Loc loc, std::string message);
  int unevaluated_ = 0;
  // Overrides read as their default values (override-expressions) rather
  // than as values fixed only when the pipeline is made.
  bool fold_overrides_ = false;
  bool override_read_ = false;  // an override was read as its default value

  // --- output helpers
  bool dead() const { return terminated_ || dead_depth_; }
  Words& code() { return dead() ? dead_ : body_; }
  uint32_t emit(spv::Op op, const Type* ty, std::initializer_list<uint32_t> ops);
  uint32_t emit(spv::Op op, const Type* ty, const Words& ops);
  uint32_t emit(spv::Op op, const Type* ty, std::span<const uint32_t> ops);
  void cap(spv::Capability c) { m_.capabilities.insert(c); }

  // --- scopes
  struct Local {
    Val val;
    Loc loc;
  };
  void push_scope() { scopes_.emplace_back(); }
  void pop_scope() { scopes_.pop_back(); }
  void bind(const std::string& name, Loc loc, Val v);

  Capabilities caps_;
  TypeTable tt_;
  SpvModule m_;
  uint32_t glsl_ = 0;
  std::set<std::string> enables_;
  std::unordered_map<std::string, GlobalSym> globals_;
  std::set<std::string, std::less<>> shadowed_types_;  // module declarations named like predeclared types
  std::vector<std::unique_ptr<FnInfo>> fns_;
  std::vector<FnInfo*> call_order_;  // every function after the functions it calls
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> ptr_types_;
  std::map<Words, uint32_t> fn_types_;
  std::map<Words, uint32_t> consts_;
  std::map<uint32_t, uint32_t> nulls_;
  std::map<Words, uint32_t> image_types_;
  std::set<uint32_t> block_structs_;
  std::optional<std::set<const Type*>> nested_structs_;
  std::map<const Type*, UniformLayout> uniform_layouts_;
  std::map<uint32_t, uint32_t> builtin_inputs_;
  std::set<uint32_t> word_array_vars_;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>>
      runtime_arrays_;  // pointer id: block pointer, member  // sample masks: arrays of one word in SPIR-V
  bool uses_ray_tracing_ = false;
  Loc cur_loc_;
  uint32_t cur_label_ = 0;
  int dead_depth_ = 0;
  int continuing_depth_ = 0;  // continuing blocks (and for-loop updates) being written
  const Type* cmpxchg_i32_ = nullptr;
  const Type* cmpxchg_u32_ = nullptr;
  std::map<uint32_t, uint32_t> sampled_image_types_;
  std::map<const Type*, const Type*> modf_results_, frexp_results_;
  const Type* ray_desc_ = nullptr;
  const Type* ray_intersection_ = nullptr;

  // function being written
  FnInfo* fn_ = nullptr;
  Words vars_, body_, dead_;
  bool terminated_ = false;
  std::vector<std::unordered_map<std::string, Local>> scopes_;
  std::vector<LoopCtx> loops_;
  Stage stage_ = Stage::None;
  // entry point outputs: where `return` stores
  struct OutSlot {
    uint32_t var;
    std::vector<uint32_t> path;  // member indices into the returned value
    const Type* type;
    bool clamp_depth = false;
  };
  std::vector<OutSlot> outputs_;
  bool entry_ = false;
};

std::string describe(const Type* t);

}  // namespace zem_wgsl
