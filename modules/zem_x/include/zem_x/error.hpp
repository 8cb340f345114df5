// The x language's error record and declared types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_x/text.hpp"

namespace zem_x {

// One error of the language: lexer, parser and interpreter alike. Never
// thrown; returned through XResult.
struct XError {
  std::string message;
  std::string source;        // script name; filled in at the library's boundary
  std::uint32_t line = 0;    // from 1; 0 when absent
  std::uint32_t column = 0;  // from 1, in characters; 0 when absent

  bool operator==(const XError&) const = default;
};

template <class T>
using XResult = zem::Expected<T, XError>;

// Makes an error positioned at a line and column.
XError make_error(std::string message, std::uint32_t line, std::uint32_t column);

// "src:line:col: msg" (parts left out when absent).
std::string xerror_display(const XError& error);

// The declared type of a named slot. Numbering is fixed: STRING 0 .. ANY 8,
// then class types.
enum class TypeKind : std::uint8_t { String, Integer, Float, Bool, Index, Object, Vector, Void, Any, Class };

struct DeclaredType {
  TypeKind kind = TypeKind::Any;
  SharedText class_name;  // set only for TypeKind::Class

  static DeclaredType of(TypeKind kind) { return DeclaredType{kind, {}}; }
  static DeclaredType class_type(SharedText name) { return DeclaredType{TypeKind::Class, std::move(name)}; }
  bool operator==(const DeclaredType& other) const {
    return kind == other.kind && (kind != TypeKind::Class || class_name == other.class_name);
  }
};

// "STRING", "INTEGER", ... or the class name.
std::string type_text(const DeclaredType& type);

}  // namespace zem_x
