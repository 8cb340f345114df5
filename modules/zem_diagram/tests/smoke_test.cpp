/*
 * Validating an empty diagram against empty game data reports nothing.
 */
#include <gtest/gtest.h>
#include "zem_diagram/validate.hpp"
TEST(Smoke, Empty) { EXPECT_TRUE(zem_diagram::validate_diagram({}, {}).empty()); }
