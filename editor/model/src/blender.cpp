/*
 * Converts a model file by running Blender in the background with an embedded Python import
 * script. convert_with_blender writes the script into the output folder, picks the Blender
 * program, runs it through run_blender and returns the path of the geometry file the script leaves
 * there. Success needs both a zero exit status and that file; otherwise the message is built from
 * the last telling line of Blender's own output.
 */
#include "zem_editor_model/blender.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "zem_base/embed.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
ZEM_EMBED_FILE(import_script, ZEM_EDITOR_BLENDER_SCRIPT)

std::string duration_text(std::chrono::milliseconds d) {
  // Picks the largest unit that divides the time evenly: 120000 gives "2 minutes", 90000 gives "90
  // seconds" and 1500 gives "1500 ms".
  auto ms = d.count();
  if (ms % 60000 == 0) return fmt::format("{} minute{}", ms / 60000, ms == 60000 ? "" : "s");
  if (ms % 1000 == 0) return fmt::format("{} second{}", ms / 1000, ms == 1000 ? "" : "s");
  return fmt::format("{} ms", ms);
}

// The last line of `text` that is not blank after trimming and that `skip`
// does not reject.
template <typename Skip>
std::optional<std::string> last_line(std::string_view text, Skip skip) {
  std::optional<std::string> found;
  std::size_t start = 0;
  // Using <= lets an empty text, or the empty piece after a final newline, pass through once and
  // end at the npos test. For "ValueError: x\nBlender quit\n" the first line is stored, the second
  // is skipped and the empty rest changes nothing.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = zem::text::trim_white_space(line);
    if (!line.empty() && !skip(line)) found = std::string(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found;
}

// Lines Blender writes itself when it ends, which say nothing about why:
// the reason is the line before them (an exception's type and message).
bool blender_closing_line(std::string_view line) {
  return line == "Blender quit" || line.starts_with("Error: script failed, file: ");
}

// Standard error is searched before standard output, and the fixed message is used when neither
// has a line left after the closing lines are skipped.
std::string failure_detail(const BlenderRun& run) {
  const std::string err = zem::text::lossy_utf8(run.err);
  const std::string out = zem::text::lossy_utf8(run.out);
  if (auto line = last_line(err, blender_closing_line)) return *line;
  if (auto line = last_line(out, blender_closing_line)) return *line;
  return "Blender produced no mesh. Check that Blender 4.5 or newer is installed";
}

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// gives false.
bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string_view blender_import_script() { return zem::embedded_text(import_script()); }

std::expected<BlenderRun, std::error_code> run_blender(const fs::path& program, const fs::path& script,
                                                       const fs::path& source, const fs::path& manifest,
                                                       std::chrono::milliseconds time_limit,
                                                       const std::atomic<bool>* cancel) {
  // --python-exit-code makes an exception in the script end Blender with status 1, which the
  // caller's status test relies on. Everything after "--" is left for the script: the source path,
  // then the manifest path.
  return run_captured(
      {program.string(), "--background", "--factory-startup", "--disable-autoexec", "--python-exit-code", "1",
       "--python", script.string(), "--", source.string(), manifest.string()},
      time_limit, std::nullopt, cancel);
}

zem::Result<fs::path> convert_with_blender(const fs::path& source, const fs::path& output,
                                           std::chrono::milliseconds time_limit, const std::atomic<bool>* cancel) {
  const fs::path script = output / "import.py";
  if (auto written = zem::fs::write_atomic(script, blender_import_script()); !written)
    return zem::fail(std::move(written));
  const fs::path manifest = output / "geometry.zmodel";

  std::expected<BlenderRun, std::error_code> run;
  // A program named by ZEM_BLENDER is the sole candidate: if it cannot start, neither the search
  // path nor the Snap executable is tried.
  if (const char* chosen = std::getenv("ZEM_BLENDER")) {
    run = run_blender(chosen, script, source, manifest, time_limit, cancel);
    if (!run)
      return zem::fail(zem::Error(run.error().message()).context(fmt::format("starting Blender at {}", chosen)));
  } else {
    run = run_blender("blender", script, source, manifest, time_limit, cancel);
    if (!run && run.error() == std::errc::no_such_file_or_directory)
      return zem::fail("Install Blender 4.5 or newer for this format, or set ZEM_BLENDER to its executable");
    if (!run) return zem::fail(zem::Error(run.error().message()).context("starting Blender"));
    // When the launcher fails with a snap-confine message, the Snap's own executable is run
    // directly. A run that was stopped is not repeated, and the second run gets the full time
    // limit again.
    if (run->exit_status != 0 && !run->timed_out &&
        zem::text::lossy_utf8(run->err).find("snap-confine") != std::string::npos &&
        regular_file_at(fs::path(kBlenderSnapPath))) {
      run = run_blender(fs::path(kBlenderSnapPath), script, source, manifest, time_limit, cancel);
      if (!run) return zem::fail(zem::Error(run.error().message()).context("starting the Blender Snap executable"));
    }
  }
  // A stopped run has timed_out set in both cases, so the cancel flag is tested first to avoid
  // blaming the time limit.
  if (run->timed_out && cancel && cancel->load()) return zem::fail("Converting {} was cancelled", source.string());
  if (run->timed_out)
    return zem::fail("Could not import {}. Blender did not finish within {} and was stopped", source.string(),
                     duration_text(time_limit));
  if (run->exit_status == 0 && regular_file_at(manifest)) return manifest;
  return zem::fail("Could not import {}. {}", source.string(), failure_detail(*run));
}

}  // namespace zem_editor
