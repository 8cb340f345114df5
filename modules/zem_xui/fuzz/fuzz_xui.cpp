// Parses any input, writes the tree, parses the output again and lays both
// out: nothing may crash, hang or overflow the stack.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zem_xui/doc.hpp"
#include "zem_xui/layout.hpp"

namespace {

class FixedMeasurer : public zem_xui::TextMeasurer {
public:
  std::pair<float, float> measure_text(std::string_view text, bool, float size, float) override {
    return {static_cast<float>(text.size()) * size * 0.5f, size};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto root = zem_xui::parse_interface(text);
  if (!root) return 0;
  std::string written;
  zem_xui::write_element(*root, 0, written);
  auto reparsed = zem_xui::parse_interface(written);
  // Names holding quote characters do not survive writing; anything else
  // reads back.
  zem_xui::Element again = reparsed ? *reparsed : *root;
  FixedMeasurer measurer;
  zem_xui::LayoutServices services;
  services.load_embedded_interface = [&](std::string_view) { return std::optional<zem_xui::Element>(again); };
  (void)zem_xui::layout_interface(*root, {0, 0, 1280, 720}, measurer, services);
  (void)zem_xui::layout_interface(again, {0, 0, 640, 480}, measurer, services);
  return 0;
}
