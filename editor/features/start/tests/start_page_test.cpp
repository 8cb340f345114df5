#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_kit/app_requests.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_kit/testing/marked_window.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_start/feature.hpp"
#include "zem_editor_start/start_page.hpp"
#include "zem_editor_start/start_state.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

const ImVec2 kStartScreen{1280.0f, 800.0f};

// A stand-in for the New Project wizard's popup, which the page and the
// menu open by its mark: it counts the times it was opened.
struct Wizard {
  static constexpr std::string_view kTypeName = "zem_editor::test::Wizard";
  bool open = false;
  int opened = 0;
};
constexpr PopupSpec kWizardPopups[] = {
    {.title = "Zem",
     .mark = "new_project",
     .sizes = {},
     .is_open = [](const EditorContext& ctx) { return ctx.state<Wizard>().open; },
     .close = [](EditorContext& ctx) { ctx.state<Wizard>().open = false; },
     .open =
         [](EditorContext& ctx) {
           ctx.state<Wizard>().open = true;
           ++ctx.state<Wizard>().opened;
         }},
};
constexpr EditorFeature kWizardFeature{"wizard", {}, [](FeatureRegistry& r) { r.add(kWizardPopups); }};

FeatureRegistry registry_of(bool with_wizard) {
  FeatureRegistry registry;
  std::vector<EditorFeature> features{start_feature()};
  if (with_wizard) features.push_back(kWizardFeature);
  EXPECT_TRUE(registry.install(features));
  return registry;
}

// The main window while no project is open, as far as this page goes: a
// button behind the page and the page.
// Cards take their size from the frame before: a click lets the layout
// settle for two frames.
struct Window : testing::MarkedWindow {
  explicit Window(bool with_wizard = true) : MarkedWindow(kStartScreen, {}, 2), registry(registry_of(with_wizard)) {
    draw = [this] { draw_page(); };
    frame();
  }
  FeatureRegistry registry;
  zem::testing::TempDir home{"zem-start-home"};
  AppRequests requests;
  StartState start;
  Wizard wizard;
  std::optional<std::string> open_error;
  int behind_clicks = 0;

  void draw_page() {
    if (ImGui::Button("Behind", ImVec2(200.0f, 40.0f))) ++behind_clicks;
    EditorContext ctx(registry);
    ctx.lend_state(requests);
    ctx.lend_state(start);
    ctx.lend_state(wizard);
    ctx.figures().gpu_name = "llvmpipe (LLVM 15.0.6, 256 bits)";
    ctx.set_gui(&gui);
    start_page(ctx, open_error);
  }
};

// "New project…" on the page and in the Project menu opens the wizard's
// popup afresh each time; without one installed the button does nothing.
TEST(StartPage, NewProjectOpensTheWizard) {
  Window w;
  w.click("start_new_project");
  EXPECT_TRUE(w.wizard.open);
  EXPECT_EQ(w.wizard.opened, 1);
  EXPECT_TRUE(w.requests.empty());

  EditorContext ctx(w.registry);
  ctx.lend_state(w.requests);
  ctx.lend_state(w.wizard);
  for (const MenuEntry* entry : w.registry.menu_entries())
    if (entry->mark == "new_project_menu") entry->run(ctx);
  EXPECT_EQ(w.wizard.opened, 2) << "the menu entry opens it again over the open one";

  Window alone(false);
  alone.click("start_new_project");
  EXPECT_TRUE(alone.requests.empty());
  EXPECT_TRUE(alone.rect("start_new_project")) << "the page stays";
}

// The Project menu's "Open project…" asks for a folder, as the page's
// button does.
TEST(StartPage, OpenProjectEntryAsksForAFolder) {
  const FeatureRegistry registry = registry_of(false);
  AppRequests requests;
  EditorContext ctx(registry);
  ctx.lend_state(requests);
  const MenuEntry* open = nullptr;
  for (const MenuEntry* entry : registry.menu_entries())
    if (entry->mark == "menu_open_project") open = entry;
  ASSERT_TRUE(open);
  open->run(ctx);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<OpenProjectDialog>(requests[0]));
}

TEST(StartPage, TheBackdropTakesThePointerAndThePageStays) {
  Window w;
  w.click_at(ImVec2(100.0f, 20.0f));  // on the button behind the backdrop
  EXPECT_EQ(w.behind_clicks, 0);
  w.press(zem_gui::Key::Escape);
  EXPECT_TRUE(w.rect("start_new_project"));
  EXPECT_FALSE(w.wizard.open);
  EXPECT_TRUE(w.requests.empty());

  // The card is centred on the screen.
  {
    zem_gui::ContextScope scope(w.gui);
    const ImGuiWindow* card = ImGui::FindWindowByName("welcome");
    ASSERT_TRUE(card);
    EXPECT_NEAR(card->Pos.x + card->Size.x * 0.5f, kStartScreen.x * 0.5f, 1.0f);
    EXPECT_NEAR(card->Pos.y + card->Size.y * 0.5f, kStartScreen.y * 0.5f, 1.0f);
    EXPECT_NEAR(card->Size.x, 440.0f + 2.0f * 26.0f, 1.0f) << "the column and the card's margins";
  }

  w.click("start_open_project");
  ASSERT_EQ(w.requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<OpenProjectDialog>(w.requests[0]));
}

