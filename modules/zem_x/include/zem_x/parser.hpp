// The x parser: source text to syntax tree.
#pragma once

#include <expected>
#include <string_view>

#include "zem_x/ast.hpp"
#include "zem_x/error.hpp"

namespace zem_x::parser {

// Deepest nesting of blocks and expressions the parser accepts; deeper input
// fails with an error instead of exhausting the stack.
inline constexpr int kMaxNesting = 200;

// Tokenizes and parses one source file; the first error ends the parse.
XResult<XProgram> parse_program(std::string_view source);

}  // namespace zem_x::parser
