// A stand-in for the player program in the export tests: it carries a trust
// slot and this build's id, reads its own slot the way the player does, and
// opens the game beside it: the sealed game for a filled slot, the folder
// `game` otherwise. It prints the game's title and ends with the player's
// exit statuses (3 when a protected game can't start).
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "zem_base/fs.hpp"
#include "zem_export_security/sealed_game.hpp"
#include "zem_export_security/trust_slot.hpp"
#include "zem_resource/project.hpp"

namespace zx = zem_export_security;
namespace stdfs = std::filesystem;

// The slot, unfilled: the marker and 112 zeros. Volatile so every read
// comes from the image as loaded, not from what the compiler saw.
[[gnu::used]] static const volatile unsigned char kSlot[zx::kTrustSlotSize] = {'Z', 'E', 'M', '-', 'T', 'R', 'U', 'S',
                                                                               'T', '-', 'S', 'L', 'O', 'T', ':', '1'};

namespace {

std::optional<zx::SlotContents> read_trust_slot() {
  std::array<unsigned char, zx::kTrustSlotSize> copy;
  for (std::size_t k = 0; k < copy.size(); ++k) copy[k] = kSlot[k];
  return zx::read_slot_bytes(copy);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--build-id") {
    std::printf("%.*s\n", static_cast<int>(zx::build_id().size()), zx::build_id().data());
    return 0;
  }
  auto slot = read_trust_slot();
  if (argc > 1 && std::string_view(argv[1]) == "--protection") {
    std::puts(!slot ? "standard" : slot->mode == zx::ProtectionMode::Signed ? "signed" : "encrypted");
    return 0;
  }
  if (!slot) {
    std::error_code ec;
    stdfs::path game = stdfs::read_symlink("/proc/self/exe", ec).parent_path() / "game";
    auto project = zem_resource::load_project(game);
    if (!project) {
      std::fprintf(stderr, "zem-player: %s\n", project.error().to_string().c_str());
      return 1;
    }
    std::printf("title=%s\n", project->config.project.title.c_str());
    return 0;
  }
  auto project = zx::open_sealed_game(*slot);
  if (!project) {
    std::fprintf(stderr, "This game can't start: %s\n", project.error().to_string().c_str());
    return 3;
  }
  std::printf("title=%s\n", project->config.project.title.c_str());
  auto scene = project->resources.read_text("scenes/main.zscene");
  if (scene) std::printf("scene=%s\n", scene->c_str());
  return 0;
}
