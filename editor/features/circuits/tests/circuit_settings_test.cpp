// The Circuit settings window in the headless GUI lane: its body by what
// the Circuit declares, its dashboard link, and its save and close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "zem_base/fs.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_circuit/settings.hpp"
#include "zem_editor_circuits/circuit_settings.hpp"
#include "zem_editor_circuits/circuits_state.hpp"
#include "zem_editor_circuits/testing/circuit_fixture.hpp"
#include "zem_editor_kit/testing/inspector_panel.hpp"
#include "zem_json/value.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::fixture_manifest;
using testing::InspectorPanel;
using zem_json::Value;

// One static manifest for all tests, so schemas can be derived from it without parsing it again.
const zem_circuit::Manifest& weather_circuit() {
  static const zem_circuit::Manifest m = fixture_manifest("acme.weather", "Weather", testing::kWeatherRest);
  return m;
}

// ---- In a project ----

class CircuitSettingsWindow : public testing::CircuitFixture {
protected:
  void SetUp() override {
    install_weather();
    open();
  }
  fs::path secret_file() const { return zem_circuit::circuit_secrets_path(settings_folder(), project_); }
};

TEST_F(CircuitSettingsWindow, ASettingsSaveThatFailsKeepsTheWindowAndTheFiles) {
  // An ofstream does not create missing folders, so without this the damaged file would silently
  // not be written.
  fs::create_directories(secret_file().parent_path());
  // The table header lacks its closing bracket, which is invalid TOML. The temporary stream closes
  // at the end of the statement, so the text is on disk before the save.
  std::ofstream(secret_file()) << "# damaged\n[acme.weather\n";
  put("circuits.settings.toml", "# mine\n");
  CircuitsState circuits;
  // The edit is filled in by hand with one plain value, `volume` = 5, and no secrets, so the save
  // starts from a known state.
  circuits.circuit_settings =
      CircuitSettingsEdit{"acme.weather", "Weather", {{"volume", Value(5)}}, {}, std::nullopt, false};
  InspectorPanel window([&] { circuit_settings_panel(window.gui, circuits.circuit_settings, state_); });
  window.click("circuit_settings_save");
  // Asserted before the error is read, because a window that had closed would leave nothing to
  // dereference.
  ASSERT_TRUE(circuits.circuit_settings);
  ASSERT_TRUE(circuits.circuit_settings->error);
  EXPECT_NE(circuits.circuit_settings->error->find("is damaged"), std::string::npos)
      << *circuits.circuit_settings->error;
  EXPECT_TRUE(window.shows("circuit_settings_message"));
  // `volume` would go to this file. That it is unchanged shows that trouble with the secret file
  // stops the plain values from being written too.
  EXPECT_EQ(read("circuits.settings.toml"), "# mine\n");
}

TEST_F(CircuitSettingsWindow, TheSettingsWindowClosesWhenItsCircuitIsGone) {
  CircuitsState circuits;
  // No Circuit with this id is installed in the fixture project, as after a removal while its
  // window was open.
  circuits.circuit_settings = CircuitSettingsEdit{"acme.gone", "Gone", {}, {}, std::nullopt, false};
  InspectorPanel window([&] { circuit_settings_panel(window.gui, circuits.circuit_settings, state_); });
  // Drawing one frame is enough to close the window; no click is needed.
  window.frame();
  EXPECT_FALSE(circuits.circuit_settings);
}

// ---- The settings body ----

struct SettingsBody {
  std::string description = "What it does.";
  CircuitSchema schema;
  // Plain and secret values are kept in separate maps so that a save can send them to separate
  // files.
  zem_circuit::SettingValues values, secrets;
  std::optional<std::string> dashboard, message;
  bool save = false;
  InspectorPanel panel;
  SettingsBody() {
    // Captures `this`, so the body must not be moved once built. The fields are read on each
    // frame, which lets a test set them after construction and before the first draw.
    panel.draw = [this] { circuit_settings_body(description, schema, values, secrets, dashboard, message, save); };
  }
};

