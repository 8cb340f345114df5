// Test fixture: a Gfx without a display, with the validation layer on; a test
// fails if the layer reports anything. Tests run on the software driver when
// it is installed; ZEM_TEST_DEVICE chooses otherwise (see test_gfx_options).
// A test that needs a capability the device lacks skips itself with
// ZEM_SKIP_WITHOUT, naming the device and what it lacks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zem_graphics/gfx.hpp"
#include "zem_graphics/testing/log_capture.hpp"

namespace zem_graphics::testing {

// The name Mesa's software driver gives its GPU.
inline constexpr std::string_view kSoftwareDevice = "llvmpipe";

// The device GPU tests run on, from ZEM_TEST_DEVICE: "any" leaves the choice
// to the device layer; another text is a part of the GPU's name, which must
// then exist. Unset or empty: the software driver when it is installed, else
// the device layer's choice.
inline GfxOptions test_gfx_options(const char* asked) {
  GfxOptions options;
  if (asked == nullptr || *asked == '\0') {
    options.device = kSoftwareDevice;
  } else if (std::string_view(asked) != "any") {
    options.device = asked;
    options.device_required = true;
  }
  return options;
}

// A Gfx on the test device with the validation layer asked for.
inline zem::Result<std::unique_ptr<Gfx>> test_gfx_new(std::string_view application_name) {
  setenv("ZEM_VALIDATION", "1", 1);
  auto made = gfx_new(std::nullopt, application_name, test_gfx_options(std::getenv("ZEM_TEST_DEVICE")));
  unsetenv("ZEM_VALIDATION");
  return made;
}

class HeadlessGpu : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = test_gfx_new("zem graphics tests");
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
    std::lock_guard lock(gfx->allocator()->mutex);
    return gfx->allocator()->allocator.live_allocations();
  }

  LogCapture log{{"zem_graphics", "zem_graphics::swapchain"}};
  std::unique_ptr<Gfx> gfx;
};

}  // namespace zem_graphics::testing

// Skips the running test, with the reason, when the fixture's device lacks a
// capability: ZEM_SKIP_WITHOUT(gfx->features().ray_query, "ray queries").
#define ZEM_SKIP_WITHOUT(capability, what)                                                    \
  do {                                                                                        \
    if (!(capability)) GTEST_SKIP() << "the device " << gfx->device_name() << " lacks " what; \
  } while (false)
