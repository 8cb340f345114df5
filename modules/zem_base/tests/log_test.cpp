#include <gtest/gtest.h>

#include "zem_base/log.hpp"

namespace {

using spdlog::level::level_enum;

struct FilterCase {
  const char* filter;
  const char* target;
  level_enum expected;
};

TEST(LogFilter, LevelForTarget) {
  const FilterCase cases[] = {
      {"", "zem_core", spdlog::level::info},
      {"debug", "zem_core", spdlog::level::debug},
      {"warn,zem_wgsl=error", "zem_wgsl", spdlog::level::err},
      {"warn,zem_wgsl=error", "zem_core", spdlog::level::warn},
      // a directive covers sub-module paths but not names that merely share a prefix
      {"info,zem_editor=trace", "zem_editor::hook_host", spdlog::level::trace},
      {"info,zem_editor=trace", "zem_editor_extra", spdlog::level::info},
      // the longest matching module path wins
      {"zem_editor=warn,zem_editor::hook_host=debug", "zem_editor::hook_host", spdlog::level::debug},
      {"zem_editor::hook_host=debug,zem_editor=warn", "zem_editor::hook_host", spdlog::level::debug},
      // unknown level words are ignored rather than silencing everything
      {"loud,zem_core=shout", "zem_core", spdlog::level::info},
      {" ERROR ", "x", spdlog::level::err},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zem::log::level_for(c.filter, c.target), c.expected) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, InitAppliesToExistingTargets) {
  auto logger = zem::log::target("zem_base_test::a");
  zem::log::init("warn", "never");
  EXPECT_EQ(logger->level(), spdlog::level::warn);
  zem::log::init("info,zem_base_test=trace", "never");
  EXPECT_EQ(logger->level(), spdlog::level::trace);
  zem::log::init("info", "never");
}

}  // namespace
