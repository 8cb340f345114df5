#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor/startup.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

TEST(CommandLine, EveryOptionAndItsEdgeCases) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(CommandLine&)> expect;  // changes from the defaults
  };
  const std::vector<Case> cases = {
      {{}, [](CommandLine&) {}},
      {{"game"}, [](CommandLine& c) { c.project_folder = "game"; }},
      // Host mode only as the very first argument: later it is a project folder.
      {{"game", "--native-circuit-host"}, [](CommandLine& c) { c.project_folder = "--native-circuit-host"; }},
      {{"--x"}, [](CommandLine& c) { c.project_folder = "--x"; }},
      {{"a", "b"}, [](CommandLine& c) { c.project_folder = "b"; }},
      {{"--EXPORT", "out"}, [](CommandLine& c) { c.project_folder = "out"; }},
      {{"--export=out"}, [](CommandLine& c) { c.project_folder = "--export=out"; }},
      // A value is taken whatever it looks like; at the end it is absent.
      {{"--export"}, [](CommandLine&) {}},
      {{"game", "--export", "out", "--export"}, [](CommandLine& c) { c.project_folder = "game"; }},
      {{"--select", "--play"}, [](CommandLine& c) { c.options.select = "--play"; }},
      {{"--frames", "+5"}, [](CommandLine& c) { c.options.frames = 5; }},
      {{"--frames", "4294967295"}, [](CommandLine& c) { c.options.frames = 4294967295u; }},
      {{"--frames", "-1"}, [](CommandLine&) {}},
      {{"--frames", "4294967296"}, [](CommandLine&) {}},
      {{"--frames", "5x"}, [](CommandLine&) {}},
      {{"--frames", " 5"}, [](CommandLine&) {}},
      {{"--frames", "++5"}, [](CommandLine&) {}},
      {{"--frames", "7", "--frames"}, [](CommandLine&) {}},
      {{"--light", "--dark"}, [](CommandLine& c) { c.options.theme = ThemeChoice::Dark; }},
      {{"--dark", "--light"}, [](CommandLine& c) { c.options.theme = ThemeChoice::Light; }},
      {{"--new-key", "k", "--export", "out", "p"},
       [](CommandLine& c) {
         c.options.new_key = "k";
         c.options.export_folder = "out";
         c.project_folder = "p";
       }},
      {{"--screenshot", "o.png", "--script", "a.x", "--rig", "fit", "--rename", "r.x", "--orvo-ask", "why?",
        "--orvo-mode", "buddy", "--platform", "web", "--protect", "signed", "--key", "p.key"},
       [](CommandLine& c) {
         c.options.screenshot = "o.png";
         c.options.script = "a.x";
         c.options.rig = "fit";
         c.options.rename = "r.x";
         c.options.orvo_ask = "why?";
         c.options.orvo_mode = "buddy";
         c.options.platform = "web";
         c.options.protect = "signed";
         c.options.key = "p.key";
       }},
      {{"--play", "--canvas", "--diagram", "--orvo", "--settings", "--new-script", "--terrain", "--wizard"},
       [](CommandLine& c) {
         auto& o = c.options;
         o.play = o.canvas = o.diagram = o.orvo = o.settings = o.new_script_dialog = o.terrain = o.wizard = true;
       }},
  };
  for (const Case& c : cases) {
    CommandLine expected;
    c.expect(expected);
    auto parsed = parse_command_line(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(std::get<CommandLine>(parsed), expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, HelpAndVersionEndParsingWhereTheyStand) {
  const std::string usage = "zem-editor 0.1.5\nusage: zem-editor [project-folder]\n";
  const std::string version = "zem-editor 0.1.5\n";
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      {{"-h"}, usage},
      {{"--help", "-V"}, usage},
      {{"game", "--version"}, version},
      {{"-V", "--export", "out", "game"}, version},
      {{"--new-key", "k", "-V"}, version},
  };
  for (const Case& c : cases) {
    auto parsed = parse_command_line(c.args);
    ASSERT_TRUE(std::holds_alternative<PrintAndExit>(parsed)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(std::get<PrintAndExit>(parsed).text, c.text);
  }
  // A help word taken as an option's value is only that value.
  auto parsed = parse_command_line(std::vector<std::string>{"--select", "-h"});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
  EXPECT_EQ(std::get<CommandLine>(parsed).options.select, "-h");
}

TEST(Theme, TheOptionOverridesTheSettingsFile) {
  zem::testing::TempDir settings("zem-editor-theme");
  struct Case {
    std::optional<std::string> file;  // none: no theme.txt
    std::optional<ThemeChoice> option;
    ThemeChoice theme;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, ThemeChoice::Dark},  {"light", std::nullopt, ThemeChoice::Light},
      {"  light \n", std::nullopt, ThemeChoice::Light}, {"Light", std::nullopt, ThemeChoice::Dark},
      {"dark", std::nullopt, ThemeChoice::Dark},        {"light", ThemeChoice::Dark, ThemeChoice::Dark},
      {"dark", ThemeChoice::Light, ThemeChoice::Light}, {std::nullopt, ThemeChoice::Light, ThemeChoice::Light},
  };
  for (const Case& c : cases) {
    fs::remove(settings / "theme.txt");
    if (c.file) settings.put("theme.txt", *c.file);
    EXPECT_EQ(resolve_theme(settings.path(), c.option), c.theme) << c.file.value_or("(no file)");
  }
  settings.put("theme.txt", "light");
  EXPECT_EQ(resolve_theme(std::nullopt, std::nullopt), ThemeChoice::Dark) << "no settings folder";
  EXPECT_EQ(resolve_theme(std::nullopt, ThemeChoice::Light), ThemeChoice::Light);
}

}  // namespace
}  // namespace zem_editor
