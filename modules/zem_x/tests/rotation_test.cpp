/*
 * Checks the script language's Rotation functions, called by name through call_rotation, against
 * the same rotations worked out with GLM quaternions. Small helpers unwrap a vector answer or an
 * error text, and others compare components, angles modulo a full turn, or the effect on the three
 * axes. Two tests sweep sets of rotations and directions against GLM; the last two pin exact
 * answers for degenerate input, such as zero vectors and the gimbal position, and the wording of
 * the errors.
 */
#include <gtest/gtest.h>

#include <cmath>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>

#include "value_support.hpp"
#include "zem_x/math.hpp"

namespace zem_x::interp {
namespace {

using namespace value::testing;
using value::Vec3;

glm::dvec3 g(Vec3 v) { return {v.x, v.y, v.z}; }

// The same Euler XYZ convention built from GLM's own quaternions.
glm::dquat glm_rotation(glm::dvec3 deg) {
  // Quaternion products act from right to left, so Z turns first and X last. The order matters:
  // with (0, 90, 90) the Z turn takes (1, 0, 0) to (0, 1, 0) and the Y turn leaves it there, while
  // Y first would end at (0, 0, -1).
  return glm::angleAxis(glm::radians(deg.x), glm::dvec3(1, 0, 0)) *
         glm::angleAxis(glm::radians(deg.y), glm::dvec3(0, 1, 0)) *
         glm::angleAxis(glm::radians(deg.z), glm::dvec3(0, 0, 1));
}

// For functions that answer with a vector. A failure is recorded without stopping the test, and
// the NaN vector returned in its place fails every later comparison instead of passing by chance.
Vec3 rot(std::string_view name, std::vector<XValue> args) {
  auto r = call_rotation(name, args);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  EXPECT_TRUE(r && r->is(value::ValueKind::Vector));
  return r && r->is(value::ValueKind::Vector) ? r->as_vector() : Vec3{NAN, NAN, NAN};
}

// Gives the error text, or "ok" when the call succeeds, so that both outcomes can be checked with
// one string comparison.
std::string err(std::string_view name, std::vector<XValue> args) {
  auto r = call_rotation(name, args);
  return r ? "ok" : r.error();
}

XValue v3(glm::dvec3 v) { return vec(v.x, v.y, v.z); }

void expect_near(Vec3 got, glm::dvec3 want, double eps = 1e-9) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.z, want.z, eps);
}

// Euler angles compared modulo 360 degrees (180 and -180 are one angle).
void expect_angles_near(Vec3 got, glm::dvec3 want, double eps = 1e-9) {
  // std::remainder brings a difference into -180 to 180, so 180 against -180 differs by 360 and
  // wraps to 0.
  auto wrapped = [](double d) { return std::remainder(d, 360.0); };
  EXPECT_NEAR(wrapped(got.x - want.x), 0, eps) << got.x << " vs " << want.x;
  EXPECT_NEAR(wrapped(got.y - want.y), 0, eps) << got.y << " vs " << want.y;
  EXPECT_NEAR(wrapped(got.z - want.z), 0, eps) << got.z << " vs " << want.z;
}

// Two rotation values stand for the same orientation: they turn the axes
// alike.
void expect_same_rotation(Vec3 deg, glm::dquat want, double eps = 1e-9) {
  // Compares the turned axes because equal orientations can have different numbers: (180, 0, 180)
  // and (0, 180, 0) are the same half turn, and a quaternion and its negative turn vectors alike.
  glm::dquat got = glm_rotation(g(deg));
  for (glm::dvec3 axis : {glm::dvec3(1, 0, 0), glm::dvec3(0, 1, 0), glm::dvec3(0, 0, 1)}) {
    glm::dvec3 a = got * axis, b = want * axis;
    EXPECT_NEAR(glm::length(a - b), 0.0, eps) << deg.x << ", " << deg.y << ", " << deg.z;
  }
}

// Covers no turn, single axes, a Y of 90 where the Euler form degenerates, and mixed angles of
// both signs. The test below also pairs each entry with itself.
const glm::dvec3 kRotations[] = {{0, 0, 0}, {30, 0, 0}, {0, 90, 0}, {10, 20, 30}, {-45, 60, 170}, {120, -30, -80}};

