// A Hook that writes without pause, followed by the Hook panel of a headless
// editor at about 60 frames a second: how much the editor grows while the
// Hook floods (ZEM_BENCH_FLOOD_SECONDS, 60 by default), how long its frames
// take, how soon after Cancel the panel shows the job ended, how large the
// saved record is and how long the Readiness tab's frames take then. The
// Hook is a real program; Cancel is a click at the panel's button. It floods
// plain text, checks with a new id on every line (100-byte or 4 KB labels),
// or artifacts with a new path on every line.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "zem_base/fs.hpp"
#include "zem_editor_export/hooks.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_export_security/registry.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A throwaway home folder. HOME points into it and XDG_CONFIG_HOME is cleared, so a configuration
// folder set by the user cannot take the place of the .config below it, where saved_record_bytes
// looks.
struct Home {
  fs::path root;
  Home() {
    std::string pattern = (fs::temp_directory_path() / "zem-bench-hook-XXXXXX").string();
    root = mkdtemp(pattern.data());
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("ZEM_CIRCUIT_API");
    fs::create_directories(root / "home");
  }
  ~Home() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// The resident memory of this process in MB.
double resident_mb() {
  std::string status;
  if (zem::fs::read_file_into("/proc/self/status", status) != 0) return 0.0;
  const std::size_t at = status.find("VmRSS:");
  if (at == std::string::npos) return 0.0;
  // The 6 skips "VmRSS:" and strtod skips the blanks after it. The kernel gives the value in kB,
  // so 204800 becomes 200.
  return std::strtod(status.c_str() + at + 6, nullptr) / 1024.0;
}

enum class Flood { Text, Checks, Artifacts };

// The exporter's body for a flood.
std::string flood_script(Flood kind, int label_bytes) {
  // "flood " and 93 zero-padded digits make 99 characters, 100 bytes with the newline. exec puts
  // yes in the shell's place, so the process that was started is the one that writes.
  if (kind == Flood::Text) return "exec yes \"$(printf 'flood %093d' 0)\"\n";
  // The quotes stay escaped because this text lands inside an awk string, where %d and %s are
  // filled in by awk's printf. It reaches fmt as an argument, so its single braces are left alone.
  const std::string event =
      kind == Flood::Checks
          ? R"({\"type\":\"check\",\"id\":\"c%d\",\"section\":\"S%d\",\"label\":\"%s\",\"status\":\"ready\"})"
          : R"({\"type\":\"artifact\",\"label\":\"%s\",\"path\":\"out/a%d-%d.zip\"})";
  // The order must match the conversions in the event above. For i = 7 a check gets id c7 and
  // section S2, an artifact the path out/a7-2.zip.
  const std::string args = kind == Flood::Checks ? "i, i % 5, label" : "label, i, i % 5";
  // The label is label_bytes zero bytes turned into L's. Doubled braces come out of fmt as awk's
  // own, and the for loop has no end condition, so output stops only when the process is ended.
  return fmt::format(
      "label=$(head -c {} /dev/zero | tr '\\0' L)\n"
      "exec awk -v label=\"$label\" 'BEGIN {{ for (i = 0;; i++) printf \"{}\\n\", {} }}'\n",
      label_bytes, event, args);
}

// Reads the front history entry as the job that just ended. Gives 0 when there is no entry or its
// file cannot be read.
std::uintmax_t saved_record_bytes(const fs::path& home, const zem_editor::HookPanelState& panel) {
  if (panel.history.empty()) return 0;
  std::error_code ec;
  const std::uintmax_t size =
      fs::file_size(home / ".config" / "zem" / "hook-jobs" / "flood" / (panel.history.front().id + ".json"), ec);
  return ec ? 0 : size;
}

void BM_FloodingHookPanel(benchmark::State& bench, Flood kind, int label_bytes) {
  const char* given = std::getenv("ZEM_BENCH_FLOOD_SECONDS");
  // Text that is not a number reads as 0 and is raised to 1, so the division by the flood's length
  // further down is never by zero.
  const auto flood = std::chrono::seconds(given ? std::max(1, std::atoi(given)) : 60);
  for (auto _ : bench) {
    // Comes before the editor state so that HOME is already redirected when that is made. Being
    // declared first, it is also destroyed last, after the state and the panel.
    Home home;
    zem_editor::NewProjectOptions options;
    options.title = "Flood";
    options.kind = zem_editor::ProjectTemplate::Empty3d;
    if (!zem_editor::create_project_from_template(home.root / "game", options)) {
      bench.SkipWithError("the project was not made");
      return;
    }
    zem_editor::EditorState state = zem_editor::new_editor_state();
    if (!zem_editor::open_project(state, home.root / "game")) {
      bench.SkipWithError("the project did not open");
      return;
    }
    zem_export_security::reload_hook_registry();

    const fs::path hook = home.root / "home" / "hooks" / "flood";
    fs::create_directories(hook);
    // The temporary stream closes at the end of the statement, so the whole script is written
    // before it is made executable and run.
    std::ofstream(hook / "export.sh") << "#!/bin/bash\n" << flood_script(kind, label_bytes);
    ::chmod((hook / "export.sh").c_str(), 0755);
    zem_export_security::ExportCard card;
    card.id = card.manifest.id = "flood";
    card.name = card.manifest.name = "Flood";
    card.manifest.export_ = zem_hook::ExportCommand{"export.sh", {}, 1, {}, ""};
    card.exporter = zem_export_security::InstalledExporter{hook, 1};

    zem_gui::Context gui;
    zem_editor::install_fonts(gui);
    zem_editor::apply_theme(gui, false);
    zem_editor::HookPanelState panel;
    panel.details_open = true;  // the log lines are drawn too
    double longest_ms = 0.0;
    std::size_t frames = 0;
    // Only the drawing is timed. The sleep fills the frame up to 16 ms: one that took 5 ms sleeps
    // 11, and one that took 30 ms sleeps 0, since the min caps what is subtracted.
    auto frame = [&] {
      const auto start = Clock::now();
      zem_gui::run_frame(gui, ImVec2(900.0f, 900.0f),
                         [&] { zem_editor::hook_panel(gui, state, panel, "flood", card); });
      const auto took = Clock::now() - start;
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(took).count());
      ++frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(16) -
                                  std::min<Clock::duration>(took, std::chrono::milliseconds(16)));
    };
    // Clicks the middle of a marked widget, false if the mark is not there after three frames.
    // Move, press and release each get a frame of their own, so the GUI sees them as separate
    // states.
    auto click = [&](std::string_view mark) {
      for (int i = 0; i < 3; ++i) frame();
      auto it = gui.marks().find(zem_gui::mark_id(mark));
      if (it == gui.marks().end()) return false;
      gui.pointer_moved(it->second.GetCenter());
      frame();
      gui.pointer_button(0, true);
      frame();
      gui.pointer_button(0, false);
      frame();
      gui.pointer_left();
      return true;
    };

