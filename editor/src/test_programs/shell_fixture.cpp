// The editor shell with a fixture interface: the main window shows one
// button per popup of the editor's features, in their order (marked
// "popup_0" to "popup_11"), each popup a "Close" button.
// ZEM_FIXTURE_FAIL_POPUP=<index> makes that popup's drawing
// fail on the GPU (a texture larger than any device allows) after the scene
// gained an unsaved object, so the failure path and its recovery copies can
// be watched. "Open project…" (marked "open_project_dialog") asks the
// desktop's folder chooser and switches to the folder chosen. Arguments are
// the editor's command line.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zem_editor/editor_app.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui_actions.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_editor_start/start_state.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"

namespace {

using namespace zem_editor;

class FixtureInterface final : public EditorInterface {
public:
  void build_main_ui(zem_gui::Context& gui, EditorApp& app) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##fixture", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    for (std::size_t k = 0; k < popups().size(); ++k) {
      const std::string name = fmt::format("popup_{}", k);
      if (ImGui::Button(name.c_str(), ImVec2(120, 28))) open_[k] = true;
      zem_gui::mark_widget(gui, name, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    }
    if (ImGui::Button("Open project\xE2\x80\xA6", ImVec2(120, 28))) ui_.actions.emplace_back(OpenProjectDialog{});
    zem_gui::mark_widget(gui, "open_project_dialog", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    ImGui::End();
    if (fail_kind() && !scene_changed_) {
      // An object the saved scene does not have.
      zem_ecs::World& world = app.state.app->world;
      const zem_ecs::Entity e = world.spawn_entity();
      world.insert(e, zem_scene::Transform{});
      world.insert(e, zem_scene::Name{"Unsaved"});
      scene_changed_ = true;
    }
  }
  std::vector<const PopupSpec*> open_popups() const override {
    std::vector<const PopupSpec*> open;
    for (std::size_t k = 0; k < popups().size(); ++k)
      if (open_[k]) open.push_back(popups()[k]);
    return open;
  }
  void popup_window_ui(zem_gui::Context& gui, EditorApp&, const PopupSpec& popup) override {
    if (ImGui::Button("Close")) open_[index_of(popup)] = false;
    if (fail_kind() == static_cast<int>(index_of(popup)) && !failed_) {
      failed_ = true;
      constexpr int kTooWide = 1 << 20;
      gui.add_texture("too wide", kTooWide, 1, std::vector<unsigned char>(std::size_t{kTooWide} * 4), true);
    }
  }
  void close_popup(const PopupSpec& popup, EditorState&) override { open_[index_of(popup)] = false; }
  void apply_ui_actions(EditorApp& app) override { zem_editor::apply_ui_actions(app, ui_, shell_); }
  std::vector<std::filesystem::path>* recent_projects() override {
    return &ui_.feature_states.get<StartState>().recent_projects;
  }

private:
  static const std::vector<const PopupSpec*>& popups() { return editor_registry().popups(); }
  static std::size_t index_of(const PopupSpec& popup) {
    return static_cast<std::size_t>(std::find(popups().begin(), popups().end(), &popup) - popups().begin());
  }
  static std::optional<int> fail_kind() {
    const char* v = std::getenv("ZEM_FIXTURE_FAIL_POPUP");
    if (!v || !*v) return std::nullopt;
    return std::atoi(v);
  }
  EditorUi ui_ = editor_ui_new(editor_registry());
  ShellState shell_;
  std::vector<bool> open_ = std::vector<bool>(popups().size());
  bool scene_changed_ = false;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_command_line(args);
  auto* line = std::get_if<CommandLine>(&parsed);
  if (!line) return 2;
  return run_editor(std::move(line->options), std::move(line->project_folder), std::make_unique<FixtureInterface>());
}
