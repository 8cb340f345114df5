// Choosing the routines that run a tree's nodes (see ExprRun in ast.hpp).
#pragma once

#include "zem_x/ast.hpp"

namespace zem_x::interp::detail {

// Chooses the routines of an expression and all of its parts, keeps them
// in the nodes and gives the root's.
ExprRun prepare(const Expr& root);
// The same for a statement and its expressions; the statements of its
// blocks are prepared on their own.
StmtRun prepare(const Stmt& s);

}  // namespace zem_x::interp::detail
