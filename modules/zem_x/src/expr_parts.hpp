// The direct subexpressions of an expression, for passes over whole trees.
#pragma once

#include <type_traits>
#include <variant>

#include "zem_x/ast.hpp"

namespace zem_x {

// Calls `visit(const Expr&)` for each direct subexpression of `e`.
template <class F>
void for_each_part(const Expr& e, F&& visit) {
  // Goes one level down; a pass over a whole tree recurses from its own callback. A node type
  // matching no branch counts as a leaf, so a new one that has children needs a branch here, or
  // passes will skip them without a compile error.
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        // Branches not taken are discarded at compile time, so each may use members that other
        // node types lack.
        if constexpr (std::is_same_v<T, expr::List>) {
          for (const Expr& x : node.items) visit(x);
        } else if constexpr (std::is_same_v<T, expr::Object>) {
          // Keys are text, not expressions, so only values are visited.
          for (const auto& entry : node.entries) visit(entry.value);
        } else if constexpr (std::is_same_v<T, expr::Unary> || std::is_same_v<T, expr::Exist>) {
          visit(*node.operand);
        } else if constexpr (std::is_same_v<T, expr::Binary>) {
          visit(*node.left);
          visit(*node.right);
        } else if constexpr (std::is_same_v<T, expr::Call>) {
          // The callee comes before the arguments, matching source order.
          visit(*node.callee);
          for (const Expr& x : node.args) visit(x);
        } else if constexpr (std::is_same_v<T, expr::Member>) {
          visit(*node.target);
        } else if constexpr (std::is_same_v<T, expr::Index>) {
          visit(*node.target);
          visit(*node.index);
        } else if constexpr (std::is_same_v<T, expr::New> || std::is_same_v<T, expr::TypeCall> ||
                             std::is_same_v<T, expr::Spawn>) {
          for (const Expr& x : node.args) visit(x);
        }
      },
      e.node);
}

}  // namespace zem_x
