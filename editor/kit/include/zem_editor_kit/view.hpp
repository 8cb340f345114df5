// How the scene is looked at, which belongs to the editor's windows and
// never to the document: the Scene View's camera as the view record keeps it
// (ViewRecord::camera). The operations here move it over what the document
// holds (framing, the view of a project just opened).
#pragma once

#include "zem_editor_kit/camera.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/templates.hpp"

namespace zem_editor {

struct EditorView {
  EditorCamera camera;
  bool rig_mode_seen = false;  // the document's rig mode when last followed
  friend bool operator==(const EditorView&, const EditorView&) = default;
};

// Follows the document's modes: rig mode, when it turns on, shows 3D.
void follow_document(EditorView& view, const EditorState& state);

// Where the view stands, for the objects added under it.
ViewPlace view_place(const EditorView& view);

// Eases the camera to the selection and its subtree; frame_all without a
// selection.
void frame_selection(EditorView& view, const EditorState& state);

// Puts the camera at once around the scene's visible models and sprites;
// unchanged when there are none.
void frame_all(EditorView& view, const EditorState& state);

// The view of a project just opened: the camera starts afresh, in 2D when
// the scene looks through an orthographic camera, and frames the scene.
void view_opened_project(EditorView& view, const EditorState& state);

// The view of a project just created from a template (and opened): 2D for
// the 2D templates, then framed.
void view_created_project(EditorView& view, const EditorState& state, ProjectTemplate kind);

}  // namespace zem_editor
