// What the zem-editor command line asks of a run, as the features read it
// when the editor starts (their start-up rows) and the program reads it to
// choose what to run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zem_editor {

enum class ThemeChoice : std::uint8_t { Dark, Light };

// What the command line asks of this run. `export_folder` is the value of
// "--export" (`export` is a C++ keyword).
struct StartupOptions {
  std::optional<std::filesystem::path> screenshot;
  std::optional<std::string> select;
  std::optional<std::filesystem::path> script;
  std::optional<std::string> rig;
  std::optional<std::filesystem::path> rename;
  std::optional<std::string> orvo_ask;
  std::optional<std::string> orvo_mode;
  std::optional<std::filesystem::path> export_folder;
  std::optional<std::string> platform;
  std::optional<std::string> protect;
  std::optional<std::filesystem::path> key;
  std::optional<std::filesystem::path> new_key;
  std::uint32_t frames = 0;
  bool play = false;
  bool canvas = false;
  bool diagram = false;
  bool orvo = false;
  bool settings = false;
  bool new_script_dialog = false;
  bool terrain = false;
  bool wizard = false;
  std::optional<ThemeChoice> theme;  // "--dark" / "--light", the last wins
  friend bool operator==(const StartupOptions&, const StartupOptions&) = default;
};

}  // namespace zem_editor
