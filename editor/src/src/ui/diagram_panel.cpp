/*
 * Copies the datasets and constants of the world's GameData, or returns a default one without it.
 */
#include "zem_editor/ui/diagram.hpp"

namespace zem_editor {

zem_gamedata::GameData diagram_game_data(const EditorState& state) {
  zem_gamedata::GameData copy;
  if (auto data = state.app->world.try_resource<zem_gamedata::GameData>()) {
    copy.datasets = data->datasets;
    copy.constants = data->constants;
  }
  return copy;
}

}  // namespace zem_editor
