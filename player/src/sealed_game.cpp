/*
 * Opens the sealed game that belongs to the running executable. The seal's bytes are opened with
 * the slot's mode and keys, the payload is read as a game pack, and the pack is parsed into a
 * Project. Each step runs only if the one before succeeded, and the first error is returned.
 */
#include "sealed_game.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "zem_base/fs.hpp"
#include "zem_export_security/seal.hpp"
#include "zem_resource/pack.hpp"

namespace zem_player {

namespace {

namespace stdfs = std::filesystem;
namespace zx = zem_export_security;

bool names_regular_file(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

zem::Result<zem_resource::Project> open_sealed_game(const SlotContents& slot) {
  std::error_code ec;
  const stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return zem::fail("{}", ec.message());
  if (!exe.has_parent_path()) return zem::fail("the game has no folder");
  const stdfs::path dir = exe.parent_path();
  std::optional<stdfs::path> seal;
  // The first regular file wins. If it then fails to read or open, the other place is not tried.
  for (const stdfs::path& candidate : {dir / zx::kSealFileName, dir / "../Resources" / zx::kSealFileName}) {
    if (names_regular_file(candidate)) {
      seal = candidate;
      break;
    }
  }
  if (!seal) return zem::fail(zx::SealError(zx::SealError::Kind::Missing).to_error());
  auto bytes = zem::fs::read_bytes(*seal);
  if (!bytes) return zem::fail(std::move(bytes.error()));
  // The pack reader below gets only the payload that open_seal returns, not the bytes from disk.
  auto payload = zx::open_seal(*bytes, slot.mode, slot.publisher, slot.content_key);
  if (!payload) return zem::fail(payload.error().to_error());
  auto pack = zem_resource::read_game_pack(*payload);
  if (!pack) return zem::fail(std::move(pack.error()));
  return zem_resource::parse_project_bytes(std::move(*pack));
}

}  // namespace zem_player
