// The trust slot: 128 bytes of the player image that the export rewrites in
// a protected game's copy of the player (marker, mode, publisher key,
// content key). An unfilled or unreadable slot makes a standard player.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace zem_player {

inline constexpr std::size_t kTrustSlotSize = 128;

enum class ProtectionMode : std::uint8_t { Standard = 0, Signed = 1, Encrypted = 2 };

struct SlotContents {
  ProtectionMode mode = ProtectionMode::Signed;
  std::array<unsigned char, 32> publisher_key{};
  std::optional<std::array<unsigned char, 32>> content_key;  // mode Encrypted only
};

// Reads a slot's bytes: nothing unless they start with the marker and hold
// mode 1 or 2.
std::optional<SlotContents> parse_trust_slot(std::span<const unsigned char, kTrustSlotSize> slot);

// The slot of the running image, copied byte by byte through a read the
// build cannot fold into the unfilled initial contents.
std::optional<SlotContents> read_trust_slot();

}  // namespace zem_player
