// How an export protects its game: plain files, a signed seal, or a signed
// and encrypted seal. The byte values are written into seals and trust slots.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zem_base/error.hpp"

namespace zem_export_security {

enum class ProtectionMode : std::uint8_t { Standard = 0, Signed = 1, Encrypted = 2 };

// "Standard", "Signed", "Signed + Encrypted".
std::string_view protection_display_name(ProtectionMode mode);

// The mode of a byte, or none for a byte that names no mode.
std::optional<ProtectionMode> protection_from_byte(std::uint8_t byte);

// A word from the command line, trimmed and lowered: "none", "plain",
// "standard"; "signed"; "encrypted", "signed+encrypted", "signed-encrypted".
zem::Result<ProtectionMode> parse_protection_mode(std::string_view word);

}  // namespace zem_export_security
