#include "zem_export_security/sealed_game.hpp"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "zem_base/fs.hpp"
#include "zem_export_security/seal.hpp"
#include "zem_resource/pack.hpp"

namespace zem_export_security {

namespace stdfs = std::filesystem;

namespace {

bool names_regular_file(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<stdfs::path> find_seal_beside(const stdfs::path& executable_folder) {
  for (const stdfs::path& candidate :
       {executable_folder / kSealFileName, executable_folder / "../Resources" / kSealFileName}) {
    if (names_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

zem::Result<zem_resource::Project> open_sealed_project(std::span<const unsigned char> seal_file,
                                                       const SlotContents& slot) {
  auto payload = open_seal(seal_file, slot.mode, slot.publisher, slot.content_key);
  if (!payload) return zem::fail(payload.error().to_error());
  auto pack = zem_resource::read_game_pack(*payload);
  if (!pack) return zem::fail(std::move(pack.error()));
  return zem_resource::parse_project_bytes(std::move(*pack));
}

zem::Result<zem_resource::Project> open_sealed_game(const SlotContents& slot) {
  std::error_code ec;
  const stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return zem::fail("{}", ec.message());
  if (!exe.has_parent_path()) return zem::fail("the game has no folder");
  const std::optional<stdfs::path> seal = find_seal_beside(exe.parent_path());
  if (!seal) return zem::fail(SealError(SealError::Kind::Missing).to_error());
  auto bytes = zem::fs::read_bytes(*seal);
  if (!bytes) return zem::fail(std::move(bytes.error()));
  return open_sealed_project(*bytes, slot);
}

}  // namespace zem_export_security
