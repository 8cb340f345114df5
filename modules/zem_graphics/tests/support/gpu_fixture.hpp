// Test fixture: a Gfx without a display on the software device, with the
// validation layer on; a test fails if the layer reports anything.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "log_capture.hpp"
#include "zem_graphics/gfx.hpp"

namespace zem_graphics::testing {

class HeadlessGpu : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("ZEM_VALIDATION", "1", 1);
    auto made = gfx_new(std::nullopt, "zem graphics tests");
    unsetenv("ZEM_VALIDATION");
    ASSERT_TRUE(made) << made.error().to_string();
    gfx = std::move(*made);
    ASSERT_FALSE(log.lines(spdlog::level::info, "Vulkan validation enabled").empty());
  }
  void TearDown() override {
    if (gfx) {
      EXPECT_TRUE(live().empty()) << "a test left GPU memory allocated";
      gfx.reset();
    }
    EXPECT_EQ(log.lines(spdlog::level::warn, "vulkan:"), std::vector<std::string>{});
    EXPECT_EQ(log.lines(spdlog::level::warn, "GPU memory leak"), std::vector<std::string>{});
  }
  std::vector<LiveAllocation> live() {
    std::lock_guard lock(gfx->allocator->mutex);
    return gfx->allocator->allocator.live_allocations();
  }

  LogCapture log{{"zem_graphics", "zem_graphics::swapchain"}};
  std::unique_ptr<Gfx> gfx;
};

}  // namespace zem_graphics::testing