TEST(RotationTest, DirectionsAndApplyAgreeWithGlm) {
  for (glm::dvec3 r : kRotations) {
    SCOPED_TRACE(::testing::Message() << r.x << " " << r.y << " " << r.z);
    glm::dquat q = glm_rotation(r);
    expect_near(rot("Up", {v3(r)}), q * glm::dvec3(0, 1, 0));
    expect_near(rot("Right", {v3(r)}), q * glm::dvec3(1, 0, 0));
    expect_near(rot("Forward", {v3(r)}), q * glm::dvec3(0, 0, -1));
    expect_near(rot("Apply", {v3(r), vec(1, -2, 0.5)}), q * glm::dvec3(1, -2, 0.5));
    expect_same_rotation(rot("Reverse", {v3(r)}), glm::inverse(q));
    for (glm::dvec3 s : kRotations) {
      glm::dquat q2 = glm_rotation(s);
      // The first argument is applied first, which puts it on the right of the GLM product.
      expect_same_rotation(rot("Combine", {v3(r), v3(s)}), q2 * q);
      expect_same_rotation(rot("Blend", {v3(r), v3(s), num(0.3)}), glm::slerp(q, q2, 0.3), 1e-6);
      // Calls directly because the answer is a FLOAT, which rot would report as a failure.
      auto angle = call_rotation("Angle", std::vector<XValue>{v3(r), v3(s)});
      ASSERT_TRUE(angle.has_value());
      // The quaternion's sign can make GLM report the long way round, so the shorter turn is
      // taken: 270 becomes 90.
      double a = glm::degrees(glm::angle(glm::inverse(q) * q2));
      EXPECT_NEAR(angle->as_float(), std::min(a, 360 - a), 1e-5);
    }
  }
}

TEST(RotationTest, ConstructionsAgreeWithGlm) {
  // Some directions are deliberately not of unit length. GLM gets them normalized, while the
  // Rotation functions get them raw and must cope with the length themselves.
  const glm::dvec3 dirs[] = {{0, 0, -1}, {1, 0, 0}, {0.3, -0.2, 0.9}, {-1, 2, 3}, {0, 1, 0}};
  for (glm::dvec3 d : dirs) {
    SCOPED_TRACE(::testing::Message() << d.x << " " << d.y << " " << d.z);
    expect_same_rotation(rot("AroundAxis", {v3(d), num(73)}), glm::angleAxis(glm::radians(73.0), glm::normalize(d)));
    // LookToward points forward (0, 0, -1) along the direction.
    Vec3 look = rot("LookToward", {v3(d)});
    expect_near(rot("Forward", {vec(look.x, look.y, look.z)}), glm::normalize(d), 1e-7);
    // With a direction close to vertical, the up vector is almost parallel to it and the look-at
    // reference breaks down. Of the directions above, this skips only (0, 1, 0).
    if (std::fabs(glm::normalize(d).y) < 0.9) {
      expect_same_rotation(look, glm::quatLookAtRH(glm::normalize(d), glm::dvec3(0, 1, 0)));
    }
    for (glm::dvec3 e : dirs) {
      Vec3 between = rot("Between", {v3(d), v3(e)});
      expect_near(rot("Apply", {vec(between.x, between.y, between.z), v3(glm::normalize(d))}), glm::normalize(e), 1e-7);
      // Opposite directions can be joined by a half turn about many axes, so near that case only
      // the effect on the vector, checked above, is required.
      if (glm::dot(glm::normalize(d), glm::normalize(e)) > -0.99)
        expect_same_rotation(between, glm::rotation(glm::normalize(d), glm::normalize(e)), 1e-7);
    }
  }
}

