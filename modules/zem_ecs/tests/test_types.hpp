// Small component and resource types for the entity store's tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zem_ecs_test {

struct Position {
  static constexpr std::string_view kTypeName = "zem_test::Position";
  float x = 0, y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Label {
  static constexpr std::string_view kTypeName = "zem_test::Label";
  std::string text;
  friend bool operator==(const Label&, const Label&) = default;
};

struct Marker {
  static constexpr std::string_view kTypeName = "zem_test::Marker";
};

// Counts live instances, so tests can see values destroyed.
struct Tracked {
  static constexpr std::string_view kTypeName = "zem_test::Tracked";
  std::shared_ptr<int> token = std::make_shared<int>(0);
};

struct Clock {
  static constexpr std::string_view kTypeName = "zem_core::Time";
  double elapsed = 0;
};

struct Physics {
  static constexpr std::string_view kTypeName = "zem_gamesys::physics::PhysicsWorld";
  std::unique_ptr<int> bodies = std::make_unique<int>(3);
};

}  // namespace zem_ecs_test
