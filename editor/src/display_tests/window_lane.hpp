// What the editor's window tests share: finding a window by its title and a
// widget's rectangle in the marks file the editor writes each frame.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <imgui_internal.h>

#include <fmt/format.h>

#include "zem_base/testing/run_program.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor::testing {

// The first visible window whose name matches `pattern`, waiting up to 60 s.
inline std::optional<unsigned long> wait_for_window(const std::string& pattern) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string ids =
        zem::testing::command_output("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null");
    if (!ids.empty()) return std::stoul(ids);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// The widget's rectangle from the marks file, in window pixels.
inline std::optional<ImRect> find_mark(const std::filesystem::path& file, std::string_view name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    unsigned long long id = 0;
    ImRect r;
    if (fields >> id >> r.Min.x >> r.Min.y >> r.Max.x >> r.Max.y && id == zem_gui::mark_id(name)) return r;
  }
  return std::nullopt;
}

// Waits up to 60 s for the widget's mark to show and hold still (windows
// that size themselves, and rows placed from the right, settle a frame or
// two after they first show), then clicks its centre in the window; false
// when no steady mark came or xdotool failed.
inline bool click_mark(const std::filesystem::path& marks, unsigned long window, std::string_view name,
                       std::chrono::seconds patience = std::chrono::seconds(60)) {
  std::optional<ImRect> r;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const std::optional<ImRect> before = find_mark(marks, name);
    // Longer than an idle editor's longest wait, so a frame came between.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    r = find_mark(marks, name);
    if (before && r && before->Min.x == r->Min.x && before->Min.y == r->Min.y && before->Max.x == r->Max.x &&
        before->Max.y == r->Max.y)
      break;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  const int x = static_cast<int>((r->Min.x + r->Max.x) / 2);
  const int y = static_cast<int>((r->Min.y + r->Max.y) / 2);
  // The pointer rests on the widget for a frame first: menu entries act
  // only when hovered before the button goes down.
  if (std::system(fmt::format("xdotool mousemove --window {} {} {}", window, x, y).c_str()) != 0) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return std::system("xdotool click 1") == 0;
}

// Clicks `opener` until the mark `entry` shows (a menu that a slow frame
// let close again opens on the next try), then clicks the entry.
inline bool click_menu_entry(const std::filesystem::path& marks, unsigned long window, std::string_view opener,
                             std::string_view entry) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (!click_mark(marks, window, opener)) return false;
    if (click_mark(marks, window, entry, std::chrono::seconds(15))) return true;
  }
  return false;
}

}  // namespace zem_editor::testing
