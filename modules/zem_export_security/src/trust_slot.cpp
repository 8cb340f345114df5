#include "zem_export_security/trust_slot.hpp"

#include <algorithm>
#include <cstring>

namespace zem_export_security {
namespace {

// The marker texts are kept masked and unmasked through a value the
// compiler cannot know, so the whole texts never lie in this code's image:
// a player that links it must hold exactly one trust slot and one build id.
volatile unsigned char g_mask = 0x5A;

template <std::size_t N>
std::array<unsigned char, N - 1> unmask(const char (&masked)[N]) {
  std::array<unsigned char, N - 1> out;
  const unsigned char m = g_mask;
  for (std::size_t k = 0; k + 1 < N; ++k) out[k] = static_cast<unsigned char>(masked[k]) ^ m;
  return out;
}

// "ZEM-TRUST-SLOT:1" and "zem-build-id:", each byte XOR 0x5A.
constexpr char kMaskedSlot[] = "\x00\x1f\x17\x77\x0e\x08\x0f\x09\x0e\x77\x09\x16\x15\x0e\x60\x6b";
constexpr char kMaskedBuild[] = "\x20\x3f\x37\x77\x38\x2f\x33\x36\x3e\x77\x33\x3e\x60";

bool is_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Calls `visit` with the offset of each occurrence until it returns false.
template <typename Visit>
void each_occurrence(std::span<const unsigned char> hay, std::span<const unsigned char> needle, Visit visit) {
  std::size_t at = 0;
  while (at < hay.size()) {
    const void* hit = ::memmem(hay.data() + at, hay.size() - at, needle.data(), needle.size());
    if (!hit) return;
    const auto offset = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - hay.data());
    if (!visit(offset)) return;
    at = offset + 1;
  }
}

}  // namespace

std::array<unsigned char, kTrustSlotMarkerSize> trust_slot_marker() { return unmask(kMaskedSlot); }

zem::Result<std::size_t> fill_trust_slots(std::span<unsigned char> player, ProtectionMode mode,
                                          const PublicKey& publisher, const std::optional<ContentKey>& content_key) {
  if (mode == ProtectionMode::Standard) return zem::fail("a Standard export fills no trust slot");
  if (mode == ProtectionMode::Encrypted && !content_key) return zem::fail("an encrypted export needs a content key");
  const auto marker = trust_slot_marker();
  std::vector<std::size_t> slots;
  each_occurrence(player, marker, [&](std::size_t at) {
    if (player.size() - at >= kTrustSlotSize &&
        std::all_of(player.begin() + static_cast<std::ptrdiff_t>(at + kTrustSlotMarkerSize),
                    player.begin() + static_cast<std::ptrdiff_t>(at + kTrustSlotSize),
                    [](unsigned char c) { return c == 0; }))
      slots.push_back(at);
    return true;
  });
  if (slots.empty()) return zem::fail("the player program has no trust slot to fill");
  for (std::size_t at : slots) {
    unsigned char* slot = player.data() + at;
    slot[16] = static_cast<unsigned char>(mode);
    std::memcpy(slot + 17, publisher.data(), publisher.size());
    if (mode == ProtectionMode::Encrypted) std::memcpy(slot + 49, content_key->data(), content_key->size());
  }
  return slots.size();
}

std::optional<SlotContents> read_slot_bytes(std::span<const unsigned char, kTrustSlotSize> slot) {
  const auto marker = trust_slot_marker();
  if (!std::equal(marker.begin(), marker.end(), slot.begin())) return std::nullopt;
  auto mode = protection_from_byte(slot[16]);
  if (!mode || *mode == ProtectionMode::Standard) return std::nullopt;
  SlotContents out;
  out.mode = *mode;
  std::copy_n(slot.begin() + 17, 32, out.publisher.begin());
  if (*mode == ProtectionMode::Encrypted) {
    ContentKey key;
    std::copy_n(slot.begin() + 49, 32, key.begin());
    out.content_key = key;
  }
  return out;
}

std::optional<std::string> find_build_id(std::span<const unsigned char> program) {
  const auto marker = unmask(kMaskedBuild);
  std::optional<std::string> found;
  each_occurrence(program, marker, [&](std::size_t at) {
    const std::size_t digits = at + marker.size();
    if (program.size() - digits >= 16 &&
        std::all_of(program.begin() + static_cast<std::ptrdiff_t>(digits),
                    program.begin() + static_cast<std::ptrdiff_t>(digits + 16), is_hex_digit)) {
      found = std::string(reinterpret_cast<const char*>(program.data()) + digits, 16);
      return false;
    }
    return true;
  });
  return found;
}

bool has_build_id(std::span<const unsigned char> program, std::string_view id) {
  auto marker = unmask(kMaskedBuild);
  std::vector<unsigned char> whole(marker.begin(), marker.end());
  whole.insert(whole.end(), id.begin(), id.end());
  bool found = false;
  each_occurrence(program, whole, [&](std::size_t) { return !(found = true); });
  return found;
}

}  // namespace zem_export_security
