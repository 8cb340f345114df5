#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "zem_base/fs.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_model/settings.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

// Points XDG_CONFIG_HOME and HOME at a fresh folder for one test and puts
// the variables back afterwards.
class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    save("XDG_CONFIG_HOME", xdg_);
    save("HOME", home_);
    setenv("HOME", (root.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
  }
  void TearDown() override {
    restore("XDG_CONFIG_HOME", xdg_);
    restore("HOME", home_);
  }
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      setenv(name, slot->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  fs::path project(const std::string& name) {
    root.put("projects/" + name + "/zem.project", "[project]\n");
    return root.path() / "projects" / name;
  }
  fs::path recent_file() const { return root.path() / "config" / "zem" / "recent.txt"; }
  std::string recent_text() const { return *zem::fs::read_text(recent_file()); }

  zem::testing::TempDir root{"zem-editor-settings"};

private:
  std::optional<std::string> xdg_, home_;
};

TEST_F(SettingsTest, TheSettingsFolderFollowsXdgConfigHomeBeforeHome) {
  EXPECT_EQ(settings_dir(), root.path() / "config" / "zem");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(settings_dir(), root.path() / "home" / ".config" / "zem");
  unsetenv("HOME");
  EXPECT_EQ(settings_dir(), std::nullopt);
  // Without a folder the list still changes in memory and nothing fails.
  std::vector<fs::path> list;
  EXPECT_TRUE(add_recent_project(list, project("a")));
  EXPECT_EQ(list.size(), 1u);
  EXPECT_TRUE(load_recent_projects().empty());
  EXPECT_FALSE(load_theme_choice());
}

TEST_F(SettingsTest, RecentProjectsMoveToTheFrontAndStopAtTen) {
  std::vector<fs::path> list;
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(add_recent_project(list, project("p" + std::to_string(i))));
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().filename(), "p10");
  EXPECT_EQ(list.back().filename(), "p1");  // the oldest, p0, dropped
  std::string text = recent_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
  EXPECT_NE(text.back(), '\n');

  // The third entry opened again moves to the front; the length stays.
  const fs::path third = list[2];
  ASSERT_TRUE(add_recent_project(list, third));
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front(), third);
  EXPECT_EQ(load_recent_projects(), list);
}

TEST_F(SettingsTest, OneEntryPerFolderHoweverItIsNamed) {
  const fs::path real = project("game");
  fs::create_directory_symlink(real, root.path() / "link");
  std::vector<fs::path> list;
  ASSERT_TRUE(add_recent_project(list, real));
  ASSERT_TRUE(add_recent_project(list, root.path() / "link"));
  ASSERT_TRUE(add_recent_project(list, fs::path(real.string() + "//")));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front(), fs::canonical(real));
  // An entry written by hand with a trailing separator is the same folder.
  std::vector<fs::path> by_hand{fs::path(fs::canonical(real).string() + "/")};
  ASSERT_TRUE(add_recent_project(by_hand, real));
  EXPECT_EQ(by_hand.size(), 1u);
}

TEST_F(SettingsTest, ReadingKeepsOnlyProjectsAndAcceptsWindowsLineEnds) {
  const fs::path a = project("a"), b = project("b");
  root.put("config/zem/recent.txt",
           a.string() + "\r\n  " + b.string() + "\r\n" + (root.path() / "gone").string() + "\n\n" + b.string());
  EXPECT_EQ(load_recent_projects(), (std::vector<fs::path>{a, b}));
  // Lines were dropped but the file is left as it was.
  EXPECT_NE(recent_text().find("gone"), std::string::npos);
  // A line that is not UTF-8 costs nothing of the others.
  root.put("config/zem/recent.txt", a.string() + "\n\xFF\xFE");
  EXPECT_EQ(load_recent_projects(), (std::vector<fs::path>{a}));
}

// A folder whose name is not UTF-8 keeps its exact bytes through the file,
// so the list opens that folder and no other.
TEST_F(SettingsTest, AFolderNameThatIsNotUtf8SurvivesTheFile) {
  const fs::path odd = project("odd\xFF");
  const fs::path near = project("odd\xEF\xBF\xBD");  // the same name with U+FFFD
  std::vector<fs::path> list;
  ASSERT_TRUE(add_recent_project(list, near));
  ASSERT_TRUE(add_recent_project(list, odd));
  EXPECT_EQ(load_recent_projects(), (std::vector<fs::path>{fs::canonical(odd), fs::canonical(near)}));
}

TEST_F(SettingsTest, AFailedWriteIsReportedAndTheListKeepsItsOrder) {
  fs::create_directories(recent_file());  // a folder where the file should be
  std::vector<fs::path> list{project("a")};
  auto written = add_recent_project(list, project("b"));
  EXPECT_FALSE(written);
  EXPECT_EQ(list.front().filename(), "b");
  EXPECT_EQ(list.size(), 2u);
}

TEST_F(SettingsTest, ThemeFileRulesAndAtomicWrites) {
  struct Case {
    std::string text;
    bool light;
  };
  const Case cases[] = {{"light", true},  {"light\n", true}, {"  light  ", true},
                        {"LIGHT", false}, {"dark", false},   {"", false}};
  for (const auto& c : cases) {
    root.put("config/zem/theme.txt", c.text);
    EXPECT_EQ(load_theme_choice(), c.light) << c.text;
  }
  fs::remove_all(root.path() / "config");
  EXPECT_FALSE(load_theme_choice());
  save_theme_choice(true);
  EXPECT_EQ(*zem::fs::read_text(root.path() / "config" / "zem" / "theme.txt"), "light");
  EXPECT_TRUE(load_theme_choice());
  save_theme_choice(false);
  EXPECT_EQ(*zem::fs::read_text(root.path() / "config" / "zem" / "theme.txt"), "dark");
  // Only the file itself is left behind, no temporary sibling.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root.path() / "config" / "zem")) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsTest, ProjectFoldersAndTheDefaultParentFolder) {
  EXPECT_TRUE(is_project_folder(project("x")));
  root.put("notproject/zem.project/inner", "");
  EXPECT_FALSE(is_project_folder(root.path() / "notproject"));
  EXPECT_FALSE(is_project_folder(root.path() / "missing"));

  const fs::path home = root.path() / "home";
  fs::create_directories(home);
  EXPECT_EQ(default_projects_dir(), home / "Zem Projects");
  fs::create_directories(root.path() / "docs");
  fs::create_directory_symlink(root.path() / "docs", home / "Documents");
  EXPECT_EQ(default_projects_dir(), home / "Documents" / "Zem Projects");
  EXPECT_FALSE(fs::exists(home / "Documents" / "Zem Projects"));
}

}  // namespace
}  // namespace zem_editor
