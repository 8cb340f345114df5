// The Transform module's rotations against SciPy's Rotation (Debian's
// python3-scipy): Euler round trips, Rotate, both LookAt forms and
// TurnToward, each called through the host as a script would.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <glm/gtc/quaternion.hpp>

#include "fixture.hpp"
#include "zem_script/host.hpp"
#include "zem_script/transform_math.hpp"

namespace zem_script::testing {
namespace {

// Each test sets the object's Transform, calls a method by name as a script would, and compares
// the resulting quaternion with the line the Python program printed for the same case.
class RotationFixture : public ScriptFixture {
protected:
  RotationFixture() { object = spawn("object", ""); }

  // Runs one Transform method on the object with numbers or VECTORs.
  void call(std::string_view method, std::vector<XValue> args) {
    host::ScriptHost h(app.world, object, nullptr, nullptr);
    auto r = h.call_module("Transform", method, args);
    // ASSERT returns from this helper alone, so the test carries on after a failed call and its
    // later comparisons may fail as well.
    ASSERT_TRUE(r.has_value()) << method << ": " << r.error();
  }
  glm::quat rotation() { return app.world.get<zem_scene::Transform>(object)->rotation; }
  glm::vec3 euler_read_back() {
    host::ScriptHost h(app.world, object, nullptr, nullptr);
    auto v = h.call_module("Transform", "Rotation", {})->as_vector();
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
  }
  // Writes the component directly, so a starting pose does not depend on the script methods under
  // test. Scale is left as it is.
  void reset(glm::vec3 at, glm::vec3 euler) {
    auto t = app.world.get_mut<zem_scene::Transform>(object);
    t->translation = at;
    t->rotation = euler_degrees_to_quat(euler);
  }

  // The reference answers, one line of numbers per case.
  std::vector<std::vector<double>> reference(const std::vector<std::string>& lines) {
    // Each call overwrites the same file, which is fine as the reference program has finished
    // before the next call.
    fs::path input = project.root / "cases.txt";
    {
      // The inner block closes the stream, which flushes the cases to disk before Python opens the
      // file.
      std::ofstream out(input);
      for (const auto& l : lines) out << l << "\n";
    }
    std::string cmd =
        std::string(ZEM_SYSTEM_PYTHON3) + " " + ZEM_TEST_DATA + "/rotation_reference.py " + input.string();
    std::vector<std::vector<double>> rows;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    // An empty result is caught by the callers, which assert one row per case before they index.
    if (!pipe) return rows;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      std::istringstream in(buffer);
      std::vector<double> row;
      // Stops at the first thing that is not a number, so a line of other text becomes an empty or
      // short row, which expect_same_rotation refuses.
      for (double d; in >> d;) row.push_back(d);
      rows.push_back(row);
    }
    // Collects the exit status too: a script that fails after printing some rows still fails the
    // test.
    EXPECT_EQ(::pclose(pipe), 0) << cmd;
    return rows;
  }

  static void expect_same_rotation(const glm::quat& ours, const std::vector<double>& ref, const std::string& what) {
    // A row starts with the quaternion as x, y, z, w; more numbers may follow, as the angles do
    // for "euler".
    ASSERT_GE(ref.size(), 4u) << what;
    // q and -q are one rotation.
    double dot = ours.x * ref[0] + ours.y * ref[1] + ours.z * ref[2] + ours.w * ref[3];
    // Flips the reference onto our side: for ours (0, 0, 0, 1) and a reference of (0, 0, 0, -1)
    // the dot product is -1, so the signs are turned and the two agree.
    double sign = dot < 0 ? -1.0 : 1.0;
    EXPECT_NEAR(ours.x, sign * ref[0], 1e-4) << what;
    EXPECT_NEAR(ours.y, sign * ref[1], 1e-4) << what;
    EXPECT_NEAR(ours.z, sign * ref[2], 1e-4) << what;
    EXPECT_NEAR(ours.w, sign * ref[3], 1e-4) << what;
  }

  // Puts a space before each number, so the result can follow the case's keyword directly: "euler"
  // becomes "euler 10 20 30".
  static std::string numbers(std::initializer_list<glm::vec3> vs, std::optional<float> last = std::nullopt) {
    std::string out;
    for (auto v : vs) out += fmt::format(" {} {} {}", v.x, v.y, v.z);
    if (last) out += fmt::format(" {}", *last);
    return out;
  }

  Entity object;
};

XValue vec(glm::vec3 v) { return host::vector_value(v); }

std::vector<glm::vec3> sample_angles() {
  // Chosen by hand to include the poles (a middle angle of 90), near misses at 89.9 and -89, half
  // turns and the zero rotation.
  std::vector<glm::vec3> out = {{10, 20, 30},  {0, 90, 0},     {-170, 45, 120}, {90, 0, 0},     {0, 0, 180},
                                {30, -60, 75}, {0, 89.9f, 10}, {-45, -89, 179}, {179, 1, -179}, {0, 0, 0}};
  // A fixed seed gives the same angles on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    // Takes the upper 24 bits, which a float holds exactly, and spreads them over -180 to 180:
    // 2^23 gives 0.5, then 180 - 180 = 0.
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 360.0f - 180.0f;
  };
  // The middle angle is halved to -90 to 90, the range in which Euler angles are read back. Braces
  // evaluate left to right, so the sequence does not depend on the compiler.
  for (int i = 0; i < 30; ++i) out.push_back({next(), next() * 0.5f, next()});
  return out;
}

