#include "zem_export_security/protection.hpp"

#include <string>

#include "zem_base/text.hpp"

namespace zem_export_security {

std::string_view protection_display_name(ProtectionMode mode) {
  switch (mode) {
    case ProtectionMode::Standard:
      return "Standard";
    case ProtectionMode::Signed:
      return "Signed";
    case ProtectionMode::Encrypted:
      return "Signed + Encrypted";
  }
  return "Standard";
}

std::optional<ProtectionMode> protection_from_byte(std::uint8_t byte) {
  if (byte > 2) return std::nullopt;
  return static_cast<ProtectionMode>(byte);
}

zem::Result<ProtectionMode> parse_protection_mode(std::string_view word) {
  std::string w(zem::text::trim_white_space(word));
  for (char& c : w)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (w == "none" || w == "plain" || w == "standard") return ProtectionMode::Standard;
  if (w == "signed") return ProtectionMode::Signed;
  if (w == "encrypted" || w == "signed+encrypted" || w == "signed-encrypted") return ProtectionMode::Encrypted;
  return zem::fail("unknown protection `{}`: use standard, signed or encrypted", word);
}

}  // namespace zem_export_security
