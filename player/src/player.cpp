/*
 * Turns the command line into one run of the player and its exit status. player_main answers the
 * query options first, then reads the trust slot once and hands it to the window or the screenshot
 * run. Either run takes its project from the sealed game when the slot has contents, otherwise
 * from a folder, and moves it into the engine. Screenshot failures end with 1; window failures
 * with 3 for a sealed game, 2 when no folder is found and 1 otherwise.
 */
#include "player.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "trust_slot.hpp"
#include "zem_base/log.hpp"
#include "zem_engine/window.hpp"
#include "zem_export_security/sealed_game.hpp"

namespace zem_player {

namespace {

namespace stdfs = std::filesystem;
using zem_engine::runner::ScreenshotRequest;

void print_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
void print_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// stat follows symbolic links, so a link to a regular file counts; a failing stat, as for a
// missing path, gives false.
bool names_regular_file(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Matches whole arguments only, so "--size=8x8" is not found as "--size". The index lets callers
// take the argument after it as the value.
std::optional<std::size_t> find_arg(std::span<const std::string> args, std::string_view name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return std::nullopt;
  return static_cast<std::size_t>(it - args.begin());
}

// A window-mode failure: logged for whoever collects the logs, then told
// on standard error with the exit status of the kind of player.
int window_failure(const zem::Error& error, std::string_view prefix, int status) {
  const std::string text = error.to_string();
  zem::log::target("zem_player")->error("{}", text);
  print_err(fmt::format("{}{}\n", prefix, text));
  return status;
}

int run_window_mode(const std::optional<SlotContents>& slot, std::span<const std::string> args) {
  if (slot) {
    // A filled slot decides alone: a folder on the command line is ignored.
    auto project = zem_export_security::open_sealed_game(*slot);
    if (!project) return window_failure(project.error(), "This game can't start: ", 3);
    if (auto ran = zem_engine::runner::run_game(std::move(*project)); !ran)
      return window_failure(ran.error(), "This game can't start: ", 3);
    return 0;
  }
  std::optional<stdfs::path> given;
  if (!args.empty()) given = stdfs::path(args[0]);
  // Empty only when no folder was given and the lookup found none. A given folder without a
  // project passes here and fails in load_project, with status 1 instead of 2.
  auto folder = find_project_folder(given);
  if (!folder) {
    print_err(
        fmt::format("zem-player: no project found. Pass a folder containing {}.\n", zem_resource::kProjectFileName));
    return 2;
  }
  auto project = zem_resource::load_project(*folder);
  if (!project) return window_failure(project.error(), "zem-player: ", 1);
  if (auto ran = zem_engine::runner::run_game(std::move(*project)); !ran)
    return window_failure(ran.error(), "zem-player: ", 1);
  return 0;
}

int run_screenshot_mode(const std::optional<SlotContents>& slot, std::span<const std::string> args) {
  // Options are checked before any game is opened, so a bad value is reported even when there is
  // no project.
  const auto asked = screenshot_request(args);
  if (!asked) {
    print_err(fmt::format("zem-player: {}\n", asked.error().to_string()));
    return 1;
  }
  const ScreenshotRequest& request = *asked;
  // Starts as the error to report if the lookup finds no folder; a load that fails replaces it
  // with its own error.
  zem::Result<zem_resource::Project> project = zem::fail("no project found");
  if (slot) {
    project = zem_export_security::open_sealed_game(*slot);
  } else {
    std::optional<stdfs::path> given;
    // The folder counts only as the first argument; with "--screenshot x.png" the first is an
    // option, so the lookup runs instead.
    if (!args.empty() && !args[0].starts_with("--")) given = stdfs::path(args[0]);
    if (auto folder = find_project_folder(given)) project = zem_resource::load_project(*folder);
  }
  if (!project) {
    print_err(fmt::format("zem-player: {}\n", project.error().to_string()));
    return 1;
  }
  if (auto ran = zem_engine::runner::run_screenshot(std::move(*project), request); !ran) {
    print_err(fmt::format("zem-player: {}\n", ran.error().to_string()));
    return 1;
  }
  print_out(fmt::format("screenshot written to {}\n", request.output.string()));
  return 0;
}

}  // namespace

zem::Result<ScreenshotRequest> screenshot_request(std::span<const std::string> args) {
  ScreenshotRequest request;
  // The bound check covers an option that comes last: with no argument after it, the default
  // stays.
  if (auto at = find_arg(args, "--screenshot"); at && *at + 1 < args.size()) request.output = args[*at + 1];
  if (auto at = find_arg(args, "--frames"); at && *at + 1 < args.size()) {
    const std::string& text = args[*at + 1];
    auto n = parse_count(text);
    if (!n) return zem::fail("--frames takes a whole number of frames from 0 to 4294967295, not \"{}\"", text);
    request.frames = *n;
  }
  if (auto at = find_arg(args, "--size"); at && *at + 1 < args.size()) {
    const std::string_view text = args[*at + 1];
    // Splits at the first "x": "1280x720" gives 1280 and 720, while "1x2x3" leaves "2x3", which is
    // no count. Without an "x" both sides stay empty and are refused below. Zero passes here;
    // run_screenshot refuses it.
    const std::size_t x = text.find('x');
    std::optional<std::uint32_t> w, h;
    if (x != std::string_view::npos) {
      w = parse_count(text.substr(0, x));
      h = parse_count(text.substr(x + 1));
    }
    if (!w || !h) return zem::fail("--size takes WIDTHxHEIGHT in pixels, as 1280x720, not \"{}\"", text);
    request.width = *w;
    request.height = *h;
  }
  return request;
}

std::optional<stdfs::path> first_folder_with_project(std::span<const stdfs::path> candidates) {
  for (const stdfs::path& candidate : candidates) {
    if (names_regular_file(candidate / zem_resource::kProjectFileName)) return candidate;
  }
  return std::nullopt;
}

std::optional<stdfs::path> find_project_folder(std::optional<stdfs::path> folder) {
  if (folder) return folder;
  std::vector<stdfs::path> candidates;
  std::error_code ec;
  // The link names the running executable whatever the working folder or argv[0]. If it can't be
  // read, only the working folder is tried.
  const stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    candidates.push_back(exe.parent_path() / "game");
    candidates.push_back(exe.parent_path() / "../Resources/game");
  }
  // A successful call clears ec, so an earlier failure to read the link doesn't drop this
  // candidate.
  const stdfs::path cwd = stdfs::current_path(ec);
  if (!ec) candidates.push_back(cwd);
  return first_folder_with_project(candidates);
}

int player_main(std::span<const std::string> args) {
  zem::log::init();
  // With no arguments this stays empty and equals none of the option names below. Queries count
  // only in first place, whereas "--screenshot" is found anywhere.
  const std::optional<std::string_view> first = args.empty() ? std::nullopt : std::optional<std::string_view>(args[0]);
  if (first == "-h" || first == "--help") {
    print_out(fmt::format("zem-player {}\nusage: zem-player [project-folder]\n", kVersion));
    return 0;
  }
  if (first == "-V" || first == "--version") {
    print_out(fmt::format("zem-player {}\n", kVersion));
    return 0;
  }
  if (first == "--build-id") {
    print_out(fmt::format("{}\n", zem_export_security::build_id()));
    return 0;
  }
  const std::optional<SlotContents> slot = read_trust_slot();
  if (first == "--protection") {
    std::string_view word = "standard";
    if (slot) word = slot->mode == ProtectionMode::Encrypted ? "encrypted" : "signed";
    print_out(fmt::format("{}\n", word));
    return 0;
  }
  if (find_arg(args, "--screenshot")) return run_screenshot_mode(slot, args);
  return run_window_mode(slot, args);
}

}  // namespace zem_player
