/*
 * Compiles both of the module's WGSL texts, so that a shader that fails to translate is reported
 * here by name with its error message.
 */
#include "zem_shadow/shaders.hpp"

#include <gtest/gtest.h>

#include "zem_wgsl/wgsl.hpp"

namespace zem_shadow {
namespace {

TEST(ShadowShaders, BothTextsTranslate) {
  for (auto [name, text] :
       {std::pair{"zem_shadow extrude", extrude_wgsl()}, std::pair{"zem_shadow volume", volume_wgsl()}}) {
    auto words = zem_wgsl::compile_wgsl(text, name);
    EXPECT_TRUE(words.has_value()) << (words ? "" : words.error().message());
  }
}

}  // namespace
}  // namespace zem_shadow
