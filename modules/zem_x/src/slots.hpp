// Fixes the frame position of every local name of a parsed program.
#pragma once

#include "zem_x/ast.hpp"

namespace zem_x::parser {

// Lays out each function's scopes as the interpreter will at run time
// (parameters, then each block's declarations in order, a GRAB's variable
// in a scope of its own) and records in every name either the position of
// the variable it refers to or that no local variable of that name exists
// there. The top level of a program declares globals, not locals, except
// inside its blocks.
void assign_local_slots(const XProgram& program);

}  // namespace zem_x::parser
