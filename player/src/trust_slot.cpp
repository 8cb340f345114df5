#include "trust_slot.hpp"

#include <array>

namespace zem_player {

// The slot itself, unfilled: the marker and 112 zeros. Volatile, so every
// read goes to the bytes the loaded image holds; `used` keeps it although
// only this file names it. The marker checks compare against masked
// constants (zem_export_security), so this is the only copy of its text.
extern "C" {
[[gnu::used]] const volatile unsigned char zem_trust_slot[zem_export_security::kTrustSlotSize] = {
    'Z', 'E', 'M', '-', 'T', 'R', 'U', 'S', 'T', '-', 'S', 'L', 'O', 'T', ':', '1'};
}

std::optional<SlotContents> read_trust_slot() {
  std::array<unsigned char, zem_export_security::kTrustSlotSize> copy{};
  for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = zem_trust_slot[i];
  return zem_export_security::read_slot_bytes(copy);
}

}  // namespace zem_player
