// The trust slot and the build id: the two marks a player program carries
// in its image. The slot is 128 bytes, the marker "ZEM-TRUST-SLOT:1"
// followed by 112 zeros until an export fills it with the mode (byte 16),
// the publisher key (17..48) and, in mode Encrypted, the content key
// (49..80). The build id is the text "zem-build-id:" and 16 hexadecimal
// digits, by which the editor tells a player built together with it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_export_security/keys.hpp"
#include "zem_export_security/protection.hpp"
#include "zem_export_security/seal.hpp"

namespace zem_export_security {

inline constexpr std::size_t kTrustSlotSize = 128;
inline constexpr std::size_t kTrustSlotMarkerSize = 16;

// The marker's 16 bytes, built at run time so that no copy of the marker
// text lies in a program that links this code.
std::array<unsigned char, kTrustSlotMarkerSize> trust_slot_marker();

// Fills every unfilled slot (the marker and 112 zeros) in a player's bytes.
// Gives the number of slots filled; a player without one is an error.
zem::Result<std::size_t> fill_trust_slots(std::span<unsigned char> player, ProtectionMode mode,
                                          const PublicKey& publisher, const std::optional<ContentKey>& content_key);

// What a player reads from its filled slot.
struct SlotContents {
  ProtectionMode mode = ProtectionMode::Signed;
  PublicKey publisher{};
  std::optional<ContentKey> content_key;
};

// Reads a slot's 128 bytes: none for a wrong marker or a mode other than
// Signed or Encrypted.
std::optional<SlotContents> read_slot_bytes(std::span<const unsigned char, kTrustSlotSize> slot);

// This build's id: 16 lowercase hexadecimal digits, the same in the editor
// and the player of one build.
std::string_view build_id();

// The id of the first "zem-build-id:" marker followed by 16 hexadecimal
// digits in a program's bytes, or none.
std::optional<std::string> find_build_id(std::span<const unsigned char> program);

// Whether a program's bytes carry this build's marker.
bool has_build_id(std::span<const unsigned char> program, std::string_view id);

}  // namespace zem_export_security
