// Copies of unsaved work taken when the editor ends with an error: written
// beside the settings, never over a file that exists, each named on
// standard error so the user finds them.
#include "zem_editor_model/recovery.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "zem_base/log.hpp"
#include "zem_gamesys/scene_file/document.hpp"

namespace zem_editor {

namespace {

// Writes `text` to a new file at `path`; false when anything is in the way.
bool write_new_file(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == text.size() && ::close(fd) == 0;
  if (!ok) std::filesystem::remove(path);
  return ok;
}

// "<stem>-<UTC time>[-n].zscene", the first name free in `folder`.
std::optional<std::filesystem::path> store_copy(const std::filesystem::path& folder, const std::string& stem,
                                                const std::string& text) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  for (int n = 1; n < 1000; ++n) {
    const std::string name =
        n == 1 ? fmt::format("{}-{}.zscene", stem, stamp) : fmt::format("{}-{}-{}.zscene", stem, stamp, n);
    const std::filesystem::path path = folder / name;
    if (write_new_file(path, text)) return path;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> save_recovery_copies(const EditorState& state,
                                                        const std::optional<std::filesystem::path>& settings_folder) {
  std::vector<std::filesystem::path> made;
  if (!state.app) return made;
  const zem_gamesys::scene_file::SceneFile scene = zem_gamesys::scene_file::collect_current_scene(state.app->world);
  if (scene == state.saved_scene) return made;
  if (!settings_folder) {
    std::fputs("zem-editor: the unsaved scene could not be kept: no settings folder\n", stderr);
    return made;
  }
  const std::filesystem::path folder = *settings_folder / "recovery";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string stem =
      state.scene_path ? std::filesystem::path(*state.scene_path).stem().string() : std::string("untitled");
  if (auto path = ec ? std::nullopt : store_copy(folder, stem, zem_gamesys::scene_file::write_scene_file(scene))) {
    std::fputs(fmt::format("zem-editor: unsaved scene copied to {}\n", path->string()).c_str(), stderr);
    made.push_back(*path);
  } else {
    std::fputs(fmt::format("zem-editor: the unsaved scene could not be copied into {}\n", folder.string()).c_str(),
               stderr);
  }
  return made;
}

}  // namespace zem_editor
