// A Hook with a real bash exporter in a temporary HOME, and a runner call
// that collects what the job sent to the panel.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "home_fixture.hpp"
#include "zem_editor_hook_host/runner.hpp"

namespace zem_editor::hook_host {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

class JobFixture : public HomeFixture {
protected:
  // A Hook "demo" whose exporter is `script` (a bash body).
  std::shared_ptr<zem_export_security::ExportCard> make_hook(const std::string& script,
                                                             const std::string& command = "export.sh") {
    hook_dir_ = home() / "hooks" / "demo";
    std::filesystem::create_directories(hook_dir_);
    const std::filesystem::path program = hook_dir_ / "export.sh";
    std::ofstream(program) << "#!/bin/bash\n" << script;
    ::chmod(program.c_str(), 0755);
    auto card = std::make_shared<zem_export_security::ExportCard>();
    card->id = "demo";
    card->name = "Demo";
    card->manifest.id = "demo";
    card->manifest.export_ = zem_hook::ExportCommand{command, {}, 1, {}, ""};
    card->exporter = zem_export_security::InstalledExporter{hook_dir_, 1};
    return card;
  }

  HookJobSpec make_spec(std::shared_ptr<zem_export_security::ExportCard> card, HookStage stage) {
    HookJobSpec spec;
    spec.project_dir = home() / "project";
    std::filesystem::create_directories(spec.project_dir);
    spec.title = "Demo Game";
    spec.version = "1.2.0";
    spec.zem_dir = home() / "zem";
    spec.hook = std::move(card);
    spec.stage = stage;
    return spec;
  }

  JobRecord make_record(HookStage stage, const std::string& id = "100-000000001-42-0-package") {
    JobRecord r;
    r.id = id;
    r.hook = "demo";
    r.stage = stage;
    r.project = "Demo Game";
    r.started_at = 100;
    r.work_dir = settings() / "hook-jobs" / "demo" / id;
    std::filesystem::create_directories(r.work_dir);
    return r;
  }

  struct Outcome {
    JobRecord record;
    std::vector<JobMessage> messages;
  };

  Outcome run(HookJobSpec spec, JobRecord record, const HookJobServices& services,
              CancelFlag cancel = std::make_shared<std::atomic<bool>>(false)) {
    auto [sender, receiver] = make_channel<JobMessage>();
    Outcome out{start_hook_job(std::move(spec), std::move(record), std::move(sender), cancel, services), {}};
    while (auto m = receiver.recv()) out.messages.push_back(std::move(*m));
    return out;
  }

  static HookJobServices no_builds() {
    HookJobServices s;
    s.drain_after_exit = std::chrono::milliseconds(300);
    return s;
  }

  std::filesystem::path hook_dir_;
};

}  // namespace zem_editor::hook_host
