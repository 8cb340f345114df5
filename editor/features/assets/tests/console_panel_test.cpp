/*
 * Checks when a console line offers the assistant and in what words, how new errors are worded,
 * and how the status bar's error indicator follows the console. The first two tests call plain
 * functions with hand-made input. The fixture instead installs the assets feature in a registry,
 * draws its status bar items in a test window and pushes errors into the world's console. Its test
 * clicks through that window and compares the visible marks with the seen count kept in
 * AssetsState.
 */
#include "zem_editor_assets/console_panel.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "zem_core/console.hpp"
#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_assets/feature.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_kit/testing/marked_window.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_resource/project.hpp"

namespace zem_editor {
namespace {

TEST(ConsoleAsk, WhichLinesOfferTheAssistantAndInWhatWords) {
  struct Case {
    const char* what;
    bool project;
    bool enabled;
    bool friendly;
    std::uint8_t level;
    std::optional<std::string_view> label;
  };
  // Level 2 is an error, 1 a warning and 0 information; just the errors get a label. The friendly
  // flag picks the wording, and a project that disables the assistant gets no label even for an
  // error.
  const Case cases[] = {
      {"no project, error", false, true, true, 2, "Ask Orvo"},
      {"no project, warning", false, true, true, 1, std::nullopt},
      {"no project, info", false, true, true, 0, std::nullopt},
      {"friendly assistant", true, true, true, 2, "Ask Orvo"},
      {"plain assistant", true, true, false, 2, "Explain error"},
      {"plain assistant, warning", true, true, false, 1, std::nullopt},
      {"assistant off", true, false, true, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    EditorState state = new_editor_state();
    // Without a project the enabled and friendly columns are not applied, so those rows test the
    // defaults: an error then reads "Ask Orvo".
    if (c.project) {
      state.project.emplace(zem_resource::Project{zem_resource::Resources(std::filesystem::temp_directory_path()), {}});
      state.project->config.orvo.enabled = c.enabled;
      state.project->config.orvo.friendly = c.friendly;
    }
    EXPECT_EQ(console_ask_label(state, zem_core::ConsoleLine{"x", "boom", c.level}), c.label) << c.what;
  }
  EXPECT_EQ(console_ask_request(zem_core::ConsoleLine{"Player", "line 3: unknown name", 2}),
            "Help me fix this error from the console:\n[Player] line 3: unknown name");
}

TEST(ConsoleErrors, TheIndicatorsHoverTextCountsThem) {
  EXPECT_EQ(new_errors_text(1), "1 new error in the console");
  EXPECT_EQ(new_errors_text(3), "3 new errors in the console");
}

// The feature's items of the status bar, drawn as the shell draws its
// group: each shown item in a group marked with the item's mark.
class ConsoleItems : public testing::ProjectFixture {
protected:
  void SetUp() override {
    assets_feature().install(registry_);
    open();
    ctx_.install_state(AssetsState{});
  }
  void draw() {
    ctx_.set_gui(&window_.gui);
    for (const HeaderItem* item : registry_.header_items()) {
      // An item without a shown function counts as shown, so the pointer is tested before the
      // call.
      if (item->slot != HeaderSlot::StatusBar || (item->shown && !item->shown(ctx_))) continue;
      // The group turns all the widgets of one item into a single last item, so the mark covers
      // the whole of it.
      ImGui::BeginGroup();
      item->draw(ctx_);
      ImGui::EndGroup();
      mark_last_item(item->mark);
    }
  }
  void push_errors(int count) {
    auto console = state_.app->world.try_resource_mut<zem_core::Console>();
    // A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_TRUE(console);
    for (int i = 0; i < count; ++i) zem_core::console_push(*console, 2, "test", "broken");
  }
  std::uint64_t seen() { return ctx_.state<AssetsState>().console_errors_seen; }
  FeatureRegistry registry_;
  EditorContext ctx_{registry_, state_};
  testing::MarkedWindow window_{ImVec2(400.0f, 200.0f), [this] { draw(); }};
};

TEST_F(ConsoleItems, TheIndicatorCountsUntilTheConsoleShows) {
  EXPECT_TRUE(window_.shows("console_toggle"));
  EXPECT_FALSE(window_.shows("new_errors"));
  push_errors(3);
  EXPECT_TRUE(window_.shows("new_errors"));
  // Drawing the indicator does not count as seeing the errors; the count stays 0 until the console
  // is shown.
  EXPECT_EQ(seen(), 0u);

  window_.click("console_toggle");
  EXPECT_TRUE(state_.console_visible);
  EXPECT_EQ(seen(), 3u);
  EXPECT_FALSE(window_.shows("new_errors"));
  push_errors(2);
  EXPECT_FALSE(window_.shows("new_errors")) << "seen while the Console shows";

  window_.click("console_toggle");
  EXPECT_FALSE(state_.console_visible);
  // The 3 errors from before plus the 2 pushed while the console was visible. The next push makes
  // 6 in total, so 6 - 5 = 1 is new.
  EXPECT_EQ(seen(), 5u);
  push_errors(1);
  EXPECT_TRUE(window_.shows("new_errors")) << "one more since the console was seen";
  window_.click("new_errors");
  EXPECT_TRUE(state_.console_visible) << "the indicator opens the console";
  EXPECT_FALSE(window_.shows("new_errors"));
  EXPECT_EQ(seen(), 6u);
}

}  // namespace
}  // namespace zem_editor
