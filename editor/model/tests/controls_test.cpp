// The editor's actions by name and label, and the texts of their bindings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zem_editor_model/controls.hpp"

namespace zem_editor {
namespace {

// The parameters run command, shift, alt, ctrl, unlike Binding's own order of shift, alt, command,
// ctrl, so they are reordered here.
Binding bind(std::string key, bool command = false, bool shift = false, bool alt = false, bool ctrl = false) {
  return Binding{std::move(key), shift, alt, command, ctrl};
}

TEST(ControlsModel, ActionsHaveTheirNamesLabelsAndDefaultHints) {
  // Relies on the Shortcut values running from 0 to kShortcutCount - 1 without gaps. Each name
  // must lead back to its own action, which also rules out two actions sharing a name.
  for (std::size_t k = 0; k < kShortcutCount; ++k) {
    const auto action = static_cast<Shortcut>(k);
    EXPECT_EQ(shortcut_from_name(shortcut_name(action)), action);
    EXPECT_FALSE(shortcut_label(action).empty());
  }
  EXPECT_EQ(shortcut_name(Shortcut::Back), "back");
  EXPECT_EQ(shortcut_label(Shortcut::Orvo), "Toggle Orvo (AI puppy)");
  // Names are matched by exact case: "save" is an action, "Save" is not.
  EXPECT_EQ(shortcut_from_name("Save"), std::nullopt);
  EXPECT_EQ(shortcut_from_name("jump"), std::nullopt);

  const Controls defaults;
  const struct {
    Shortcut action;
    const char* hint;
  } hints[] = {
      {Shortcut::Play, "F5"},
      {Shortcut::Redo, "Ctrl+Shift+Z / Ctrl+Y"},
      {Shortcut::Delete, "Delete / Backspace"},
      {Shortcut::Console, "Backtick"},
      {Shortcut::Duplicate, "Ctrl+D"},
      {Shortcut::Wireframe, "1"},
      {Shortcut::Back, "S"},
  };
  for (const auto& h : hints) EXPECT_EQ(shortcut_hint(defaults, h.action), h.hint) << shortcut_name(h.action);
}

// Command and ctrl are separate flags that both print as Ctrl, so a binding with both reads
// Ctrl+Ctrl+S. Shift comes after Alt whatever the argument order.
TEST(ControlsModel, BindingTextListsModifiersInOrderThenTheKey) {
  EXPECT_EQ(binding_text(bind("Z", true, true)), "Ctrl+Shift+Z");
  EXPECT_EQ(binding_text(bind("S", true, false, false, true)), "Ctrl+Ctrl+S");
  EXPECT_EQ(binding_text(bind("S", false, false, false, true)), "Ctrl+S");
  EXPECT_EQ(binding_text(bind("X", true, true, true)), "Ctrl+Alt+Shift+X");
  EXPECT_EQ(binding_text(bind("F5")), "F5");
}

}  // namespace
}  // namespace zem_editor
