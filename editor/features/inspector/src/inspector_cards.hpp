// The built-in cards of the Inspector's body, each drawn for the selection
// (a live object: the body draws nothing else). The feature's card rows
// call them; each shows nothing for an object without its component.
#pragma once

#include "zem_ecs/entity.hpp"
#include "zem_editor_kit/context.hpp"

namespace zem_editor {

// The selected object the body draws.
inline zem_ecs::Entity inspected(const EditorContext& ctx) { return *ctx.doc().selection; }

// The object's header: the enable box, the name, the switched-off notice
// and the tags.
void object_header_card(EditorContext& ctx);
void transform_card(EditorContext& ctx);
void model_card(EditorContext& ctx);
void sprite_card(EditorContext& ctx);
void particle_emitter_card(EditorContext& ctx);
void fog_emitter_card(EditorContext& ctx);
// The Camera card, then the Interface card of its attachment.
void camera_card(EditorContext& ctx);
void light_card(EditorContext& ctx);
// The Shadows card of a ShadowCaster, or of its defaults for a model or a
// terrain without one.
void shadow_caster_card(EditorContext& ctx);
void shadow_settings_card(EditorContext& ctx);
// The Collider card, with "⚛ Add Physics" below it for an object without
// a body.
void collider_card(EditorContext& ctx);
void physics_card(EditorContext& ctx);
void path_card(EditorContext& ctx);
void audio_card(EditorContext& ctx);
void post_volume_card(EditorContext& ctx);
void diagram_card(EditorContext& ctx);
void script_card(EditorContext& ctx);

}  // namespace zem_editor
