// What the Assets panel, its dialogs, the search palette and the Console ask of
// the features beside them: the Preview, the interface editor, the Inspector,
// the Circuits and the assistant. The editor's list of features installs one
// record of these calls (as `ctx.state<AssetLinks>()`), so that this feature
// names none of them. Without the record, or with a null entry, the call does
// nothing and a question answers "no".
#pragma once

#include <string>
#include <string_view>

namespace zem_editor {

class EditorContext;

struct AssetLinks {
  static constexpr std::string_view kTypeName = "zem_editor::AssetLinks";

  // ---- The Preview ----
  // The project path the Preview shows; empty for none.
  std::string_view (*previewed)(const EditorContext&) = nullptr;
  // Leaves the Preview; the last previewed path stays.
  void (*close_preview)(EditorContext&) = nullptr;

  // ---- The interface editor ----
  // Whether its draft holds edits not saved.
  bool (*interface_unsaved)(const EditorContext&) = nullptr;
  // Lets the draft go (a scene switch, an asset placed).
  void (*leave_interface)(EditorContext&) = nullptr;
  // True, with the reason in the status line, while the draft's edits would
  // be lost to a new scene or Interface.
  bool (*refuse_new_asset)(EditorContext&) = nullptr;
  // Whether the draft's unsaved edits are of this file, which then keeps
  // its name.
  bool (*blocks_rename)(const EditorContext&, std::string_view path) = nullptr;
  // Opens a newly created Interface file in the draft; true when it opened.
  bool (*open_created_interface)(EditorContext&, std::string_view path) = nullptr;

  // ---- The Inspector ----
  // Puts a picture on the selected object as its texture.
  void (*use_as_texture)(EditorContext&, std::string_view path) = nullptr;

  // ---- The Circuits ----
  // Opens the settings window of the project's Circuit of this id (the
  // search palette's Circuit results).
  void (*open_circuit_settings)(EditorContext&, std::string_view id) = nullptr;

  // ---- The assistant ----
  // Hands a request to the assistant and shows it when it is available.
  void (*ask_assistant)(EditorContext&, std::string request) = nullptr;
};

// The record of the context, or one of null entries when none was
// installed.
const AssetLinks& asset_links(const EditorContext& ctx);

}  // namespace zem_editor
