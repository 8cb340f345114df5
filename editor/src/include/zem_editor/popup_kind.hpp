// The kinds of popup window the editor opens (dialogs, wizards, managers),
// each with its fixed sizes in logical pixels and its title.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zem_editor {

enum class PopupKind : std::uint8_t {
  NewAsset = 0,
  Rename = 1,
  Delete = 2,
  ProjectSettings = 3,
  CircuitManager = 4,
  HookManager = 5,
  CircuitSettings = 6,
  StorePublish = 7,
  ExportWizard = 8,
  SteamExport = 9,
  NewProject = 10,
  Shortcuts = 11,
};

inline constexpr std::size_t kPopupKindCount = 12;

// Indexed by the kind.
inline constexpr std::array<double, kPopupKindCount> kPopupDefaultWidth = {404, 484, 464, 560, 860, 800,
                                                                           560, 700, 640, 760, 638, 428};
inline constexpr std::array<double, kPopupKindCount> kPopupDefaultHeight = {220, 250, 220, 720, 620, 580,
                                                                            600, 760, 700, 820, 620, 520};
inline constexpr std::array<double, kPopupKindCount> kPopupMinWidth = {380, 450, 430, 480, 780, 720,
                                                                       480, 620, 580, 620, 590, 390};
inline constexpr std::array<double, kPopupKindCount> kPopupMinHeight = {190, 220, 190, 600, 520, 480,
                                                                        500, 640, 600, 600, 520, 460};
inline constexpr std::array<std::string_view, kPopupKindCount> kPopupTitle = {
    "Zem", "Zem", "Zem", "Zem", "Zem", "Zem", "Zem", "Zem", "Zem", "Steam Export", "Zem", "Zem"};

constexpr std::size_t popup_index(PopupKind kind) { return static_cast<std::size_t>(kind); }

// The windows have no decorations: the top 34 logical pixels act as a title
// bar, except the rightmost 48. True when a left press at (x, y) physical
// pixels starts a window move.
constexpr bool popup_drag_zone(double x, double y, double inner_width, double scale) {
  const double right = inner_width - 48.0 * scale;
  return y <= 34.0 * scale && x < (right > 0.0 ? right : 0.0);
}

}  // namespace zem_editor
