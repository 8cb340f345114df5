// The settings feature's rows as the shell reads them: the window's popup
// row and the Project menu's entry, over the feature's own record.
#include <gtest/gtest.h>

#include <optional>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_settings/feature.hpp"
#include "zem_editor_settings/project_settings.hpp"

namespace zem_editor {
namespace {

class SettingsRows : public testing::ProjectFixture {
protected:
  SettingsRows() {
    const EditorFeature features[] = {settings_feature()};
    if (auto installed = registry.install(features); !installed) ADD_FAILURE() << installed.error().to_string();
    records = FeatureStates(registry);
    ctx.lend_states(records);
  }
  std::optional<ProjectSettingsEdit>& edit() { return records.get<SettingsState>().project_settings_edit; }
  const MenuEntry* entry(std::string_view mark) const {
    for (const MenuEntry* e : registry.menu_entries())
      if (e->mark == mark) return e;
    return nullptr;
  }

  FeatureRegistry registry;
  FeatureStates records;
  EditorContext ctx{registry, state_};
};

// The window is open while its record holds an edit, and takes the main
// window's keys only while a binding is being captured.
TEST_F(SettingsRows, ThePopupFollowsTheRecordAndTakesTheKeysOnlyWhileCapturing) {
  const PopupSpec* popup = registry.find_popup("project_settings");
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->takes_keys);
  ProjectSettingsEdit capturing;
  capturing.controls_state.capture_action = Shortcut::Redo;
  const struct {
    const char* what;
    std::optional<ProjectSettingsEdit> edit;
    bool open, takes_keys;
  } cases[] = {
      {"closed", std::nullopt, false, false},
      {"open", ProjectSettingsEdit{}, true, false},
      {"capturing", capturing, true, true},
  };
  for (const auto& c : cases) {
    edit() = c.edit;
    EXPECT_EQ(popup->is_open(ctx), c.open) << c.what;
    EXPECT_EQ(ctx.is_open(*popup), c.open) << c.what;
    EXPECT_EQ(popup->takes_keys(ctx), c.takes_keys) << c.what;
  }
  popup->close(ctx);
  EXPECT_FALSE(edit());
}

// The Project menu's entry and the popup's opener want an open project;
// with one they open the window on copies of its settings.
TEST_F(SettingsRows, TheMenuEntryOpensTheWindowOnceAProjectIsOpen) {
  const MenuEntry* settings = entry("menu_project_settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->path, "Project/Project settings\xE2\x80\xA6");
  ASSERT_TRUE(settings->enabled);
  EXPECT_FALSE(settings->enabled(ctx));
  const PopupSpec* popup = registry.find_popup("project_settings");
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->open);
  popup->open(ctx);
  EXPECT_FALSE(edit());
  ASSERT_TRUE(state_.status);
  EXPECT_EQ(state_.status->text, "Open or create a project first (Project menu)");

  open();
  EXPECT_TRUE(settings->enabled(ctx));
  settings->run(ctx);
  ASSERT_TRUE(edit());
  EXPECT_EQ(edit()->config, state_.project->config);
  edit().reset();
  popup->open(ctx);
  EXPECT_TRUE(edit());
}

}  // namespace
}  // namespace zem_editor
