// The protected start of a player: the seal beside the executable, checked
// against the trust slot and opened into a Project.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "zem_base/error.hpp"
#include "zem_export_security/trust_slot.hpp"
#include "zem_resource/project.hpp"

namespace zem_export_security {

// The seal a game's executable finds in its own folder, or in
// ../Resources as an application bundle lays it out; a regular file only.
std::optional<std::filesystem::path> find_seal_beside(const std::filesystem::path& executable_folder);

// A seal file's bytes opened with the slot's keys, its game pack read and
// its zem.project parsed.
zem::Result<zem_resource::Project> open_sealed_project(std::span<const unsigned char> seal_file,
                                                       const SlotContents& slot);

// The running executable's sealed game. Errors carry no added context: a
// player prints them after "This game can't start: ".
zem::Result<zem_resource::Project> open_sealed_game(const SlotContents& slot);

}  // namespace zem_export_security