TEST(RotationTest, EdgeCases) {
  expect_near(rot("Up", {vec(0, 0, 0)}), {0, 1, 0});
  expect_near(rot("Forward", {vec(0, 90, 0)}), {-1, 0, 0});
  expect_near(rot("Right", {vec(0, 0, 90)}), {0, 1, 0});
  expect_near(rot("Reverse", {vec(30, 0, 0)}), {-30, 0, 0});
  Vec3 back = rot("Reverse", {vec(10, 20, 30)});
  expect_near(rot("Combine", {vec(10, 20, 30), XValue::vector(back)}), {0, 0, 0});
  expect_near(rot("Reverse", {vec(0, 0, 30)}), {0, 0, -30});
  // A normal-form rotation comes back unchanged; the gimbal form has Z = 0.
  expect_near(rot("Combine", {vec(0, 0, 30), vec(0, 0, 0)}), {0, 0, 30});
  // At a Y of 90 the X and Z turns share one axis, so only their combination is fixed. With Z
  // forced to exactly 0, X takes up both: 10 and 20 become 30.
  Vec3 gimbal = rot("Combine", {vec(10, 90, 20), vec(0, 0, 0)});
  EXPECT_NEAR(gimbal.y, 90, 1e-6);
  EXPECT_EQ(gimbal.z, 0);
  expect_same_rotation(gimbal, glm_rotation({10, 90, 20}), 1e-9);
  auto angle = call_rotation("Angle", std::vector<XValue>{vec(0, 0, 0), vec(0, 90, 0)});
  EXPECT_NEAR(angle->as_float(), 90.0, 1e-9);
  // The step is capped at the remaining angle: 30 of 90 degrees gives 30, 180 stops at the target,
  // and a negative step does not move at all.
  expect_near(rot("TurnToward", {vec(0, 0, 0), vec(0, 90, 0), integer(30)}), {0, 30, 0});
  expect_near(rot("TurnToward", {vec(0, 0, 0), vec(0, 90, 0), integer(180)}), {0, 90, 0});
  expect_near(rot("TurnToward", {vec(0, 0, 0), vec(0, 90, 0), integer(-5)}), {0, 0, 0});
  // The half turn may come back as 180 or -180 on either axis, hence the comparison modulo 360.
  expect_angles_near(rot("Between", {vec(0, 0, -1), vec(0, 0, 1)}), {180, 0, 180});
  // A zero vector has no direction, and the answer is then no rotation rather than an error;
  // LookToward and AroundAxis below do the same.
  expect_near(rot("Between", {vec(0, 0, 0), vec(0, 0, 1)}), {0, 0, 0});
  expect_near(rot("LookToward", {vec(0, 0, -1)}), {0, 0, 0});
  expect_near(rot("LookToward", {vec(0, 0, 0)}), {0, 0, 0});
  // Straight up falls back to another up vector and still looks up.
  Vec3 up = rot("LookToward", {vec(0, 1, 0)});
  expect_near(rot("Forward", {vec(up.x, up.y, up.z)}), {0, 1, 0});
  expect_near(rot("AroundAxis", {vec(0, 0, 0), integer(90)}), {0, 0, 0});
  expect_near(rot("AroundAxis", {vec(0, 2, 0), integer(90)}), {0, 90, 0});
}

// A missing number is reported like one of the wrong type, whereas a missing vector has a message
// of its own.
TEST(RotationTest, Errors) {
  EXPECT_EQ(err("Apply", {vec(0, 0, 0)}), "Rotation.Apply: missing the vector");
  EXPECT_EQ(err("Up", {}), "Rotation.Up: missing the rotation");
  EXPECT_EQ(err("Up", {integer(5)}), "Rotation.Up: the rotation must be a VECTOR");
  EXPECT_EQ(err("Blend", {vec(0, 0, 0), vec(0, 0, 0), str("x")}), "Rotation.Blend: the amount must be a number");
  EXPECT_EQ(err("Blend", {vec(0, 0, 0), vec(0, 0, 0)}), "Rotation.Blend: the amount must be a number");
  // Both arguments are wrong here, yet the second is named, and the next row complains of the
  // missing second too. The first is blamed only once the second is valid, so the order of checks
  // is part of what these rows fix.
  EXPECT_EQ(err("Combine", {integer(1), integer(2)}), "Rotation.Combine: the second rotation must be a VECTOR");
  EXPECT_EQ(err("Combine", {integer(1)}), "Rotation.Combine: missing the second rotation");
  EXPECT_EQ(err("Combine", {integer(1), vec(0, 0, 0)}), "Rotation.Combine: the first rotation must be a VECTOR");
  EXPECT_EQ(err("TurnToward", {vec(0, 0, 0), vec(0, 0, 0)}), "Rotation.TurnToward: the most degrees must be a number");
  EXPECT_EQ(err("Between", {vec(0, 0, 0)}), "Rotation.Between: missing the second direction");
  EXPECT_EQ(err("LookToward", {vec(0, 0, 1), integer(1)}), "Rotation.LookToward: up must be a VECTOR");
  EXPECT_EQ(err("AroundAxis", {vec(0, 1, 0)}), "Rotation.AroundAxis: the degrees must be a number");
  EXPECT_EQ(err("Spin", {}), "Rotation has no member `Spin`");
  // Extra arguments are ignored.
  EXPECT_EQ(err("Up", {vec(0, 0, 0), str("extra")}), "ok");
}

}  // namespace
}  // namespace zem_x::interp
