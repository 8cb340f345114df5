// libFuzzer target: any bytes go through the .zdiagram reader; a document
// that reads is written, read again and must come back equal (its floats are
// finite, since JSON has no other numbers), then validated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zem_diagram/graph.hpp"
#include "zem_diagram/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto graph = zem_diagram::read_diagram_json(text);
  if (!graph) return 0;
  auto again = zem_diagram::read_diagram_json(zem_diagram::write_diagram_json(*graph));
  if (!again || !(*again == *graph)) std::abort();
  zem_gamedata::GameData game_data;
  (void)zem_diagram::validate_diagram(*graph, game_data);
  return 0;
}