TEST(CircuitSettingsBody, SectionsFollowWhatTheCircuitDeclares) {
  const CircuitSchema weather_schema = circuit_settings_schema(weather_circuit());
  struct Case {
    const char* what;
    CircuitSchema schema;
    std::optional<std::string> dashboard;
    bool project, save, hosted;
  };
  // The project section and the Save button depend on fields alone, the link on the dashboard
  // alone; the middle case has a dashboard without fields to show that they are independent.
  const Case cases[] = {
      {"no fields: no THIS PROJECT and no Save", {}, std::nullopt, false, false, false},
      {"no fields, a dashboard", {}, "https://zem.dev/acme", false, false, true},
      {"fields", weather_schema, std::nullopt, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsBody body;
    body.schema = c.schema;
    body.dashboard = c.dashboard;
    body.panel.frame();
    EXPECT_EQ(body.panel.rect("circuit_settings_project").has_value(), c.project);
    EXPECT_EQ(body.panel.rect("circuit_settings_save").has_value(), c.save);
    EXPECT_EQ(body.panel.rect("circuit_dashboard").has_value(), c.hosted);
  }
  // One row per field, the secret component field among them; only fields
  // with a description have its label.
  SettingsBody body;
  body.schema = weather_schema;
  body.panel.frame();
  // The last key is a component's secret field under its joined name, listed beside the Circuit's
  // own settings.
  for (const char* key : {"volume", "token", "rain_zone.api_key"})
    EXPECT_TRUE(body.panel.rect(std::string("circuit_setting_") + key)) << key;
  EXPECT_TRUE(body.panel.rect("circuit_setting_description_volume"));
  EXPECT_FALSE(body.panel.rect("circuit_setting_description_token"));
  // The rows edit the current values, the secret rows the secret ones.
  EXPECT_TRUE(body.values.contains("volume"));
  // Drawing enters each field into one map only, so a secret must be absent here and present in
  // the other.
  EXPECT_FALSE(body.values.contains("token"));
  EXPECT_TRUE(body.secrets.contains("token"));
  EXPECT_TRUE(body.secrets.contains("rain_zone.api_key"));
  body.panel.click("circuit_settings_save");
  EXPECT_TRUE(body.save);
}

TEST(CircuitSettingsBody, TheDashboardOpensOnlyAnHttpsAddressAsOneArgument) {
  zem::testing::TempDir dir("zem-dashboard");
  const std::string out = (dir.path() / "opened").string();
  dir.put("bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" + out + "'\n");
  // Without the execute permission the PATH search would pass over this script.
  fs::permissions(dir.path() / "bin" / "xdg-open", fs::perms::owner_all);
  // getenv may return null, and building a string from null is undefined.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Placed in front so that the script is found before a real opener, with the rest of PATH kept
  // behind it.
  zem::testing::ScopedEnv on_path("PATH", (dir.path() / "bin").string() + ":" + path);
  struct Case {
    std::string address;
    std::string opened;
  };
  // A shell would cut the first address at `&` and expand `$(id)`; the expected text has both
  // intact in a single argument. The last address merely contains https, so the scheme must stand
  // at the very start.
  const Case cases[] = {
      {"https://zem.dev/acme?a=1&b=$(id)", "1|https://zem.dev/acme?a=1&b=$(id)|"},
      {"http://zem.dev/acme", ""},
      {"file:///etc/passwd", ""},
      {"-https://zem.dev", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // The script appends, so an earlier case's output would otherwise be counted again.
    fs::remove(out);
    SettingsBody body;
    body.dashboard = c.address;
    body.panel.click("circuit_dashboard");
    // A missing file reads as empty text, which is how a refused address shows up.
    EXPECT_EQ(zem::fs::read_text(out).value_or(""), c.opened);
  }
}

TEST(CircuitSettingsBody, WhatTheSettingsWindowHasToShow) {
  struct Case {
    const char* what;
    std::string rest;
    bool shown;
  };
  // The two component cases differ only in `secret = true`: a plain component field is edited in
  // the inspector and gives this window nothing to show.
  const Case cases[] = {
      {"a config field", "[config.v]\ntype = \"string\"\n", true},
      {"a dashboard", "dashboard = \"https://zem.dev/d\"\n", true},
      {"a secret component field",
       "[[component]]\nid = \"c\"\nname = \"C\"\nfields = [{ key = \"k\", type = \"string\", secret = true }]\n", true},
      {"a plain component field",
       "[[component]]\nid = \"c\"\nname = \"C\"\nfields = [{ key = \"k\", type = \"string\" }]\n", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    const zem_circuit::Manifest m = fixture_manifest("acme.x", "X", c.rest);
    EXPECT_EQ(has_circuit_settings(m), c.shown) << c.what;
  }
}

}  // namespace
}  // namespace zem_editor
