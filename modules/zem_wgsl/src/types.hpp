// The checker's types, interned so that equal types are equal pointers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast.hpp"

namespace zem_wgsl {

enum class TK {
  Void,
  Bool,
  I32,
  U32,
  F32,
  AbsInt,
  AbsFloat,
  Vec,
  Mat,
  Array,
  Struct,
  Atomic,
  Ptr,
  Sampler,
  SamplerCmp,
  Texture,
  AccelStruct,
  RayQuery,
};

enum class Space {
  Function,
  Private,
  Workgroup,
  Uniform,
  Storage,
  PushConstant,
  Handle,
  RayPayload,
  IncomingRayPayload
};
enum class Access { Read, Write, ReadWrite };

enum class TexKind { Sampled, Multisampled, Depth, DepthMultisampled, Storage };
enum class TexDim { D1, D2, D3, Cube };

struct Type;

struct Member {
  std::string name;
  const Type* type;
  uint32_t offset;
  Loc loc;
  Attributes const* attrs = nullptr;  // entry-point IO attributes
};

struct Type {
  TK kind;
  const Type* elem = nullptr;   // vec/mat/array/atomic element, ptr pointee, texture sample type
  uint32_t n = 0;               // vec size, mat columns, array count (0: runtime-sized)
  uint32_t rows = 0;            // mat rows
  bool override_count = false;  // an array whose element count comes from an override
  uint32_t depth = 0;  // composite nesting: vectors 1, matrices 2, arrays and structs one more than their parts
  // structs
  std::string name;
  std::vector<Member> members;
  uint32_t struct_align = 0, struct_size = 0;
  bool builtin_struct = false;
  // pointers
  Space space = Space::Function;
  Access access = Access::ReadWrite;
  // textures
  TexKind tex = TexKind::Sampled;
  TexDim dim = TexDim::D2;
  bool arrayed = false;
  uint32_t format = 0;  // spv::ImageFormat of storage textures
  std::string format_name;
  // layout of arrays set by the element
  mutable uint32_t spirv_id = 0;
};

class TypeTable {
public:
  TypeTable();
  const Type* void_t;
  const Type* bool_t;
  const Type* i32;
  const Type* u32;
  const Type* f32;
  const Type* abs_int;
  const Type* abs_float;

  const Type* vec(const Type* e, uint32_t n);
  const Type* mat(uint32_t cols, uint32_t rows, const Type* e);
  const Type* array(const Type* e, uint32_t n, bool override_count = false);
  const Type* atomic(const Type* e);
  const Type* ptr(Space s, const Type* e, Access a);
  const Type* simple(TK k);
  const Type* texture(TexKind k, TexDim d, bool arrayed, const Type* sample, uint32_t format, std::string format_name,
                      Access access);
  Type* new_struct(std::string name);

private:
  // What makes two interned types the same (structs are never interned).
  struct Key {
    TK kind;
    const Type* elem;
    uint32_t n, rows;
    Space space;
    Access access;
    TexKind tex;
    TexDim dim;
    bool arrayed;
    uint32_t format;
    bool override_count;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  const Type* intern(Type t);
  std::vector<std::unique_ptr<Type>> types_;
  // Looked up for every vector, pointer and array type an expression makes.
  std::unordered_map<Key, const Type*, KeyHash> interned_;
};

// Type predicates and helpers.
inline bool is_scalar(const Type* t) {
  return t->kind == TK::Bool || t->kind == TK::I32 || t->kind == TK::U32 || t->kind == TK::F32 ||
         t->kind == TK::AbsInt || t->kind == TK::AbsFloat;
}
inline const Type* scalar_of(const Type* t) {
  if (t->kind == TK::Vec || t->kind == TK::Mat) return t->elem;
  return t;
}
inline bool is_float(const Type* t) {
  auto s = scalar_of(t)->kind;
  return s == TK::F32 || s == TK::AbsFloat;
}
inline bool is_int(const Type* t) {
  auto s = scalar_of(t)->kind;
  return s == TK::I32 || s == TK::U32 || s == TK::AbsInt;
}
inline bool is_signed(const Type* t) {
  auto s = scalar_of(t)->kind;
  return s == TK::I32 || s == TK::AbsInt;
}
inline bool is_bool(const Type* t) { return scalar_of(t)->kind == TK::Bool; }
inline bool is_abstract(const Type* t) {
  while (t->kind == TK::Vec || t->kind == TK::Mat || t->kind == TK::Array) t = t->elem;
  return t->kind == TK::AbsInt || t->kind == TK::AbsFloat;
}
inline bool is_numeric_scalar_or_vec(const Type* t) { return (is_scalar(t) || t->kind == TK::Vec) && !is_bool(t); }

std::string type_name(const Type* t);

// Scalars in a value of type t (64-bit: nested arrays multiply quickly).
uint64_t leaf_count(const Type* t);

// WGSL memory layout (alignment and size in bytes).
uint32_t align_of(const Type* t);
uint32_t size_of(const Type* t);
inline uint32_t round_up(uint32_t a, uint32_t v) { return (v + a - 1) / a * a; }
inline uint32_t array_stride(const Type* arr) { return round_up(align_of(arr->elem), size_of(arr->elem)); }

}  // namespace zem_wgsl
