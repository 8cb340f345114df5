// libFuzzer target: any bytes are opened as a sealed game in each protection
// mode, and read as a game pack whose zem.project is parsed, as the player
// does with what a seal gives it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zem_export_security/sealed_game.hpp"
#include "zem_resource/pack.hpp"
#include "zem_resource/project.hpp"

namespace {

void read_game(std::span<const unsigned char> bytes) {
  auto pack = zem_resource::read_game_pack(bytes);
  if (!pack) return;
  (void)zem_resource::parse_project_bytes(std::move(*pack));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  zem_export_security::PublicKey publisher{};
  publisher[0] = 1;
  const std::optional<zem_export_security::ContentKey> content_key = zem_export_security::ContentKey{};
  for (auto mode : {zem_export_security::ProtectionMode::Standard, zem_export_security::ProtectionMode::Signed,
                    zem_export_security::ProtectionMode::Encrypted}) {
    (void)zem_export_security::open_sealed_project(bytes, {mode, publisher, content_key});
  }
  read_game(bytes);
  return 0;
}
