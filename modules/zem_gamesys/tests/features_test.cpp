// Feature switches: matching ignores ASCII case only, switching keeps one
// entry per name in the letter case it was switched off with.
#include <gtest/gtest.h>

#include "zem_gamesys/components.hpp"
#include "zem_gamesys/features.hpp"

namespace {

using namespace zem_gamesys;
using zem_ecs::World;

TEST(Features, MatchIgnoresAsciiCaseOnly) {
  World world;
  auto e = world.spawn_entity();
  world.insert(e, DisabledFeatures{{"Physics", "\xC3\x84rger"}});  // "Ärger"
  // Lookup works with any casing of the stored name, but "Physic" below shows that the whole name
  // has to match.
  EXPECT_TRUE(is_feature_disabled(world, e, "PHYSICS"));
  EXPECT_TRUE(is_feature_disabled(world, e, "physics"));
  EXPECT_FALSE(is_feature_disabled(world, e, "Physic"));
  // The two bytes of the first letter are equal on both sides, and only the ASCII letters after it
  // differ in case.
  EXPECT_TRUE(is_feature_disabled(world, e, "\xC3\x84RGER"));
  EXPECT_FALSE(is_feature_disabled(world, e, "\xC3\xA4rger"));  // "ärger": not an ASCII letter
  auto plain = world.spawn_entity();
  EXPECT_FALSE(is_feature_disabled(world, plain, "Physics"));
  // Asking about an entity that is gone answers "not disabled" instead of failing.
  world.despawn_entity(e);
  EXPECT_FALSE(is_feature_disabled(world, e, "Physics"));
}

TEST(Features, SwitchingKeepsOneEntryAndRemovesTheEmptyList) {
  World world;
  auto e = world.spawn_entity();
  world.insert(e, DisabledFeatures{{"Fog", "Path"}});
  // The old entry is dropped whatever its case and the new spelling goes to the end: {"Fog",
  // "Path"} becomes {"Path", "fog"}. Repeating the call leaves the list unchanged.
  set_feature_disabled(world, e, "fog", true);
  EXPECT_EQ(world.get<DisabledFeatures>(e)->names, (std::vector<std::string>{"Path", "fog"}));
  set_feature_disabled(world, e, "fog", true);
  EXPECT_EQ(world.get<DisabledFeatures>(e)->names, (std::vector<std::string>{"Path", "fog"}));
  set_feature_disabled(world, e, "FOG", false);
  EXPECT_EQ(world.get<DisabledFeatures>(e)->names, (std::vector<std::string>{"Path"}));
  // Removing the last name removes the component as well, so an entity with nothing switched off
  // has no DisabledFeatures.
  set_feature_disabled(world, e, "Path", false);
  EXPECT_FALSE(world.has<DisabledFeatures>(e));
  set_feature_disabled(world, e, "Path", false);  // nothing to remove
  EXPECT_FALSE(world.has<DisabledFeatures>(e));
}

TEST(Features, PublishedNamesAreDistinctIgnoringCase) {
  // Each pair is compared once. Two names that differed only in case would share one switch,
  // because lookup ignores case.
  for (std::size_t i = 0; i < kFeatureNames.size(); ++i)
    for (std::size_t k = i + 1; k < kFeatureNames.size(); ++k)
      EXPECT_FALSE(equals_ignore_ascii_case(kFeatureNames[i], kFeatureNames[k])) << kFeatureNames[i];
}

}  // namespace
