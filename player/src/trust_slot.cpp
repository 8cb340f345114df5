#include "trust_slot.hpp"

#include <algorithm>

namespace zem_player {

namespace {

// The marker XOR-masked, so that the only copy of its text in the image is
// the slot itself (the export searches the file for it).
constexpr unsigned char kMask = 0xA5;
constexpr std::array<unsigned char, 16> masked_marker() {
  constexpr char kText[] = "ZEM-TRUST-SLOT:1";
  std::array<unsigned char, 16> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(kText[i]) ^ kMask;
  return out;
}
constexpr std::array<unsigned char, 16> kMaskedMarker = masked_marker();

}  // namespace

// The slot itself: volatile, so every read goes to the bytes the loaded
// image holds; `used` keeps it even though nothing else names it.
extern "C" {
[[gnu::used]] const volatile unsigned char zem_trust_slot[kTrustSlotSize] = {
    'Z', 'E', 'M', '-', 'T', 'R', 'U', 'S', 'T', '-', 'S', 'L', 'O', 'T', ':', '1'};
}

std::optional<SlotContents> parse_trust_slot(std::span<const unsigned char, kTrustSlotSize> slot) {
  for (std::size_t i = 0; i < kMaskedMarker.size(); ++i) {
    if (static_cast<unsigned char>(slot[i] ^ kMask) != kMaskedMarker[i]) return std::nullopt;
  }
  const unsigned char mode = slot[16];
  if (mode != 1 && mode != 2) return std::nullopt;
  SlotContents contents;
  contents.mode = static_cast<ProtectionMode>(mode);
  std::copy_n(slot.begin() + 17, 32, contents.publisher_key.begin());
  if (contents.mode == ProtectionMode::Encrypted) {
    std::array<unsigned char, 32> key{};
    std::copy_n(slot.begin() + 49, 32, key.begin());
    contents.content_key = key;
  }
  return contents;
}

std::optional<SlotContents> read_trust_slot() {
  std::array<unsigned char, kTrustSlotSize> copy{};
  for (std::size_t i = 0; i < kTrustSlotSize; ++i) copy[i] = zem_trust_slot[i];
  return parse_trust_slot(copy);
}

}  // namespace zem_player
