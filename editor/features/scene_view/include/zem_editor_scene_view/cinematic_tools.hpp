// The editor's side of cinematics: a cinematic is an object whose
// ExtraData holds "cinematic", each of its shots a camera below it holding
// "cinematic_shot", the values being the settings the cinematics runtime
// reads. Lists the open scene's cinematics, creates cinematics and shots
// framed like the Scene View's camera, and asks the runtime to play, stop
// or skip one: the content of the Scene View's cinematic menu.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zem_circuit/manifest.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_json/value.hpp"

namespace zem_editor {

struct CinematicEntry {
  zem_ecs::Entity entity;
  std::string name;
  friend bool operator==(const CinematicEntry&, const CinematicEntry&) = default;
};

// The menu's content; `playing` names the cinematic the runtime plays.
void cinematic_toolbar(std::optional<std::string_view> playing, EditorState& state, const EditorView& view);

// One cinematic's row: its play button and its shot count.
void cinematic_row(std::size_t shots, const CinematicEntry& entry, EditorState& state);

// The scene's cinematics by lower-cased name (full Unicode), equal names
// in entity order.
std::vector<CinematicEntry> list_cinematics(const EditorState& state);

// The cinematic on the object: its settings' "name" unless blank, else the
// object's Name, else empty; none without the "cinematic" key.
std::optional<CinematicEntry> cinematic_entry(const zem_ecs::World& world, zem_ecs::Entity entity);

// How many of the listed objects other than `skip` hold "cinematic_shot".
std::size_t next_cinematic_shot(std::span<const zem_ecs::Entity> entities, zem_ecs::Entity skip,
                                const zem_ecs::World& world);

// The number of shots below a cinematic.
std::size_t cinematic_shot_count(const zem_ecs::World& world, zem_ecs::Entity cinematic);

// Creates "Cinematic" (or "Cinematic {n + 1}" beside n others) at the
// origin with its first shot, and selects it.
zem_ecs::Entity new_cinematic(EditorState& state, const EditorView& view);

// Creates the next shot below the cinematic: a camera at the Scene View's
// eye looking at its target, inactive, named "Shot {n}", and selects it.
// Nothing is created, and the status line says why, when the cinematic's
// world matrix has no inverse (scaled to 0).
std::optional<zem_ecs::Entity> add_cinematic_shot(EditorState& state, const EditorView& view,
                                                  zem_ecs::Entity cinematic);

// Queues the command for the cinematics runtime; dropped without its
// CinematicControl.
void send_cinematic_command(EditorState& state, zem_gamesys::CinematicCommand command);

// The default values of a component of the installed "zem.cinematics"
// Circuit, found by id, else by name; empty when not installed.
zem_json::Object cinematic_component_values(std::span<const zem_circuit::Manifest> circuits,
                                            std::string_view component);

}  // namespace zem_editor