    // Warm-up frames, so that what the first drawings allocate is in the baseline and not counted
    // as growth.
    for (int i = 0; i < 10; ++i) frame();
    const double start_mb = resident_mb();
    if (!click("hook_stage_validate") || !panel.job) {
      bench.SkipWithError("the job did not start");
      return;
    }
    double peak_mb = start_mb;
    // Drops the frames of the warm-up and of the click from the figures.
    frames = 0;
    longest_ms = 0.0;
    const auto until = Clock::now() + flood;
    while (Clock::now() < until) {
      frame();
      peak_mb = std::max(peak_mb, resident_mb());
    }
    // Copied before the Cancel click, which runs more frames and would change both.
    const std::size_t flood_frames = frames;
    const double flood_longest = longest_ms;
    // The log keeps some lines and counts the ones it left out, so the sum is the number seen:
    // 2,000 kept and 98,000 left out make 100,000.
    const std::size_t lines = panel.job ? panel.job->log_lines.left_out() + panel.job->log_lines.size() : 0;

    if (!click("hook_cancel")) {
      bench.SkipWithError("no Cancel button");
      return;
    }
    const auto cancelled = Clock::now();
    // The panel clears its job when it has ended. After 60 s the wait gives up and cancel_to_end_s
    // is reported as -1.
    while (panel.job && Clock::now() - cancelled < std::chrono::seconds(60)) {
      frame();
      peak_mb = std::max(peak_mb, resident_mb());
    }
    const double ended_s = std::chrono::duration<double>(Clock::now() - cancelled).count();
    const bool ended = !panel.job;

    // The saved record as the panel shows it: a check job ends on Readiness.
    longest_ms = 0.0;
    for (int i = 0; i < 60; ++i) {
      frame();
      peak_mb = std::max(peak_mb, resident_mb());
    }
    const double readiness_longest = longest_ms;
    // Points into the panel's history, so no frame may run while it is in use. Without a record
    // the four counters read from it are -1.
    const zem_editor::hook_host::JobRecord* saved = panel.history.empty() ? nullptr : &panel.history.front();

    bench.counters["start_MB"] = start_mb;
    bench.counters["growth_MB"] = peak_mb - start_mb;
    bench.counters["frames_per_s"] = static_cast<double>(flood_frames) / static_cast<double>(flood.count());
    bench.counters["longest_frame_ms"] = flood_longest;
    bench.counters["lines_seen"] = static_cast<double>(lines);
    bench.counters["cancel_to_end_s"] = ended ? ended_s : -1.0;
    bench.counters["readiness_longest_frame_ms"] = readiness_longest;
    bench.counters["record_KB"] = static_cast<double>(saved_record_bytes(home.root / "home", panel)) / 1024.0;
    bench.counters["checks_kept"] = saved ? static_cast<double>(saved->checks.size()) : -1.0;
    bench.counters["checks_left_out"] = saved ? static_cast<double>(saved->checks_left_out) : -1.0;
    bench.counters["artifacts_kept"] = saved ? static_cast<double>(saved->artifacts.size()) : -1.0;
    bench.counters["artifacts_left_out"] = saved ? static_cast<double>(saved->artifacts_left_out) : -1.0;
  }
}

}  // namespace

// One iteration is a whole flood. Real time is used because the thread sleeps through much of each
// frame, which CPU time would not show. The label size of 0 is unused for plain text.
BENCHMARK_CAPTURE(BM_FloodingHookPanel, text, Flood::Text, 0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FloodingHookPanel, checks_100B_labels, Flood::Checks, 100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FloodingHookPanel, checks_4KB_labels, Flood::Checks, 4096)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FloodingHookPanel, artifacts, Flood::Artifacts, 100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
