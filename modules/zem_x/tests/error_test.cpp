/*
 * Checks the text made from an error's place and message, and how declared types print, compare
 * and are numbered.
 */
#include <gtest/gtest.h>

#include "zem_x/error.hpp"

namespace zem_x {
namespace {

TEST(XErrorTest, DisplayLeavesOutAbsentParts) {
  struct Case {
    XError error;
    const char* text;
  };
  // Zero marks an absent line or column; with no place at all the space before the message stays,
  // giving " m".
  const Case cases[] = {
      {{"m", "a.x", 3, 7}, "a.x:3:7: m"}, {{"m", "a.x", 4, 0}, "a.x:4: m"}, {{"m", "", 3, 0}, "3: m"},
      {{"m", "", 3, 7}, "3:7: m"},        {{"m", "a.x", 0, 0}, "a.x: m"},   {{"m", "", 0, 0}, " m"},
  };
  for (const auto& c : cases) EXPECT_EQ(xerror_display(c.error), c.text);
}

TEST(DeclaredTypeTest, TextAndEquality) {
  EXPECT_EQ(type_text(DeclaredType::class_type(SharedText("Enemy"))), "Enemy");
  EXPECT_EQ(type_text(DeclaredType::of(TypeKind::Void)), "VOID");
  EXPECT_EQ(type_text(DeclaredType::of(TypeKind::Vector)), "VECTOR");
  // Adding or moving a kind ahead of these shifts their numbers and fails here.
  EXPECT_EQ(static_cast<int>(TypeKind::Vector), 6);
  EXPECT_EQ(static_cast<int>(TypeKind::Void), 7);
  // Two separately built names match by their text, and case counts.
  EXPECT_EQ(DeclaredType::class_type(SharedText("A")), DeclaredType::class_type(SharedText("A")));
  EXPECT_NE(DeclaredType::class_type(SharedText("A")), DeclaredType::class_type(SharedText("a")));
}

}  // namespace
}  // namespace zem_x
