// The interactive editor's start: the GUI context with the editor's fonts
// and theme, the editor state with the user's key bindings, the application
// object, and the one event loop of the process.
#include <SDL.h>

#include <atomic>
#include <thread>

#include "zem_base/fs.hpp"
#include "zem_editor/editor_app.hpp"
#include "zem_editor/startup.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_editor_start/start_state.hpp"
#include "zem_engine/window.hpp"
#include "zem_graphics/driver_warmup.hpp"

namespace zem_editor {

namespace {

// The window layer allows one event loop per process.
std::atomic<bool> g_event_loop_created{false};

zem::Result<void> create_event_loop() {
  if (g_event_loop_created.exchange(true))
    return zem::fail(zem::Error("an event loop was already created in this process").context("creating event loop"));
  if (auto started = zem_engine::start_editor_window_system(); !started)
    return zem::fail(std::move(started.error()).context("creating event loop"));
  return {};
}

// The baked font atlas is kept between runs, as the pipelines are.
void keep_fonts() {
  if (auto cache = zem::fs::cache_dir()) zem_gui::FontSet::keep_in(*cache / "fonts.cache");
}

}  // namespace

int run_editor(StartupOptions options, std::optional<std::filesystem::path> project_folder,
               std::unique_ptr<EditorInterface> ui) {
  keep_fonts();
  EditorState state = new_editor_state();
  state.controls = controls_load();
  if (auto loop = create_event_loop(); !loop) {
    report_failure(loop.error());
    return 1;
  }
  // The context takes the process's font set, waiting for it when another
  // thread is still reading or baking it.
  auto gui = std::make_shared<zem_gui::Context>();
  install_fonts(*gui);
  apply_theme(*gui, resolve_theme(settings_dir(), options.theme) == ThemeChoice::Light);
  std::optional<zem::Error> failure;
  {
    EditorApp app(std::move(state), std::move(ui), std::move(gui), std::move(options), std::move(project_folder));
    if (auto ran = app.run(); !ran) failure = std::move(ran.error());
    if (app.fatal_error) failure = std::move(app.fatal_error);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (failure) {
    report_failure(*failure);
    return 1;
  }
  return 0;
}

int start_editor(const FeatureRegistry& registry, StartupOptions options,
                 std::optional<std::filesystem::path> project_folder) {
  // The Vulkan driver loads, and the fonts are read, while the interface and
  // the window system come up.
  const zem_graphics::DriverWarmup driver = zem_graphics::DriverWarmup::start();
  keep_fonts();
  const std::jthread fonts([] { (void)zem_gui::FontSet::shared(); });
  EditorUi ui = editor_ui_new(registry);
  ui.feature_states.get<StartState>().recent_projects = load_recent_projects();
  return run_editor(std::move(options), std::move(project_folder), main_window_interface(std::move(ui), ShellState{}));
}

}  // namespace zem_editor
