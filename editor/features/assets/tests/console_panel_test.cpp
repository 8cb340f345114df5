#include "zem_editor_assets/console_panel.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "zem_core/console.hpp"
#include "zem_editor_model/state.hpp"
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

}  // namespace
}  // namespace zem_editor