TEST_F(RotationFixture, EulerAnglesRoundTripAsSciPyReadsThem) {
  auto angles = sample_angles();
  std::vector<std::string> lines;
  for (auto a : angles) lines.push_back("euler" + numbers({a}));
  auto ref = reference(lines);
  ASSERT_EQ(ref.size(), angles.size());
  for (std::size_t i = 0; i < angles.size(); ++i) {
    call("SetRotation", {vec(angles[i])});
    const std::string what = lines[i];
    expect_same_rotation(rotation(), ref[i], what);
    glm::vec3 back = euler_read_back();
    // The angles read back make the same rotation...
    expect_same_rotation(euler_degrees_to_quat(back), ref[i], what + " (read back)");
    // ...and away from the poles they are the ones SciPy reads.
    if (std::abs(ref[i][5]) < 89.0) {
      // Columns 4 to 6 are SciPy's angles, column 5 the middle one. Close to 90 degrees the outer
      // two are no longer unique, so different angles can be right there and just the rotation is
      // compared.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], ref[i][4 + static_cast<std::size_t>(k)], 2e-3) << what;
    }
  }
}

TEST_F(RotationFixture, RotateTurnsInTheObjectsOwnAxes) {
  auto angles = sample_angles();
  std::vector<std::string> lines;
  // Each angle is the start and its successor the turn, so 40 samples make 39 cases.
  for (std::size_t i = 0; i + 1 < angles.size(); ++i) lines.push_back("rotate" + numbers({angles[i], angles[i + 1]}));
  auto ref = reference(lines);
  ASSERT_EQ(ref.size(), lines.size());
  for (std::size_t i = 0; i + 1 < angles.size(); ++i) {
    reset({0, 0, 0}, angles[i]);
    call("Rotate", {vec(angles[i + 1])});
    expect_same_rotation(rotation(), ref[i], lines[i]);
  }
  // Rotate(0, 90, 0) twice is SetRotation(0, 180, 0).
  reset({0, 0, 0}, {0, 0, 0});
  call("Rotate", {XValue::integer(0), XValue::integer(90), XValue::integer(0)});
  call("Rotate", {XValue::integer(0), XValue::integer(90), XValue::integer(0)});
  glm::quat twice = rotation();
  // The absolute value accepts q and -q alike; 1 means the same rotation.
  EXPECT_NEAR(std::abs(glm::dot(twice, euler_degrees_to_quat({0, 180, 0}))), 1.0f, 1e-6f);
}

TEST_F(RotationFixture, LookAtBothFormsMatchTheReference) {
  // The reference always receives an up vector, so rows for the one-argument form spell out (0, 1,
  // 0), and two_args decides whether the call passes it.
  struct Look {
    glm::vec3 from, target, up;
    bool two_args;
  };
  const std::vector<Look> looks = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, false},  {{1, 2, 3}, {-4, 0, 2}, {0, 1, 0}, false},
      {{0, 0, 0}, {0, 5, 0}, {0, 1, 0}, false},   // straight up: substitute up, no NaN
      {{0, 3, 0}, {0, -2, 0}, {0, 1, 0}, false},  // straight down
      {{0, 0, 0}, {2, 1, -3}, {0, 0, 1}, true},  {{5, 5, 5}, {5, 5, 9}, {1, 0, 0}, true},
      {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, true},  // up along a level direction
      {{0, 0, 0}, {0, 0, -2}, {0, 0, 1}, true},  {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}, true},
  };
  std::vector<std::string> lines;
  for (const auto& l : looks) lines.push_back("look" + numbers({l.from, l.target, l.up}));
  auto ref = reference(lines);
  ASSERT_EQ(ref.size(), looks.size());
  for (std::size_t i = 0; i < looks.size(); ++i) {
    // Starts from a tilted pose that the reference is not told about: LookAt must replace the old
    // rotation, not add to it.
    reset(looks[i].from, {10, 20, 30});
    if (looks[i].two_args)
      call("LookAt", {vec(looks[i].target), vec(looks[i].up)});
    else
      call("LookAt", {vec(looks[i].target)});
    expect_same_rotation(rotation(), ref[i], lines[i]);
  }
  // Toward its own position: unchanged.
  reset({1, 1, 1}, {10, 20, 30});
  glm::quat before = rotation();
  call("LookAt", {vec({1, 1, 1})});
  call("LookAt", {vec({1, 1, 1}), vec({0, 1, 0})});
  // Exact equality, as there is no direction to look in and the rotation must not even be
  // recomputed.
  EXPECT_EQ(rotation(), before);
}

