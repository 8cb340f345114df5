// The protected start: the sealed game beside the executable, checked
// against the trust slot and opened into a Project.
#pragma once

#include "trust_slot.hpp"
#include "zem_base/error.hpp"
#include "zem_resource/project.hpp"

namespace zem_player {

// The seal game.zemseal beside the executable (or in ../Resources), opened
// with the slot's keys, its game pack read and its zem.project parsed.
// Errors carry no added context: the player prints them after "This game
// can't start: ".
zem::Result<zem_resource::Project> open_sealed_game(const SlotContents& slot);

}  // namespace zem_player
