// A Circuit component in a real window under a private Xvfb server with
// openbox, on the software driver, driven by xdotool at the widget marks:
// the Add component menu's "⚡" entry of an installed Circuit adds the
// component, its section shows with the accent "⚡", a field typed into is
// stored under the component's id by the header's Save, and the secret
// field reads "Set in Circuit settings" and never reaches the scene file.
//
// Run: ctest --preset dev -L display -R CircuitSectionWindow (needs Xvfb,
// openbox, xdotool, ImageMagick's import).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "window_lane.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_json/value.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace sf = zem_gamesys::scene_file;
using testing::find_mark;

constexpr const char* kWeather = R"(schema = 1

[circuit]
id = "acme.weather"
name = "Weather"
publisher = "acme"
description = "Rain and wind."
version = "1.0.0"
license = "MIT"
zem = ">=0.1.0"
platforms = ["linux"]

[[component]]
id = "rain_zone"
name = "Rain zone"
description = "Where it rains."

[[component.fields]]
key = "zone_name"
type = "string"
label = "Zone"

[[component.fields]]
key = "density"
type = "integer"
default = 4

[[component.fields]]
key = "api_key"
type = "string"
secret = true
)";

class CircuitSectionWindow : public testing::EditorWindowTest {
protected:
  void SetUp() override {
    // Tall enough for every card of the Cube and the Circuit section.
    ASSERT_NO_FATAL_FAILURE(start_display(1600, 1700));
    ASSERT_NO_FATAL_FAILURE(make_project("Circuit Game"));
    fs::create_directories(project_ / "circuits/acme.weather");
    std::ofstream(project_ / "circuits/acme.weather/circuit.toml") << kWeather;
    zem_circuit::Lock lock;
    lock.circuit.push_back({"acme.weather", "1.0.0", std::string(64, 'a'), "fixture", true});
    ASSERT_TRUE(zem_circuit::write_circuits_lock(lock, project_));
    auto opened = open_project(state_, project_);
    ASSERT_TRUE(opened) << opened.error().to_string();
  }

  std::optional<sf::EntityData> saved_cube() {
    click("header_save");
    wait_frames(3);
    scene_text_ = zem::testing::slurp(project_ / fs::path(*state_.scene_path));
    return testing::saved_object(project_ / fs::path(*state_.scene_path), "Cube");
  }

  EditorState state_ = new_editor_state();
  std::string scene_text_;
};

TEST_F(CircuitSectionWindow, TheLightningEntryAddsTheSectionAndSaveStoresItsValues) {
  ASSERT_NO_FATAL_FAILURE(start_editor({"--select", "Cube", "--dark"}));
  xdotool(fmt::format("windowsize {} 1480 1600", window_));
  ASSERT_TRUE(wait_mark("inspector_enabled"));
  pause(1500);
  EXPECT_FALSE(find_mark(marks(), "section_title_circuit_rain_zone")) << "no section before the component";

  click_menu("add_component_menu", "add_circuit_rain_zone");
  const auto arrow = wait_mark("section_circuit_rain_zone", 20);
  const auto title = wait_mark("section_title_circuit_rain_zone", 20);
  ASSERT_TRUE(arrow && title) << "the section never showed";
  wait_frames(3);
  {
    // The "⚡" between the arrow and the title is drawn in the dark theme's
    // accent (152, 117, 245); the thin glyph blends it with the card, so its
    // pixels are counted by their violet hue.
    const auto shot = capture();
    ASSERT_TRUE(shot);
    int violet = 0;
    for (int y = static_cast<int>(title->Min.y); y < static_cast<int>(title->Max.y); ++y)
      for (int x = static_cast<int>(arrow->Max.x); x < static_cast<int>(title->Min.x); ++x) {
        const int r = shot->at(x, y, 0), g = shot->at(x, y, 1), b = shot->at(x, y, 2);
        if (b - g > 50 && r - g > 10) ++violet;
      }
    EXPECT_GE(violet, 8) << "the accent icon of the section";
  }
  const auto secret = wait_mark("circuit_field_api_key", 10);
  EXPECT_TRUE(secret) << "the secret field's row";

  click("circuit_field_zone_name");
  type("north shore");
  key("Return");
  wait_frames(3);

  const auto cube = saved_cube();
  ASSERT_TRUE(cube);
  ASSERT_TRUE(cube->extra.entries.contains("rain_zone")) << scene_text_;
  EXPECT_EQ(zem_json::to_compact_text(cube->extra.entries.at("rain_zone")),
            R"({"density":4,"zone_name":"north shore"})");
  EXPECT_EQ(scene_text_.find("api_key"), std::string::npos) << scene_text_;
}

}  // namespace
}  // namespace zem_editor
