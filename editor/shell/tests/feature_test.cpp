// The shell's own rows over its record: the left dock's slot brings a panel
// forward as the tab of its place among the left panels, the Help key
// toggles the shortcuts window, and the two windows open and close through
// their popup rows.
#include "zem_editor_shell/feature.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_shell/shell_state.hpp"

namespace zem_editor {
namespace {

void no_draw(EditorContext&) {}

// Added out of order: the left tabs follow the panels' order, and a bottom
// panel between them takes no tab.
constexpr PanelSpec kFixturePanels[] = {
    {.title = "Second",
     .mark = "second",
     .slot = PanelSlot::Left,
     .order = 30,
     .sizes = {},
     .draw = no_draw,
     .dock = "second"},
    {.title = "Below",
     .mark = "below",
     .slot = PanelSlot::Bottom,
     .order = 20,
     .sizes = {},
     .draw = no_draw,
     .dock = "below"},
    {.title = "First",
     .mark = "first",
     .slot = PanelSlot::Left,
     .order = 10,
     .sizes = {},
     .draw = no_draw,
     .dock = "first"},
};
const EditorFeature kFeatures[] = {
    {"fixture", {}, [](FeatureRegistry& r) { r.add(kFixturePanels); }},
    shell_feature(),
};

class ShellRows : public ::testing::Test {
protected:
  ShellRows() {
    EXPECT_TRUE(registry_.install(kFeatures));
    ctx_.emplace(registry_, state_);
    shell_ = &ctx_->install_state(ShellState{});
  }
  EditorContext& ctx() { return *ctx_; }

  FeatureRegistry registry_;
  EditorState state_;
  std::optional<EditorContext> ctx_;
  ShellState* shell_ = nullptr;
};

TEST_F(ShellRows, TheLeftSlotOpensTheDockWithThePanelsTabInFront) {
  const SlotSpec* slot = registry_.find_slot(PanelSlot::Left);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(registry_.find_slot(PanelSlot::Bottom), nullptr) << "only the left dock opens as a whole";
  const struct {
    std::string_view mark;
    LeftTab tab;
  } cases[] = {{"second", LeftTab::Assets}, {"first", LeftTab::Objects}};
  for (const auto& c : cases) {
    shell_->left_dock_open = false;
    EXPECT_FALSE(slot->open(ctx()));
    slot->bring_forward(ctx(), *registry_.find_panel(c.mark));
    EXPECT_TRUE(slot->open(ctx())) << c.mark;
    EXPECT_EQ(shell_->left_tab, c.tab) << c.mark;
  }
}

TEST_F(ShellRows, TheHelpKeyTogglesTheShortcutsWindowWhateverHasTheKeys) {
  const CommandSpec* help = nullptr;
  for (const CommandSpec* c : registry_.commands())
    if (c->key == Shortcut::Help) help = c;
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->always);
  help->run(ctx());
  EXPECT_TRUE(shell_->show_shortcuts);
  help->run(ctx());
  EXPECT_FALSE(shell_->show_shortcuts);
}

TEST_F(ShellRows, TheWizardAndTheShortcutsOpenAndCloseThroughTheirRows) {
  for (std::string_view mark : {"new_project", "shortcuts"}) {
    const PopupSpec* popup = registry_.find_popup(mark);
    ASSERT_NE(popup, nullptr) << mark;
    ASSERT_NE(popup->open, nullptr) << mark;
    EXPECT_FALSE(popup->is_open(ctx())) << mark;
    popup->open(ctx());
    EXPECT_TRUE(popup->is_open(ctx())) << mark;
    popup->close(ctx());
    EXPECT_FALSE(popup->is_open(ctx())) << mark;
  }
  EXPECT_TRUE(registry_.find_popup("new_project")->takes_keys(ctx())) << "the wizard takes every key";
}

}  // namespace
}  // namespace zem_editor
