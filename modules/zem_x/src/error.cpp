/*
 * Builds errors with a position, formats them for display and spells declared types as the
 * language's keywords or the class's name.
 */
#include "zem_x/error.hpp"

#include <fmt/format.h>

namespace zem_x {

// Leaves the source empty, to be filled in by whoever knows it.
XError make_error(std::string message, std::uint32_t line, std::uint32_t column) {
  return XError{std::move(message), {}, line, column};
}

std::string xerror_display(const XError& error) {
  std::string out;
  if (!error.source.empty()) out = error.source + ":";
  if (error.line != 0) {
    out += fmt::format("{}", error.line);
    if (error.column != 0) out += fmt::format(":{}", error.column);
    out += ": ";
  } else {
    out += " ";
  }
  out += error.message;
  return out;
}

std::string type_text(const DeclaredType& type) {
  switch (type.kind) {
    case TypeKind::String:
      return "STRING";
    case TypeKind::Integer:
      return "INTEGER";
    case TypeKind::Float:
      return "FLOAT";
    case TypeKind::Bool:
      return "BOOL";
    case TypeKind::Index:
      return "INDEX";
    case TypeKind::Object:
      return "OBJECT";
    case TypeKind::Vector:
      return "VECTOR";
    case TypeKind::Void:
      return "VOID";
    case TypeKind::Any:
      return "ANY";
    case TypeKind::Class:
      return type.class_name.str();
  }
  return {};
}

}  // namespace zem_x