TEST_F(RotationFixture, TurnTowardTurnsAtMostTheGivenDegrees) {
  struct Turn {
    glm::vec3 euler, target, from;
    float most;
  };
  // The limits include 0 and -5, which are not positive, and 360 and 1000, which exceed the 180
  // degrees that can separate two rotations.
  const std::vector<Turn> turns = {
      {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}, 30},      {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}, 360},
      {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}, 0},       {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}, -5},
      {{20, -40, 60}, {1, 2, -8}, {3, 0, 1}, 15},  {{0, 170, 0}, {0, 0, -10}, {0, 0, 0}, 45},
      {{-30, 10, 170}, {4, -4, 4}, {0, 1, 0}, 90}, {{5, 5, 5}, {0, 0, -3}, {0, 0, 0}, 1000},
  };
  std::vector<std::string> lines;
  for (const auto& t : turns) lines.push_back("turn" + numbers({t.euler, t.target, t.from}, t.most));
  auto ref = reference(lines);
  ASSERT_EQ(ref.size(), turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) {
    reset(turns[i].from, turns[i].euler);
    call("TurnToward", {vec(turns[i].target), XValue::number(turns[i].most)});
    expect_same_rotation(rotation(), ref[i], lines[i]);
  }
}

// After a world setter, reads in the same script must already see the new pose in the object and
// its children, without a propagation of the whole world.
TEST_F(RotationFixture, WorldSettersPropagateTheMovedSubtreeOnly) {
  Entity parent = spawn("parent", "", {10, 0, 0});
  Entity child = spawn("child", "", {0, 0, 0});
  Entity grandchild = spawn("grandchild", "", {0, 1, 0});
  Entity bystander = spawn("bystander", "", {0, 0, 0});
  zem_scene::set_parent(app.world, child, parent, 0);
  zem_scene::set_parent(app.world, grandchild, child, 0);
  app.world.get_mut<zem_scene::Transform>(parent)->rotation = euler_degrees_to_quat({0, 90, 0});
  zem_scene::propagate_transforms(app.world);
  app.world.get_mut<zem_scene::Transform>(bystander)->translation = {7, 7, 7};  // not propagated yet

  host::ScriptHost h(app.world, child, nullptr, nullptr);
  ASSERT_TRUE(h.call_module("Transform", "SetWorldPosition", std::vector<XValue>{vec({10, 0, -2})}));
  // The parent is at (10, 0, 0), turned 90 degrees about y, which takes local +x to world -z. The
  // world offset (0, 0, -2) is therefore (2, 0, 0) locally.
  glm::vec3 local = app.world.get<zem_scene::Transform>(child)->translation;
  EXPECT_NEAR(glm::length(local - glm::vec3(2, 0, 0)), 0.0f, 1e-5f);
  auto world_pos = h.call_module("Transform", "WorldPosition", {})->as_vector();
  EXPECT_NEAR(world_pos.z, -2.0, 1e-5);
  // The grandchild was not touched itself; its new world position, one unit above the child, shows
  // that the setter reached down the subtree.
  glm::vec3 grand = glm::vec3(app.world.get<zem_scene::GlobalTransform>(grandchild)->matrix[3]);
  EXPECT_NEAR(glm::length(grand - glm::vec3(10, 1, -2)), 0.0f, 1e-5f);
  // Still 0 although its translation is now 7: a setter that propagated everything would have
  // moved it.
  EXPECT_EQ(glm::vec3(app.world.get<zem_scene::GlobalTransform>(bystander)->matrix[3]), glm::vec3(0, 0, 0));

  // A world rotation of zero means the child's own rotation has to cancel the parent's 90 degrees.
  ASSERT_TRUE(h.call_module("Transform", "SetWorldRotation", std::vector<XValue>{vec({0, 0, 0})}));
  auto world_rot = h.call_module("Transform", "WorldRotation", {})->as_vector();
  EXPECT_NEAR(world_rot.x, 0.0, 1e-3);
  EXPECT_NEAR(world_rot.y, 0.0, 1e-3);
  EXPECT_NEAR(world_rot.z, 0.0, 1e-3);
  // With that rotation gone, one unit along -z from the child at (10, 0, -2) is (10, 0, -3).
  // ToLocal below takes the same point back.
  auto to_world = h.call_module("Transform", "ToWorld", std::vector<XValue>{vec({0, 0, -1})})->as_vector();
  EXPECT_NEAR(to_world.x, 10.0, 1e-5);
  EXPECT_NEAR(to_world.z, -3.0, 1e-5);
  auto back = h.call_module("Transform", "ToLocal", std::vector<XValue>{host::vector_value({10, 0, -3})})->as_vector();
  EXPECT_NEAR(back.z, -1.0, 1e-5);
}

}  // namespace
}  // namespace zem_script::testing
