// Where the main window draws the Circuit windows: inside itself while no
// popup window exists, and the store publishing form only with its Circuit.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor_circuits/circuit_settings.hpp"
#include "zem_editor_circuits/circuits_state.hpp"
#include "zem_editor_circuits/testing/circuit_fixture.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_http/testing/loopback_server.hpp"

namespace zem_editor {
namespace {

using zem_http::testing::LoopbackServer;

// ---- In the main window ----

class CircuitWindows : public testing::CircuitFixture {
protected:
  // Builds the whole main window, not one panel, so the tests see where it decides to draw the
  // Circuit windows. The time in now_ is read once per fixture, so it stands still from frame to
  // frame.
  void frame() {
    zem_gui::run_frame(gui_, ImVec2(1280.0f, 800.0f), [&] {
      build_main_ui(gui_, state_, ui_, shell_, view_record_, {now_, {}});
    });
  }
  bool marked(std::string_view name) const { return gui_.marks().contains(zem_gui::mark_id(name)); }
  zem_gui::Context gui_;
  EditorUi ui_ = editor_ui_new(editor_registry());
  CircuitsState& circuits() { return ui_.feature_states.get<CircuitsState>(); }
  ShellState shell_;
  ViewRecord view_record_;
  MonotonicTime now_ = std::chrono::steady_clock::now();
};

TEST_F(CircuitWindows, DrawnInTheMainWindowOnlyWhileNoPopupWindowExists) {
  install_weather();
  open();
  install_fonts(gui_);
  // The manager is opened by filling in its record directly, with the catalog already marked as
  // loaded.
  circuits().circuit_manager.open = true;
  circuits().circuit_manager.project = project_;
  circuits().circuit_manager.catalog = CircuitCatalogStatus{CircuitCatalogStatus::Kind::Loaded, "", 0};
  open_circuit_settings(circuits(), state_,
                        testing::fixture_manifest("acme.weather", "Weather", testing::kWeatherRest));
  ASSERT_TRUE(circuits().circuit_settings);
  // Both rounds use the same open windows; only the flag differs. The case with popups runs last,
  // so the checks after the loop show that leaving the windows undrawn does not close them.
  for (const bool popups : {false, true}) {
    shell_.popup_windows_open = popups;
    frame();
    EXPECT_EQ(marked("circuit_view_0"), !popups) << popups;
    EXPECT_EQ(marked("circuit_settings_save"), !popups) << popups;
  }
  EXPECT_TRUE(circuits().circuit_manager.open);
  EXPECT_TRUE(circuits().circuit_settings);
}

TEST_F(CircuitWindows, TheStoreFormShowsOnlyWithItsCircuitAndSendsNothing) {
  // Every service the editor could reach answers here, and records.
  LoopbackServer registry, account;
  // The servers are declared first, so they are destroyed after these settings, and the addresses
  // stay answered for as long as they are in force.
  zem::testing::ScopedEnv circuit_api("ZEM_CIRCUIT_API", registry.url("/api/v1"));
  zem::testing::ScopedEnv orvo_api("ZEM_ORVO_API", account.url());
  struct Case {
    const char* what;
    bool installed;
  };
  // The order matters: nothing uninstalls the Circuit, so the case without it has to come first,
  // and the last case leaves the form open for the close button below.
  for (const Case& c : {Case{"without zem.publish: closed", false}, Case{"with zem.publish", true}}) {
    SCOPED_TRACE(c.what);
    if (c.installed) {
      install_circuits({{"zem.publish", testing::fixture_circuit_toml("zem.publish", "Publish", "")}});
    }
    open();
    install_fonts(gui_);
    // Set by hand in both cases. Without the Circuit, drawing the frame has to clear it again.
    circuits().show_store_publish = true;
    frame();
    EXPECT_EQ(circuits().show_store_publish, c.installed);
    EXPECT_EQ(marked("store_publish_not_available"), c.installed);
    EXPECT_EQ(marked("store_publish_title"), c.installed);
  }
  // Close clears its flag; nothing was sent anywhere.
  frame();
  const auto close = gui_.marks().find(zem_gui::mark_id("store_publish_close"));
  ASSERT_NE(close, gui_.marks().end());
  // The centre is read before the next frame, which may change the marks the iterator points into.
  gui_.pointer_moved(close->second.GetCenter());
  frame();
  // Move, press and release each get a frame of their own, so the gui sees them as separate steps
  // of one click.
  gui_.pointer_button(0, true);
  frame();
  gui_.pointer_button(0, false);
  frame();
  EXPECT_FALSE(circuits().show_store_publish);
  EXPECT_TRUE(registry.requests().empty());
  EXPECT_TRUE(account.requests().empty());
}

}  // namespace
}  // namespace zem_editor
