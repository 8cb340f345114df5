// The zem-editor program's entry: what kind of process this is, the command
// line, the one-shot tasks (a new publisher key, a headless export) and the
// hand-over to the editor's window, with the exit status and the one line
// that reports a failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "zem_base/error.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_kit/startup_options.hpp"

namespace zem_editor {

// The options with the positional project folder.
struct CommandLine {
  StartupOptions options;
  std::optional<std::filesystem::path> project_folder;
  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// "-h"/"--help" or "-V"/"--version" was met: print this text on standard
// output and end with status 0.
struct PrintAndExit {
  std::string text;
  friend bool operator==(const PrintAndExit&, const PrintAndExit&) = default;
};

// Reads the arguments after the program name, left to right. Options match
// exactly; an option's value is the next argument whatever it is (absent at
// the end); a repeated option keeps the last value; anything else is the
// project folder, the last one winning.
std::variant<CommandLine, PrintAndExit> parse_command_line(std::span<const std::string> args);

// The theme of this run: the option when given, else light exactly when
// theme.txt in the settings folder holds "light" (trimmed), else dark.
ThemeChoice resolve_theme(const std::optional<std::filesystem::path>& settings_folder,
                          std::optional<ThemeChoice> option);

// Writes "zem-editor: " and the error with its contexts to standard error
// and logs the same text at level error under the target zem_editor.
void report_failure(const zem::Error& error);

// The whole program over the registry the program built from its list of
// features; `args` excludes the program path. Gives the exit status: 0 for
// success, 1 for any reported failure.
int editor_main(const FeatureRegistry& registry, std::span<const std::string> args);

// Opens the editor's window and runs it until it ends (status 0), or
// reports the failure (status 1).
int start_editor(const FeatureRegistry& registry, StartupOptions options,
                 std::optional<std::filesystem::path> project_folder);

}  // namespace zem_editor
