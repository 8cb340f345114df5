#include "types.hpp"

#include <fmt/format.h>

namespace zem_wgsl {

namespace {
Type mk(TK k, const Type* elem = nullptr, uint32_t n = 0, uint32_t rows = 0) {
  Type t;
  t.kind = k;
  t.elem = elem;
  t.n = n;
  t.rows = rows;
  t.depth = k == TK::Vec ? 1 : k == TK::Mat ? 2 : k == TK::Array ? elem->depth + 1 : 0;
  return t;
}
}  // namespace

TypeTable::TypeTable() {
  void_t = simple(TK::Void);
  bool_t = simple(TK::Bool);
  i32 = simple(TK::I32);
  u32 = simple(TK::U32);
  f32 = simple(TK::F32);
  abs_int = simple(TK::AbsInt);
  abs_float = simple(TK::AbsFloat);
}

size_t TypeTable::KeyHash::operator()(const Key& k) const {
  size_t h = std::hash<const Type*>()(k.elem);
  for (uint32_t v : {static_cast<uint32_t>(k.kind), k.n, k.rows, static_cast<uint32_t>(k.space),
                     static_cast<uint32_t>(k.access), static_cast<uint32_t>(k.tex), static_cast<uint32_t>(k.dim),
                     static_cast<uint32_t>(k.arrayed), k.format, static_cast<uint32_t>(k.override_count)})
    h = h * 1000003u ^ v;
  return h;
}

const Type* TypeTable::intern(Type t) {
  const Key key{t.kind, t.elem, t.n, t.rows, t.space, t.access, t.tex, t.dim, t.arrayed, t.format, t.override_count};
  if (t.kind != TK::Struct) {
    if (auto it = interned_.find(key); it != interned_.end()) return it->second;
  }
  types_.push_back(std::make_unique<Type>(std::move(t)));
  if (key.kind != TK::Struct) interned_.emplace(key, types_.back().get());
  return types_.back().get();
}

const Type* TypeTable::simple(TK k) { return intern(mk(k)); }
const Type* TypeTable::vec(const Type* e, uint32_t n) { return intern(mk(TK::Vec, e, n)); }
const Type* TypeTable::mat(uint32_t c, uint32_t r, const Type* e) { return intern(mk(TK::Mat, e, c, r)); }
const Type* TypeTable::array(const Type* e, uint32_t n, bool override_count) {
  Type t = mk(TK::Array, e, n);
  t.override_count = override_count;
  return intern(std::move(t));
}
const Type* TypeTable::atomic(const Type* e) { return intern(mk(TK::Atomic, e)); }
const Type* TypeTable::ptr(Space s, const Type* e, Access a) {
  Type t = mk(TK::Ptr, e);
  t.space = s;
  t.access = a;
  return intern(std::move(t));
}
const Type* TypeTable::texture(TexKind k, TexDim d, bool arrayed, const Type* sample, uint32_t format,
                               std::string format_name, Access access) {
  Type t = mk(TK::Texture, sample);
  t.tex = k;
  t.dim = d;
  t.arrayed = arrayed;
  t.format = format;
  t.format_name = std::move(format_name);
  t.access = access;
  return intern(std::move(t));
}
Type* TypeTable::new_struct(std::string name) {
  Type t = mk(TK::Struct);
  t.name = std::move(name);
  types_.push_back(std::make_unique<Type>(std::move(t)));
  return types_.back().get();
}

std::string type_name(const Type* t) {
  switch (t->kind) {
    case TK::Void:
      return "void";
    case TK::Bool:
      return "bool";
    case TK::I32:
      return "i32";
    case TK::U32:
      return "u32";
    case TK::F32:
      return "f32";
    case TK::AbsInt:
      return "AbstractInt";
    case TK::AbsFloat:
      return "AbstractFloat";
    case TK::Vec:
      return fmt::format("vec{}<{}>", t->n, type_name(t->elem));
    case TK::Mat:
      return fmt::format("mat{}x{}<{}>", t->n, t->rows, type_name(t->elem));
    case TK::Array:
      return t->n ? fmt::format("array<{}, {}>", type_name(t->elem), t->n)
                  : fmt::format("array<{}>", type_name(t->elem));
    case TK::Struct:
      return t->name;
    case TK::Atomic:
      return fmt::format("atomic<{}>", type_name(t->elem));
    case TK::Ptr: {
      static const char* spaces[] = {"function", "private",     "workgroup",
                                     "uniform",  "storage",     "push_constant",
                                     "handle",   "ray_payload", "incoming_ray_payload"};
      return fmt::format("ptr<{}, {}>", spaces[static_cast<int>(t->space)], type_name(t->elem));
    }
    case TK::Sampler:
      return "sampler";
    case TK::SamplerCmp:
      return "sampler_comparison";
    case TK::AccelStruct:
      return "acceleration_structure";
    case TK::RayQuery:
      return "ray_query";
    case TK::Texture: {
      static const char* dims[] = {"1d", "2d", "3d", "cube"};
      std::string d = std::string(dims[static_cast<int>(t->dim)]) + (t->arrayed ? "_array" : "");
      switch (t->tex) {
        case TexKind::Sampled:
          return fmt::format("texture_{}<{}>", d, type_name(t->elem));
        case TexKind::Multisampled:
          return fmt::format("texture_multisampled_{}<{}>", d, type_name(t->elem));
        case TexKind::Depth:
          return fmt::format("texture_depth_{}", d);
        case TexKind::DepthMultisampled:
          return fmt::format("texture_depth_multisampled_{}", d);
        case TexKind::Storage:
          return fmt::format("texture_storage_{}<{}>", d, t->format_name);
      }
    }
  }
  return "?";
}

uint32_t align_of(const Type* t) {
  switch (t->kind) {
    case TK::Vec:
      return t->n == 2 ? 8 : 16;
    case TK::Mat:
      return t->rows == 2 ? 8 : 16;
    case TK::Array:
      return align_of(t->elem);
    case TK::Struct:
      return t->struct_align;
    case TK::Atomic:
      return 4;
    default:
      return 4;
  }
}

uint32_t size_of(const Type* t) {
  switch (t->kind) {
    case TK::Vec:
      return 4 * t->n;
    case TK::Mat:
      return t->n * (t->rows == 2 ? 8 : 16);
    case TK::Array:
      return t->n * array_stride(t);
    case TK::Struct:
      return t->struct_size;
    default:
      return 4;
  }
}

uint64_t leaf_count(const Type* t) {
  switch (t->kind) {
    case TK::Vec:
      return t->n;
    case TK::Mat:
      return uint64_t{t->n} * t->rows;
    case TK::Array:
      return t->n * leaf_count(t->elem);
    case TK::Struct: {
      uint64_t n = 0;
      for (auto& m : t->members) n += leaf_count(m.type);
      return n;
    }
    default:
      return 1;
  }
}

}  // namespace zem_wgsl
