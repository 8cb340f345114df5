// The headless lane of the export pages: a temporary HOME (the settings
// folder, the Hook folders and ZemBuilds all inside it), the 3D Starter
// project "Fixture" opened in an editor state, and a GUI context whose
// frames record the text they drew, their marks and their colours.
#pragma once

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_core/console.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_export_security/registry.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor::testing {

class ExportLane : public ::testing::Test {
protected:
  ExportLane() {
    home_env_.emplace("HOME", (dir_.path() / "home").string());
    config_env_.emplace("XDG_CONFIG_HOME", std::nullopt);
    api_env_.emplace("ZEM_CIRCUIT_API", std::nullopt);
    std::filesystem::create_directories(dir_.path() / "home");
    install_fonts(gui_);
    apply_theme(gui_, false);
    NewProjectOptions options;
    options.title = "Fixture";
    options.kind = ProjectTemplate::Starter3d;
    auto made = create_project_from_template(dir_.path() / "fixture", options);
    if (!made) ADD_FAILURE() << made.error().to_string();
    project_ = std::filesystem::canonical(dir_.path() / "fixture");
    auto opened = open_project(state_, project_);
    if (!opened) ADD_FAILURE() << opened.error().to_string();
    zem_export_security::reload_hook_registry();
  }
  ~ExportLane() override {
    // The tests that follow see the Hooks of the HOME they run in, not
    // this one's.
    api_env_.reset();
    config_env_.reset();
    home_env_.reset();
    zem_export_security::reload_hook_registry();
  }

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path settings() const { return home() / ".config" / "zem"; }

  // One frame of `build`; the text it drew is kept in `drawn_`.
  void frame(const std::function<void()>& build, ImVec2 size = ImVec2(900.0f, 900.0f)) {
    zem_gui::run_frame(gui_, size, [&] {
      ImGui::LogToBuffer();
      build();
      drawn_ = zem_gui::from_gui_text(GImGui->LogBuffer.c_str());
      ImGui::LogFinish();
    });
  }
  bool drew(std::string_view text) const { return drawn_.find(text) != std::string::npos; }

  std::optional<ImRect> mark(std::string_view name) const {
    auto it = gui_.marks().find(zem_gui::mark_id(name));
    if (it == gui_.marks().end()) return std::nullopt;
    return it->second;
  }
  // Press and release at the mark's centre, one frame each, once the mark
  // holds still (areas that size themselves to their contents settle a
  // frame after they change).
  void click(std::string_view name, const std::function<void()>& build) {
    auto r = mark(name);
    for (int i = 0; i < 5; ++i) {
      frame(build);
      const auto now = mark(name);
      const bool still = r && now && r->Min.x == now->Min.x && r->Min.y == now->Min.y && r->Max.x == now->Max.x &&
                         r->Max.y == now->Max.y;
      r = now;
      if (still) break;
    }
    ASSERT_TRUE(r) << "no mark " << name << " in:\n" << drawn_;
    gui_.pointer_moved(r->GetCenter());
    frame(build);
    gui_.pointer_button(0, true);
    frame(build);
    gui_.pointer_button(0, false);
    frame(build);
    // Off the widget again: a hover text is a window of its own, whose end
    // would end the frame's log of drawn text.
    gui_.pointer_left();
  }
  // Frames until `done` holds, at most `seconds` of real time.
  bool frames_until(const std::function<void()>& build, const std::function<bool()>& done, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      frame(build);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The colours of the last frame's vertices inside a rectangle.
  std::vector<ImU32> colours_in(const ImRect& r) const {
    std::vector<ImU32> out;
    for (const auto& list : gui_.record())
      for (const ImDrawVert& v : list->VtxBuffer)
        if (r.Contains(v.pos)) out.push_back(v.col);
    return out;
  }
  bool has_colour(const ImRect& r, ImU32 colour) const {
    for (ImU32 c : colours_in(r))
      if (c == colour) return true;
    return false;
  }

  std::size_t console_lines() const { return state_.app->world.resource<zem_core::Console>()->lines.size(); }
  std::vector<std::string> console_since(std::size_t from) const {
    std::vector<std::string> out;
    const auto& lines = state_.app->world.resource<zem_core::Console>()->lines;
    for (std::size_t i = from; i < lines.size(); ++i) out.push_back(lines[i].text);
    return out;
  }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }

  zem::testing::TempDir dir_{"zem-export-lane"};
  std::optional<zem::testing::ScopedEnv> home_env_;
  std::optional<zem::testing::ScopedEnv> config_env_;
  std::optional<zem::testing::ScopedEnv> api_env_;
  zem_gui::Context gui_;
  std::filesystem::path project_;
  EditorState state_ = new_editor_state();
  std::string drawn_;
};

}  // namespace zem_editor::testing
