// The player program: command line, game lookup and the choice between the
// window and the screenshot, with the process exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/text.hpp"
#include "zem_engine/runner.hpp"

namespace zem_player {

inline constexpr std::string_view kVersion = "0.1.5";

// An unsigned 32-bit decimal count: an optional single "+", then digits only.
using zem::text::parse_count;

// "--screenshot" [path], "--frames" N and "--size" WxH, each from the first
// occurrence; a missing value takes the default, an invalid one is an error
// naming the option and what was given.
zem::Result<zem_engine::runner::ScreenshotRequest> screenshot_request(std::span<const std::string> args);

// The given folder unchanged; else the first of <exe dir>/game,
// <exe dir>/../Resources/game and the working folder holding a regular
// zem.project.
std::optional<std::filesystem::path> find_project_folder(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> first_folder_with_project(std::span<const std::filesystem::path> candidates);

// The whole program; gives the exit status. `args` excludes the program path.
int player_main(std::span<const std::string> args);

}  // namespace zem_player