// The page covers the Console: why the project asked for did not open is
// said on the card itself, under the tagline and above the buttons.
TEST(StartPage, AProjectThatDidNotOpenIsExplainedOnTheCard) {
  Window w;
  w.frame();
  EXPECT_FALSE(w.rect("start_open_error"));
  w.open_error = "/tmp/notes did not open: /tmp/notes has no zem.project";
  w.frame();
  w.frame();
  const auto error = w.rect("start_open_error");
  const auto button = w.rect("start_new_project");
  ASSERT_TRUE(error && button);
  EXPECT_LT(error->Max.y, button->Min.y);
  EXPECT_GT(error->GetHeight(), 0.0f);
  zem_gui::ContextScope scope(w.gui);
  const ImGuiWindow* card = ImGui::FindWindowByName("welcome");
  ASSERT_TRUE(card);
  EXPECT_GE(error->Min.x, card->Pos.x);
  EXPECT_LE(error->Max.x, card->Pos.x + card->Size.x) << "wrapped inside the card";
}

TEST(StartPage, RecentProjectsShowSixByName) {
  Window w;
  for (int i = 0; i < 10; ++i) w.start.recent_projects.push_back(w.home.path() / ("Game " + std::to_string(i)) / "");
  w.start.recent_projects[2] = fs::path("/tmp/odd\xFF/Caf\xFF");
  w.frame();
  w.frame();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(w.rect("start_recent_" + std::to_string(i)).has_value(), i < 6) << i;
  w.click("start_recent_2");
  ASSERT_EQ(w.requests.size(), 1u);
  const auto* open = std::get_if<SwitchProject>(&w.requests[0]);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->folder.native(), "/tmp/odd\xFF/Caf\xFF") << "the exact stored path";
  w.click("start_recent_0");
  ASSERT_EQ(w.requests.size(), 2u);
  EXPECT_EQ(std::get<SwitchProject>(w.requests[1]).folder, w.home.path() / "Game 0" / "");
}

// path_display_string against Python's PurePosixPath(...).name, read back
// with invalid bytes replaced; a name that is empty or ".." stands for the
// whole path.
TEST(StartPage, PathDisplayStringMatchesPython) {
  const std::vector<std::string> paths = {
      "/home/ada/Games/Violet Run",
      "/home/ada/Games/Violet Run/",
      "/home/ada/Games//Violet Run//",
      "relative/game",
      "game",
      "/",
      "//",
      "",
      ".",
      "./",
      "./game",
      "game/.",
      "game/./",
      "/home/ada/..",
      "..",
      "../..",
      "/home/.../x/...",
      "/home/ada/.hidden",
      "/home/ada/Caf\xC3\xA9 \xE2\x98\x85",
      "/home/ada/bad\xFF",
      "/home/\xFF/ok",
      "/home/ada/\xE2\x82 cut",
      "/home/\xFF/..",
  };
  zem::testing::TempDir dir("zem-path-display");
  {
    std::ofstream in(dir.path() / "paths", std::ios::binary);
    for (const std::string& p : paths) in << p << '\0';
  }
  std::ofstream(dir.path() / "names.py") << R"(import os, sys
from pathlib import PurePosixPath
data = open(sys.argv[1], 'rb').read().split(b'\0')[:-1]
out = open(sys.argv[2], 'wb')
for raw in data:
    text = os.fsdecode(raw)
    name = PurePosixPath(text).name
    shown = text if name in ('', '..') else name
    out.write(shown.encode('utf-8', 'surrogateescape').decode('utf-8', 'replace').encode('utf-8') + b'\0')
)";
  const std::string cmd = std::string(ZEM_DEBIAN_PYTHON3) + " '" + (dir.path() / "names.py").string() + "' '" +
                          (dir.path() / "paths").string() + "' '" + (dir.path() / "names").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream names_file(dir.path() / "names", std::ios::binary);
  const std::string names((std::istreambuf_iterator<char>(names_file)), std::istreambuf_iterator<char>());
  std::vector<std::string> expected;
  for (std::size_t begin = 0, end; (end = names.find('\0', begin)) != std::string::npos; begin = end + 1)
    expected.push_back(names.substr(begin, end - begin));
  ASSERT_EQ(expected.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(path_display_string(paths[i]), expected[i]) << paths[i];
  // The replacement character stands for the invalid byte.
  EXPECT_EQ(path_display_string("/home/ada/bad\xFF"), "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zem_editor
