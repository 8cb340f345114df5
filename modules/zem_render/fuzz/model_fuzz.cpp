// libFuzzer target: any bytes as OBJ text and as a model manifest. The
// first byte chooses which. A crash, sanitizer report or hang is a fault;
// errors are the expected outcome for most inputs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zem_json/codec.hpp"
#include "zem_render/model_asset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    auto mesh = zem_render::model_asset::parse_obj(text);
    if (mesh && mesh->vertices.size() != mesh->indices.size()) __builtin_trap();
  } else {
    auto asset = zem_json::read_text<zem_render::model_asset::ModelAsset>(text);
    if (asset) (void)zem_render::model_asset::manifest_text(*asset);
  }
  return 0;
}
