// Play mode: the edited scene runs as a game in the editor's own App and is
// put back exactly as it was when play stops. Nothing of a play run reaches
// the undo history.
#pragma once

#include "zem_editor_model/state.hpp"

namespace zem_editor {

// Keeps a copy of the scene and its selection's position, records the open
// scene as the game's loaded scene (as the player does with its main scene),
// unpauses the App and runs Startup again on the next tick; nothing while
// playing.
void start_play(EditorState& state);

// Stops everything the game started, pauses the App and rebuilds the scene
// from the copy, selecting the object at the same position; a failed
// rebuild is reported. Nothing while not playing.
void stop_play(EditorState& state);

}  // namespace zem_editor
