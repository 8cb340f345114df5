/*
 * Checks apply_binary, which evaluates a binary operator on two script values, from several sides.
 * One sweep runs the operators up to Ge over every pair of sample kinds and compares just the
 * result kind or the error text with a small rule function. A table of worked cases then pins
 * exact results, with value and failure both rendered to one string so that a row can expect
 * either. Two smaller tests cover list concatenation, where operands must stay untouched, and And
 * and Or, which throw instead of returning an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include "value_support.hpp"
#include "zem_base/error.hpp"

namespace zem_x::value {
namespace {

using namespace testing;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();

// Folds both outcomes into one string: a value gives its type name, a space and its display text,
// as in "INTEGER 3", while a failure gives "error: " and the message.
std::string show_result(const TextResult<XValue>& r) {
  if (!r) return "error: " + r.error();
  return xvalue_type_name(*r) + " " + value_display(*r);
}

// One sample value of each of the fifteen kinds.
std::vector<XValue> samples() {
  // Static, so the class table is built on the first call and kept; the instance, the bound method
  // and the class value below all go back to its one Enemy entry.
  static auto classes = classes_of("CREATE Enemy [ ]");
  auto f = std::make_shared<FunctionDecl>();
  f->name = SharedText("F");
  XValue enemy = new_instance(classes.at("Enemy"));
  return {
      XValue::null(),
      XValue::boolean(true),
      integer(3),
      num(1.5),
      str("s"),
      vec(1, 2, 3),
      list({integer(1)}),
      value_object({{"k", integer(1)}}),
      enemy,
      XValue::function(f),
      XValue::bound_method(enemy.as_instance(), f),
      XValue::class_value(classes.at("Enemy")),
      XValue::module(SharedText("Physics")),
      XValue::builtin("RANGE"),
      XValue::feature(make_rc<FeatureHandle>(SharedText("Light"), 1)),
  };
}

// Every operator over every pair of kinds: the combinations the language
// defines give a value of the stated kind, all others the "cannot apply"
// message naming the operator and both kinds.
TEST(ApplyBinaryTest, EveryPairOfKinds) {
  using K = ValueKind;
  using B = BinaryOp;
  auto number = [](K k) { return k == K::Integer || k == K::Float; };
  // The rules are tried in order. Eq and Ne accept every pair, so they return first, and Add with
  // a String on either side is settled before the numeric and vector rules can reject it. An empty
  // optional means the pair must fail.
  auto expected_kind = [&](B op, K l, K r) -> std::optional<K> {
    if (op == B::Eq || op == B::Ne) return K::Bool;
    if (op == B::Add && (l == K::String || r == K::String)) return K::String;
    // Here op >= Lt stands for "is an ordering comparison", which holds only while the arithmetic
    // operators are declared before Lt. Two Integers thus expect Integer for Add and Bool for Lt.
    if (l == K::Integer && r == K::Integer) return (op >= B::Lt) ? K::Bool : K::Integer;
    if (number(l) && number(r)) return (op >= B::Lt) ? K::Bool : K::Float;
    if (l == K::String && r == K::String && op >= B::Lt) return K::Bool;
    if (l == K::Vector && r == K::Vector && (op == B::Add || op == B::Sub || op == B::Mul)) return K::Vector;
    if (l == K::Vector && number(r) && (op == B::Mul || op == B::Div)) return K::Vector;
    if (number(l) && r == K::Vector && op == B::Mul) return K::Vector;
    if (l == K::Index && r == K::Index && op == B::Add) return K::Index;
    return std::nullopt;
  };
  // The numeric samples are 3 and 1.5, both nonzero, so Div and Rem never meet the division by
  // zero error, which the rule function does not model.
  auto values = samples();
  ASSERT_EQ(values.size(), 15u);
  // The cast needs enumerators that run without gaps from 0 to Ge. And and Or must stay outside
  // that range, because apply_binary throws on them and would end the sweep.
  for (int o = 0; o <= static_cast<int>(B::Ge); ++o) {
    auto op = static_cast<B>(o);
    for (const auto& l : values) {
      for (const auto& r : values) {
        SCOPED_TRACE(::testing::Message()
                     << binary_op_name(op) << " " << xvalue_type_name(l) << " " << xvalue_type_name(r));
        auto result = apply_binary(op, l, r);
        auto want = expected_kind(op, l.kind(), r.kind());
        // The ASSERT lines protect the access to the value or error that follows and stop the
        // sweep at the first wrong outcome; a mere mismatch of kind or text lets it go on.
        if (want) {
          ASSERT_TRUE(result.has_value()) << result.error();
          EXPECT_EQ(result->kind(), *want);
        } else {
          ASSERT_FALSE(result.has_value());
          EXPECT_EQ(result.error(), fmt::format("cannot apply {} to {} and {}", binary_op_name(op), xvalue_type_name(l),
                                                xvalue_type_name(r)));
        }
      }
    }
  }
}

// Integer division truncates toward zero and the remainder takes the sign of the left operand, so
// -7 by 2 gives -3 and -7 by 3 leaves -1. Overflow wraps in 64 bits: kMax times 2 is 2^64 - 2,
// which reads back as -2. A zero divisor is an error only between two integers; once a float or
// vector takes part, the result is inf or NaN.
TEST(ApplyBinaryTest, Table) {
  using B = BinaryOp;
  struct Case {
    B op;
    XValue left, right;
    const char* result;
  };
  // The kMin by -1 rows matter because plain C++ division is undefined there, yet the language
  // promises kMin and remainder 0. A vector may be scaled from either side with Mul, but Div
  // accepts the number only on the right.
  const Case cases[] = {
      // integers
      {B::Div, integer(7), integer(2), "INTEGER 3"},
      {B::Div, integer(-7), integer(2), "INTEGER -3"},
      {B::Rem, integer(-7), integer(3), "INTEGER -1"},
      {B::Rem, integer(7), integer(-3), "INTEGER 1"},
      {B::Add, integer(kMax), integer(1), "INTEGER -9223372036854775808"},
      {B::Sub, integer(kMin), integer(1), "INTEGER 9223372036854775807"},
      {B::Mul, integer(kMax), integer(2), "INTEGER -2"},
      {B::Div, integer(kMin), integer(-1), "INTEGER -9223372036854775808"},
      {B::Rem, integer(kMin), integer(-1), "INTEGER 0"},
      {B::Rem, integer(5), integer(-1), "INTEGER 0"},
      {B::Div, integer(5), integer(0), "error: division by zero"},
      {B::Rem, integer(5), integer(0), "error: division by zero"},
      {B::Lt, integer(-1), integer(0), "BOOL TRUE"},
      {B::Ge, integer(kMin), integer(kMax), "BOOL FALSE"},
      // floats
      {B::Div, num(7.0), integer(2), "FLOAT 3.5"},
      {B::Rem, integer(7), num(2.5), "FLOAT 2.0"},
      {B::Rem, num(-7.5), num(2), "FLOAT -1.5"},
      {B::Div, integer(5), num(0.0), "FLOAT inf"},
      {B::Div, num(-5), num(0.0), "FLOAT -inf"},
      {B::Div, num(0), num(0.0), "FLOAT NaN"},
      {B::Rem, num(1), num(0.0), "FLOAT NaN"},
      {B::Add, num(0.1), num(0.2), "FLOAT 0.30000000000000004"},
      {B::Lt, integer(1), num(1.5), "BOOL TRUE"},
      {B::Lt, num(kQuietNaN), num(1), "BOOL FALSE"},
      {B::Gt, num(kQuietNaN), num(1), "BOOL FALSE"},
      {B::Le, num(1), num(kQuietNaN), "BOOL FALSE"},
      {B::Ge, num(kQuietNaN), num(kQuietNaN), "BOOL FALSE"},
      {B::Eq, integer(2), num(2.0), "BOOL TRUE"},
      {B::Ne, num(kQuietNaN), num(kQuietNaN), "BOOL TRUE"},
      // strings
      {B::Add, str("Score: "), integer(3), "STRING Score: 3"},
      {B::Add, num(1.5), str("x"), "STRING 1.5x"},
      {B::Add, str(""), XValue::null(), "STRING NULL"},
      {B::Add, str("v"), vec(1, 2, 3), "STRING v(1.0, 2.0, 3.0)"},
      {B::Add, list({str("a")}), str("!"), "STRING [\"a\"]!"},
      {B::Add, num(2), str(""), "STRING 2.0"},
      {B::Lt, str("abc"), str("abd"), "BOOL TRUE"},
      {B::Lt, str("abc"), str("abcd"), "BOOL TRUE"},
      {B::Lt, str("Z"), str("a"), "BOOL TRUE"},
      {B::Gt, str("é"), str("z"), "BOOL TRUE"},  // bytes compare unsigned
      {B::Le, str("a"), str("a"), "BOOL TRUE"},
      {B::Sub, str("a"), str("a"), "error: cannot apply Sub to STRING and STRING"},
      // vectors
      {B::Add, vec(1, 2, 3), vec(1, 1, 1), "VECTOR (2.0, 3.0, 4.0)"},
      {B::Sub, vec(1, 2, 3), vec(1, 1, 1), "VECTOR (0.0, 1.0, 2.0)"},
      {B::Mul, vec(1, 2, 3), vec(2, 3, 4), "VECTOR (2.0, 6.0, 12.0)"},
      {B::Mul, vec(1, 2, 3), integer(2), "VECTOR (2.0, 4.0, 6.0)"},
      {B::Mul, integer(2), vec(1, 2, 3), "VECTOR (2.0, 4.0, 6.0)"},
      {B::Div, vec(1, 2, 3), num(2), "VECTOR (0.5, 1.0, 1.5)"},
      {B::Div, vec(1, 2, 3), integer(0), "VECTOR (inf, inf, inf)"},
      {B::Div, integer(2), vec(1, 2, 3), "error: cannot apply Div to INTEGER and VECTOR"},
      {B::Add, vec(1, 2, 3), integer(1), "error: cannot apply Add to VECTOR and INTEGER"},
      {B::Div, vec(1, 2, 3), vec(1, 2, 3), "error: cannot apply Div to VECTOR and VECTOR"},
      // lists and the rest
      {B::Add, list({integer(1)}), list({integer(2)}), "INDEX [1, 2]"},
      {B::Add, list({integer(1)}), integer(2), "error: cannot apply Add to INDEX and INTEGER"},
      {B::Add, XValue::boolean(true), integer(1), "error: cannot apply Add to BOOL and INTEGER"},
      {B::Lt, XValue::null(), XValue::null(), "error: cannot apply Lt to NULL and NULL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show_result(apply_binary(c.op, c.left, c.right)), c.result)
        << binary_op_name(c.op) << " " << value_display(c.left) << " " << value_display(c.right);
  }
}

// Adds [[]] and [2]. Both operands must still hold one item afterwards, so the result has to be
// built apart from them, and its first item must compare equal to the inner list.
TEST(ApplyBinaryTest, ListConcatenationMakesANewListAndSharesElements) {
  XValue inner = list({});
  XValue a = list({inner}), b = list({integer(2)});
  auto sum = apply_binary(BinaryOp::Add, a, b);
  ASSERT_TRUE(sum.has_value());
  EXPECT_FALSE(values_equal(*sum, a));
  EXPECT_EQ(a.as_list()->items.size(), 1u);
  EXPECT_EQ(b.as_list()->items.size(), 1u);
  EXPECT_TRUE(values_equal(sum->as_list()->items[0], inner));
  // A list added to itself reads it twice under shared borrows.
  auto twice = apply_binary(BinaryOp::Add, b, b);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(value_display(*twice), "[2, 2]");
}

// A caller has to deal with And and Or before it gets here: they throw zem::Panic even for plain
// integers, rather than giving the "cannot apply" error. The cast to void marks the unused result
// as deliberate.
TEST(ApplyBinaryTest, AndOrAreTheCallersFault) {
  EXPECT_THROW((void)apply_binary(BinaryOp::And, integer(1), integer(1)), zem::Panic);
  EXPECT_THROW((void)apply_binary(BinaryOp::Or, integer(1), integer(1)), zem::Panic);
}

}  // namespace
}  // namespace zem_x::value
