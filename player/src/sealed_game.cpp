#include "sealed_game.hpp"

namespace zem_player {

zem::Result<zem_resource::Project> open_sealed_game(const SlotContents&) {
  return zem::fail("this player was built without the seal reader");
}

}  // namespace zem_player
