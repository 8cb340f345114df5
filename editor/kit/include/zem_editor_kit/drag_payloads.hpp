// The drag-and-drop payload types one panel drags and another accepts.
#pragma once

namespace zem_editor {

// The drag-and-drop payload type of an asset dragged from the asset browser.
inline constexpr const char* kAssetDragPayload = "zem_asset_path";

// The drag-and-drop payload type of an object dragged from its row; the
// data is the Entity.
inline constexpr const char* kEntityDragPayload = "zem_entity";

}  // namespace zem_editor
