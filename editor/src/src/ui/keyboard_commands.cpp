#include "zem_editor/ui/keyboard_commands.hpp"

#include <array>
#include <optional>

#include "zem_editor_kit/controls_input.hpp"
#include "zem_editor_model/play_mode.hpp"

namespace zem_editor {

namespace {

// This frame's presses, each read out of the input the first time a
// command asks for it; a press runs one command at most.
class Presses {
public:
  Presses(const Controls& controls, zem_gui::Context& gui) : controls_(controls), gui_(gui) {}
  // Whether the key was pressed and nothing took the press yet.
  bool take(Shortcut key) {
    std::optional<bool>& seen = seen_[static_cast<std::size_t>(key)];
    if (!seen) seen = shortcut_pressed(controls_, gui_, key);
    return std::exchange(*seen, false);
  }
  // Reads the press now, for whichever command takes it later.
  bool read(Shortcut key) {
    const bool pressed = take(key);
    seen_[static_cast<std::size_t>(key)] = pressed;
    return pressed;
  }
  void drop(Shortcut key) { seen_[static_cast<std::size_t>(key)] = false; }

private:
  const Controls& controls_;
  zem_gui::Context& gui_;
  std::array<std::optional<bool>, kShortcutCount> seen_{};
};

bool takes_keys(const EditorContext& ctx, const DocumentSpec& d) {
  return d.has_focus ? d.has_focus(ctx) : d.is_open(ctx);
}

bool any_document_focused(const EditorContext& ctx) {
  for (const DocumentSpec* d : ctx.registry().documents())
    if (d->has_focus && d->has_focus(ctx)) return true;
  return false;
}

// Whether a mode the Release key leaves holds the key now.
bool mode_holds_release(const EditorContext& ctx) {
  for (const CommandSpec* c : ctx.registry().commands())
    if (c->releases && (!c->when || c->when(ctx))) return true;
  return false;
}

void leave_released_modes(EditorContext& ctx) {
  for (const CommandSpec* c : ctx.registry().commands())
    if (c->releases) c->run(ctx);
}

void run_command_rows(EditorContext& ctx, Presses& presses, bool always) {
  for (const CommandSpec* c : ctx.registry().commands()) {
    if (c->releases || c->always != always || (c->when && !c->when(ctx))) continue;
    if (c->every_frame || presses.take(c->key)) c->run(ctx);
  }
}

using DocumentCall = void (*)(EditorContext&);

DocumentCall call_of(const DocumentSpec& d, DocumentAction action) {
  switch (action) {
    case DocumentAction::Save:
      return d.save;
    case DocumentAction::Undo:
      return d.undo;
    case DocumentAction::Redo:
      return d.redo;
  }
  return nullptr;
}

}  // namespace

const DocumentSpec* acting_document(const EditorContext& ctx, DocumentAction action, ActionFrom from) {
  if (from == ActionFrom::Keys && action != DocumentAction::Save) return ctx.keyed_document();
  for (const DocumentSpec* d : ctx.registry().documents()) {
    if (!call_of(*d, action)) continue;
    if (from == ActionFrom::Keys ? takes_keys(ctx, *d) : d->takes_header && d->takes_header(ctx)) return d;
  }
  return nullptr;
}

bool run_document_action(EditorContext& ctx, const DocumentSpec& document, DocumentAction action) {
  const DocumentCall call = call_of(document, action);
  if (call) call(ctx);
  return call != nullptr;
}

bool document_action_available(const EditorContext& ctx, const DocumentSpec& document, DocumentAction action) {
  if (action == DocumentAction::Save || !document.can_step) return true;
  return document.can_step(ctx, action == DocumentAction::Redo);
}

void run_key_commands(EditorContext& ctx, Shortcut key) {
  for (const CommandSpec* c : ctx.registry().commands())
    if (c->key == key && !c->releases && !c->every_frame && (!c->when || c->when(ctx))) c->run(ctx);
}

void main_window_keyboard_commands(EditorContext& ctx) {
  zem_gui::Context& gui = ctx.gui();
  EditorState& state = ctx.doc();
  ViewRecord& view = ctx.view();
  Presses presses(state.controls, gui);
  const bool text_focus = ImGui::GetIO().WantTextInput;

  // Saving comes before play starts or stops.
  if (const DocumentSpec* d = acting_document(ctx, DocumentAction::Save, ActionFrom::Keys);
      d && presses.take(Shortcut::Save))
    run_document_action(ctx, *d, DocumentAction::Save);
  run_command_rows(ctx, presses, true);
  if (presses.take(Shortcut::Play)) {
    if (state.playing)
      stop_play(state);
    else
      start_play(state);
  }
  const bool release = (view.game_keyboard || (!text_focus && !any_document_focused(ctx) && mode_holds_release(ctx))) &&
                       presses.take(Shortcut::Release);
  if (release && view.game_keyboard) view.game_keyboard = false;

  if (text_focus || (state.playing && view.game_keyboard)) return;

  // The editing keys are read whoever takes them; both undo and redo in
  // one frame: the redo alone.
  for (Shortcut key : {Shortcut::Undo, Shortcut::Redo, Shortcut::Delete, Shortcut::Duplicate}) presses.read(key);
  if (presses.read(Shortcut::Redo)) presses.drop(Shortcut::Undo);
  // A document with the keys takes them all; the game running, nothing is
  // removed or duplicated.
  const DocumentSpec* keyed = ctx.keyed_document();
  if (keyed) {
    const bool undo = presses.take(Shortcut::Undo), redo = presses.take(Shortcut::Redo);
    const bool remove = presses.take(Shortcut::Delete), duplicate = presses.take(Shortcut::Duplicate);
    if (redo) run_document_action(ctx, *keyed, DocumentAction::Redo);
    if (undo) run_document_action(ctx, *keyed, DocumentAction::Undo);
    if (!state.playing) {
      if (remove && keyed->remove) keyed->remove(ctx);
      if (duplicate && keyed->duplicate) keyed->duplicate(ctx);
    }
  }
  run_command_rows(ctx, presses, false);
  if (release && !keyed) leave_released_modes(ctx);
}

}  // namespace zem_editor
