// The trust slot of this player's image: 128 bytes that the export rewrites
// in a protected game's copy of the player (marker, mode, publisher key,
// content key). An unfilled or unreadable slot makes a standard player.
#pragma once

#include <optional>

#include "zem_export_security/trust_slot.hpp"

namespace zem_player {

using zem_export_security::ProtectionMode;
using zem_export_security::SlotContents;

// The slot of the running image, copied byte by byte through a read the
// build cannot fold into the unfilled initial contents.
std::optional<SlotContents> read_trust_slot();

}  // namespace zem_player
