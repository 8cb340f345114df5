// The post shader's text. The depth binding is declared multisampled and
// swapped for a plain depth texture when the scene has one sample; the depth
// is always loaded at sample or level 0, so the same code serves both.
#include <string>
#include <string_view>

#include "zem_base/embed.hpp"
#include "zem_post/post.hpp"

namespace zem_post {
namespace {

// shaders/post.wgsl, built into the library.
ZEM_EMBED_FILE(post_wgsl, ZEM_POST_SHADER)

}  // namespace

std::string post_shader_source(std::uint32_t sample_count) {
  const auto bytes = post_wgsl();
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (sample_count > 1) return text;
  constexpr std::string_view from = "texture_depth_multisampled_2d";
  constexpr std::string_view to = "texture_depth_2d";
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace zem_post
